// SPDX-License-Identifier: MIT
// The renderer's sound files: 16-bit stereo at the build's rate in one of four formats,
// written through libsndfile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class SoundFormat { WAV, FLAC, AIFF, RAW };

// The format called `name` ("wav", "flac", "aiff" or "raw"); false for any other name.
bool sound_format_named(const std::string& name, SoundFormat& format);

// The format that the extension of `path` names (.wav, .flac, .aiff or .aif, .raw,
// in any case), or `fallback`.
SoundFormat sound_format_of_path(const std::string& path, SoundFormat fallback);

// The format's name, which is also the extension of its files.
const char* sound_format_name(SoundFormat format);

// The most frames that a file of the format holds: WAV and AIFF count their bytes in
// 32 bits; the others have no limit that a render reaches (INT64_MAX).
int64_t most_sound_frames(SoundFormat format);

// One sound file being written to an open descriptor, which it does not close.
class SoundWriter {
  public:
    SoundWriter() = default;
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;
    ~SoundWriter();

    // Starts a file of `format` on `descriptor`. A `seekable` descriptor is a file of
    // the renderer's own, whose header is written last; any other (a pipe, a device)
    // is written once from start to end, so its header gives the sizes of `frames`
    // frames, the number the caller then writes. False with error() set on failure.
    bool open(int descriptor, bool seekable, SoundFormat format, int64_t frames);

    // Writes `frames` frames of interleaved samples, left first.
    bool write(const int16_t* samples, size_t frames);

    // Ends the file; true when all of it was written.
    bool close();

    // Why the file could not be written: the system's reason, or libsndfile's.
    std::string error() const;

    struct Sink;

  private:
    Sink* sink_ = nullptr;
    struct sf_private_tag* file_ = nullptr;  // libsndfile's SNDFILE
    std::string failure_;
};
