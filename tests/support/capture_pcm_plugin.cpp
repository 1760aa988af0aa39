// An ALSA playback device for the tests: a sound card without sound. It takes frames
// at the pace a card of the stream's rate would (`speed` times faster, to keep the
// tests short) and appends every frame to `file` at the moment it is played. Frames
// that are dropped before they play are never written, so the file holds exactly what
// a listener would have heard. The null device is no stand-in: it takes any amount at
// once and reports everything played right away. With `pause true` it can hold
// playback in place; without, it can only be stopped, as some cards.
//
//   pcm_type.paced_capture { lib "/path/libasound_module_pcm_paced_capture.so" }
//   pcm.!default { type paced_capture  file "/path/capture.raw"  speed 4  pause true }

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>

namespace {

// How often a waiting writer is woken to look for room.
constexpr long WAKE_INTERVAL_NS = 2000000;

struct CaptureDevice {
    snd_pcm_ioplug_t io{};
    int timer_fd = -1;
    int file_fd = -1;
    int speed = 1;
    bool running = false;
    double clock_seconds = 0;    // monotonic time of the last look at the clock
    double played = 0;           // frames played since the stream was prepared
    uint64_t written = 0;        // frames written by the application since then
    uint64_t saved = 0;          // frames appended to the file since then
    std::deque<uint8_t> queued;  // written and not yet played, in bytes
};

CaptureDevice& device_of(snd_pcm_ioplug_t* io) { return *static_cast<CaptureDevice*>(io->private_data); }

size_t frame_bytes(const snd_pcm_ioplug_t* io) {
    return size_t(snd_pcm_format_physical_width(io->format)) / 8 * io->channels;
}

double monotonic_seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Moves the clock on and saves the frames it has played. A starved device waits for
// data instead of running ahead.
void advance(CaptureDevice& device) {
    const double now = monotonic_seconds();
    if (device.running) {
        device.played += (now - device.clock_seconds) * device.io.rate * device.speed;
        if (device.played > double(device.written)) device.played = double(device.written);
    }
    device.clock_seconds = now;
    const uint64_t due = uint64_t(device.played) - device.saved;
    const size_t bytes = size_t(due) * frame_bytes(&device.io);
    if (bytes == 0) return;
    std::string chunk(device.queued.begin(), device.queued.begin() + long(bytes));
    device.queued.erase(device.queued.begin(), device.queued.begin() + long(bytes));
    for (size_t done = 0; done < chunk.size();) {
        const ssize_t count = write(device.file_fd, chunk.data() + done, chunk.size() - done);
        if (count <= 0) break;
        done += size_t(count);
    }
    device.saved += due;
}

int capture_start(snd_pcm_ioplug_t* io) {
    CaptureDevice& device = device_of(io);
    device.clock_seconds = monotonic_seconds();
    device.running = true;
    return 0;
}

int capture_stop(snd_pcm_ioplug_t* io) {
    CaptureDevice& device = device_of(io);
    // The clock stops where it was last read, so the frames the application was last
    // told are unplayed are exactly the ones dropped unheard.
    device.running = false;
    device.queued.clear();
    device.written = device.saved;
    device.played = double(device.saved);
    return 0;
}

// Holds the clock where it is, and starts it again from there.
int capture_pause(snd_pcm_ioplug_t* io, int enable) {
    CaptureDevice& device = device_of(io);
    advance(device);
    device.running = enable == 0;
    return 0;
}

int capture_prepare(snd_pcm_ioplug_t* io) {
    CaptureDevice& device = device_of(io);
    device.running = false;
    device.queued.clear();
    device.played = 0;
    device.written = 0;
    device.saved = 0;
    return 0;
}

// The play position since the stream was prepared; the boundary flag keeps it from
// wrapping at the buffer size, so a whole buffer played between two looks counts.
snd_pcm_sframes_t capture_pointer(snd_pcm_ioplug_t* io) {
    CaptureDevice& device = device_of(io);
    advance(device);
    return snd_pcm_sframes_t(device.saved);
}

snd_pcm_sframes_t capture_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                                   snd_pcm_uframes_t size) {
    CaptureDevice& device = device_of(io);
    const size_t bytes_per_frame = frame_bytes(io);
    // Interleaved access: one area describes all channels.
    const uint8_t* start = static_cast<const uint8_t*>(areas[0].addr) + areas[0].first / 8 + offset * bytes_per_frame;
    device.queued.insert(device.queued.end(), start, start + size * bytes_per_frame);
    device.written += size;
    return snd_pcm_sframes_t(size);
}

