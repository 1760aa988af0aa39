// SPDX-License-Identifier: MIT
#include "alsa_pcm.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

namespace alsa {
namespace {

// Short enough that completions are reported close to when a buffer is heard.
constexpr unsigned BUFFER_TIME_US = 100000;
constexpr unsigned PERIOD_TIME_US = 20000;

// Only a plug PCM converts, and "default" need not be one (a dmix, a sound server, a card of its
// own kind), so the converting open goes through a plug of ours over it.
constexpr char CONVERTING_PCM[] = "modplayer_converting_default";
constexpr char CONVERTING_PCM_DEFINITION[] = "pcm.modplayer_converting_default { type plug slave.pcm \"default\" }\n";

// ALSA prints its own diagnostics on stderr; the caller reports the result code instead.
void quiet_error_handler(const char*, int, const char*, int, const char*, ...) {}

bool sample_format_of(unsigned bits, snd_pcm_format_t& sample_format) {
    if (bits == 16) {
        sample_format = SND_PCM_FORMAT_S16_LE;
    } else if (bits == 8) {
        sample_format = SND_PCM_FORMAT_U8;
    } else {
        return false;
    }
    return true;
}

OpenResult failed_open(int error) {
    return error == -EBUSY || error == -EAGAIN ? OpenResult::busy : OpenResult::no_device;
}

// ALSA's configuration with the converting PCM added; null when it cannot be had. The streams
// opened from it keep pointers into it, so it lives as long as they do.
snd_config_t* configuration_with_converter() {
    snd_config_t* top = nullptr;
    if (snd_config_update_ref(&top) < 0) return nullptr;
    snd_config_t* config = nullptr;
    const int copied = snd_config_copy(&config, top);
    snd_config_unref(top);
    if (copied < 0) return nullptr;
    snd_input_t* definition = nullptr;
    bool added = snd_input_buffer_open(&definition, CONVERTING_PCM_DEFINITION, -1) >= 0;
    if (added) {
        added = snd_config_load(config, definition) >= 0;
        snd_input_close(definition);
    }
    if (!added) {
        snd_config_delete(config);
        return nullptr;
    }
    return config;
}

// Sets the opened `pcm` up for `format`: false when it does not take it. Only with `converting`
// may a plug resample; its other conversions are switched by the flags of the open.
bool set_up(snd_pcm_t* pcm, const PcmFormat& format, snd_pcm_format_t sample_format, bool converting, bool& can_pause,
            Buffering& buffering) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    const bool format_taken = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
                              snd_pcm_hw_params_set_rate_resample(pcm, hw, converting ? 1 : 0) >= 0 &&
                              snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
                              snd_pcm_hw_params_set_format(pcm, hw, sample_format) >= 0 &&
                              snd_pcm_hw_params_set_channels(pcm, hw, format.channels) >= 0 &&
                              snd_pcm_hw_params_set_rate(pcm, hw, format.rate, 0) >= 0;
    if (!format_taken) return false;
    unsigned buffer_time = BUFFER_TIME_US;
    unsigned period_time = PERIOD_TIME_US;
    snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_time, nullptr);
    snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_time, nullptr);
    if (snd_pcm_hw_params(pcm, hw) < 0) return false;
    snd_pcm_uframes_t period_frames = 0;
    snd_pcm_hw_params_get_period_size(hw, &period_frames, nullptr);
    can_pause = snd_pcm_hw_params_can_pause(hw) == 1;
    snd_pcm_uframes_t buffer_frames = 0;
    snd_pcm_hw_params_get_buffer_size(hw, &buffer_frames);
    buffering.rate = format.rate;
    buffering.buffer_frames = buffer_frames;
    buffering.period_frames = std::max<unsigned long>(period_frames, 1);
    // A device that keeps a longer buffer than asked for is filled only as far as asked, or two
    // of its periods. A buffer comes back once played: filled further ahead, the device would be
    // handed a buffer queued again before its refill, its old frames.
    const unsigned long asked = static_cast<unsigned long>(uint64_t(format.rate) * BUFFER_TIME_US / 1000000);
    buffering.fill_limit = std::min<unsigned long>(buffer_frames, std::max(asked, 2 * buffering.period_frames));

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) >= 0) {
        // Start with the first frames written: a short last buffer must play too.
        snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
        // Woken when a period is free below the fill limit.
        snd_pcm_sw_params_set_avail_min(pcm, sw,
                                        buffering.buffer_frames - buffering.fill_limit + buffering.period_frames);
        snd_pcm_sw_params(pcm, sw);
    }
    return true;
}

}  // namespace

OpenResult PlaybackStream::open(const PcmFormat& format, std::unique_ptr<PlaybackStream>& stream) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(quiet_error_handler); });
    snd_pcm_format_t sample_format;
    if (!sample_format_of(format.bits, sample_format)) return OpenResult::bad_format;
    bool can_pause = false;
    Buffering buffering;

    // The format as it is first, so that a device that takes it gets every frame unchanged.
    // Without waiting: a device in use answers at once instead of when it is free.
    snd_pcm_t* pcm = nullptr;
    const int exact_mode =
        SND_PCM_NONBLOCK | SND_PCM_NO_AUTO_RESAMPLE | SND_PCM_NO_AUTO_CHANNELS | SND_PCM_NO_AUTO_FORMAT;
    int opened = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, exact_mode);
    if (opened < 0) return failed_open(opened);
    if (set_up(pcm, format, sample_format, false, can_pause, buffering)) {
        stream.reset(new PlaybackStream(pcm, nullptr, can_pause, buffering));
        return OpenResult::opened;
    }
    snd_pcm_close(pcm);

    // Otherwise converted on the way into a format the device takes: the rate by ALSA's rate
    // converter (libspeex's where the plugins are installed), sample format and channels by the plug.
    snd_config_t* config = configuration_with_converter();
    if (config == nullptr) return OpenResult::bad_format;
    opened = snd_pcm_open_lconf(&pcm, CONVERTING_PCM, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK, config);
    if (opened < 0) {
        snd_config_delete(config);
        return failed_open(opened);
    }
    if (!set_up(pcm, format, sample_format, true, can_pause, buffering)) {
        snd_pcm_close(pcm);
        snd_config_delete(config);
        return OpenResult::bad_format;
    }
    stream.reset(new PlaybackStream(pcm, config, can_pause, buffering));
    return OpenResult::opened;
}

