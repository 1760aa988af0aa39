// SPDX-License-Identifier: MIT
// The wave output stream: three buffers in rotation, refilled at each completion,
// which also redraws the status lines.
#pragma once

#include <cstdint>

#include "globals.h"
#include "win32_api.h"

// A buffer is CALLS_PER_BUFFER render calls of MIX_CALL_FRAMES frames, each frame two
// 16-bit samples.
constexpr int32_t FRAME_BYTES = 4;
constexpr int32_t CALLS_PER_BUFFER = 10;
constexpr int32_t BUFFER_FRAMES = CALLS_PER_BUFFER * MIX_CALL_FRAMES;  // 9,600

// The caption of the message box that reports a failed open, and the texts of the three
// results it reports: the program's own texts, kept exactly as they are.
constexpr char OPEN_FAILURE_CAPTION[] = "wtf";
struct OpenFailure {
    MMRESULT result;
    const char* text;
};
constexpr OpenFailure OPEN_FAILURES[] = {
    {MMSYSERR_BADDEVICEID, "baddevid"},
    {MMSYSERR_ALLOCATED, "usedup"},
    {WAVERR_BADFORMAT, "badfrmt"},
};

// Where the status lines are drawn, in client coordinates: the indicator of the buffer
// just finished, the playing position, the channel count with the interpolation, and
// the key help below them.
constexpr int STATUS_X = 10;
constexpr int INDICATOR_Y = 10;
constexpr int POSITION_LINE_Y = 60;
constexpr int CHANNELS_LINE_Y = 80;

// What the indicator shows for the buffer just finished.
constexpr const char* BUFFER_INDICATORS[BUFFER_COUNT] = {" O ", " o ", " _ "};

struct HelpLine {
    int y;
    const char* text;
};
constexpr HelpLine HELP_LINES[] = {
    {120, "Hit [Y] to load, [ASDFGHJK] to mute chan 0..7, [L] for linear interpolation"},
    {140, "Left click to play, Right click to pause, [Left Arrow] to fast forward"},
    {160, "If it crashes, just load something different :D ..."},
};

// Opens the device for `window` (reporting three failures in message boxes), fills
// the three buffers from `player` and queues them.
void open_stream(HWND window);

// Marks the stream as stopping, resets and closes the device, stops the completion
// handling and frees the buffers. Does what is left to do, also when the stream was
// never opened.
void close_stream();

// The device's callback: counts each WOM_DONE for the completion thread, which does
// the work; a callback must not call wave output functions itself.
void CALLBACK on_buffer_done(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
