// SPDX-License-Identifier: MIT
#include "sound_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

namespace {

// A WAV file's largest size, the RIFF size, is 36 bytes more than its data, and an
// AIFF file's FORM size 46 bytes more; both are 32-bit counts.
constexpr int64_t MOST_RIFF_SIZE = 0xFFFFFFFF;
constexpr int64_t WAV_OVERHEAD = 36;
constexpr int64_t AIFF_OVERHEAD = 46;

struct FormatName {
    SoundFormat format;
    const char* name;
};
constexpr FormatName FORMAT_NAMES[] = {
    {SoundFormat::WAV, "wav"}, {SoundFormat::FLAC, "flac"}, {SoundFormat::AIFF, "aiff"}, {SoundFormat::RAW, "raw"},
    {SoundFormat::OGG, "ogg"}, {SoundFormat::OPUS, "opus"}, {SoundFormat::MP3, "mp3"}};

int libsndfile_subtype(SampleType samples) {
    switch (samples) {
        case SampleType::PCM_16: return SF_FORMAT_PCM_16;
        case SampleType::PCM_24: return SF_FORMAT_PCM_24;
        case SampleType::FLOAT: return SF_FORMAT_FLOAT;
    }
    return 0;
}

int libsndfile_format(const SoundLayout& layout) {
    const int subtype = libsndfile_subtype(layout.samples);
    switch (layout.format) {
        case SoundFormat::WAV: return SF_FORMAT_WAV | subtype;
        case SoundFormat::FLAC: return SF_FORMAT_FLAC | subtype;
        case SoundFormat::AIFF: return SF_FORMAT_AIFF | subtype;
        case SoundFormat::RAW: return SF_FORMAT_RAW | subtype | SF_ENDIAN_LITTLE;
        case SoundFormat::OGG: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        case SoundFormat::OPUS: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
        case SoundFormat::MP3: return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }
    return 0;
}

int bytes_per_frame(const SoundLayout& layout) {
    const int bytes = layout.samples == SampleType::PCM_16 ? 2 : layout.samples == SampleType::PCM_24 ? 3 : 4;
    return bytes * layout.channels;
}

// The bytes that a WAV or AIFF file's tags add to it: each text in a chunk of its own
// (an 8-byte head, the text and its zero, padded to an even size) and a 12-byte list.
int64_t tag_bytes(const SoundTags& tags) {
    int64_t bytes = 12;
    for (const std::string* text : {&tags.title, &tags.encoder, &tags.comment}) {
        if (!text->empty()) bytes += 8 + int64_t(text->size() + 2) / 2 * 2;
    }
    // libsndfile names itself after the encoder.
    return bytes + 32;
}

// WAV and AIFF files hold their tags after the frames; the other formats before them.
bool tags_follow_frames(SoundFormat format) { return format == SoundFormat::WAV || format == SoundFormat::AIFF; }

// libsndfile reports a failed open through its one global error, which concurrent renders share.
std::mutex open_lock;

// Bytes gathered before they go to the descriptor: each call's frames are a small write.
constexpr size_t GATHERED_BYTES = 1 << 16;

// Room for a header, more than any of the formats writes.
constexpr size_t HEADER_ROOM = 8192;

// Frames of silence per write of the rehearsal.
constexpr size_t REHEARSAL_FRAMES = 4096;

// Frames converted for a 24-bit or an MP3 file at a time.
constexpr size_t CONVERTED_FRAMES = 4096;

}  // namespace

// Where libsndfile's bytes go. A file is written where libsndfile says; a stream only
// forwards, so that what libsndfile writes again over bytes already sent (the header, at
// the end) is dropped, after checking it against the header promised at the start. A
// rehearsal keeps only the header, to learn what libsndfile writes there for a number
// of frames.
struct SoundWriter::Sink {
    enum Kind { FILE, STREAM, REHEARSAL };
    explicit Sink(Kind kind) : kind(kind) {}

    Kind kind;
    int descriptor = -1;
    int64_t position = 0;  // where libsndfile reads and writes next
    int64_t length = 0;    // the bytes of the file so far
    std::vector<uint8_t> gathered;
    int64_t gathered_at = 0;         // where the gathered bytes go in a file
    int64_t streamed = 0;            // a stream's bytes so far, sent or gathered
    int64_t data_start = 0;          // where the frames begin, after the header written at the open
    std::vector<uint8_t> header;     // a stream's promised header; the rehearsal's header
    std::vector<uint8_t> rewritten;  // the promised header as libsndfile wrote it last
    bool header_differs = false;
    int error = 0;  // errno of the first failure

