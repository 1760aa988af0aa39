// SPDX-License-Identifier: MIT
#include "render_options.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "messages.h"
#include "modplayer/modplayer.h"

namespace {

// Long options that have no short form.
enum : int { INFO = 256, STEMS, RULES };

// The leading ':' makes getopt_long tell a missing value from an unknown option.
constexpr char SHORT_OPTIONS[] = ":hVqvs:n:im:t:o:f:r:F:Q:j:Nb:g:P:MR:S:k:";
// The last field of a row is what getopt_long returns, so a long option reaches the switch in
// parse_render_options under its short letter and one case serves both forms. A row with a letter
// needs the same letter in SHORT_OPTIONS, with a colon after it exactly when the row says
// required_argument; else the two forms would behave differently. The row of nulls ends the table,
// and getopt_long would read past the array without it.
constexpr option LONG_OPTIONS[] = {
    // The run.
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"jobs", required_argument, nullptr, 'j'},
    {"info", no_argument, nullptr, INFO},
    // The sound.
    {"rules", required_argument, nullptr, RULES},
    {"rate", required_argument, nullptr, 'r'},
    {"interpolate", no_argument, nullptr, 'i'},
    {"mute", required_argument, nullptr, 'm'},
    {"separation", required_argument, nullptr, 'P'},
    {"gain", required_argument, nullptr, 'g'},
    {"mono", no_argument, nullptr, 'M'},
    {"bits", required_argument, nullptr, 'b'},
    // Which frames.
    {"start", required_argument, nullptr, 'S'},
    {"seek", required_argument, nullptr, 'k'},
    {"seconds", required_argument, nullptr, 's'},
    {"frames", required_argument, nullptr, 'n'},
    {"repeat", required_argument, nullptr, 'R'},
    {"fade", required_argument, nullptr, 'F'},
    // The files.
    {"output", required_argument, nullptr, 'o'},
    {"format", required_argument, nullptr, 'f'},
    {"quality", required_argument, nullptr, 'Q'},
    {"stems", required_argument, nullptr, STEMS},
    {"timeline", required_argument, nullptr, 't'},
    {"no-clobber", no_argument, nullptr, 'N'},
    {nullptr, 0, nullptr, 0},
};

// The stream is a parameter because help prints these lines to standard output and usage prints
// them to standard error, where they cannot mix with a sound on standard output.
void print_usage(FILE* out, const char* program) {
    const std::string name = shown(program);
    std::fprintf(out, "usage: %s [OPTIONS] [IN [OUT]]\n", name.c_str());
    std::fprintf(out, "       %s [OPTIONS] -o FOLDER/ IN...\n", name.c_str());
    std::fprintf(out, "       %s [OPTIONS] --stems FOLDER IN...\n", name.c_str());
    std::fprintf(out, "       %s [OPTIONS] --info FILE...\n", name.c_str());
}

// Ends the program with status 2. Callers rely on its not returning: they write no return or break
// after it, and the code below such a check may take the checked condition for granted.
[[noreturn]] void usage(const char* program, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n", shown(program).c_str(), problem.c_str());
    print_usage(stderr, program);
    std::exit(2);
}

