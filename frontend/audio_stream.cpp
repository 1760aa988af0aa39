// SPDX-License-Identifier: MIT
// The wave output stream: opening, the completion handling with its status lines
// and refill, and the shutdown.
//
// The device's callback only counts completions; one thread waits for them and
// handles each under player_lock, in the order: indicator, re-queue, status lines,
// refill, next buffer. The main thread takes the same lock for its own rendering,
// the module load and the stopping mark.

#include "audio_stream.h"

#include <condition_variable>
#include <cstdio>
#include <thread>

#include "globals.h"
#include "wave_threads.h"

namespace {

constexpr int32_t MIX_CALL_BYTES = MIX_CALL_FRAMES * FRAME_BYTES;
constexpr DWORD BUFFER_BYTES = BUFFER_FRAMES * FRAME_BYTES;        // 38,400
constexpr size_t AUDIO_BLOCK_BYTES = BUFFER_COUNT * BUFFER_BYTES;  // 115,200

constexpr int STATUS_TEXT_SIZE = 128;
constexpr int INDICATOR_LENGTH = 3;

// Set under player_lock at teardown: from then on no completion draws, re-queues
// or renders.
bool stopping;

// The wake-up of the completion thread: WOM_DONE notices not yet handled.
std::mutex done_mutex;
std::condition_variable done_signal;
int32_t done_count;
bool completion_thread_exit;
// Made in open_stream; deleted only once close_stream has joined it. A process that
// ends another way while it runs (the console closed, the display lost) destroys no
// joinable thread, so it does not abort.
std::thread* completion_thread;

// The text of a message box for an open result, or null for results not shown.
const char* open_failure_text(MMRESULT result) {
    for (const OpenFailure& failure : OPEN_FAILURES) {
        if (failure.result == result) return failure.text;
    }
    return nullptr;
}

// Where render call `call` of buffer `buffer` writes its frames.
uint32_t* mix_target(int32_t buffer, int32_t call) {
    return reinterpret_cast<uint32_t*>(audio_buffer + buffer * BUFFER_BYTES + call * MIX_CALL_BYTES);
}

// Renders the next CALLS_PER_BUFFER * MIX_CALL_FRAMES frames into `buffer`, reading the mute
// mask and interpolation afresh for every call. Needs player_lock.
void refill_buffer(int32_t buffer) {
    for (int32_t call = 0; call < CALLS_PER_BUFFER; ++call) {
        render_frames(mix_target(buffer, call), player, mute_mask.load(std::memory_order_relaxed), MIX_CALL_FRAMES,
                      interpolate.load(std::memory_order_relaxed));
    }
}

// Draws the playing position, channel count, interpolation and key help. Needs
// player_lock.
void draw_status_lines(HDC context) {
    char text[STATUS_TEXT_SIZE];
    std::snprintf(text, sizeof text, "ord=%d   row=%d    ", int(player.order_pos), int(player.row));
    TextOutA(context, STATUS_X, POSITION_LINE_Y, text, lstrlenA(text));
    const char interpolation = interpolate.load(std::memory_order_relaxed) != 0 ? 'Y' : 'N';
    std::snprintf(text, sizeof text, "numchannels=%d     interp=%c     ", int(player.channel_count), interpolation);
    TextOutA(context, STATUS_X, CHANNELS_LINE_Y, text, lstrlenA(text));
    for (const HelpLine& line : HELP_LINES) {
        std::snprintf(text, sizeof text, "%s", line.text);
        TextOutA(context, STATUS_X, line.y, text, lstrlenA(text));
    }
}

// One buffer has played: it is always buffer next_buffer, since the device
// completes buffers in the order they were written.
void handle_completion() {
    std::lock_guard<std::mutex> guard(player_lock);
    if (stopping) return;
    HDC context = GetDC(main_window);
    TextOutA(context, STATUS_X, INDICATOR_Y, BUFFER_INDICATORS[next_buffer], INDICATOR_LENGTH);
    // Queued again still holding the frames just played; the refill below replaces
    // them while the device plays the two buffers ahead of it.
    waveOutWrite(wave_out, &wave_headers[next_buffer], sizeof(WAVEHDR));
    draw_status_lines(context);
    refill_buffer(next_buffer);
    next_buffer = (next_buffer + 1) % BUFFER_COUNT;
    ReleaseDC(main_window, context);
}

void run_completions() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(done_mutex);
            done_signal.wait(lock, [] { return done_count > 0 || completion_thread_exit; });
            if (completion_thread_exit) return;
            --done_count;
        }
        handle_completion();
    }
}

