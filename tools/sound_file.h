// SPDX-License-Identifier: MIT
// The renderer's sound files, written through libsndfile: PCM (16-bit, 24-bit or float)
// in WAV, AIFF, FLAC or headerless files, and Vorbis, Opus or MP3 where libsndfile
// encodes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class SoundFormat { WAV, FLAC, AIFF, RAW, OGG, OPUS, MP3 };

// What each sample of a PCM file holds: the 16-bit frames, or the mix before their
// clip, as 24-bit numbers (the 16-bit value times 256) or as floats (the value / 32768).
enum class SampleType { PCM_16, PCM_24, FLOAT };

// How a sound file is laid out.
struct SoundLayout {
    SoundFormat format = SoundFormat::WAV;
    SampleType samples = SampleType::PCM_16;  // of the PCM formats; the others encode 16-bit frames
    int rate = 0;
    int channels = 2;
    double quality = -1;  // of the lossy formats, 0 (smallest) to 1 (best); -1: libsndfile's choice
};

// What a file says about its sound, where its format carries it; empty fields are left out.
struct SoundTags {
    std::string title;
    std::string encoder;
    std::string comment;
};

// The format called `name` ("wav", "flac", "aiff", "raw", "ogg", "opus" or "mp3"); false
// for any other name.
bool sound_format_named(const std::string& name, SoundFormat& format);

// The format that the extension of `path` names (one of the names above, or .aif, in any
// case); false when it names none or there is none.
bool sound_format_of_path(const std::string& path, SoundFormat& format);

// The format's name, which is also the extension of its files.
const char* sound_format_name(SoundFormat format);

// The names of every format, as a list for a message ("wav, flac, ... or mp3").
std::string sound_format_names();

// Whether the format is lossy, so that it takes a quality but no sample type.
bool lossy_format(SoundFormat format);

// Why libsndfile cannot write files of `layout` (its own reason, such as the rates that
// a format takes), or "".
std::string sound_layout_problem(const SoundLayout& layout);

// The most frames that a file of the layout holds: WAV and AIFF count their bytes in
// 32 bits; the others have no limit that a render reaches (INT64_MAX).
int64_t most_sound_frames(const SoundLayout& layout);

// One sound file being written to an open descriptor, which it does not close.
class SoundWriter {
  public:
    SoundWriter() = default;
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;
    ~SoundWriter();

    // Starts a file of `layout`, carrying `tags` where its format has room for them, on
    // `descriptor`. A `seekable` descriptor is a file of the renderer's own, whose header
    // is written last; any other (a pipe, a device) is written once from start to end, so
    // its header gives the sizes of `frames` frames, the number the caller then writes.
    // False with error() set on failure.
    bool open(int descriptor, bool seekable, const SoundLayout& layout, const SoundTags& tags, int64_t frames);

    // Writes `frames` frames of interleaved samples, left first: 16-bit ones, or the mix
    // before the clip as floats (the 16-bit value / 32768), which a 24-bit file takes
    // times 8388608, saturated.
    bool write(const int16_t* samples, size_t frames);
    bool write(const float* samples, size_t frames);

    // Ends the file; true when all of it was written.
    bool close();

    // Why the file could not be written: the system's reason, or libsndfile's.
    std::string error() const;

    struct Sink;

  private:
    bool wrote(int64_t written, size_t frames);

    // The header that libsndfile writes for a file of `frames` frames, found by writing
    // that many frames of silence into a rehearsal that keeps only the header. Empty, with
    // `problem` set, when libsndfile fails.
    static std::vector<uint8_t> rehearsed_header(const SoundLayout& layout, const SoundTags& tags, int64_t frames,
                                                 std::string& problem);

    Sink* sink_ = nullptr;
    struct sf_private_tag* file_ = nullptr;  // libsndfile's SNDFILE
    SoundLayout layout_;
    SoundTags tags_;
    bool tags_pending_ = false;  // WAV and AIFF tags go after the frames
    std::string failure_;
    std::vector<int32_t> converted_;  // a 24-bit file's samples, as libsndfile takes them
    std::vector<float> floats_;       // an MP3 file's, likewise
};
