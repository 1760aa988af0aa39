// SPDX-License-Identifier: MIT
// The console that the program prints its lines to.
#pragma once

// Has the console show the program's lines in the program's own code page (UTF-8, as
// the manifest asks), so that a path outside the console's code page prints readably,
// and gives the console its own code page back when the program ends. Without a
// console (the output goes to a pipe or a file) nothing changes.
void use_program_code_page_on_console();

// Prints one line, `format` filled in as printf fills it in and a line end, to standard
// output, and flushes it. A console gets the line through the console API, which shows
// every letter of a path in UTF-8; a pipe or a file gets the bytes through printf.
void print_line(const char* format, ...);
