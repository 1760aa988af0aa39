// An ALSA PCM plugin for the tests that plays in real time as a sound card does: it takes frames
// into its buffer and plays them as the clock runs, appending every frame it has played to a
// file. Frames dropped before their turn never reach the file. 16-bit stereo only. With
// `pause false` it cannot hold playback, as some devices cannot.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Keeps written frames in a queue and moves them to a file at the rate a monotonic clock allows.
// ALSA's ioplug layer drives it through callbacks that share one heap-allocated PacedDevice:
// transfer appends to the queue, while pointer, stop and pause first call advance, which writes
// out what has come due. No thread does the playing, so the file grows only during those calls.
// The timer only wakes waiting writers; how much is played comes from the clock. The entry point
// at the end reads the configuration, creates the device and sets the hardware limits.
constexpr unsigned FRAME_BYTES = 4;
constexpr long TICK_NS = 5000000;  // how often a waiting writer is woken

// io.private_data points back at this object, so it must stay at one address from creation until
// paced_close deletes it.
struct PacedDevice {
    snd_pcm_ioplug_t io{};
    std::FILE* played_file = nullptr;
    int timer_fd = -1;
    std::vector<char> pending;     // taken and not played yet
    snd_pcm_uframes_t played = 0;  // since the last prepare
    bool running = false;
    timespec clock_start{};
    // Value of played when clock_start was taken; the difference between the two is what this run
    // of the clock has already used up.
    snd_pcm_uframes_t played_at_clock_start = 0;
};

uint64_t frames_since(const timespec& start, unsigned rate) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Signed, because the nanosecond part can be negative: from 1.9 s to 2.1 s it is 1000000000 -
    // 800000000 = 200000000.
    const int64_t ns = (now.tv_sec - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
    // Rounds down, but each call counts from the same start, so fractions are not lost: at 44100
    // Hz, 5 ms gives 220 frames and 10 ms gives 441.
    return static_cast<uint64_t>(ns) * rate / 1000000000ULL;
}

void restart_clock(PacedDevice& device) {
    clock_gettime(CLOCK_MONOTONIC, &device.clock_start);
    device.played_at_clock_start = device.played;
}

// Plays what the clock says is due. When the buffer runs dry the clock starts again with the next
// frames, as a card that underran and was started again.
void advance(PacedDevice& device) {
    if (!device.running) return;
    // Total owed since the clock started, less what was already played. At 48000 Hz after 10 ms
    // that is 480; with 240 played, 240 are due.
    const uint64_t due =
        frames_since(device.clock_start, device.io.rate) - (device.played - device.played_at_clock_start);
    const uint64_t available = device.pending.size() / FRAME_BYTES;
    const uint64_t frames = std::min<uint64_t>(due, available);
    if (frames > 0) {
        std::fwrite(device.pending.data(), FRAME_BYTES, frames, device.played_file);
        std::fflush(device.played_file);
        // The front of pending is thus always the next frame to play.
        device.pending.erase(device.pending.begin(), device.pending.begin() + static_cast<long>(frames * FRAME_BYTES));
        device.played += frames;
    }
    // Time that found no frames is forgotten here. With 240 due and 100 queued, 100 are played and
    // the other 140 are not owed later.
    if (frames == available) restart_clock(device);
}

PacedDevice& device_of(snd_pcm_ioplug_t* io) { return *static_cast<PacedDevice*>(io->private_data); }

int paced_start(snd_pcm_ioplug_t* io) {
    PacedDevice& device = device_of(io);
    device.running = true;
    restart_clock(device);
    return 0;
}

int paced_stop(snd_pcm_ioplug_t* io) {
    PacedDevice& device = device_of(io);
    // Must come before running is cleared, since advance does nothing on a stopped device; frames
    // already due still reach the file and the rest are dropped.
    advance(device);
    device.running = false;
    device.pending.clear();
    return 0;
}

int paced_pause(snd_pcm_ioplug_t* io, int enable) {
    PacedDevice& device = device_of(io);
    if (enable) {
        advance(device);
        device.running = false;
    } else {
        device.running = true;
        // Without a fresh start the time spent paused would count as playing time and the kept
        // frames would rush out.
        restart_clock(device);
    }
    return 0;
}

int paced_prepare(snd_pcm_ioplug_t* io) {
    PacedDevice& device = device_of(io);
    device.running = false;
    device.pending.clear();
    // played_at_clock_start may be stale after this, which is harmless because advance returns
    // early until paced_start sets it again.
    device.played = 0;
    return 0;
}

snd_pcm_sframes_t paced_pointer(snd_pcm_ioplug_t* io) {
    PacedDevice& device = device_of(io);
    advance(device);
    // Position within the ring buffer: with a buffer of 4096 frames and 5000 played, it is 904.
    return static_cast<snd_pcm_sframes_t>(device.played % io->buffer_size);
}