    // Writes `size` bytes: into a file at gathered_at, which moves on; into a stream next.
    bool put(const uint8_t* bytes, size_t size) {
        size_t done = 0;
        while (done < size && error == 0) {
            const ssize_t count =
                kind == FILE ? pwrite(descriptor, bytes + done, size - done, off_t(gathered_at + int64_t(done)))
                             : ::write(descriptor, bytes + done, size - done);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) error = count < 0 ? errno : EIO;
            if (count > 0) done += size_t(count);
        }
        gathered_at += int64_t(done);
        return error == 0;
    }

    bool flush() {
        const bool written = put(gathered.data(), gathered.size());
        gathered.clear();
        return written;
    }

    sf_count_t write(const uint8_t* bytes, sf_count_t count) {
        if (error != 0) return 0;
        switch (kind) {
            case REHEARSAL:
                for (sf_count_t i = 0; i < count && position + i < int64_t(HEADER_ROOM); ++i) {
                    if (header.size() <= size_t(position + i)) header.resize(size_t(position + i) + 1);
                    header[size_t(position + i)] = bytes[i];
                }
                break;
            case FILE:
                if (!gathered.empty() && position != gathered_at + int64_t(gathered.size()) && !flush()) return 0;
                if (gathered.empty()) gathered_at = position;
                // A large write goes as it is.
                if (gathered.empty() && size_t(count) >= GATHERED_BYTES) {
                    if (!put(bytes, size_t(count))) return 0;
                    break;
                }
                gathered.insert(gathered.end(), bytes, bytes + count);
                if (gathered.size() >= GATHERED_BYTES && !flush()) return 0;
                break;
            case STREAM: {
                // The promised header's bytes are kept as libsndfile writes them, to be
                // checked at the end; the stream gets the promised ones in their place.
                const int64_t promised = int64_t(header.size());
                sf_count_t i = 0;
                for (; i < count && position + i < promised; ++i) {
                    const int64_t at = position + i;
                    rewritten[size_t(at)] = bytes[i];
                    if (at > streamed) error = EINVAL;
                    if (at == streamed) {
                        gathered.push_back(header[size_t(at)]);
                        ++streamed;
                    }
                }
                // Bytes already sent cannot be written again, and a stream has no holes.
                if (i < count && position + i < streamed) i = std::min<sf_count_t>(count, streamed - position);
                if (i < count && position + i > streamed) error = EINVAL;
                if (error != 0) return 0;
                // A large write goes as it is, after what was gathered.
                if (size_t(count - i) >= GATHERED_BYTES) {
                    if (!flush() || !put(bytes + i, size_t(count - i))) return 0;
                } else {
                    gathered.insert(gathered.end(), bytes + i, bytes + count);
                    if (gathered.size() >= GATHERED_BYTES && !flush()) return 0;
                }
                streamed += count - i;
                break;
            }
        }
        position += count;
        if (position > length) length = position;
        return count;
    }

    sf_count_t read(uint8_t* bytes, sf_count_t count) {
        if (kind != FILE || !flush()) return 0;
        const ssize_t got = pread(descriptor, bytes, size_t(count), off_t(position));
        if (got <= 0) return 0;
        position += got;
        return got;
    }

    sf_count_t seek(sf_count_t offset, int whence) {
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position : length;
        if (base + offset < 0) return -1;
        position = base + offset;
        return position;
    }
};

namespace {

SoundWriter::Sink& sink_of(void* user) { return *static_cast<SoundWriter::Sink*>(user); }

SF_VIRTUAL_IO VIRTUAL_IO = {
    [](void* user) -> sf_count_t { return sink_of(user).length; },
    [](sf_count_t offset, int whence, void* user) { return sink_of(user).seek(offset, whence); },
    [](void* bytes, sf_count_t count, void* user) { return sink_of(user).read(static_cast<uint8_t*>(bytes), count); },
    [](const void* bytes, sf_count_t count, void* user) {
        return sink_of(user).write(static_cast<const uint8_t*>(bytes), count);
    },
    [](void* user) -> sf_count_t { return sink_of(user).position; },
};

// Opens a file of `layout` on `sink`; sets `problem` to libsndfile's reason when it fails.
SNDFILE* open_virtual(SoundWriter::Sink& sink, const SoundLayout& layout, std::string& problem) {
    SF_INFO info = {};
    info.samplerate = layout.rate;
    info.channels = layout.channels;
    info.format = libsndfile_format(layout);
    const std::lock_guard<std::mutex> lock(open_lock);
    SNDFILE* file = sf_open_virtual(&VIRTUAL_IO, SFM_WRITE, &info, &sink);
    if (!file) {
        problem = sf_strerror(nullptr);
        return nullptr;
    }
    // The peaks of a float file's frames, in its header, are not known before the frames: a
    // stream could not carry them, so no file does.
    if (layout.samples == SampleType::FLOAT) sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (layout.quality >= 0 && lossy_format(layout.format)) {
        // The MP3 encoder's variable bit rate takes a quality of 0 to just under 10 (its own
        // scale, libsndfile's compression level times 10).
        double level = std::min(1 - layout.quality, layout.format == SoundFormat::MP3 ? 0.99 : 1.0);
        if (!sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level)) {
            problem = sf_strerror(file);
            sf_close(file);
            return nullptr;
        }
    }
    return file;
}

