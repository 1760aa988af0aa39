// SPDX-License-Identifier: MIT
// The renderer's command line, read with getopt_long.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modplayer/modplayer.h"
#include "sound_file.h"

// What the command line asks for. Every name is as given; "-" is standard input as an
// input and standard output as an output.
struct RenderOptions {
    int64_t frames = -1;  // -1: one pass of the song
    bool interpolate = false;
    bool quiet = false;  // no sample lines
    uint32_t mute_mask = 0;
    const char* timeline_path = nullptr;
    bool info = false;                   // describe the inputs instead
    int rules = MODPLAYER_RULES_PLAYER;  // --rules: the players' (the default) or the trackers'
    std::vector<const char*> inputs;

    // Where the sound goes: one file (or standard output), a folder that takes a file
    // per input, or a folder that takes each input's channels and mix.
    enum class Target { FILE, FOLDER, STEMS } target = Target::FILE;
    std::string output;  // the file, or the folder
    bool format_given = false;
    SoundFormat format = SoundFormat::WAV;  // of a file: -f, else its extension, else WAV
};

// Reads the command line. Prints the help or the version and exits with 0 when asked;
// exits with 2 and the usage on standard error when the command line is wrong.
RenderOptions parse_render_options(int argc, char** argv);
