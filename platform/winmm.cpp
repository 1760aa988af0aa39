// SPDX-License-Identifier: MIT
// Wave output over ALSA. Each open device has a thread of its own that hands the written buffers
// to ALSA in order, notices when each has been played, and reports it to the callback function
// with WOM_DONE. The callback runs without any lock of the layer held, so the other wave output
// calls may be made from any thread meanwhile, the callback's own included.
//
// When the ALSA device is lost (a card pulled out, a sound server ended), a silent stand-in
// plays on in its place at the same pace, so the buffers keep coming back one playing time
// after another, and the device is opened again once it can be: on a thread of its own, as an
// open may take seconds (a sound server's client connecting anew). The stand-in keeps the pace
// until the new stream is heard to play, which a sound server may hold up for seconds more
// while it plays out what it had mixed ahead; so the song goes on where the time passed puts
// it, and the sound comes back as soon as the device plays.
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "alsa_pcm.h"
#include "shutdown_hooks.h"
#include "wake_event.h"
#include "win32_api.h"

namespace {

// Further result codes of the multimedia system.
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr DWORD CALLBACK_TYPE_MASK = 0x00070000;
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;

// Longest wait for a buffer to finish playing between two looks at the device.
constexpr int MAX_PLAY_WAIT_MS = 50;
// How often a lost device is tried again: each try may ask a sound server or load plugins.
constexpr auto REOPEN_INTERVAL = std::chrono::seconds(1);
// The silence a reopened stream starts with, in its periods: enough for it to play on between
// two looks at it, which come twice a period.
constexpr unsigned long STARTING_SILENCE_PERIODS = 2;

using Clock = std::chrono::steady_clock;

using WaveOutCallback = void(CALLBACK*)(HWAVEOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

struct QueuedBuffer {
    WAVEHDR* header;
    unsigned long frames;
    unsigned long sent = 0;    // handed to ALSA
    unsigned long played = 0;  // of those, played
};

struct Device {
    explicit Device(const alsa::PcmFormat& pcm_format)
        : format(pcm_format), frame_bytes(pcm_format.channels * pcm_format.bits / 8), silence(pcm_format.rate) {}

    const alsa::PcmFormat format;
    const unsigned frame_bytes;
    HWAVEOUT handle = nullptr;
    WaveOutCallback callback = nullptr;
    DWORD_PTR instance = 0;
    win32::WakeEvent wake_event;
    std::thread thread;

    // Used by the device's thread only.
    std::unique_ptr<alsa::PlaybackStream> stream;  // null while the device is lost
    alsa::SilentStream silence;                    // plays in its place meanwhile
    // The reopened stream until it is heard to play, and what it held of its silence at the last
    // look (0: none given yet).
    std::unique_ptr<alsa::PlaybackStream> starting;
    unsigned long starting_silence = 0;

    // Guarded by mutex.
    std::mutex mutex;
    bool reopening = false;                          // a thread is opening the lost device
    std::unique_ptr<alsa::PlaybackStream> reopened;  // what it opened, for the device's thread
    Clock::time_point next_reopen;                   // of the lost device
    std::deque<QueuedBuffer> queue;                  // written and not returned, in the order written
    std::deque<WAVEHDR*> returned;                   // marked done, WOM_DONE not reported yet
    unsigned long unplayed_sent = 0;                 // frames handed to ALSA and not known to be played
    bool paused = false;
    bool pause_requested = false;  // ALSA is to hold playback
    bool drop_requested = false;   // ALSA is to drop what it has not played
    bool closing = false;

    void wake() { wake_event.wake(); }
    void clear_wake() { wake_event.clear(); }
    void report(UINT message, DWORD_PTR parameter) {
        if (callback != nullptr) callback(handle, message, instance, parameter, 0);
    }
    alsa::Output& output() {
        if (stream != nullptr) return *stream;
        return silence;
    }
};

struct DeviceTable {
    std::mutex mutex;
    std::unordered_map<HWAVEOUT, std::shared_ptr<Device>> by_handle;
    uintptr_t next_handle = 0x1000;
};

// Never destroyed: a device thread may still run while the process exits.
DeviceTable& device_table() {
    static DeviceTable* table = new DeviceTable;
    return *table;
}

std::shared_ptr<Device> find_device(HWAVEOUT handle) {
    DeviceTable& table = device_table();
    std::lock_guard<std::mutex> lock(table.mutex);
    const auto entry = table.by_handle.find(handle);
    return entry == table.by_handle.end() ? nullptr : entry->second;
}

// Marks the buffer done and queues its WOM_DONE. With device.mutex held.
void return_buffer(Device& device, WAVEHDR* header) {
    header->dwFlags = (header->dwFlags & ~static_cast<DWORD>(WHDR_INQUEUE)) | WHDR_DONE;
    device.returned.push_back(header);
}

// Counts `frames` newly played frames against the buffers in order and returns the ones
// finished. With device.mutex held.
void account_played(Device& device, unsigned long frames) {
    while (!device.queue.empty()) {
        QueuedBuffer& front = device.queue.front();
        const unsigned long taken = std::min(frames, front.sent - front.played);
        front.played += taken;
        frames -= taken;
        if (front.played < front.frames) break;
        return_buffer(device, front.header);
        device.queue.pop_front();
    }
}

// After ALSA dropped `frames` unplayed frames, they are sent again from where they were.
// With device.mutex held.
void rewind_sent(Device& device, unsigned long frames) {
    for (auto it = device.queue.rbegin(); it != device.queue.rend() && frames > 0; ++it) {
        const unsigned long taken = std::min(frames, it->sent - it->played);
        it->sent -= taken;
        frames -= taken;
    }
}

// Drops what `output` has not played; those frames are sent again from where they were, to it or
// to the output that takes its place, but for the first `skipped` of them, which count as played.
// A failed output cannot tell what it played: all it was given counts as dropped. With
// device.mutex held.
void take_back_unplayed(Device& device, alsa::Output& output, unsigned long skipped = 0) {
    const unsigned long unplayed = output.unplayed();
    const unsigned long not_played = output.failed() ? device.unplayed_sent : std::min(unplayed, device.unplayed_sent);
    const unsigned long dropped = not_played - std::min(skipped, not_played);
    output.stop();
    account_played(device, device.unplayed_sent - dropped);
    rewind_sent(device, dropped);
    device.unplayed_sent = 0;
}

// The ALSA device is gone. How much of what it was given it played is not known: all of that is
// played again by the silent stand-in, a tenth of a second at most. With device.mutex held.
void lose_stream(Device& device) {
    take_back_unplayed(device, *device.stream);
    device.stream.reset();
    device.silence.stop();
    device.next_reopen = Clock::now() + REOPEN_INTERVAL;
}

// Tries to open the lost device again on a thread of its own, which hands what it opened to the
// device's thread and wakes it. A device closed meanwhile does not wait for it: the stream it
// opens then is closed again. With device.mutex held.
void start_reopening(const std::shared_ptr<Device>& device_pointer) {
    device_pointer->reopening = true;
    std::thread([device_pointer] {
        pthread_setname_np(pthread_self(), "wave reopen");
        Device& device = *device_pointer;
        {
            // Counted from the try itself, however late the thread gets to it.
            std::lock_guard<std::mutex> lock(device.mutex);
            device.next_reopen = Clock::now() + REOPEN_INTERVAL;
        }
        std::unique_ptr<alsa::PlaybackStream> stream;
        if (alsa::PlaybackStream::open(device.format, stream) != alsa::OpenResult::opened) stream.reset();
        std::lock_guard<std::mutex> lock(device.mutex);
        device.reopening = false;
        if (!device.closing) device.reopened = std::move(stream);
        device.wake();
        // A stream not handed over, the device being closed, is closed once the lock is free.
    }).detach();
}

// The reopened stream gives up before it was heard to play: the device is tried again later, and
// the stand-in plays on. With device.mutex held.
void drop_starting_stream(Device& device) {
    device.starting.reset();
    device.next_reopen = Clock::now() + REOPEN_INTERVAL;
}

// Gives the reopened stream its first frames, STARTING_SILENCE_PERIODS periods of silence, and
// notes what it holds of them. With device.mutex held.
void start_with_silence(Device& device) {
    alsa::PlaybackStream& starting = *device.starting;
    const unsigned long frames = STARTING_SILENCE_PERIODS * starting.buffering().period_frames;
    // Unsigned 8-bit samples are silent at their middle value.
    const std::vector<uint8_t> silence(frames * device.frame_bytes, device.format.bits == 8 ? 0x80 : 0);
    unsigned long taken = 0;
    while (taken < frames) {
        const unsigned long written = starting.write(silence.data() + taken * device.frame_bytes, frames - taken);
        if (written == 0) break;
        taken += written;
    }
    device.starting_silence = taken > 0 ? std::max(starting.buffered(), 1UL) : 0;
}

// The reopened stream is heard to play: it takes over from the silent stand-in. The silence it
// still holds is heard before anything written now, so as much of the song as that lasts counts as
// played by the stand-in, as the rest of the outage: the song comes in where the time passed puts
// it. With device.mutex held.
void take_started_stream(Device& device) {
    alsa::PlaybackStream& started = *device.starting;
    unsigned long silence_left = started.buffered();
    const unsigned long delay = started.unplayed();
    if (delay != alsa::UNPLAYED_UNKNOWN) silence_left = std::max(silence_left, delay);
    take_back_unplayed(device, device.silence, silence_left);
    device.stream = std::move(device.starting);
    device.starting_silence = 0;
}

// Looks after the reopened stream while the stand-in keeps the pace: starts it with silence, and
// hands over to it once it has taken some, or drops it when it fails. True when it did either of
// the last two. With device.mutex held, the device not paused.
bool tend_starting_stream(Device& device) {
    alsa::PlaybackStream& starting = *device.starting;
    starting.resume();
    if (!starting.failed() && device.starting_silence == 0) start_with_silence(device);
    if (starting.failed()) {
        drop_starting_stream(device);
        return true;
    }
    if (device.starting_silence == 0 || starting.buffered() >= device.starting_silence) return false;
    take_started_stream(device);
    return true;
}

int play_time_ms(unsigned long frames, unsigned rate) {
    return static_cast<int>((static_cast<uint64_t>(frames) * 1000 + rate - 1) / rate);
}

// The device's thread. Every ALSA call but the wait is made with the mutex held; none of them
// blocks. The reopening of a lost device runs beside it.
void run_device(const std::shared_ptr<Device>& device_pointer) {
    // Named so that a look at the process (top -H, /proc) tells it from the program's threads.
    pthread_setname_np(pthread_self(), "wave device");
    Device& device = *device_pointer;
    std::unique_lock<std::mutex> lock(device.mutex);
    // Each turn does the first of these that is due and starts over, so their order is a
    // priority list: buffers to hand back, a failed output, a drop, a pause, the close, a
    // reopen; only when none is due does the thread feed the output and wait.
    for (;;) {
        alsa::Output& output = device.output();
        if (!device.returned.empty()) {
            WAVEHDR* header = device.returned.front();
            device.returned.pop_front();
            lock.unlock();
            device.report(WOM_DONE, reinterpret_cast<DWORD_PTR>(header));
            lock.lock();
            continue;
        }
        if (output.failed()) {
            lose_stream(device);
            continue;
        }
        if (device.drop_requested) {
            device.drop_requested = false;
            output.stop();
            continue;
        }
        if (device.pause_requested) {
            device.pause_requested = false;
            // A device that cannot hold still drops what it has not played, to be sent again on
            // restart. It may play a few frames between the two calls, which then repeat.
            if (!output.pause()) take_back_unplayed(device, output);
            // A reopened stream that cannot hold still drops its silence and starts anew.
            if (device.starting != nullptr && !device.starting->pause()) {
                device.starting->stop();
                device.starting_silence = 0;
            }
            continue;
        }
        if (device.closing) break;
        if (device.reopened != nullptr) {
            device.starting = std::move(device.reopened);
            device.starting_silence = 0;
            continue;
        }
        if (device.starting != nullptr && !device.paused && tend_starting_stream(device)) continue;
        if (device.stream == nullptr && device.starting == nullptr && !device.reopening &&
            Clock::now() >= device.next_reopen && !device.paused) {
            start_reopening(device_pointer);
        }

        int wait_ms = -1;  // until a call wakes the thread
        bool wait_for_room = false;
        if (!device.paused) {
            output.resume();
            const unsigned long still_unplayed = std::min(output.unplayed(), device.unplayed_sent);
            if (output.failed()) continue;
            account_played(device, device.unplayed_sent - still_unplayed);
            device.unplayed_sent = still_unplayed;
            if (!device.returned.empty()) continue;

            auto next = std::find_if(device.queue.begin(), device.queue.end(),
                                     [](const QueuedBuffer& buffer) { return buffer.sent < buffer.frames; });
            if (next != device.queue.end()) {
                const char* data = next->header->lpData + next->sent * device.frame_bytes;
                const unsigned long taken = output.write(data, next->frames - next->sent);
                next->sent += taken;
                device.unplayed_sent += taken;
                if (taken > 0 || output.failed()) continue;
                wait_for_room = true;
                wait_ms = MAX_PLAY_WAIT_MS;
            } else if (!device.queue.empty()) {
                // Everything is with the output: look again when the first buffer should be through.
                const QueuedBuffer& front = device.queue.front();
                wait_ms =
                    std::clamp(play_time_ms(front.frames - front.played, device.format.rate), 1, MAX_PLAY_WAIT_MS);
            }
        }
        if (device.starting != nullptr && !device.paused) {
            // Looked at twice a period, so that it is taken over before its silence runs out.
            const int look_ms =
                std::max(1, play_time_ms(device.starting->buffering().period_frames, device.format.rate) / 2);
            wait_ms = wait_ms < 0 ? look_ms : std::min(wait_ms, look_ms);
        }
        lock.unlock();
        if (wait_for_room) {
            output.wait_for_room(device.wake_event.fd(), wait_ms);
        } else {
            pollfd wake{device.wake_event.fd(), POLLIN, 0};
            poll(&wake, 1, wait_ms);
        }
        device.clear_wake();
        lock.lock();
    }
    // Closing: every buffer has come back and been reported.
    device.stream.reset();
    device.starting.reset();
}

bool valid_header_size(LPWAVEHDR header, UINT size) { return header != nullptr && size >= sizeof(WAVEHDR); }

// Runs `change` on the open device of `handle` with the device's lock held and returns its
// result; MMSYSERR_INVALHANDLE, without running it, when the handle names no open device.
template <typename Change>
MMRESULT with_locked_device(HWAVEOUT handle, Change change) {
    const std::shared_ptr<Device> device = find_device(handle);
    if (device == nullptr) return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::mutex> lock(device->mutex);
    return change(*device);
}

// What waveOutPrepareHeader and waveOutUnprepareHeader share: marks `header` prepared or not
// prepared, unless it is queued. `usable` says whether the caller's header may be used at all.
MMRESULT set_prepared(HWAVEOUT handle, LPWAVEHDR header, bool usable, bool prepared) {
    return with_locked_device(handle, [&](Device&) -> MMRESULT {
        if (!usable) return MMSYSERR_INVALPARAM;
        if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        if (prepared) {
            header->dwFlags |= WHDR_PREPARED;
        } else {
            header->dwFlags &= ~static_cast<DWORD>(WHDR_PREPARED);
        }
        return MMSYSERR_NOERROR;
    });
}

// Stops every open wave output device, dropping what it has not played, and closes it; each
// callback gets WOM_CLOSE. For a process that ends without the program's own teardown. Not to
// be called from a wave output callback.
void close_every_wave_device() {
    std::vector<std::shared_ptr<Device>> devices;
    {
        DeviceTable& table = device_table();
        std::lock_guard<std::mutex> lock(table.mutex);
        for (const auto& entry : table.by_handle) devices.push_back(entry.second);
        table.by_handle.clear();
    }
    for (const std::shared_ptr<Device>& device : devices) {
        {
            // Nothing more is reported as done and nothing can be written: the thread drops what
            // ALSA holds, closes the stream and ends. A device that waveOutClose is closing is
            // left to it.
            std::lock_guard<std::mutex> lock(device->mutex);
            if (device->closing) continue;
            device->queue.clear();
            device->returned.clear();
            device->drop_requested = true;
            device->closing = true;
            device->wake();
        }
        device->thread.join();
        device->report(WOM_CLOSE, 0);
    }
}

}  // namespace

MMRESULT WINAPI waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                            DWORD_PTR dwInstance, DWORD fdwOpen) {
    if (pwfx == nullptr) return MMSYSERR_INVALPARAM;
    const bool query_only = (fdwOpen & WAVE_FORMAT_QUERY) != 0;
    if (phwo == nullptr && !query_only) return MMSYSERR_INVALPARAM;
    // The one device is ALSA's default one, as device 0 and through the mapper.
    if (uDeviceID != WAVE_MAPPER && uDeviceID != 0) return MMSYSERR_BADDEVICEID;
    const DWORD callback_type = fdwOpen & CALLBACK_TYPE_MASK;
    if (callback_type != CALLBACK_NULL && callback_type != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
    if (callback_type == CALLBACK_FUNCTION && dwCallback == 0) return MMSYSERR_INVALPARAM;

    // Whatever the flags, a format that the device does not take is converted on the way, as the
    // system mixer does for every shared stream.
    const WAVEFORMATEX& format = *pwfx;
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.nChannels < 1 || format.nChannels > 2 ||
        (format.wBitsPerSample != 8 && format.wBitsPerSample != 16) || format.nSamplesPerSec == 0 ||
        format.nBlockAlign != format.nChannels * format.wBitsPerSample / 8) {
        return WAVERR_BADFORMAT;
    }
    const alsa::PcmFormat pcm_format{format.nSamplesPerSec, format.nChannels, format.wBitsPerSample};
    std::unique_ptr<alsa::PlaybackStream> stream;
    switch (alsa::PlaybackStream::open(pcm_format, stream)) {
        case alsa::OpenResult::opened: break;
        case alsa::OpenResult::no_device: return MMSYSERR_BADDEVICEID;
        case alsa::OpenResult::busy: return MMSYSERR_ALLOCATED;
        case alsa::OpenResult::bad_format: return WAVERR_BADFORMAT;
    }
    if (query_only) return MMSYSERR_NOERROR;

    // A process that ends without the program's teardown (its display lost) closes the open
    // devices first.
    static std::once_flag shutdown_hook;
    std::call_once(shutdown_hook, [] { process::add_shutdown_hook(close_every_wave_device); });
    auto device = std::make_shared<Device>(pcm_format);
    if (device->wake_event.fd() < 0) return MMSYSERR_NOMEM;
    if (callback_type == CALLBACK_FUNCTION) device->callback = reinterpret_cast<WaveOutCallback>(dwCallback);
    device->instance = dwInstance;
    device->stream = std::move(stream);
    {
        DeviceTable& table = device_table();
        std::lock_guard<std::mutex> lock(table.mutex);
        device->handle = reinterpret_cast<HWAVEOUT>(table.next_handle);
        table.next_handle += 4;
        table.by_handle.emplace(device->handle, device);
    }
    device->thread = std::thread(run_device, device);
    *phwo = device->handle;
    // The driver reports the open from within the call, on the caller's thread.
    device->report(WOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    const bool usable = valid_header_size(pwh, cbwh) && (pwh->lpData != nullptr || pwh->dwBufferLength == 0);
    return set_prepared(hwo, pwh, usable, true);
}

MMRESULT WINAPI waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    return set_prepared(hwo, pwh, valid_header_size(pwh, cbwh), false);
}