[[noreturn]] void help(const char* program) {
    print_usage(stdout, program);
    std::printf(
        "Renders module files to sound files, frame for frame as the player plays them (16-bit stereo at\n"
        "%d frames/s unless told otherwise). IN or OUT \"-\" is standard input or standard output; without\n"
        "IN the module comes from standard input and without OUT the sound goes to standard output, when\n"
        "they are not a terminal.\n",
        OUTPUT_RATE);
    std::printf("The sound:\n");
    std::printf("      --rules RULES    player: as the player plays the module (the default); tracker: as the\n");
    std::printf("                       trackers that wrote it play it (their effects, forms and timing)\n");
    std::printf("  -r, --rate HZ        frames per second, %d to %d (default %d)\n", MODPLAYER_LOWEST_RATE,
                MODPLAYER_HIGHEST_RATE, OUTPUT_RATE);
    std::printf("  -i, --interpolate    interpolate linearly between sample points\n");
    std::printf("  -m, --mute MASK      mute the channels whose bit is set (decimal or 0x-hex)\n");
    std::printf("  -P, --separation PCT stereo separation, %d to %d %% (default 100; 0: both sides alike)\n",
                MODPLAYER_LOWEST_SEPARATION, MODPLAYER_HIGHEST_SEPARATION);
    // The gain limits are kept in millibels, 100 to a decibel, so they are divided by 100 for the
    // text, as in the message for a bad --gain.
    std::printf("  -g, --gain DB        amplify by DB decibels, %d to %d (default 0)\n", MODPLAYER_LOWEST_GAIN / 100,
                MODPLAYER_HIGHEST_GAIN / 100);
    std::printf("  -M, --mono           one channel, the mean of both sides\n");
    std::printf("  -b, --bits B         16, or 24 or 32f (float) from the mix before the 16-bit clip (default 16)\n");
    std::printf("Which frames:\n");
    std::printf("  -S, --start O[:R]    start at order position O, row R (default 0), where it first plays\n");
    std::printf("  -k, --seek S         start S seconds into the song\n");
    std::printf("  -s, --seconds S      render S seconds (default: one pass of the song, at most 30 minutes)\n");
    std::printf("  -n, --frames N       render N frames\n");
    std::printf("  -R, --repeat N       render N more passes from the song's loop point, to the end of the last\n");
    std::printf("  -F, --fade S         fade the last S seconds of the render linearly to silence\n");
    std::printf("The files:\n");
    std::printf("  -o, --output OUT     the output file; a folder (an existing one, or a name ending in /) takes\n");
    std::printf("                       IN... as FOLDER/NAME.FORMAT, and is made when missing\n");
    // The names come from the same function as those in the messages about formats, so the help
    // and the errors list the same ones.
    std::printf("  -f, --format F       %s; default: OUT's extension\n", sound_format_names().c_str());
    std::printf("                       (a file of another name is refused), else wav\n");
    std::printf("  -Q, --quality Q      of ogg, opus and mp3: 0 (smallest) to 10 (best)\n");
    std::printf("      --stems FOLDER   write each channel alone (FOLDER/NAME-ch01.FORMAT ...) and the mix\n");
    std::printf("                       (FOLDER/NAME-mix.FORMAT), from one pass; the folder is made when missing\n");
    std::printf("  -t, --timeline FILE  write one line \"<frames> <order> <row>\" per row start to FILE, and last\n");
    std::printf("                       \"# end <frames> loop <order> <row> <frames>\": one pass and its loop\n");
    std::printf("  -N, --no-clobber     leave every output that exists as it is, and say so\n");
    std::printf("The run:\n");
    std::printf("  -j, --jobs N         render N inputs at once (0: one per processor); default 1\n");
    std::printf("  -v, --verbose        print each module's sample lines\n");
    std::printf("  -q, --quiet          print only errors (the default)\n");
    std::printf("      --info           describe each FILE, its playing time and its loop instead of rendering\n");
    std::printf("  -h, --help           show this help and exit\n");
    std::printf("  -V, --version        show the version and exit\n");
    std::exit(0);
}

[[noreturn]] void version() {
    std::printf("%s %s\n", PROGRAM_NAME, PROGRAM_VERSION);
    std::exit(0);
}

// Takes a whole number of 0 or more and writes `value` only on success. "12x" fails because the
// reading stops at the x and not at the end, "" because nothing was read, "-5" by its sign, and a
// number too large for long long through errno.
bool parse_count(const char* text, int64_t& value) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise make a good number look bad.
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < 0) return false;
    value = parsed;
    return true;
}

// A whole number from `lowest` to `highest`.
bool parse_number(const char* text, int lowest, int highest, int& value) {
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    // The range is checked while the number is still a long, so the cast to int below cannot
    // change it. Both limits themselves are accepted.
    if (errno != 0 || end == text || *end != '\0' || parsed < lowest || parsed > highest) return false;
    value = int(parsed);
    return true;
}