int capture_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* descriptors, unsigned int count,
                         unsigned short* revents) {
    uint64_t expirations;
    if (count > 0 && read(descriptors[0].fd, &expirations, sizeof expirations) < 0) expirations = 0;
    advance(device_of(io));
    *revents = POLLOUT;  // the writer finds out how much room there is
    return 0;
}

int capture_close(snd_pcm_ioplug_t* io) {
    CaptureDevice* device = &device_of(io);
    close(device->timer_fd);
    close(device->file_fd);
    delete device;
    return 0;
}

const snd_pcm_ioplug_callback_t CALLBACKS_WITHOUT_PAUSE = [] {
    snd_pcm_ioplug_callback_t callbacks{};
    callbacks.start = capture_start;
    callbacks.stop = capture_stop;
    callbacks.pointer = capture_pointer;
    callbacks.transfer = capture_transfer;
    callbacks.close = capture_close;
    callbacks.prepare = capture_prepare;
    callbacks.poll_revents = capture_poll_revents;
    return callbacks;
}();

const snd_pcm_ioplug_callback_t CALLBACKS_WITH_PAUSE = [] {
    snd_pcm_ioplug_callback_t callbacks = CALLBACKS_WITHOUT_PAUSE;
    callbacks.pause = capture_pause;
    return callbacks;
}();

int set_constraints(snd_pcm_ioplug_t* io) {
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_U8};
    int result = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    if (result >= 0) result = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 2, formats);
    if (result >= 0) result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2);
    if (result >= 0) result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000);
    if (result >= 0) result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20);
    if (result >= 0) result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
    return result;
}

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(paced_capture) {
    (void)root;
    if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
    const char* path = nullptr;
    long speed = 1;
    bool can_pause = false;
    snd_config_iterator_t item, next;
    snd_config_for_each(item, next, conf) {
        snd_config_t* entry = snd_config_iterator_entry(item);
        const char* id;
        if (snd_config_get_id(entry, &id) < 0) continue;
        if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 || std::strcmp(id, "hint") == 0) continue;
        if (std::strcmp(id, "file") == 0 && snd_config_get_string(entry, &path) >= 0) continue;
        if (std::strcmp(id, "speed") == 0 && snd_config_get_integer(entry, &speed) >= 0 && speed >= 1) continue;
        if (std::strcmp(id, "pause") == 0 && snd_config_get_bool(entry) >= 0) {
            can_pause = snd_config_get_bool(entry) == 1;
            continue;
        }
        SNDERR("paced_capture: bad field %s", id);
        return -EINVAL;
    }
    if (path == nullptr) return -EINVAL;

    auto* device = new CaptureDevice;
    device->speed = int(speed);
    device->file_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    device->timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    const itimerspec interval{{0, WAKE_INTERVAL_NS}, {0, WAKE_INTERVAL_NS}};
    if (device->file_fd < 0 || device->timer_fd < 0 || timerfd_settime(device->timer_fd, 0, &interval, nullptr) < 0) {
        const int error = -errno;
        if (device->file_fd >= 0) close(device->file_fd);
        if (device->timer_fd >= 0) close(device->timer_fd);
        delete device;
        return error;
    }
    device->io.version = SND_PCM_IOPLUG_VERSION;
    device->io.name = "paced test capture";
    device->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    device->io.callback = can_pause ? &CALLBACKS_WITH_PAUSE : &CALLBACKS_WITHOUT_PAUSE;
    device->io.private_data = device;
    device->io.poll_fd = device->timer_fd;
    device->io.poll_events = POLLIN;
    device->io.mmap_rw = 0;
    int result = snd_pcm_ioplug_create(&device->io, name, stream, mode);
    if (result < 0) {
        close(device->file_fd);
        close(device->timer_fd);
        delete device;
        return result;
    }
    result = set_constraints(&device->io);
    if (result < 0) {
        snd_pcm_ioplug_delete(&device->io);  // calls capture_close
        return result;
    }
    *pcmp = device->io.pcm;
    return 0;
}
SND_PCM_PLUGIN_SYMBOL(paced_capture);