MMRESULT WINAPI waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
    return with_locked_device(hwo, [&](Device& device) -> MMRESULT {
        if (!valid_header_size(pwh, cbwh)) return MMSYSERR_INVALPARAM;
        if (device.closing) return MMSYSERR_INVALHANDLE;
        if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        pwh->dwFlags = (pwh->dwFlags & ~static_cast<DWORD>(WHDR_DONE)) | WHDR_INQUEUE;
        // A partial frame at the end is not played. Buffers play once each: loops are not repeated.
        device.queue.push_back(QueuedBuffer{pwh, pwh->dwBufferLength / device.frame_bytes});
        device.wake();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT WINAPI waveOutPause(HWAVEOUT hwo) {
    return with_locked_device(hwo, [](Device& device) -> MMRESULT {
        if (!device.paused) {
            // Nothing is reported as played from here on; the device thread holds ALSA still.
            device.paused = true;
            device.pause_requested = true;
            device.wake();
        }
        return MMSYSERR_NOERROR;
    });
}

MMRESULT WINAPI waveOutRestart(HWAVEOUT hwo) {
    return with_locked_device(hwo, [](Device& device) -> MMRESULT {
        device.paused = false;
        device.wake();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT WINAPI waveOutReset(HWAVEOUT hwo) {
    // The buffers are done when this returns; their WOM_DONE reports follow from the device's
    // thread, so a callback that waits for this caller cannot hold it up. A pause stays in force.
    return with_locked_device(hwo, [](Device& device) -> MMRESULT {
        for (const QueuedBuffer& buffer : device.queue) return_buffer(device, buffer.header);
        device.queue.clear();
        device.unplayed_sent = 0;
        device.drop_requested = true;
        device.wake();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT WINAPI waveOutClose(HWAVEOUT hwo) {
    const std::shared_ptr<Device> device = find_device(hwo);
    if (device == nullptr) return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        if (!device->queue.empty()) return WAVERR_STILLPLAYING;
        if (device->closing) return MMSYSERR_INVALHANDLE;
        device->closing = true;
        device->wake();
    }
    {
        DeviceTable& table = device_table();
        std::lock_guard<std::mutex> lock(table.mutex);
        table.by_handle.erase(hwo);
    }
    // The thread reports the buffers still to be reported, then ends. Called from the callback,
    // it cannot be waited for: it ends once the callback returns.
    if (device->thread.get_id() == std::this_thread::get_id()) {
        device->thread.detach();
    } else {
        device->thread.join();
    }
    device->report(WOM_CLOSE, 0);
    return MMSYSERR_NOERROR;
}