// A number of seconds, 0 or more, no more than a render can last.
bool parse_seconds(const char* text, double& seconds) {
    char* end = nullptr;
    errno = 0;
    // The result is written before it is checked, so `seconds` holds a usable value only when the
    // function returns true; the callers end the program otherwise.
    seconds = std::strtod(text, &end);
    // strtod also reads "nan" and "inf": the first fails every comparison and the second exceeds
    // the upper limit. That limit also keeps the product in frames_of far inside int64_t, whatever
    // int the rate is.
    return errno == 0 && end != text && *end == '\0' && seconds >= 0 && seconds <= 1e7;
}

// A number of decibels, in millibels, from `lowest` to `highest`.
bool parse_decibels(const char* text, int lowest, int highest, int& millibels) {
    char* end = nullptr;
    errno = 0;
    const double decibels = std::strtod(text, &end);
    // The comparisons are negated rather than turned round so that a NaN, for which both are
    // false, is refused. The half millibel of slack lets through a value such as 2000.4 against a
    // highest of 2000, which the rounding below brings back to 2000.
    if (errno != 0 || end == text || *end != '\0' || !(decibels * 100 >= lowest - 0.5) ||
        !(decibels * 100 <= highest + 0.5)) {
        return false;
    }
    // Rounding is needed because decimal fractions are not exact in binary: 0.29 * 100 comes out
    // just below 29, and a plain cast would make it 28.
    millibels = int(std::lround(decibels * 100));
    return true;
}

// ORDER or ORDER:ROW, each a whole number.
bool parse_position(const char* text, int& order, int& row) {
    // "12:5" gives order 12 and row 5, and "12" gives order 12 and row 0. "12:" fails, since
    // parse_number refuses the empty text after the colon, and so does "1:2:3", whose row text is
    // "2:3".
    const char* colon = std::strchr(text, ':');
    // The order is copied out up to the colon because parse_number accepts a text only when the
    // number runs to its end.
    const std::string order_text = colon ? std::string(text, colon) : std::string(text);
    row = 0;
    return parse_number(order_text.c_str(), 0, 255, order) && (!colon || parse_number(colon + 1, 0, 63, row));
}

// Seconds at `rate`, rounded to the nearest frame.
int64_t frames_of(double seconds, int rate) { return int64_t(seconds * rate + 0.5); }

// Reads 32 bits, one for each channel to mute: "5" and "0x5" both set bits 0 and 2. `mask` is
// written only on success.
bool parse_mask(const char* text, uint32_t& mask) {
    char* end = nullptr;
    errno = 0;
    const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // The base is chosen by hand because base 0 would take a leading zero for octal: "010" is ten
    // here, not eight. The prefix is skipped first, so that a bare "0x" leaves no digits and is
    // refused below.
    const unsigned long long parsed = std::strtoull(hex ? text + 2 : text, &end, hex ? 16 : 10);
    // strtoull accepts a minus sign and wraps the number round instead of failing, hence the check
    // for the sign itself.
    if (errno != 0 || end == (hex ? text + 2 : text) || *end != '\0' || text[0] == '-' || parsed > 0xFFFFFFFFull) {
        return false;
    }
    mask = uint32_t(parsed);
    return true;
}