void set_tags(SNDFILE* file, const SoundTags& tags) {
    // A format without room for a text refuses it, which leaves the others.
    if (!tags.title.empty()) sf_set_string(file, SF_STR_TITLE, tags.title.c_str());
    if (!tags.encoder.empty()) sf_set_string(file, SF_STR_SOFTWARE, tags.encoder.c_str());
    if (!tags.comment.empty()) sf_set_string(file, SF_STR_COMMENT, tags.comment.c_str());
}

}  // namespace

bool sound_format_named(const std::string& name, SoundFormat& format) {
    for (const FormatName& entry : FORMAT_NAMES) {
        if (name == entry.name) {
            format = entry.format;
            return true;
        }
    }
    return false;
}

bool sound_format_of_path(const std::string& path, SoundFormat& format) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string extension = path.substr(dot + 1);
    if (strcasecmp(extension.c_str(), "aif") == 0) {
        format = SoundFormat::AIFF;
        return true;
    }
    for (const FormatName& entry : FORMAT_NAMES) {
        if (strcasecmp(extension.c_str(), entry.name) == 0) {
            format = entry.format;
            return true;
        }
    }
    return false;
}

const char* sound_format_name(SoundFormat format) {
    for (const FormatName& entry : FORMAT_NAMES) {
        if (entry.format == format) return entry.name;
    }
    return "";
}

std::string sound_format_names() {
    std::string names;
    const size_t count = std::size(FORMAT_NAMES);
    for (size_t k = 0; k < count; ++k) {
        names += k == 0 ? "" : k + 1 == count ? " or " : ", ";
        names += FORMAT_NAMES[k].name;
    }
    return names;
}

bool lossy_format(SoundFormat format) {
    return format == SoundFormat::OGG || format == SoundFormat::OPUS || format == SoundFormat::MP3;
}

std::string sound_layout_problem(const SoundLayout& layout) {
    const std::string format = sound_format_name(layout.format);
    SF_INFO info = {};
    info.samplerate = layout.rate;
    info.channels = layout.channels;
    info.format = libsndfile_format(layout);
    if (!sf_format_check(&info)) {
        const char* samples = layout.samples == SampleType::PCM_24 ? "24-bit" : "float";
        return format + " files take no " + samples + " samples";
    }
    // A trial open tells what else libsndfile refuses, such as a rate that the format does not take.
    SoundWriter::Sink trial(SoundWriter::Sink::REHEARSAL);
    std::string problem;
    SNDFILE* file = open_virtual(trial, layout, problem);
    if (file) sf_close(file);
    return problem.empty()
               ? ""
               : "cannot write " + format + " files of " + std::to_string(layout.rate) + " frames/s: " + problem;
}

int64_t most_sound_frames(const SoundLayout& layout) {
    switch (layout.format) {
        case SoundFormat::WAV: return (MOST_RIFF_SIZE - WAV_OVERHEAD) / bytes_per_frame(layout);
        case SoundFormat::AIFF: return (MOST_RIFF_SIZE - AIFF_OVERHEAD) / bytes_per_frame(layout);
        default: return INT64_MAX;
    }
}

SoundWriter::~SoundWriter() {
    if (file_) sf_close(file_);
    delete sink_;
}

bool SoundWriter::open(int descriptor, bool seekable, const SoundLayout& layout, const SoundTags& tags,
                       int64_t frames) {
    layout_ = layout;
    tags_ = tags;
    // Tags that would take the file past the most that its sizes count are left out.
    if (tags_follow_frames(layout.format) &&
        frames > (most_sound_frames(layout) * bytes_per_frame(layout) - tag_bytes(tags)) / bytes_per_frame(layout)) {
        tags_ = SoundTags{};
    }
    sink_ = new Sink(descriptor < 0 ? Sink::REHEARSAL : seekable ? Sink::FILE : Sink::STREAM);
    sink_->descriptor = descriptor;
    // A stream's header cannot be written again at the end: it carries the sizes of the
    // frames to come from the start.
    if (sink_->kind == Sink::STREAM && tags_follow_frames(layout.format)) {
        sink_->header = rehearsed_header(layout, tags_, frames, failure_);
        sink_->rewritten.resize(sink_->header.size());
        if (sink_->header.empty()) return false;
    }
    file_ = open_virtual(*sink_, layout, failure_);
    if (!file_) return false;
    sink_->data_start = sink_->position;
    tags_pending_ = tags_follow_frames(layout.format);
    if (!tags_pending_) set_tags(file_, tags_);
    return true;
}

