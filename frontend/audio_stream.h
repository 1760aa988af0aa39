// The wave output stream: three buffers in rotation, refilled at each completion,
// which also redraws the status lines.
#pragma once

#include "win32_api.h"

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