PlaybackStream::PlaybackStream(snd_pcm_t* pcm, snd_config_t* config, bool can_pause, const Buffering& buffering)
    : pcm_(pcm), config_(config), can_pause_(can_pause), buffering_(buffering) {}

PlaybackStream::~PlaybackStream() {
    snd_pcm_close(pcm_);
    if (config_ != nullptr) snd_config_delete(config_);
}

bool PlaybackStream::ready_for_write() {
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    if (state == SND_PCM_STATE_SETUP || state == SND_PCM_STATE_XRUN || state == SND_PCM_STATE_SUSPENDED) {
        return snd_pcm_prepare(pcm_) >= 0;
    }
    return state == SND_PCM_STATE_PREPARED || state == SND_PCM_STATE_RUNNING;
}

unsigned long PlaybackStream::room_below_fill_limit(unsigned long frames) {
    if (buffering_.fill_limit >= buffering_.buffer_frames) return frames;
    const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
    if (room < 0) return frames;  // the write reports it
    const unsigned long held = buffering_.buffer_frames - std::min<unsigned long>(room, buffering_.buffer_frames);
    if (held < buffering_.fill_limit) return std::min(frames, buffering_.fill_limit - held);
    // Until a period below the limit has played.
    const uint64_t over = held - (buffering_.fill_limit - buffering_.period_frames);
    full_for_ms_ = static_cast<int>((over * 1000 + buffering_.rate - 1) / buffering_.rate);
    return 0;
}

unsigned long PlaybackStream::write(const void* data, unsigned long frames) {
    if (failed_) return 0;
    full_for_ms_ = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ready_for_write()) break;
        const unsigned long taken = room_below_fill_limit(frames);
        if (taken == 0) return 0;
        const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, data, taken);
        if (written >= 0) return static_cast<unsigned long>(written);
        if (written == -EAGAIN) return 0;
        // An underrun (-EPIPE) or a suspend (-ESTRPIPE): prepare and try once more.
        if (written != -EPIPE && written != -ESTRPIPE) break;
    }
    // The device can be neither prepared nor written: it is gone.
    failed_ = true;
    return 0;
}

unsigned long PlaybackStream::unplayed() {
    if (failed_) return 0;
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    if (state == SND_PCM_STATE_DISCONNECTED) {
        failed_ = true;
        return 0;
    }
    if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_PREPARED && state != SND_PCM_STATE_DRAINING) {
        return 0;
    }
    // ALSA's rate converter hands a period on to its device at a write or a look at the room, not
    // at a look at the delay: the last period given, when its device had no room for it then,
    // would stay with the converter for as long as nothing more is written, and never play.
    snd_pcm_avail_update(pcm_);
    snd_pcm_sframes_t delay = 0;
    const int error = snd_pcm_delay(pcm_, &delay);
    if (error == -EPIPE || error == -ESTRPIPE) return 0;  // an underrun or a suspend: nothing plays on
    if (error >= 0) return delay < 0 ? 0 : static_cast<unsigned long>(delay);
    // A sound server's client fails here both before its first timing report and once its server
    // has gone, while its state still says it runs. What ALSA's own buffer holds is the next best
    // answer; where that fails too, the device is likely gone, and nothing counts as played: the
    // next write finds out, and all that was given is sent again.
    const snd_pcm_sframes_t room = snd_pcm_avail(pcm_);
    if (room < 0) return UNPLAYED_UNKNOWN;
    return buffering_.buffer_frames - std::min<unsigned long>(room, buffering_.buffer_frames);
}

unsigned long PlaybackStream::buffered() {
    if (failed_) return 0;
    const snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
    if (room < 0) return 0;
    return buffering_.buffer_frames - std::min<unsigned long>(room, buffering_.buffer_frames);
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
    if (full_for_ms_ >= 0) {
        // Full to the fill limit, though the device may still say it has room.
        pollfd wake{wake_fd, POLLIN, 0};
        poll(&wake, 1, std::clamp(full_for_ms_, 1, std::max(timeout_ms, 1)));
        return;
    }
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

void SilentStream::advance() {
    const Clock::time_point now = Clock::now();
    if (!paused_) {
        played_ += std::chrono::duration<double>(now - last_look_).count() * rate_;
        // Out of frames, it waits for more instead of running ahead.
        played_ = std::min(played_, static_cast<double>(written_));
    }
    last_look_ = now;
}

unsigned long SilentStream::write(const void*, unsigned long frames) {
    advance();
    written_ += frames;
    return frames;
}

unsigned long SilentStream::unplayed() {
    advance();
    return static_cast<unsigned long>(written_ - static_cast<uint64_t>(played_));
}

void SilentStream::stop() {
    advance();
    written_ = 0;
    played_ = 0;
}

bool SilentStream::pause() {
    advance();
    paused_ = true;
    return true;
}

bool SilentStream::resume() {
    if (!paused_) return false;
    advance();
    paused_ = false;
    return true;
}

void SilentStream::wait_for_room(int wake_fd, int timeout_ms) {
    pollfd wake{wake_fd, POLLIN, 0};
    poll(&wake, 1, timeout_ms);
}

}  // namespace alsa
