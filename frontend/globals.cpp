// SPDX-License-Identifier: MIT
// Every global of the front end, defined once; globals.h says what each one holds and
// who writes it.
#include "globals.h"

PlayerState player;
ModuleImage current_image;

std::atomic<uint32_t> mute_mask{0};
std::atomic<int32_t> interpolate{0};

HWND main_window;

HWAVEOUT wave_out;
uint8_t* audio_buffer;
WAVEHDR wave_headers[BUFFER_COUNT];
int32_t next_buffer;

std::mutex player_lock;