// "-" stands for standard output even where a folder of that name exists. stat follows links, so a
// link to a folder counts as one; a name that does not exist does not.
bool is_folder(const std::string& path) {
    struct stat status;
    return path != "-" && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether `path` names an existing file that is no regular one, such as /dev/null or a FIFO.
bool is_device(const std::string& path) {
    // A missing name gives false, so parse_render_options still asks for a format when a new
    // file's name shows none.
    struct stat status;
    return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// The argument that getopt_long took last, up to the '=' of a long option's value:
// the option that it refused.
std::string refused_option(char** argv) { return std::string(argv[optind - 1], std::strcspn(argv[optind - 1], "=")); }

// A value as given, for a message.
struct Given {
    std::string option;  // as it was written, long or short
    // Null until the option is given, which is what the conversion to bool tests; an empty value
    // such as --seconds "" is not null and so counts as given. It points into argv by way of
    // optarg and owns nothing.
    const char* text = nullptr;
    explicit operator bool() const { return text != nullptr; }
};

// Names the option in the form the user typed, then the value, then `why` if there is one. Like
// usage it does not return, so the parser reads on with checked values only.
[[noreturn]] void bad_value(const char* program, const Given& given, const std::string& why = "") {
    usage(program, "bad value for " + given.option + ": " + shown(given.text) + (why.empty() ? "" : ": " + why));
}

// Refuses a length of more frames than the format's files hold, naming the limit.
void check_length(const char* program, const Given& given, int64_t frames, const SoundLayout& layout) {
    // Exactly `most` frames still pass. The message divides by layout.rate, which must be set by
    // now, and drops the fraction: 1000000 frames at 44100 are named as 22 seconds.
    const int64_t most = most_sound_frames(layout);
    if (frames <= most) return;
    const char* file = layout.format == SoundFormat::AIFF ? "an AIFF file" : "a WAV file";
    bad_value(program, given,
              std::string(file) + " holds at most " + std::to_string(most) + " frames (" +
                  std::to_string(most / layout.rate) + " seconds)");
}

// Where the sound of a command line goes, from -o, --stems and the file names.
void choose_target(const char* program, RenderOptions& options, const char* output, const char* stems) {
    // A name that ends in a slash is a folder; so is any output of several inputs.
    const auto folder_named = [&](const std::string& name) {
        // The inputs are captured by reference and counted at each call, so the answer depends on
        // whether the output name has already been taken off the list.
        return is_folder(name) || (!name.empty() && name.back() == '/') || options.inputs.size() > 1;
    };
    // The options are looked at before the number of names: with --stems or -o, two names are two
    // inputs, and only without them is the second one OUT.
    if (stems) {
        if (output) usage(program, "--stems writes its own files: give no -o");
        options.target = RenderOptions::Target::STEMS;
        options.output = stems;
    } else if (output) {
        options.output = output;
        if (folder_named(output)) options.target = RenderOptions::Target::FOLDER;
    } else if (options.inputs.size() == 2) {
        // The first form of all: IN OUT.
        options.output = options.inputs.back();
        // OUT has to leave the list before folder_named counts it; otherwise "IN OUT" would look
        // like two inputs and OUT would become a folder.
        options.inputs.pop_back();
        if (folder_named(options.output)) options.target = RenderOptions::Target::FOLDER;
    } else if (options.inputs.size() > 2) {
        usage(program, "several inputs need -o FOLDER or --stems FOLDER");
    } else {
        // Exactly one input is left in this branch, as parse_render_options fills an empty list
        // before the call.
        if (isatty(STDOUT_FILENO)) usage(program, "expected OUT: standard output is a terminal");
        options.output = "-";
    }
    // "-" gets here with a target other than FILE through --stems - or through -o - with several
    // inputs. It is checked after all the branches so that one test covers both.
    if (options.target != RenderOptions::Target::FILE && options.output == "-") {
        usage(program, "standard output takes one file: give a folder");
    }
}

}  // namespace

// Turns the command line's choices into the library's settings. The library fills the struct
// first, so a field that is not set below keeps the library's own default instead of an undefined
// value.
struct modplayer_options library_options(const RenderOptions& options) {
    struct modplayer_options settings;
    modplayer_init_options(&settings);
    settings.rate = options.rate;
    settings.rules = options.rules;
    settings.stereo_separation = options.separation;
    settings.gain_millibels = options.gain_millibels;
    settings.mono = options.mono ? 1 : 0;
    settings.interpolation = options.interpolate ? 1 : 0;
    settings.mute_mask = options.mute_mask;
    // A count from --repeat comes first: --repeat 2 gives 2. With a negative `repeat`, a length in
    // frames gives -1, and when both are negative the result is 0. parse_render_options turns
    // --seconds into frames, so it counts as a length here too.
    settings.repeat_count = options.repeat >= 0 ? options.repeat : options.frames >= 0 ? -1 : 0;
    return settings;
}

// The loop only gathers the options and checks each value alone; whatever depends on two options
// is settled after it, so that their order on the command line does not matter. Each error ends
// the program through usage, so a returned value has passed the checks. Later steps need earlier
// ones: the rate before frame counts, the target and format before the checks on them.
RenderOptions parse_render_options(int argc, char** argv) {
    RenderOptions options;
    const char* program = argv[0];
    // These remember which options were given, which the values alone cannot tell: --bits 16 sets
    // the default value and still conflicts with a lossy format.
    Given length, fade, rate, quality, jobs, repeat, start, seek, bits;
    // A negative length_seconds means that --seconds was not given, which later tells a length in
    // seconds from one given with --frames.
    double length_seconds = -1, fade_seconds = 0, seek_seconds = 0;
    const char* output = nullptr;
    const char* stems = nullptr;
    opterr = 0;  // the messages are ours
    for (;;) {
        // getopt_long writes the index only for a long option. Starting each turn at -1 keeps a
        // short option from being named after the long one before it.
        int long_index = -1;
        const int letter = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, &long_index);
        if (letter == -1) break;
        // The option's name for a message, long or short as it was given.
        const std::string option =
            long_index >= 0 ? std::string("--") + LONG_OPTIONS[long_index].name : std::string("-") + char(letter);
        const Given given{option, optarg};
        switch (letter) {
            // No break is needed here or in the next case, as both functions end the program.
            case 'h': help(program);
            case 'V': version();
            case 'q': break;  // the default: the command lines that give it still work
            case 'v': options.verbose = true; break;
            case 'i': options.interpolate = true; break;
            case 'N': options.no_clobber = true; break;
            case INFO: options.info = true; break;
            case 's':
            case 'n':
                // --seconds and --frames share one record, so this refuses the two together as
                // well as either one twice. Options without such a check, like --rate, may be
                // repeated, and the last one counts.
                if (length) usage(program, "give --seconds or --frames once");
                length = given;
                if (!(letter == 's' ? parse_seconds(optarg, length_seconds) : parse_count(optarg, options.frames))) {
                    bad_value(program, given);
                }
                break;
            case 'F':
                // The seconds are kept as they are until the loop ends, since a --rate may still
                // follow and change how many frames they make.
                fade = given;
                if (!parse_seconds(optarg, fade_seconds)) bad_value(program, given);
                break;
            case 'r':
                rate = given;
                if (!parse_number(optarg, MODPLAYER_LOWEST_RATE, MODPLAYER_HIGHEST_RATE, options.rate)) {
                    bad_value(program, given,
                              "give " + std::to_string(MODPLAYER_LOWEST_RATE) + " to " +
                                  std::to_string(MODPLAYER_HIGHEST_RATE) + " frames/s");
                }
                break;
            case 'm':
                if (!parse_mask(optarg, options.mute_mask)) usage(program, "bad mute mask: " + shown(optarg));
                break;
            case 'P':
                if (!parse_number(optarg, MODPLAYER_LOWEST_SEPARATION, MODPLAYER_HIGHEST_SEPARATION,
                                  options.separation)) {
                    bad_value(program, given,
                              "give " + std::to_string(MODPLAYER_LOWEST_SEPARATION) + " to " +
                                  std::to_string(MODPLAYER_HIGHEST_SEPARATION) + " percent");
                }
                break;
            case 'g':
                if (!parse_decibels(optarg, MODPLAYER_LOWEST_GAIN, MODPLAYER_HIGHEST_GAIN, options.gain_millibels)) {
                    bad_value(program, given,
                              "give " + std::to_string(MODPLAYER_LOWEST_GAIN / 100) + " to " +
                                  std::to_string(MODPLAYER_HIGHEST_GAIN / 100) + " dB");
                }
                break;
            case 'M': options.mono = true; break;
            case RULES:
                if (std::strcmp(optarg, "player") == 0) {
                    options.rules = MODPLAYER_RULES_PLAYER;
                } else if (std::strcmp(optarg, "tracker") == 0) {
                    options.rules = MODPLAYER_RULES_TRACKER;
                } else {
                    usage(program, "unknown rules " + shown(optarg) + ": give player or tracker");
                }
                break;
            case 'b':
                bits = given;
                if (std::strcmp(optarg, "16") == 0) {
                    options.layout.samples = SampleType::PCM_16;
                } else if (std::strcmp(optarg, "24") == 0) {
                    options.layout.samples = SampleType::PCM_24;
                } else if (std::strcmp(optarg, "32f") == 0) {
                    options.layout.samples = SampleType::FLOAT;
                } else {
                    bad_value(program, given, "give 16, 24 or 32f");
                }
                break;
            case 'R':
                repeat = given;
                if (!parse_number(optarg, 0, 1000000, options.repeat)) bad_value(program, given);
                break;
            case 'S':
                // Both options choose where the render begins, so each checks the records of both:
                // --start and --seek exclude each other in either order.
                if (start || seek) usage(program, "give --start or --seek once");
                start = given;
                if (!parse_position(optarg, options.start_order, options.start_row)) {
                    bad_value(program, given, "give ORDER or ORDER:ROW (a row from 0 to 63)");
                }
                break;
            case 'k':
                if (start || seek) usage(program, "give --start or --seek once");
                seek = given;
                if (!parse_seconds(optarg, seek_seconds)) bad_value(program, given);
                break;
            // This path, like `output` and `stems` below, is kept as a pointer into argv, so argv
            // must outlive the returned options.
            case 't': options.timeline_path = optarg; break;
            case 'o': output = optarg; break;
            case STEMS: stems = optarg; break;
            case 'f':
                if (!sound_format_named(optarg, options.layout.format)) {
                    usage(program, "unknown format " + shown(optarg) + ": give " + sound_format_names());
                }
                // Stops the later check from looking for a format in the output's name: with -f,
                // any name is accepted.
                options.format_given = true;
                break;
            // The braces confine `level`, as the jump to a later case may not pass over its
            // initialization.
            case 'Q': {
                quality = given;
                int level = 0;
                if (!parse_number(optarg, 0, 10, level)) bad_value(program, given, "give 0 to 10");
                // The scale of 0 to 10 becomes 0.0 to 1.0, so that 7 is stored as 0.7.
                options.layout.quality = level / 10.0;
                break;
            }
            case 'j':
                jobs = given;
                if (!parse_number(optarg, 0, 1024, options.jobs)) bad_value(program, given, "give 0 to 1024");
                break;
            case ':': {
                // The option is the last argument: its own text tells long from short.
                const bool long_form = std::strncmp(argv[optind - 1], "--", 2) == 0;
                // In a group of short options such as "-is" the argument holds several letters, so
                // the one that lacks its value is taken from optopt instead.
                usage(program, "missing value for " +
                                   (long_form ? shown(refused_option(argv)) : std::string("-") + char(optopt)));
            }
            default: {
                // getopt_long names no unknown long option; a known one given a value
                // that it does not take keeps its own letter.
                if (optopt == 0) usage(program, "unknown option " + shown(refused_option(argv)));
                // A letter found in SHORT_OPTIONS belongs to a known option: --mono=1 leaves 'M'
                // in optopt, and --info=1 leaves INFO, which is above 255. The colons in that
                // string are no options, so ':' is ruled out and the leading one skipped; an
                // unknown "-x" is not found and goes on to the last message.
                const bool known = optopt > 255 || (optopt != ':' && std::strchr(SHORT_OPTIONS + 1, optopt));
                if (known) usage(program, shown(refused_option(argv)) + " takes no value");
                usage(program, "unknown option " + shown(std::string("-") + char(optopt)));
            }
        }
    }
    // getopt_long has by now moved the names behind the options, so names written between options
    // are found here too, in their order.
    for (int i = optind; i < argc; ++i) options.inputs.push_back(argv[i]);
    // A rate still at 0 gets the default before anything is derived from it: the layout, the
    // length, the fade and the seek all use it below.
    if (options.rate == 0) options.rate = OUTPUT_RATE;
    options.layout.rate = options.rate;
    // hardware_concurrency may return 0 when the number is not known, so at least one job is
    // ensured.
    if (options.jobs == 0) options.jobs = int(std::max(1u, std::thread::hardware_concurrency()));

    // The options of the sound (rules, rate, interpolation, mute, separation, gain and mono) pass,
    // as does -q. The return below skips all that concerns outputs, so the frame counts for
    // length, fade and seek are not worked out with --info.
    if (options.info) {
        if (length || fade || options.timeline_path || output || stems || options.format_given || quality ||
            options.verbose || options.no_clobber || jobs || repeat || start || seek || bits) {
            usage(program, "--info takes only the options of the sound");
        }
        // Unlike a render, --info does not fall back to standard input when no name is given.
        if (options.inputs.empty()) usage(program, "expected FILE... after --info");
        return options;
    }

    // Without IN, the module comes from standard input, unless that is a terminal.
    if (options.inputs.empty()) {
        if (isatty(STDIN_FILENO)) usage(program, "expected IN: standard input is a terminal");
        options.inputs.push_back("-");
    }
    // May take OUT off the inputs and settles the target and output name, so the checks below that
    // use them have to come after it.
    choose_target(program, options, output, stems);
    if (options.timeline_path && std::strcmp(options.timeline_path, "-") == 0 && options.output == "-") {
        usage(program, "the sound and the timeline cannot both go to standard output");
    }
    // Counted after choose_target, so "IN OUT" with --timeline passes as one input.
    if (options.inputs.size() > 1 && options.timeline_path) usage(program, "--timeline takes one input");
    // A device or a pipe takes a WAV file; an empty name is no file, which its open says.
    if (options.target == RenderOptions::Target::FILE && !options.format_given && options.output != "-" &&
        !options.output.empty() && !sound_format_of_path(options.output, options.layout.format) &&
        !is_device(options.output)) {
        // The test above also settles the format: sound_format_of_path is handed layout.format to
        // fill from the name. It is skipped when -f was given, so a name cannot override that
        // choice.
        usage(program, shown(options.output) + ": no format of that name: give -f " + sound_format_names() +
                           ", or a name that ends in one");
    }
    // Both decide where the render ends, one in passes and the other in frames, so only one may be
    // given.
    if (repeat && length) usage(program, "give --repeat or a length (--seconds or --frames)");
    // Set before the layout is judged and the length limit worked out, as both receive the whole
    // layout.
    if (options.mono) options.layout.channels = 1;
    // Tests whether the option was given and not its value, so --bits 16 is refused for a lossy
    // format too.
    if (bits && lossy_format(options.layout.format)) {
        usage(program,
              std::string("--bits is for wav, flac, aiff and raw, not ") + sound_format_name(options.layout.format));
    }
    // Tests the value this time: --bits 16 agrees with what the stems are and passes.
    if (options.layout.samples != SampleType::PCM_16 && options.target == RenderOptions::Target::STEMS) {
        usage(program, "--stems writes 16-bit files: give no --bits");
    }
    if (quality && !lossy_format(options.layout.format)) {
        usage(program,
              std::string("--quality is for ogg, opus and mp3, not ") + sound_format_name(options.layout.format));
    }
    if (const std::string problem = sound_layout_problem(options.layout); !problem.empty()) usage(program, problem);
    if (length) {
        // With --seconds 1.5 at 48000 frames/s this gives 72000 frames. With --frames the count is
        // already in place, and length_seconds is still -1.
        if (length_seconds >= 0) options.frames = frames_of(length_seconds, options.rate);
        // Comes after the format, channels and sample type are final, since the limit is taken
        // from the layout. It covers only a length that the user gave, because the message has to
        // name the option.
        check_length(program, length, options.frames, options.layout);
    }
    // Without --fade the seconds are 0 and so are the frames; --fade 0.25 at 44100 gives 11025.
    options.fade_frames = frames_of(fade_seconds, options.rate);
    options.seek_frame = frames_of(seek_seconds, options.rate);
    return options;
}
