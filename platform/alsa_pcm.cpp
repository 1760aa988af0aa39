#include "alsa_pcm.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

namespace alsa {
namespace {

// Short enough that completions are reported close to when a buffer is heard.
constexpr unsigned BUFFER_TIME_US = 100000;
constexpr unsigned PERIOD_TIME_US = 20000;

// ALSA prints its own diagnostics on stderr; the caller reports the result code instead.
void quiet_error_handler(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

OpenResult PlaybackStream::open(const PcmFormat& format, std::unique_ptr<PlaybackStream>& stream) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(quiet_error_handler); });

    snd_pcm_format_t sample_format;
    if (format.bits == 16) {
        sample_format = SND_PCM_FORMAT_S16_LE;
    } else if (format.bits == 8) {
        sample_format = SND_PCM_FORMAT_U8;
    } else {
        return OpenResult::bad_format;
    }
    // Without waiting: a device in use answers at once instead of when it is free.
    snd_pcm_t* pcm = nullptr;
    const int mode = SND_PCM_NONBLOCK | SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS | SND_PCM_NO_AUTO_FORMAT;
    const int opened = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, mode);
    if (opened < 0) return opened == -EBUSY || opened == -EAGAIN ? OpenResult::busy : OpenResult::no_device;

    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    const bool format_taken = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
                              snd_pcm_hw_params_set_rate_resample(pcm, hw, 0) >= 0 &&
                              snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
                              snd_pcm_hw_params_set_format(pcm, hw, sample_format) >= 0 &&
                              snd_pcm_hw_params_set_channels(pcm, hw, format.channels) >= 0 &&
                              snd_pcm_hw_params_set_rate(pcm, hw, format.rate, 0) >= 0;
    if (!format_taken) {
        snd_pcm_close(pcm);
        return OpenResult::bad_format;
    }
    unsigned buffer_time = BUFFER_TIME_US;
    unsigned period_time = PERIOD_TIME_US;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_time, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_time, nullptr);
    if (snd_pcm_hw_params(pcm, hw) < 0) {
        snd_pcm_close(pcm);
        return OpenResult::bad_format;
    }
    snd_pcm_uframes_t period_frames = 0;
    snd_pcm_hw_params_get_period_size(hw, &period_frames, nullptr);
    const bool can_pause = snd_pcm_hw_params_can_pause(hw) == 1;

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) >= 0) {
        // Start with the first frames written: a short last buffer must play too.
        snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
        snd_pcm_sw_params_set_avail_min(pcm, sw, period_frames > 0 ? period_frames : 1);
        snd_pcm_sw_params(pcm, sw);
    }
    stream.reset(new PlaybackStream(pcm, format, can_pause));
    return OpenResult::opened;
}

PlaybackStream::PlaybackStream(snd_pcm_t* pcm, const PcmFormat& format, bool can_pause)
    : pcm_(pcm), rate_(format.rate), frame_bytes_(format.channels * format.bits / 8), can_pause_(can_pause) {}

PlaybackStream::~PlaybackStream() { snd_pcm_close(pcm_); }

bool PlaybackStream::ready_for_write() {
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    if (state == SND_PCM_STATE_SETUP || state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED) {
        return snd_pcm_prepare(pcm_) >= 0;
    }
    return state == SND_PCM_STATE_PREPARED || state == SND_PCM_STATE_RUNNING;
}

unsigned long PlaybackStream::write(const void* data, unsigned long frames) {
    if (failed_) return frames;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ready_for_write()) break;
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, data, frames);
        if (written >= 0) return static_cast<unsigned long>(written);
        if (written == -EAGAIN) return 0;
        // An underrun (-EPIPE) or a suspend (-ESTRPIPE): prepare and try once more.
        if (written != -EPIPE && written != -ESTRPIPE) break;
    }
    // The device is gone; the stream goes on without sound so that buffers still come back.
    failed_ = true;
    return frames;
}

unsigned long PlaybackStream::unplayed() {
    if (failed_) return 0;
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_PREPARED && state != SND_PCM_STATE_DRAINING) {
        return 0;
    }
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) return 0;
    return static_cast<unsigned long>(delay);
}

void PlaybackStream::stop() {
    if (!failed_) snd_pcm_drop(pcm_);
}

bool PlaybackStream::pause() {
    if (failed_ || !can_pause_ || snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING) return false;
    return snd_pcm_pause(pcm_, 1) >= 0;
}

bool PlaybackStream::resume() {
    if (failed_ || snd_pcm_state(pcm_) != SND_PCM_STATE_PAUSED) return false;
    // Should the device refuse, what it held is dropped and playback starts again with what follows.
    if (snd_pcm_pause(pcm_, 0) < 0) snd_pcm_drop(pcm_);
    return true;
}

void PlaybackStream::wait_for_room(int wake_fd, int timeout_ms) {
    std::vector<pollfd> fds(1, pollfd{wake_fd, POLLIN, 0});
    const int device_count = failed_ ? 0 : snd_pcm_poll_descriptors_count(pcm_);
    if (device_count > 0) {
        fds.resize(1 + static_cast<size_t>(device_count));
        snd_pcm_poll_descriptors(pcm_, fds.data() + 1, static_cast<unsigned>(device_count));
    }
    poll(fds.data(), fds.size(), timeout_ms);
    if (device_count > 0) {
        unsigned short events = 0;
        snd_pcm_poll_descriptors_revents(pcm_, fds.data() + 1, static_cast<unsigned>(device_count), &events);
    }
}

int PlaybackStream::play_time_ms(unsigned long frames) const {
    return static_cast<int>((static_cast<uint64_t>(frames) * 1000 + rate_ - 1) / rate_);
}

}  // namespace alsa
