// SPDX-License-Identifier: MIT
// The renderer's module files, and its --info: what a module file holds and how long
// one pass of its song plays.
#pragma once

#include <string>
#include <vector>

#include "modplayer/modplayer.h"

// A module file open for a render: the library's handle, and the texts of the module's
// header, which its sound files carry.
struct OpenModule {
    modplayer* player = nullptr;
    std::string title;                      // control bytes shown as '?', as everywhere
    std::vector<std::string> sample_names;  // of samples 1 to the module's last

    OpenModule() = default;
    OpenModule(const OpenModule&) = delete;
    OpenModule& operator=(const OpenModule&) = delete;
    ~OpenModule() { modplayer_close(player); }
};

// Reads the module file at `path` ("-": standard input) with the player's own reader,
// so that a file renders as the player loads it, and opens it as `settings` say.
// Returns null, or the reason it cannot be played.
const char* open_module(const char* path, const struct modplayer_options& settings, OpenModule& module);

// How a module's input is named in messages: its path, or "standard input" for "-".
std::string input_name(const char* path);

// Describes each module file of `paths`, opened as `settings` say, on standard output; a
// file that cannot be played gets its name and the reason on standard error instead.
// Returns the exit status: 0, or 1 when any file was refused.
int print_module_infos(const char* program, const struct modplayer_options& settings,
                       const std::vector<const char*>& paths);
