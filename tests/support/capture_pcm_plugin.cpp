// SPDX-License-Identifier: MIT
// An ALSA playback device for the tests: a sound card without sound. It takes frames
// at the pace a card of the stream's rate would (`speed` times faster, to keep the
// tests short) and appends every frame to `file` at the moment it is played. Frames
// that are dropped before they play are never written, so the file holds exactly what
// a listener would have heard. The null device is no stand-in: it takes any amount at
// once and reports everything played right away. With `pause true` it can hold
// playback in place; without, it can only be stopped, as some cards.
//
// Like a real card it may take one format only: `rate`, `format` and `channels` each
// leave it a single value (by default it takes 8,000 to 192,000 frames per second,
// S16_LE or U8, one or two channels), so that whatever else is played reaches it only
// through ALSA's conversion. `min_buffer_bytes` is the shortest buffer it keeps, as cards
// and sound servers that hold a long buffer whatever is asked of them.
//
// With `fail_after` it is lost once that many frames have played since it was opened,
// as a card pulled out or a sound server killed: from then on every call fails, and
// opening it again fails for `down_for` seconds. Once it is back, an open takes
// `open_delay` seconds, as a sound server's client connecting anew, and the new stream plays only
// `start_latency` seconds after its start, taking no frames meanwhile, as a sound server that first
// plays out what it had mixed ahead of it (with `client_delay true`, its delay meanwhile is guessed
// from the time since the start, as the client's is: it falls though nothing plays). A card pulled out shows
// its loss at the next look at its play position, which says the stream has stopped. With
// `client_delay true` its delay is a sound server's client's: it fails before the stream's
// first start (no timing report yet) and, once the card is lost, while the stream still says
// it runs. The outage is kept
// in the file named by `outage`, which outlives the device and the process: the card is
// lost only while the file is absent, and each event is appended to it as a line
// "<event> <seconds>" on the monotonic clock: "opening" (an open that takes its time
// begins), "opened", "started" (the first frame plays), "lost", "refused" (an open
// while it is down).
//
//   pcm_type.paced_capture { lib "/path/libasound_module_pcm_paced_capture.so" }
//   pcm.!default { type paced_capture  file "/path/capture.raw"  speed 4  pause true }
//   pcm.!default { type paced_capture  file "/path/capture.raw"  rate 44100  format S32_LE }
//   pcm.!default { type paced_capture  file "/path/capture.raw"  fail_after 96000
//                  outage "/path/outage.log"  down_for 3  open_delay 1.9  client_delay true
//                  start_latency 1.5 }

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>

