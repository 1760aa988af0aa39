// modrender: renders a module file to a 16-bit stereo WAV file at the build's rate,
// exactly as the player would play it.
//
//   modrender48 [--seconds S | --frames N] [--interpolate] [--mute MASK]
//               [--timeline FILE] IN.mod OUT.wav
//   modrender48 --info FILE...

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modplayer/modplayer.h"
#include "module_info.h"
#include "output_file.h"

namespace {

// A WAV file's sizes are 32-bit counts, and the largest, the RIFF size, is 36 bytes
// more than the data.
constexpr int64_t MAX_WAV_FRAMES = (int64_t(0xFFFFFFFF) - 36) / 4;

// The default render ends with one pass of the song, and at this length at the latest.
constexpr int64_t SONG_LIMIT_FRAMES = int64_t(MODPLAYER_PASS_LIMIT_SECONDS) * OUTPUT_RATE;

// Frames asked of the library per call; any count renders the same frames.
constexpr size_t CALL_FRAMES = 960;

struct Options {
    int64_t frames = -1;  // -1: until the song ends
    bool interpolate = false;
    uint32_t mute_mask = 0;
    const char* timeline_path = nullptr;
    const char* input_path = nullptr;
    const char* output_path = nullptr;
    std::vector<const char*> info_paths;  // set for --info
};

void print_usage(FILE* out, const char* program) {
    std::fprintf(
        out, "usage: %s [--seconds S | --frames N] [--interpolate] [--mute MASK] [--timeline FILE] IN.mod OUT.wav\n",
        program);
    std::fprintf(out, "       %s --info FILE...\n", program);
}

[[noreturn]] void usage(const char* program, const char* problem) {
    std::fprintf(stderr, "%s: %s\n", program, problem);
    print_usage(stderr, program);
    std::exit(2);
}

[[noreturn]] void help(const char* program) {
    print_usage(stdout, program);
    std::printf("Renders a module file to a 16-bit stereo WAV file at %d frames/s.\n", OUTPUT_RATE);
    std::printf("  --seconds S      render S seconds (default: one pass of the song, at most 30 minutes)\n");
    std::printf("  --frames N       render N frames\n");
    std::printf("  --interpolate    interpolate linearly between sample points\n");
    std::printf("  --mute MASK      mute the channels whose bit is set (decimal or 0x-hex)\n");
    std::printf("  --timeline FILE  write one line \"<frames> <order> <row>\" per row start to FILE\n");
    std::printf("  --info           describe each FILE and its playing time instead of rendering\n");
    std::printf("  --help           show this help and exit\n");
    std::printf("  --version        show the version and exit\n");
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

// Refuses a length of more frames than a WAV file holds, naming the limit.
void check_wav_length(const char* program, const std::string& option, const char* text, int64_t frames) {
    if (frames <= MAX_WAV_FRAMES) return;
    usage(program,
          ("bad value for " + option + ": " + text + ": a WAV file holds at most " + std::to_string(MAX_WAV_FRAMES) +
           " frames (" + std::to_string(MAX_WAV_FRAMES / OUTPUT_RATE) + " seconds)")
              .c_str());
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

Options parse_options(int argc, char** argv) {
    Options options;
    bool length_given = false;
    bool info = false;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(argv[0], ("missing value for " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--help") help(argv[0]);
        if (arg == "--version") version();
        if (arg == "--info") {
            info = true;
        } else if (arg == "--seconds" || arg == "--frames") {
            if (length_given) usage(argv[0], "give --seconds or --frames once");
            length_given = true;
            const char* text = value();
            const bool ok =
                arg == "--seconds" ? parse_seconds(text, options.frames) : parse_count(text, options.frames);
            if (!ok) usage(argv[0], ("bad value for " + arg + ": " + text).c_str());
            check_wav_length(argv[0], arg, text, options.frames);
        } else if (arg == "--interpolate") {
            options.interpolate = true;
        } else if (arg == "--mute") {
            const char* text = value();
            if (!parse_mask(text, options.mute_mask)) usage(argv[0], (std::string("bad mute mask: ") + text).c_str());
        } else if (arg == "--timeline") {
            options.timeline_path = value();
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            usage(argv[0], ("unknown option " + arg).c_str());
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (info) {
        if (length_given || options.interpolate || options.mute_mask != 0 || options.timeline_path) {
            usage(argv[0], "--info takes no other options");
        }
        if (paths.empty()) usage(argv[0], "expected FILE... after --info");
        options.info_paths = paths;
        return options;
    }
    if (paths.size() != 2) usage(argv[0], "expected IN.mod and OUT.wav");
    options.input_path = paths[0];
    options.output_path = paths[1];
    return options;
}

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// The header of a WAV file of `frames` frames, at most MAX_WAV_FRAMES.
std::vector<uint8_t> wav_header(int64_t frames) {
    const uint32_t data_bytes = uint32_t(frames * 4);
    std::vector<uint8_t> header;
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    put_le(header, 36 + data_bytes, 4);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(header, 16, 4);
    put_le(header, 1, 2);  // PCM
    put_le(header, 2, 2);  // stereo
    put_le(header, OUTPUT_RATE, 4);
    put_le(header, OUTPUT_RATE * 4, 4);
    put_le(header, 4, 2);
    put_le(header, 16, 2);
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    put_le(header, data_bytes, 4);
    return header;
}

// Follows the song's row starts while it renders: the timeline, and whether the song
// has come back to a row it already played.
struct SongFollower {
    bool ended = false;
    int64_t end_frame = 0;
    FILE* timeline = nullptr;
    int64_t frame_limit = 0;  // rows starting at or after it are not in the output
    bool stop_at_repeat = false;

    static void on_row_start(void* context, const modplayer_row_start* start) {
        auto& follower = *static_cast<SongFollower*>(context);
        if (follower.ended) return;
        if (follower.stop_at_repeat && start->again) {
            follower.ended = true;
            follower.end_frame = start->frame;
            return;
        }
        if (follower.timeline && start->frame < follower.frame_limit) {
            std::fprintf(follower.timeline, "%lld %d %d\n", static_cast<long long>(start->frame), start->order,
                         start->row);
        }
    }
};

// Prints the line of each sample, as the player does when it loads the module.
void print_sample_lines(const modplayer* player) {
    char line[128];
    // The numbers run from 1; the first past the module's samples is refused.
    for (int n = 1; modplayer_sample_line(player, n, line, sizeof line) >= 0; ++n) std::printf("%s\n", line);
    std::fflush(stdout);
}

// Why the outputs cannot be written without destroying a file that the renderer did not
// make, or null: an output that is the input module, through a link or not, or one
// existing regular file as both outputs. Sets `path` to the output concerned.
const char* overlap_problem(const Options& options, const char*& path) {
    for (const char* output : {options.output_path, options.timeline_path}) {
        path = output;
        if (output && same_file(output, options.input_path)) return "is the input module; not writing over it";
    }
    path = options.timeline_path;
    if (!options.timeline_path) return nullptr;
    struct stat status;
    const bool one_file = stat(options.output_path, &status) == 0
                              ? S_ISREG(status.st_mode) && same_file(options.output_path, options.timeline_path)
                              : std::strcmp(options.output_path, options.timeline_path) == 0;
    return one_file ? "is both the WAV file and the timeline" : nullptr;
}

// The sample lines go to standard error when an output goes to standard output, so
// that they never mix into it.
void keep_sample_lines_out_of_the_outputs(const Options& options) {
    if (is_standard_output(options.output_path) ||
        (options.timeline_path && is_standard_output(options.timeline_path))) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }
}

// Renders the module open in `player` as `options` say into the output files; returns
// the exit status.
int render(const char* program, const Options& options, modplayer* player) {
    const char* overlapping = nullptr;
    if (const char* problem = overlap_problem(options, overlapping)) {
        std::fprintf(stderr, "%s: %s: %s\n", program, overlapping, problem);
        return 1;
    }
    OutputFile wav;
    if (const char* problem = open_output(options.output_path, "wb", wav)) {
        std::fprintf(stderr, "%s: %s: %s\n", program, options.output_path, problem);
        return 1;
    }
    FILE* out = wav.stream;
    // Each call's frames are a small write; a larger buffer saves most of the system calls.
    static char out_buffer[1 << 16];
    std::setvbuf(out, out_buffer, _IOFBF, sizeof out_buffer);
    OutputFile timeline_file;
    if (options.timeline_path) {
        if (const char* problem = open_output(options.timeline_path, "w", timeline_file)) {
            std::fprintf(stderr, "%s: %s: %s\n", program, options.timeline_path, problem);
            discard_output(wav);
            return 1;
        }
    }
    FILE* timeline = timeline_file.stream;
    keep_sample_lines_out_of_the_outputs(options);

    print_sample_lines(player);

    const int64_t planned = options.frames >= 0 ? options.frames : SONG_LIMIT_FRAMES;
    SongFollower follower;
    follower.timeline = timeline;
    follower.frame_limit = planned;
    follower.stop_at_repeat = options.frames < 0;
    modplayer_set_mute_mask(player, options.mute_mask);
    modplayer_set_interpolation(player, options.interpolate ? 1 : 0);
    modplayer_set_row_callback(player, &SongFollower::on_row_start, &follower);

    std::vector<uint8_t> header = wav_header(planned);
    bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    std::vector<int16_t> frames(2 * CALL_FRAMES);
    int64_t written = 0;
    while (ok && written < planned && !follower.ended) {
        const size_t count = planned - written < int64_t(CALL_FRAMES) ? size_t(planned - written) : CALL_FRAMES;
        modplayer_render(player, frames.data(), count);
        // When the song comes back to a row it played, the file ends where that row starts.
        const int64_t keep = follower.ended ? follower.end_frame - written : int64_t(count);
        ok = std::fwrite(frames.data(), 4, size_t(keep), out) == size_t(keep);
        written += keep;
    }
    if (ok && written != planned) {
        header = wav_header(written);
        if (std::fseek(out, 0, SEEK_SET) == 0) ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
    }
    // Every existing file stays as it was unless both outputs are complete.
    const bool timeline_written = close_output(timeline_file);
    const bool wav_written = close_output(wav) && ok;
    const bool placed = timeline_written && wav_written && commit_output(timeline_file) && commit_output(wav);
    if (!placed) {
        const char* failed = timeline_written ? options.output_path : options.timeline_path;
        std::fprintf(stderr, "%s: %s: could not write the output\n", program, failed);
        discard_output(timeline_file);
        discard_output(wav);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    if (!options.info_paths.empty()) return print_module_infos(argv[0], options.info_paths);

    const char* problem = nullptr;
    modplayer* player = open_module(options.input_path, problem);
    if (!player) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], options.input_path, problem);
        return 1;
    }
    const int status = render(argv[0], options, player);
    modplayer_close(player);
    return status;
}