bool SoundWriter::wrote(int64_t written, size_t frames) {
    if (written != int64_t(frames)) {
        if (failure_.empty()) failure_ = sf_strerror(file_);
        return false;
    }
    // Set once frames are written, libsndfile puts the tags after them.
    if (tags_pending_ && frames > 0) {
        set_tags(file_, tags_);
        tags_pending_ = false;
    }
    return true;
}

bool SoundWriter::write(const int16_t* samples, size_t frames) {
    if (!file_) return false;
    if (layout_.format != SoundFormat::MP3) return wrote(sf_writef_short(file_, samples, sf_count_t(frames)), frames);
    // libsndfile 1.2's MP3 encoder copies half of each block of 16-bit stereo frames (a
    // count of samples taken for bytes), and noise takes the other half: it gets floats.
    const size_t channels = size_t(layout_.channels);
    floats_.resize(CONVERTED_FRAMES * channels);
    for (size_t done = 0; done < frames;) {
        const size_t count = std::min(frames - done, CONVERTED_FRAMES);
        for (size_t k = 0; k < count * channels; ++k) floats_[k] = samples[done * channels + k] / 32768.0f;
        if (!wrote(sf_writef_float(file_, floats_.data(), sf_count_t(count)), count)) return false;
        done += count;
    }
    return true;
}

bool SoundWriter::write(const float* samples, size_t frames) {
    if (!file_) return false;
    if (layout_.samples != SampleType::PCM_24)
        return wrote(sf_writef_float(file_, samples, sf_count_t(frames)), frames);
    // libsndfile takes 24-bit samples in the top 24 bits of 32-bit ones.
    const size_t channels = size_t(layout_.channels);
    converted_.resize(CONVERTED_FRAMES * channels);
    for (size_t done = 0; done < frames;) {
        const size_t count = std::min(frames - done, CONVERTED_FRAMES);
        for (size_t k = 0; k < count * channels; ++k) {
            const float value = samples[done * channels + k] * 8388608.0f;
            const int32_t clipped = value < -8388608.0f ? -8388608 : value > 8388607.0f ? 8388607 : int32_t(value);
            converted_[k] = int32_t(uint32_t(clipped) << 8);
        }
        if (!wrote(sf_writef_int(file_, converted_.data(), sf_count_t(count)), count)) return false;
        done += count;
    }
    return true;
}

bool SoundWriter::close() {
    if (!file_) return false;
    if (tags_pending_) set_tags(file_, tags_);
    tags_pending_ = false;
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0 && failure_.empty()) failure_ = sf_error_number(closed);
    const bool flushed = sink_->flush();
    // What libsndfile wrote into the header last, at the end, is what it would have
    // written at the start had it known the sizes.
    sink_->header_differs = sink_->kind == Sink::STREAM && sink_->rewritten != sink_->header;
    return closed == 0 && flushed && !sink_->header_differs;
}

std::string SoundWriter::error() const {
    if (sink_ && sink_->error != 0) return std::strerror(sink_->error);
    if (sink_ && sink_->header_differs) return "the sizes in the header are not those of the frames written";
    return failure_;
}

std::vector<uint8_t> SoundWriter::rehearsed_header(const SoundLayout& layout, const SoundTags& tags, int64_t frames,
                                                   std::string& problem) {
    SoundWriter rehearsal;
    // No descriptor: the rehearsal's sink keeps the header and drops the rest.
    if (!rehearsal.open(-1, true, layout, tags, frames)) {
        problem = rehearsal.error();
        return {};
    }
    const std::vector<int16_t> silence(REHEARSAL_FRAMES * size_t(layout.channels), 0);
    bool written = true;
    // libsndfile counts the frames up to the last one written: the rehearsal writes
    // only the last ones, after a seek over the others.
    int64_t done = frames - std::min(frames, int64_t(REHEARSAL_FRAMES));
    if (done > 0 && sf_seek(rehearsal.file_, done, SEEK_SET) != done) done = 0;
    for (; done < frames && written; done += int64_t(REHEARSAL_FRAMES)) {
        const size_t count = frames - done < int64_t(REHEARSAL_FRAMES) ? size_t(frames - done) : REHEARSAL_FRAMES;
        written = rehearsal.write(silence.data(), count);
    }
    if (!rehearsal.close() || !written) {
        problem = rehearsal.error();
        return {};
    }
    std::vector<uint8_t> header = rehearsal.sink_->header;
    header.resize(size_t(rehearsal.sink_->data_start));
    return header;
}
