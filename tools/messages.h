// SPDX-License-Identifier: MIT
// What the renderer tells the user on standard error, every name in it shown as the
// console shows text from files.
#pragma once

#include <string>

// `text` with every control byte (below 0x20, and 0x7F) as '?', the rule of the
// sample names: a file's name cannot act on the user's terminal.
std::string shown(const std::string& text);

// Prints "program: name: problem" on standard error, the name shown, after whatever
// standard output holds, so that the lines keep their order on a terminal.
void report(const char* program, const std::string& name, const std::string& problem);
