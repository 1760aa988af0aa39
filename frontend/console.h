// SPDX-License-Identifier: MIT
// The console that the program prints its lines to.
#pragma once

#include "player.h"

// Has the console show the program's lines in the program's own code page (UTF-8, as
// the manifest asks), so that a path outside the console's code page prints readably,
// and gives the console its own code page back when the program ends. Without a
// console (the output goes to a pipe or a file) nothing changes.
void use_program_code_page_on_console();

// Prints one line, `format` filled in as printf fills it in and a line end, to standard
// output. A console gets the line through the console API, which shows every letter of a
// path in UTF-8; a pipe or a file gets its bytes. The lines go out in the order printed, on
// a thread of their own: this returns at once, and an output that takes nothing for now (a
// pipe that nobody reads, a terminal stopped with Ctrl+S, a console paused by a selection)
// holds up only that thread, never the window or the sound. At the program's end the lines
// still waiting go out as long as the output takes them.
void print_line(const char* format, ...);

// Prints the line of each sample of `state`, as load_module prints them.
void print_sample_lines(const PlayerState& state);