namespace {

// How often a waiting writer is woken to look for room.
constexpr long WAKE_INTERVAL_NS = 2000000;

// The formats the card takes; 0 or unknown: any of the defaults.
struct FormatLimits {
    unsigned rate = 0;
    snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
    unsigned channels = 0;
    unsigned min_buffer_bytes = 0;
};

// When the card is lost and for how long; fail_after 0: never.
struct OutagePlan {
    uint64_t fail_after = 0;  // frames played since the open
    std::string log_path;
    double down_seconds = 0;
    double open_delay_seconds = 0;     // of an open once it is back
    double start_latency_seconds = 0;  // of a stream opened once it is back
};

struct CaptureDevice {
    snd_pcm_ioplug_t io{};
    snd_pcm_ioplug_callback_t callbacks{};
    int timer_fd = -1;
    int file_fd = -1;
    int speed = 1;
    OutagePlan outage;
    bool armed = false;  // to be lost at outage.fail_after
    bool lost = false;
    bool running = false;
    bool started = false;        // since the open
    double start_latency = 0;    // seconds from the first start to the first frame played
    double started_at = 0;       // monotonic time of the first start
    bool playing = false;        // the first frame has played since the open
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

void log_outage_event(const OutagePlan& outage, const char* event, double at) {
    if (FILE* log = std::fopen(outage.log_path.c_str(), "a")) {
        std::fprintf(log, "%s %.6f\n", event, at);
        std::fclose(log);
    }
}

void log_outage_event(const OutagePlan& outage, const char* event) {
    log_outage_event(outage, event, monotonic_seconds());
}

// When the card was lost, from the outage log; negative while it has not been.
double lost_at(const OutagePlan& outage) {
    double seconds = -1;
    if (FILE* log = std::fopen(outage.log_path.c_str(), "r")) {
        char event[16];
        double at;
        while (std::fscanf(log, "%15s %lf", event, &at) == 2) {
            if (std::strcmp(event, "lost") == 0) seconds = at;
        }
        std::fclose(log);
    }
    return seconds;
}

void lose(CaptureDevice& device) {
    device.armed = false;
    device.lost = true;
    device.running = false;
    log_outage_event(device.outage, "lost");
}

// Moves the clock on and saves the frames it has played. A starved device waits for
// data instead of running ahead.
void advance(CaptureDevice& device) {
    const double now = monotonic_seconds();
    // Nothing plays before the start latency has passed.
    const double plays_from = device.started_at + device.start_latency;
    if (device.running && now > plays_from) {
        if (!device.playing) {
            device.playing = true;
            if (device.outage.fail_after > 0) log_outage_event(device.outage, "started", plays_from);
        }
        device.played += (now - std::max(device.clock_seconds, plays_from)) * device.io.rate * device.speed;
        if (device.played > double(device.written)) device.played = double(device.written);
        if (device.armed && device.played > double(device.outage.fail_after)) {
            device.played = double(device.outage.fail_after);
        }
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
    if (device.armed && device.saved >= device.outage.fail_after) lose(device);
}

int capture_start(snd_pcm_ioplug_t* io) {
    CaptureDevice& device = device_of(io);
    if (device.lost) return -ENODEV;
    device.clock_seconds = monotonic_seconds();
    device.running = true;
    if (!device.started) device.started_at = device.clock_seconds;
    device.started = true;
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
    if (device.lost) return -ENODEV;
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
    if (device.lost) return -ENODEV;
    return snd_pcm_sframes_t(device.saved);
}

snd_pcm_sframes_t capture_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                                   snd_pcm_uframes_t size) {
    CaptureDevice& device = device_of(io);
    if (device.lost) return -ENODEV;
    const size_t bytes_per_frame = frame_bytes(io);
    // Interleaved access: one area describes all channels.
    const uint8_t* start = static_cast<const uint8_t*>(areas[0].addr) + areas[0].first / 8 + offset * bytes_per_frame;
    device.queued.insert(device.queued.end(), start, start + size * bytes_per_frame);
    device.written += size;
    return snd_pcm_sframes_t(size);
}

// The frames written and not played yet, as a sound server's client tells them: it fails before
// its first timing report and once its connection is gone, while the stream's state still says
// it runs.
int capture_delay(snd_pcm_ioplug_t* io, snd_pcm_sframes_t* delay) {
    CaptureDevice& device = device_of(io);
    advance(device);
    if (device.lost || !device.started) return -EIO;
    uint64_t unplayed = device.written - device.saved;
    if (!device.playing) {
        // A guess: what was written, played from the start on.
        const double guessed = (monotonic_seconds() - device.started_at) * device.io.rate * device.speed;
        unplayed -= std::min(unplayed, uint64_t(guessed));
    }
    *delay = snd_pcm_sframes_t(unplayed);
    return 0;
}

int capture_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* descriptors, unsigned int count,
                         unsigned short* revents) {
    uint64_t expirations;
    if (count > 0 && read(descriptors[0].fd, &expirations, sizeof expirations) < 0) expirations = 0;
    CaptureDevice& device = device_of(io);
    advance(device);
    // The writer finds out how much room there is, or that the card is gone.
    *revents = device.lost ? POLLOUT | POLLERR : POLLOUT;
    return 0;
}

int capture_close(snd_pcm_ioplug_t* io) {
    CaptureDevice* device = &device_of(io);
    close(device->timer_fd);
    close(device->file_fd);
    delete device;
    return 0;
}

// Without pause and delay callbacks, ALSA's own: no pause, and the delay from the play position.
snd_pcm_ioplug_callback_t callbacks_for(bool can_pause, bool client_delay) {
    snd_pcm_ioplug_callback_t callbacks{};
    callbacks.start = capture_start;
    callbacks.stop = capture_stop;
    callbacks.pointer = capture_pointer;
    callbacks.transfer = capture_transfer;
    callbacks.close = capture_close;
    callbacks.prepare = capture_prepare;
    callbacks.poll_revents = capture_poll_revents;
    if (can_pause) callbacks.pause = capture_pause;
    if (client_delay) callbacks.delay = capture_delay;
    return callbacks;
}

int set_constraints(snd_pcm_ioplug_t* io, const FormatLimits& limits) {
    // Memory-mapped access as well, as real cards and sound servers offer it: ALSA's converters
    // write to their devices that way. The ioplug layer maps a buffer of its own and hands the
    // frames to capture_transfer all the same.
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
    static const unsigned int default_formats[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_U8};
    const unsigned int only_format[] = {static_cast<unsigned int>(limits.format)};
    const bool one_format = limits.format != SND_PCM_FORMAT_UNKNOWN;
    const unsigned lowest_rate = limits.rate > 0 ? limits.rate : 8000;
    const unsigned highest_rate = limits.rate > 0 ? limits.rate : 192000;
    const unsigned fewest_channels = limits.channels > 0 ? limits.channels : 1;
    const unsigned most_channels = limits.channels > 0 ? limits.channels : 2;
    int result = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access);
    if (result >= 0) {
        result = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, one_format ? 1 : 2,
                                               one_format ? only_format : default_formats);
    }
    if (result >= 0) {
        result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, fewest_channels, most_channels);
    }
    if (result >= 0) result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, lowest_rate, highest_rate);
    if (result >= 0) result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20);
    if (result >= 0) result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
    if (result >= 0 && limits.min_buffer_bytes > 0) {
        result = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, limits.min_buffer_bytes, 1 << 26);
    }
    return result;
}

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(paced_capture) {
    (void)root;
    if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
    const char* path = nullptr;
    long speed = 1;
    bool can_pause = false;
    bool client_delay = false;
    FormatLimits limits;
    OutagePlan outage;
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
        if (std::strcmp(id, "client_delay") == 0 && snd_config_get_bool(entry) >= 0) {
            client_delay = snd_config_get_bool(entry) == 1;
            continue;
        }
        long number;
        const char* text;
        double seconds;
        if (std::strcmp(id, "rate") == 0 && snd_config_get_integer(entry, &number) >= 0 && number > 0) {
            limits.rate = unsigned(number);
            continue;
        }
        if (std::strcmp(id, "min_buffer_bytes") == 0 && snd_config_get_integer(entry, &number) >= 0 && number > 0) {
            limits.min_buffer_bytes = unsigned(number);
            continue;
        }
        if (std::strcmp(id, "channels") == 0 && snd_config_get_integer(entry, &number) >= 0 && number > 0) {
            limits.channels = unsigned(number);
            continue;
        }
        if (std::strcmp(id, "format") == 0 && snd_config_get_string(entry, &text) >= 0 &&
            snd_pcm_format_value(text) != SND_PCM_FORMAT_UNKNOWN) {
            limits.format = snd_pcm_format_value(text);
            continue;
        }
        if (std::strcmp(id, "fail_after") == 0 && snd_config_get_integer(entry, &number) >= 0 && number > 0) {
            outage.fail_after = uint64_t(number);
            continue;
        }
        if (std::strcmp(id, "outage") == 0 && snd_config_get_string(entry, &text) >= 0) {
            outage.log_path = text;
            continue;
        }
        if (std::strcmp(id, "down_for") == 0 && snd_config_get_ireal(entry, &seconds) >= 0 && seconds >= 0) {
            outage.down_seconds = seconds;
            continue;
        }
        if (std::strcmp(id, "open_delay") == 0 && snd_config_get_ireal(entry, &seconds) >= 0 && seconds >= 0) {
            outage.open_delay_seconds = seconds;
            continue;
        }
        if (std::strcmp(id, "start_latency") == 0 && snd_config_get_ireal(entry, &seconds) >= 0 && seconds >= 0) {
            outage.start_latency_seconds = seconds;
            continue;
        }
        SNDERR("paced_capture: bad field %s", id);
        return -EINVAL;
    }
    if (path == nullptr || (outage.fail_after > 0 && outage.log_path.empty())) return -EINVAL;
    if (outage.fail_after > 0) {
        const double lost = lost_at(outage);
        if (lost >= 0 && monotonic_seconds() < lost + outage.down_seconds) {
            log_outage_event(outage, "refused");
            return -ENODEV;
        }
        if (lost >= 0 && outage.open_delay_seconds > 0) {
            log_outage_event(outage, "opening");
            const double seconds = outage.open_delay_seconds;
            timespec delay{time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
            while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
            }
        }
        log_outage_event(outage, "opened");
    }

    auto* device = new CaptureDevice;
    device->speed = int(speed);
    device->outage = outage;
    // The card goes once per outage log: after the log tells of a loss, it stays.
    device->armed = outage.fail_after > 0 && lost_at(outage) < 0;
    if (outage.fail_after > 0 && !device->armed) device->start_latency = outage.start_latency_seconds;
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
    device->callbacks = callbacks_for(can_pause, client_delay);
    device->io.callback = &device->callbacks;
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
    result = set_constraints(&device->io, limits);
    if (result < 0) {
        snd_pcm_ioplug_delete(&device->io);  // calls capture_close
        return result;
    }
    *pcmp = device->io.pcm;
    return 0;
}
SND_PCM_PLUGIN_SYMBOL(paced_capture);