void stop_completion_thread() {
    {
        std::lock_guard<std::mutex> guard(done_mutex);
        completion_thread_exit = true;
    }
    done_signal.notify_one();
    if (completion_thread) {
        completion_thread->join();
        delete completion_thread;
        completion_thread = nullptr;
    }
}

}  // namespace

void CALLBACK on_buffer_done(HWAVEOUT, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    if (message != WOM_DONE) return;
    {
        std::lock_guard<std::mutex> guard(done_mutex);
        ++done_count;
    }
    done_signal.notify_one();
}

void open_stream(HWND window) {
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = OUTPUT_RATE;
    format.nAvgBytesPerSec = FRAME_BYTES * OUTPUT_RATE;
    format.nBlockAlign = FRAME_BYTES;
    format.wBitsPerSample = 16;
    format.cbSize = 18;
    note_threads_before_wave_open();
    const MMRESULT result = waveOutOpen(&wave_out, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&on_buffer_done),
                                        0, CALLBACK_FUNCTION | WAVE_FORMAT_DIRECT);
    note_threads_after_wave_open();
    if (result != MMSYSERR_NOERROR) wave_out = nullptr;
    if (const char* text = open_failure_text(result)) MessageBoxA(window, text, OPEN_FAILURE_CAPTION, MB_OK);

    next_buffer = 0;
    audio_buffer = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, AUDIO_BLOCK_BYTES));
    if (audio_buffer) {
        {
            std::lock_guard<std::mutex> guard(player_lock);
            for (int32_t buffer = 0; buffer < BUFFER_COUNT; ++buffer) refill_buffer(buffer);
        }
        for (int32_t buffer = 0; buffer < BUFFER_COUNT; ++buffer) {
            WAVEHDR& header = wave_headers[buffer];
            header = WAVEHDR{};
            header.lpData = reinterpret_cast<LPSTR>(audio_buffer + buffer * BUFFER_BYTES);
            header.dwBufferLength = BUFFER_BYTES;
            header.dwBytesRecorded = 0;
            header.dwUser = 0;
            header.dwFlags = WHDR_BEGINLOOP | WHDR_ENDLOOP;  // each buffer a loop of its own...
            header.dwLoops = 1;                              // ...played once
        }
        for (WAVEHDR& header : wave_headers) waveOutPrepareHeader(wave_out, &header, sizeof(WAVEHDR));
        for (WAVEHDR& header : wave_headers) waveOutWrite(wave_out, &header, sizeof(WAVEHDR));
    }
    // Started once all three buffers are queued, so a completion that comes before
    // the last write is handled after it, in order; and after the threads that the
    // open started have been noted, so that it is not taken for one of Wine's.
    completion_thread = new std::thread(run_completions);
}

void close_stream() {
    {
        std::lock_guard<std::mutex> guard(player_lock);
        stopping = true;
    }
    if (wave_out) {
        // Hands every queued buffer back; the completions this causes find the mark.
        waveOutReset(wave_out);
        for (WAVEHDR& header : wave_headers) waveOutUnprepareHeader(wave_out, &header, sizeof(WAVEHDR));
        waveOutClose(wave_out);
        wave_out = nullptr;
        wait_for_wave_threads();
    }
    stop_completion_thread();
    if (audio_buffer) {
        LocalFree(audio_buffer);
        audio_buffer = nullptr;
    }
}
