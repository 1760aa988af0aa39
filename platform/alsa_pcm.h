// SPDX-License-Identifier: MIT
// Playback through ALSA's "default" device: in the stream's own format where the device takes it,
// otherwise through ALSA's conversion of rate, sample format and channel count. And a silent
// stand-in that keeps the device's pace while the device is lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

// ALSA's handles, declared as its own header declares them: only alsa_pcm.cpp includes that.
struct _snd_pcm;
typedef struct _snd_pcm snd_pcm_t;
struct _snd_config;
typedef struct _snd_config snd_config_t;

namespace alsa {

struct PcmFormat {
    unsigned rate;      // frames per second
    unsigned channels;  // 1 or 2
    unsigned bits;      // 8 (unsigned) or 16 (signed little-endian)
};

enum class OpenResult { opened, no_device, busy, bad_format };

// More frames than an output is ever given.
constexpr unsigned long UNPLAYED_UNKNOWN = ~0UL;

// How a playback stream uses ALSA's buffer: its size, and how far ahead of the play position
// it is filled.
struct Buffering {
    unsigned rate = 0;
    unsigned long buffer_frames = 0;
    unsigned long period_frames = 1;
    unsigned long fill_limit = 0;
};

// Where a stream's frames go. Not thread-safe: one thread at a time calls it.
class Output {
  public:
    virtual ~Output() = default;

    // Takes up to `frames` frames without waiting; returns how many it took, 0 when it is full
    // or has failed.
    virtual unsigned long write(const void* data, unsigned long frames) = 0;
    // Frames taken and not played yet; UNPLAYED_UNKNOWN when it cannot tell, so that nothing it
    // was given counts as played.
    virtual unsigned long unplayed() = 0;
    // Drops what has not been played; the next write starts again.
    virtual void stop() = 0;
    // Holds playback where it is, when it can; false when it cannot (stop() then).
    virtual bool pause() = 0;
    // Goes on after pause(); true when playback was paused.
    virtual bool resume() = 0;
    // Waits until there is room, `wake_fd` is readable or `timeout_ms` have passed.
    virtual void wait_for_room(int wake_fd, int timeout_ms) = 0;
    // True once the device is lost (pulled out, its sound server gone): nothing plays any more,
    // and only closing it and opening the device again can bring the sound back.
    virtual bool failed() const = 0;
};

// An open ALSA playback stream.
class PlaybackStream final : public Output {
  public:
    // Opens the device without waiting for it. A device that takes the format as it is gets the
    // frames unchanged; any other gets them converted by ALSA. bad_format only when neither can.
    static OpenResult open(const PcmFormat& format, std::unique_ptr<PlaybackStream>& stream);
    ~PlaybackStream() override;
    PlaybackStream(const PlaybackStream&) = delete;
    PlaybackStream& operator=(const PlaybackStream&) = delete;

    unsigned long write(const void* data, unsigned long frames) override;
    unsigned long unplayed() override;
    void stop() override;
    bool pause() override;
    bool resume() override;
    void wait_for_room(int wake_fd, int timeout_ms) override;
    bool failed() const override { return failed_; }

    // Frames in ALSA's buffer that the device has not taken yet. Unlike the delay, which a sound
    // server's client guesses from the time passed, this falls only as the device takes frames;
    // 0 after an underrun, when it has taken them all.
    unsigned long buffered();
    const Buffering& buffering() const { return buffering_; }

  private:
    PlaybackStream(snd_pcm_t* pcm, snd_config_t* config, bool can_pause, const Buffering& buffering);
    bool ready_for_write();
    // Up to `frames`, as many as fit below the fill limit.
    unsigned long room_below_fill_limit(unsigned long frames);

    snd_pcm_t* pcm_;
    snd_config_t* config_;  // the configuration a converting stream was opened from, or null
    bool can_pause_;
    Buffering buffering_;
    int full_for_ms_ = -1;  // after a write that found it full to the limit: how long it stays so
    bool failed_ = false;
};

// Plays nothing, at the pace of a device of `rate` frames per second that starts with the first
// frame written and waits whenever it runs out: so buffers given to it come back one playing time
// after another, as from a device. It takes any amount at once and never fails.
class SilentStream final : public Output {
  public:
    explicit SilentStream(unsigned rate) : rate_(rate) {}

    unsigned long write(const void* data, unsigned long frames) override;
    unsigned long unplayed() override;
    void stop() override;
    bool pause() override;
    bool resume() override;
    void wait_for_room(int wake_fd, int timeout_ms) override;
    bool failed() const override { return false; }

  private:
    using Clock = std::chrono::steady_clock;
    // Moves the play position on by the time passed since the last look.
    void advance();

    unsigned rate_;
    bool paused_ = false;
    Clock::time_point last_look_ = Clock::now();
    uint64_t written_ = 0;  // frames taken since the last stop
    double played_ = 0;     // of those, played
};

}  // namespace alsa
