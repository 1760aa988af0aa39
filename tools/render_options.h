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
    // How the module plays: the library's open options.
    int rate = 0;  // frames per second; the program's own rate unless -r
    bool interpolate = false;
    uint32_t mute_mask = 0;
    int separation = 100;  // percent
    int gain_millibels = 0;
    bool mono = false;
    int rules = MODPLAYER_RULES_PLAYER;  // --rules: the players' (the default) or the trackers'

    // Which frames of the song: from the start, a row (`start_order` 0 or more) or a
    // frame (`seek_frame`); `frames` of them, else as the song ends: one pass, or the
    // passes that --repeat asks for.
    int start_order = -1;
    int start_row = 0;
    int64_t seek_frame = 0;
    int64_t frames = -1;
    int repeat = -1;          // passes after the first; -1: as long as `frames` says
    int64_t fade_frames = 0;  // the last frames of the render fade to silence over

    // What the files hold.
    SoundLayout layout;  // the format, its samples and the rate of the files
    bool format_given = false;

    const char* timeline_path = nullptr;
    bool verbose = false;  // print the sample lines
    bool no_clobber = false;
    bool info = false;  // describe the inputs instead
    int jobs = 1;       // inputs rendered at once
    std::vector<const char*> inputs;

    // Where the sound goes: one file (or standard output), a folder that takes a file
    // per input, or a folder that takes each input's channels and mix.
    enum class Target { FILE, FOLDER, STEMS } target = Target::FILE;
    std::string output;  // the file, or the folder
};

// The library's open options for a render as `options` ask: the sound, and how the song
// ends (one pass when neither a length nor --repeat says otherwise).
struct modplayer_options library_options(const RenderOptions& options);

// Reads the command line. Prints the help or the version and exits with 0 when asked;
// exits with 2 and the usage on standard error when the command line is wrong.
RenderOptions parse_render_options(int argc, char** argv);
