// SPDX-License-Identifier: MIT
// The renderer's command line, read with getopt_long.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sound_file.h"

// What the command line asks for. Every name is as given; "-" is standard input as an
// input and standard output as an output.
struct RenderOptions {
    // How the module plays: the library's open options.
    int rate = 0;  // frames per second; the program's own rate unless -r
    bool interpolate = false;
    uint32_t mute_mask = 0;

    // Which frames of the song: `frames` from the start (or from the seek), else as the
    // song ends: one pass, or the passes that --repeat asks for.
    int64_t frames = -1;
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

// Reads the command line. Prints the help or the version and exits with 0 when asked;
// exits with 2 and the usage on standard error when the command line is wrong.
RenderOptions parse_render_options(int argc, char** argv);
