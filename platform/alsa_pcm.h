// Playback through ALSA's "default" device, in exactly the format asked for.
#ifndef PLATFORM_ALSA_PCM_H
#define PLATFORM_ALSA_PCM_H

#include <alsa/asoundlib.h>

#include <memory>

namespace alsa {

struct PcmFormat {
    unsigned rate;      // frames per second
    unsigned channels;  // 1 or 2
    unsigned bits;      // 8 (unsigned) or 16 (signed little-endian)
};

enum class OpenResult { opened, no_device, busy, bad_format };

// An open playback stream. Not thread-safe: one thread at a time calls it.
class PlaybackStream {
  public:
    // Opens the device without waiting for it and without any conversion or resampling.
    static OpenResult open(const PcmFormat& format, std::unique_ptr<PlaybackStream>& stream);
    ~PlaybackStream();
    PlaybackStream(const PlaybackStream&) = delete;
    PlaybackStream& operator=(const PlaybackStream&) = delete;

    unsigned frame_bytes() const { return frame_bytes_; }

    // Hands up to `frames` frames to the device without waiting; returns how many it took, 0 when
    // its buffer is full. Once the device has failed it takes everything and plays nothing.
    unsigned long write(const void* data, unsigned long frames);
    // Frames handed over and not played yet.
    unsigned long unplayed();
    // Drops what has not been played; the next write starts again.
    void stop();
    // Holds playback where it is, when the device can; false when it cannot (stop() then).
    bool pause();
    // Goes on after pause(); true when playback was paused.
    bool resume();
    // Waits until the device has room, `wake_fd` is readable or `timeout_ms` have passed.
    void wait_for_room(int wake_fd, int timeout_ms);
    // Milliseconds that `frames` frames take to play.
    int play_time_ms(unsigned long frames) const;

  private:
    PlaybackStream(snd_pcm_t* pcm, const PcmFormat& format, bool can_pause);
    bool ready_for_write();

    snd_pcm_t* pcm_;
    unsigned rate_;
    unsigned frame_bytes_;
    bool can_pause_;
    bool failed_ = false;
};

}  // namespace alsa

#endif
