// SPDX-License-Identifier: MIT
// The front end's shared state: the globals that the window, the audio stream and
// the commands use, and the one lock that keeps the two rendering threads apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "player.h"
#include "win32_api.h"

constexpr int BUFFER_COUNT = 3;

// The one player of the running program: the song that plays, loaded from
// current_image.
extern PlayerState player;

// The image that `player` was loaded from: builtin_image, or a file's block of its
// length plus 1,024 zero bytes, allocated with LocalAlloc and owned from here.
extern ModuleImage current_image;

// Bit n set leaves channel n out of the mix; written only by the main thread, read
// whole by every render call.
extern std::atomic<uint32_t> mute_mask;
// 1 selects linear interpolation in the mix; written like mute_mask.
extern std::atomic<int32_t> interpolate;

// The main window, stored once by its WM_CREATE before the sound starts; the
// completion handling draws the status lines into it.
extern HWND main_window;

// The wave output device; null while none is open.
extern HWAVEOUT wave_out;
// The three output buffers back to back, BUFFER_COUNT * 38,400 bytes; null when
// the block could not be allocated.
extern uint8_t* audio_buffer;
// Descriptor k describes buffer k.
extern WAVEHDR wave_headers[BUFFER_COUNT];
// The buffer whose completion is expected next, 0 to 2.
extern int32_t next_buffer;

// Held by whoever renders from `player`, loads into it or releases the image it
// refers into, and by the completion handling for all of its work. The main thread
// makes no wave output call while holding it.
extern std::mutex player_lock;
