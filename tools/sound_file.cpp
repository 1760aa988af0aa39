// SPDX-License-Identifier: MIT
#include "sound_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>


namespace {

// A WAV file's largest size, the RIFF size, is 36 bytes more than its data, and an
// AIFF file's FORM size 46 bytes more; both are 32-bit counts.
constexpr int64_t MOST_WAV_FRAMES = (int64_t(0xFFFFFFFF) - 36) / 4;
constexpr int64_t MOST_AIFF_FRAMES = (int64_t(0xFFFFFFFF) - 46) / 4;

struct FormatName {
    SoundFormat format;
    const char* name;
};
constexpr FormatName FORMAT_NAMES[] = {
    {SoundFormat::WAV, "wav"}, {SoundFormat::FLAC, "flac"}, {SoundFormat::AIFF, "aiff"}, {SoundFormat::RAW, "raw"}};

int libsndfile_format(SoundFormat format) {
    switch (format) {
        case SoundFormat::WAV: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        case SoundFormat::FLAC: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        case SoundFormat::AIFF: return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
        case SoundFormat::RAW: return SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    }
    return 0;
}

// Bytes gathered before they go to the descriptor: each call's frames are a small write.
constexpr size_t GATHERED_BYTES = 1 << 16;

// Room for a header, more than any of the four formats writes.
constexpr size_t HEADER_ROOM = 4096;

// Frames of silence per write of the rehearsal.
constexpr size_t REHEARSAL_FRAMES = 4096;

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
                gathered.insert(gathered.end(), bytes + i, bytes + count);
                streamed += count - i;
                if (gathered.size() >= GATHERED_BYTES && !flush()) return 0;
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

SNDFILE* open_virtual(SoundWriter::Sink& sink, SoundFormat format) {
    SF_INFO info = {};
    info.samplerate = OUTPUT_RATE;
    info.channels = 2;
    info.format = libsndfile_format(format);
    return sf_open_virtual(&VIRTUAL_IO, SFM_WRITE, &info, &sink);
}

// The header that libsndfile writes for a file of `frames` frames, found by writing
// that many frames of silence into a rehearsal that keeps only the header. Empty when
// libsndfile fails.
std::vector<uint8_t> rehearsed_header(SoundFormat format, int64_t frames) {
    SoundWriter::Sink rehearsal(SoundWriter::Sink::REHEARSAL);
    SNDFILE* file = open_virtual(rehearsal, format);
    if (!file) return {};
    const int64_t data_start = rehearsal.position;
    const std::vector<int16_t> silence(2 * REHEARSAL_FRAMES, 0);
    bool written = true;
    for (int64_t done = 0; done < frames && written; done += int64_t(REHEARSAL_FRAMES)) {
        const sf_count_t count = frames - done < int64_t(REHEARSAL_FRAMES) ? frames - done : REHEARSAL_FRAMES;
        written = sf_writef_short(file, silence.data(), count) == count;
    }
    if (sf_close(file) != 0 || !written) return {};
    rehearsal.header.resize(size_t(data_start));
    return rehearsal.header;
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

SoundFormat sound_format_of_path(const std::string& path, SoundFormat fallback) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return fallback;
    const std::string extension = path.substr(dot + 1);
    if (strcasecmp(extension.c_str(), "aif") == 0) return SoundFormat::AIFF;
    for (const FormatName& entry : FORMAT_NAMES) {
        if (strcasecmp(extension.c_str(), entry.name) == 0) return entry.format;
    }
    return fallback;
}

const char* sound_format_name(SoundFormat format) {
    for (const FormatName& entry : FORMAT_NAMES) {
        if (entry.format == format) return entry.name;
    }
    return "";
}

int64_t most_sound_frames(SoundFormat format) {
    switch (format) {
        case SoundFormat::WAV: return MOST_WAV_FRAMES;
        case SoundFormat::AIFF: return MOST_AIFF_FRAMES;
        default: return INT64_MAX;
    }
}

SoundWriter::~SoundWriter() {
    if (file_) sf_close(file_);
    delete sink_;
}

bool SoundWriter::open(int descriptor, bool seekable, SoundFormat format, int64_t frames) {
    sink_ = new Sink(seekable ? Sink::FILE : Sink::STREAM);
    sink_->descriptor = descriptor;
    // A stream's header cannot be written again at the end: it carries the sizes of the
    // frames to come from the start.
    if (!seekable && (format == SoundFormat::WAV || format == SoundFormat::AIFF)) {
        sink_->header = rehearsed_header(format, frames);
        sink_->rewritten.resize(sink_->header.size());
        if (sink_->header.empty()) {
            failure_ = sf_strerror(nullptr);
            return false;
        }
    }
    file_ = open_virtual(*sink_, format);
    if (!file_) failure_ = sf_strerror(nullptr);
    return file_ != nullptr;
}

bool SoundWriter::write(const int16_t* samples, size_t frames) {
    if (!file_) return false;
    if (sf_writef_short(file_, samples, sf_count_t(frames)) == sf_count_t(frames)) return true;
    if (failure_.empty()) failure_ = sf_strerror(file_);
    return false;
}

bool SoundWriter::close() {
    if (!file_) return false;
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0 && failure_.empty()) failure_ = sf_error_number(closed);
    const bool flushed = sink_->flush();
    // What libsndfile wrote into the header last, at the end, is what it would have
    // written at the start had it known the sizes.
    sink_->header_differs = sink_->rewritten != sink_->header;
    return closed == 0 && flushed && !sink_->header_differs;
}

std::string SoundWriter::error() const {
    if (sink_ && sink_->error != 0) return std::strerror(sink_->error);
    if (sink_ && sink_->header_differs) return "the sizes in the header are not those of the frames written";
    return failure_;
}
