// SPDX-License-Identifier: MIT
#include "render_options.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "modplayer/modplayer.h"

namespace {

// Long options that have no short form.
enum : int { INFO = 256, STEMS, RULES };

// The leading ':' makes getopt_long tell a missing value from an unknown option.
constexpr char SHORT_OPTIONS[] = ":hVqs:n:im:t:o:f:";
constexpr option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"quiet", no_argument, nullptr, 'q'},
    {"seconds", required_argument, nullptr, 's'},
    {"frames", required_argument, nullptr, 'n'},
    {"interpolate", no_argument, nullptr, 'i'},
    {"mute", required_argument, nullptr, 'm'},
    {"timeline", required_argument, nullptr, 't'},
    {"output", required_argument, nullptr, 'o'},
    {"format", required_argument, nullptr, 'f'},
    {"stems", required_argument, nullptr, STEMS},
    {"info", no_argument, nullptr, INFO},
    {"rules", required_argument, nullptr, RULES},
    {nullptr, 0, nullptr, 0},
};

void print_usage(FILE* out, const char* program) {
    const std::string name = shown(program);
    std::fprintf(out, "usage: %s [OPTIONS] IN [OUT]\n", name.c_str());
    std::fprintf(out, "       %s [OPTIONS] -o FOLDER IN...\n", name.c_str());
    std::fprintf(out, "       %s [OPTIONS] --stems FOLDER IN...\n", name.c_str());
    std::fprintf(out, "       %s [--rules RULES] --info FILE...\n", name.c_str());
}

[[noreturn]] void usage(const char* program, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n", shown(program).c_str(), problem.c_str());
    print_usage(stderr, program);
    std::exit(2);
}

[[noreturn]] void help(const char* program) {
    print_usage(stdout, program);
    std::printf(
        "Renders module files to 16-bit stereo sound files at %d frames/s, frame for frame as the player\n"
        "plays them. IN or OUT \"-\" is standard input or standard output; without OUT the sound goes to\n"
        "standard output when it is not a terminal.\n",
        OUTPUT_RATE);
    std::printf("  -s, --seconds S      render S seconds (default: one pass of the song, at most 30 minutes)\n");
    std::printf("  -n, --frames N       render N frames\n");
    std::printf("  -i, --interpolate    interpolate linearly between sample points\n");
    std::printf("  -m, --mute MASK      mute the channels whose bit is set (decimal or 0x-hex)\n");
    std::printf("  -t, --timeline FILE  write one line \"<frames> <order> <row>\" per row start to FILE, and last\n");
    std::printf("                       \"# end <frames> loop <order> <row> <frames>\": one pass and its loop\n");
    std::printf("  -o, --output OUT     the output file; an existing folder takes IN... as FOLDER/NAME.FORMAT\n");
    std::printf("  -f, --format F       wav, flac, aiff or raw (16-bit little-endian); default: OUT's extension,\n");
    std::printf("                       else wav\n");
    std::printf("      --stems FOLDER   write each channel alone (FOLDER/NAME-ch01.FORMAT ...) and the mix\n");
    std::printf("                       (FOLDER/NAME-mix.FORMAT), from one pass\n");
    std::printf("      --rules RULES    player: as the player plays the module (the default); tracker: as the\n");
    std::printf("                       trackers that wrote it play it (their effects, forms and timing)\n");
    std::printf("  -q, --quiet          print no sample lines\n");
    std::printf("      --info           describe each FILE, its playing time and its loop instead of rendering\n");
    std::printf("  -h, --help           show this help and exit\n");
    std::printf("  -V, --version        show the version and exit\n");
    std::exit(0);
}

[[noreturn]] void version() {
    std::printf("%s %s\n", PROGRAM_NAME, PROGRAM_VERSION);
    std::exit(0);
}

bool parse_count(const char* text, int64_t& value) {
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < 0) return false;
    value = parsed;
    return true;
}

bool parse_seconds(const char* text, int64_t& frames) {
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(seconds >= 0) || seconds > 1e7) return false;
    frames = int64_t(seconds * OUTPUT_RATE + 0.5);
    return true;
}

bool parse_mask(const char* text, uint32_t& mask) {
    char* end = nullptr;
    errno = 0;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned long long parsed = std::strtoull(hex ? text + 2 : text, &end, hex ? 16 : 10);
    if (errno != 0 || end == (hex ? text + 2 : text) || *end != '\0' || text[0] == '-' || parsed > 0xFFFFFFFFull) {
        return false;
    }
    mask = uint32_t(parsed);
    return true;
}

bool is_folder(const std::string& path) {
    struct stat status;
    return path != "-" && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The argument that getopt_long took last, up to the '=' of a long option's value:
// the option that it refused.
std::string refused_option(char** argv) { return std::string(argv[optind - 1], std::strcspn(argv[optind - 1], "=")); }

// Refuses a length of more frames than the format's files hold, naming the limit.
void check_length(const char* program, const std::string& option, const char* text, int64_t frames,
                  SoundFormat format) {
    const int64_t most = most_sound_frames(format);
    if (frames <= most) return;
    const char* file = format == SoundFormat::AIFF ? "an AIFF file" : "a WAV file";
    usage(program, "bad value for " + option + ": " + shown(text) + ": " + file + " holds at most " +
                       std::to_string(most) + " frames (" + std::to_string(most / OUTPUT_RATE) + " seconds)");
}

}  // namespace