snd_pcm_sframes_t paced_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                                 snd_pcm_uframes_t size) {
    PacedDevice& device = device_of(io);
    // ALSA gives first and step in bits. With first 0 and a 32-bit step, offset 10 lies 40 bytes
    // in. Interleaved access makes the first channel's area enough to find whole frames.
    const char* start = static_cast<const char*>(areas[0].addr) + (areas[0].first + offset * areas[0].step) / 8;
    device.pending.insert(device.pending.end(), start, start + size * FRAME_BYTES);
    return static_cast<snd_pcm_sframes_t>(size);
}

int paced_poll_revents(snd_pcm_ioplug_t* io, struct pollfd*, unsigned int, unsigned short* revents) {
    uint64_t expirations;
    // Reading clears the expired ticks, or poll would keep returning at once. EAGAIN only means
    // that no tick is waiting.
    if (read(device_of(io).timer_fd, &expirations, sizeof expirations) < 0 && errno != EAGAIN) return -errno;
    *revents = POLLOUT;
    return 0;
}

int paced_close(snd_pcm_ioplug_t* io) {
    PacedDevice* device = &device_of(io);
    if (device->played_file != nullptr) std::fclose(device->played_file);
    if (device->timer_fd >= 0) close(device->timer_fd);
    delete device;
    return 0;
}

snd_pcm_ioplug_callback_t callbacks_without_pause() {
    snd_pcm_ioplug_callback_t callbacks{};
    callbacks.start = paced_start;
    callbacks.stop = paced_stop;
    callbacks.pointer = paced_pointer;
    callbacks.transfer = paced_transfer;
    callbacks.close = paced_close;
    callbacks.prepare = paced_prepare;
    callbacks.poll_revents = paced_poll_revents;
    return callbacks;
}

const snd_pcm_ioplug_callback_t CALLBACKS_WITHOUT_PAUSE = callbacks_without_pause();
// Differs only in having a pause callback. Both tables are static because each device keeps a
// pointer to one.
const snd_pcm_ioplug_callback_t CALLBACKS_WITH_PAUSE = [] {
    snd_pcm_ioplug_callback_t callbacks = callbacks_without_pause();
    callbacks.pause = paced_pause;
    return callbacks;
}();

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(paced) {
    (void)root;
    std::string path;
    bool can_pause = true;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* entry = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(entry, &id) < 0) continue;
        if (std::strcmp(id, "file") == 0) {
            const char* value;
            if (snd_config_get_string(entry, &value) < 0) return -EINVAL;
            path = value;
        } else if (std::strcmp(id, "pause") == 0) {
            const int value = snd_config_get_bool(entry);
            if (value < 0) return -EINVAL;
            can_pause = value == 1;
        }
    }
    // Keys other than the two above are ignored, but a missing file name or a capture stream is
    // refused.
    if (path.empty() || stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;

    auto* device = new PacedDevice;
    device->played_file = std::fopen(path.c_str(), "wb");
    device->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (device->played_file == nullptr || device->timer_fd < 0) {
        if (device->played_file != nullptr) std::fclose(device->played_file);
        if (device->timer_fd >= 0) close(device->timer_fd);
        delete device;
        return -ENOENT;
    }
    // The second value arms the first expiry, the first repeats it; a zero second value would
    // leave the timer disarmed.
    const itimerspec ticks{{0, TICK_NS}, {0, TICK_NS}};
    timerfd_settime(device->timer_fd, 0, &ticks, nullptr);

    device->io.version = SND_PCM_IOPLUG_VERSION;
    device->io.name = "paced test device";
    device->io.poll_fd = device->timer_fd;
    device->io.poll_events = POLLIN;
    device->io.callback = can_pause ? &CALLBACKS_WITH_PAUSE : &CALLBACKS_WITHOUT_PAUSE;
    device->io.private_data = device;
    const int created = snd_pcm_ioplug_create(&device->io, name, stream, mode);
    // No PCM exists to call paced_close, so everything is released here.
    if (created < 0) {
        std::fclose(device->played_file);
        close(device->timer_fd);
        delete device;
        return created;
    }
    static const unsigned ACCESS[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned FORMATS[] = {SND_PCM_FORMAT_S16_LE};
    // These limits can be set only once the PCM has been created. They hold the format to the
    // 4-byte frame that FRAME_BYTES assumes.
    snd_pcm_ioplug_set_param_list(&device->io, SND_PCM_IOPLUG_HW_ACCESS, 1, ACCESS);
    snd_pcm_ioplug_set_param_list(&device->io, SND_PCM_IOPLUG_HW_FORMAT, 1, FORMATS);
    snd_pcm_ioplug_set_param_minmax(&device->io, SND_PCM_IOPLUG_HW_CHANNELS, 2, 2);
    snd_pcm_ioplug_set_param_minmax(&device->io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000);
    // In bytes: 64 to 16384 frames a period.
    snd_pcm_ioplug_set_param_minmax(&device->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256, 1 << 16);
    snd_pcm_ioplug_set_param_minmax(&device->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    *pcmp = device->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(paced)
}
