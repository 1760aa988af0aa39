// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "player.h"

namespace {

constexpr char SHORT_OPTIONS[] = "hV";
constexpr option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

constexpr int EXIT_FAILED_WRITE = 1;
constexpr int EXIT_USAGE = 2;

void print_usage(FILE* out) { std::fprintf(out, "usage: %s [FILE]\n", PROGRAM_NAME); }

void print_help() {
    print_usage(stdout);
    std::printf(
        "Plays tracker modules of the MOD family at %d,%03d frames/s in a window: the module built\n"
        "into the program, then FILE when one is given, loaded as the key Y loads a file.\n",
        OUTPUT_RATE / 1000, OUTPUT_RATE % 1000);
    std::printf("Keys in the window:\n");
    std::printf("  Y                load a module file\n");
    std::printf("  A S D F G H J K  mute or unmute channel 0 ... 7\n");
    std::printf("  L                linear interpolation on or off\n");
    std::printf("  Left arrow       fast forward by %d,%03d frames\n", FAST_FORWARD_FRAMES / 1000,
                FAST_FORWARD_FRAMES % 1000);
    std::printf("  left click       play\n");
    std::printf("  right click      pause\n");
    std::printf("Options:\n");
    std::printf("  -h, --help       show this help and exit\n");
    std::printf("  -V, --version    show the version and exit\n");
    std::printf("This is %s %s.\n", PROGRAM_NAME, PROGRAM_VERSION);
}

// Ends the program once the help or the version is out: with 0, or with 1 and the reason
// when standard output could not take it (a full disk).
bool end_written(int& exit_status) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) {
        exit_status = 0;
    } else {
        std::fprintf(stderr, "%s: standard output: %s\n", PROGRAM_NAME,
                     errno != 0 ? std::strerror(errno) : "could not write");
        exit_status = EXIT_FAILED_WRITE;
    }
    return false;
}

// `text` with its control bytes as '?', as the console shows names from files.
std::string shown(const std::string& text) {
    std::string out(text.size() + 1, '\0');
    copy_printable(text.c_str(), text.size(), out.data());
    out.resize(std::strlen(out.c_str()));
    return out;
}

bool usage_error(const std::string& problem, int& exit_status) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, problem.c_str());
    print_usage(stderr);
    exit_status = EXIT_USAGE;
    return false;
}

}  // namespace

bool read_command_line(int argc, char** argv, const char*& module_path, int& exit_status) {
    module_path = nullptr;
    exit_status = 0;
    opterr = 0;  // the messages are ours
    for (;;) {
        const int letter = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr);
        if (letter == -1) break;
        switch (letter) {
            case 'h': print_help(); return end_written(exit_status);
            case 'V': std::printf("%s %s\n", PROGRAM_NAME, PROGRAM_VERSION); return end_written(exit_status);
            default: {
                // A long option is the argument taken last, named up to the '=' of its value:
                // an unknown one leaves optopt 0, a known one given a value its own letter.
                const char* given = argv[optind - 1];
                const std::string long_name(given, std::strcspn(given, "="));
                if (optopt == 0) return usage_error("unknown option " + shown(long_name), exit_status);
                if (std::strchr(SHORT_OPTIONS, optopt))
                    return usage_error(shown(long_name) + " takes no value", exit_status);
                return usage_error("unknown option " + shown(std::string("-") + char(optopt)), exit_status);
            }
        }
    }
    if (argc - optind > 1) return usage_error("give one module file at most", exit_status);
    if (optind < argc) module_path = argv[optind];
    return true;
}
