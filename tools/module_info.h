// SPDX-License-Identifier: MIT
// The renderer's --info: what a module file holds and how long one pass of its
// song plays at the build's rate.
#pragma once

#include <string>
#include <vector>

#include "modplayer/modplayer.h"

// Reads the module file at `path` ("-": standard input) with the player's own reader,
// so that a file renders as the player loads it, and opens it at the build's rate by
// `rules`. Returns the handle, or null with the reason in `problem`.
modplayer* open_module(const char* path, int rules, const char*& problem);

// How a module's input is named in messages: its path, or "standard input" for "-".
std::string input_name(const char* path);

// Describes each module file of `paths` on standard output; a file that cannot be
// played gets its name and the reason on standard error instead. Returns the exit
// status: 0, or 1 when any file was refused.
int print_module_infos(const char* program, const std::vector<const char*>& paths, int rules);
