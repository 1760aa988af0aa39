// SPDX-License-Identifier: MIT
// The end of the process under Wine. There, waveOutClose lets the device thread that
// waveOutOpen started end on its own; a process that ends while that thread is still
// ending can be killed by a signal inside Wine instead of exiting with its code. So
// the threads that appear during waveOutOpen are noted, and after waveOutClose the
// program waits for them, at most half a second. Real Windows may keep its wave
// threads past the device, so nothing waits there, nor on our own layer.
#pragma once

// Call just before and just after waveOutOpen. Every thread that is new between the
// two calls is taken for Wine's, so the program starts none of its own in between:
// the completion thread starts only after note_threads_after_wave_open.
void note_threads_before_wave_open();
void note_threads_after_wave_open();

// Call after waveOutClose: waits until one of the noted threads has ended, at most
// 500 ms, and only under Wine.
void wait_for_wave_threads();