RenderOptions parse_render_options(int argc, char** argv) {
    RenderOptions options;
    const char* program = argv[0];
    std::string length_option;  // the option that gave the length, long or short
    const char* length_text = nullptr;
    const char* output = nullptr;
    const char* stems = nullptr;
    opterr = 0;  // the messages are ours
    for (;;) {
        int long_index = -1;
        const int letter = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, &long_index);
        if (letter == -1) break;
        // The option's name for a message, long or short as it was given.
        const std::string option =
            long_index >= 0 ? std::string("--") + LONG_OPTIONS[long_index].name : std::string("-") + char(letter);
        switch (letter) {
            case 'h': help(program);
            case 'V': version();
            case 'q': options.quiet = true; break;
            case 'i': options.interpolate = true; break;
            case INFO: options.info = true; break;
            case 's':
            case 'n':
                if (length_text) usage(program, "give --seconds or --frames once");
                length_option = option;
                length_text = optarg;
                if (!(letter == 's' ? parse_seconds(optarg, options.frames) : parse_count(optarg, options.frames))) {
                    usage(program, "bad value for " + option + ": " + shown(optarg));
                }
                break;
            case 'm':
                if (!parse_mask(optarg, options.mute_mask)) usage(program, "bad mute mask: " + shown(optarg));
                break;
            case 't': options.timeline_path = optarg; break;
            case 'o': output = optarg; break;
            case STEMS: stems = optarg; break;
            case RULES:
                if (std::strcmp(optarg, "player") == 0) {
                    options.rules = MODPLAYER_RULES_PLAYER;
                } else if (std::strcmp(optarg, "tracker") == 0) {
                    options.rules = MODPLAYER_RULES_TRACKER;
                } else {
                    usage(program, "unknown rules " + shown(optarg) + ": give player or tracker");
                }
                break;
            case 'f':
                if (!sound_format_named(optarg, options.format)) {
                    usage(program, "unknown format " + shown(optarg) + ": give wav, flac, aiff or raw");
                }
                options.format_given = true;
                break;
            case ':': {
                // The option is the last argument: its own text tells long from short.
                const bool long_form = std::strncmp(argv[optind - 1], "--", 2) == 0;
                usage(program, "missing value for " +
                                   (long_form ? shown(refused_option(argv)) : std::string("-") + char(optopt)));
            }
            default: {
                // getopt_long names no unknown long option; a known one given a value
                // that it does not take keeps its own letter.
                if (optopt == 0) usage(program, "unknown option " + shown(refused_option(argv)));
                const bool known = optopt > 255 || (optopt != ':' && std::strchr(SHORT_OPTIONS + 1, optopt));
                if (known) usage(program, shown(refused_option(argv)) + " takes no value");
                usage(program, "unknown option " + shown(std::string("-") + char(optopt)));
            }
        }
    }
    for (int i = optind; i < argc; ++i) options.inputs.push_back(argv[i]);

    if (options.info) {
        if (length_text || options.interpolate || options.mute_mask != 0 || options.timeline_path || output || stems ||
            options.format_given || options.quiet) {
            usage(program, "--info takes no other options but --rules");
        }
        if (options.inputs.empty()) usage(program, "expected FILE... after --info");
        return options;
    }

    if (stems) {
        if (output) usage(program, "--stems writes its own files: give no -o");
        options.target = RenderOptions::Target::STEMS;
        options.output = stems;
    } else if (output) {
        options.output = output;
        if (is_folder(output)) {
            options.target = RenderOptions::Target::FOLDER;
        } else if (options.inputs.size() > 1) {
            usage(program, "several inputs need -o FOLDER, an existing folder");
        }
    } else if (options.inputs.size() == 2) {
        // The first form of all: IN OUT.
        options.output = options.inputs.back();
        options.inputs.pop_back();
        if (is_folder(options.output)) options.target = RenderOptions::Target::FOLDER;
    } else if (options.inputs.size() == 1) {
        if (isatty(STDOUT_FILENO)) usage(program, "expected IN and OUT: standard output is a terminal");
        options.output = "-";
    } else if (options.inputs.size() > 2) {
        usage(program, "several inputs need -o FOLDER, an existing folder");
    }
    if (options.inputs.empty()) usage(program, "expected IN and OUT");
    if (options.timeline_path && std::strcmp(options.timeline_path, "-") == 0 && options.output == "-") {
        usage(program, "the sound and the timeline cannot both go to standard output");
    }
    if (options.inputs.size() > 1 && options.timeline_path) usage(program, "--timeline takes one input");
    if (options.target == RenderOptions::Target::FILE && !options.format_given) {
        options.format =
            options.output == "-" ? SoundFormat::WAV : sound_format_of_path(options.output, SoundFormat::WAV);
    }
    if (length_text) check_length(program, length_option, length_text, options.frames, options.format);
    return options;
}
