// SPDX-License-Identifier: MIT
// The native library's side of the web tests: what the WebAssembly build must give,
// from the same module and the same settings.
//
//   reference_render [--rate R] [--rules N] [--interpolate] [--mute MASK]
//                    [--separation PERCENT] [--gain MILLIBELS] [--repeat COUNT] [--mono]
//                    [--float] MODULE FRAMES
//       writes the first FRAMES frames (fewer where a repeat count ends the song) as raw
//       16-bit samples, or floats with --float, to standard output
//   reference_render --info [--rate R] MODULE
//       writes what modplayer_info tells, and the sample lines, as JSON
#include <getopt.h>
#include <modplayer/modplayer.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Settings {
    struct modplayer_options options;
    bool as_float = false;
    bool info = false;
};

// A C string as a JSON string, each byte one character (Latin-1).
std::string json_string(const char* text) {
    std::string quoted = "\"";
    for (const char* at = text; *at; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        char escaped[8];
        if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(byte);
        }
    }
    return quoted + "\"";
}

void print_info(modplayer* player) {
    struct modplayer_info info = {};
    info.size = sizeof info;
    if (modplayer_info(player, &info) != MODPLAYER_OK) std::exit(1);
    std::printf("{\"rate\": %d, \"title\": %s, \"signature\": %s, \"sampleCount\": %d, \"channelCount\": %d,\n",
                info.rate, json_string(info.title).c_str(), json_string(info.signature).c_str(), info.sample_count,
                info.channel_count);
    std::printf(" \"songLength\": %d, \"patternCount\": %d, \"passFrames\": %lld, \"passLimited\": %s,\n",
                info.song_length, info.pattern_count, static_cast<long long>(info.pass_frames),
                info.pass_limited ? "true" : "false");
    std::printf(" \"loopOrder\": %d, \"loopRow\": %d, \"loopFrame\": %lld, \"rules\": %d,\n \"samples\": [",
                info.loop_order, info.loop_row, static_cast<long long>(info.loop_frame), info.rules);
    for (int n = 0; n < info.sample_count; ++n) {
        const modplayer_sample& sample = info.samples[n];
        std::printf(
            "%s\n  {\"name\": %s, \"length\": %u, \"finetune\": %d, \"volume\": %d, \"loopStart\": %u, "
            "\"loopLength\": %u}",
            n ? "," : "", json_string(sample.name).c_str(), unsigned(sample.length), sample.finetune, sample.volume,
            unsigned(sample.loop_start), unsigned(sample.loop_length));
    }
    std::printf("],\n \"sampleLines\": [");
    for (int n = 1; n <= info.sample_count; ++n) {
        char line[256];
        modplayer_sample_line(player, n, line, sizeof line);
        std::printf("%s\n  %s", n > 1 ? "," : "", json_string(line).c_str());
    }
    std::printf("]}\n");
}

template <typename Sample>
bool render(modplayer* player, long frames, int channels, size_t (*render_block)(modplayer*, Sample*, size_t)) {
    std::vector<Sample> block(size_t(channels) * 4096);
    for (long done = 0; done < frames;) {
        const size_t asked = size_t(frames - done < 4096 ? frames - done : 4096);
        const size_t count = render_block(player, block.data(), asked);
        if (count == 0) break;
        if (std::fwrite(block.data(), channels * sizeof block[0], count, stdout) != count) return false;
        done += long(count);
    }
    return std::fflush(stdout) == 0;
}

[[noreturn]] void usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--rate R] [--rules N] [--interpolate] [--mute MASK] [--separation PERCENT]\n"
                 "          [--gain MILLIBELS] [--repeat COUNT] [--mono] [--float] MODULE FRAMES\n"
                 "       %s --info [--rate R] MODULE\n",
                 program, program);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    modplayer_init_options(&settings.options);
    const option long_options[] = {{"rate", required_argument, nullptr, 'r'},
                                   {"rules", required_argument, nullptr, 'u'},
                                   {"interpolate", no_argument, nullptr, 'i'},
                                   {"mute", required_argument, nullptr, 'm'},
                                   {"separation", required_argument, nullptr, 's'},
                                   {"gain", required_argument, nullptr, 'g'},
                                   {"repeat", required_argument, nullptr, 'c'},
                                   {"mono", no_argument, nullptr, 'o'},
                                   {"float", no_argument, nullptr, 'f'},
                                   {"info", no_argument, nullptr, 'n'},
                                   {nullptr, 0, nullptr, 0}};
    for (int option; (option = getopt_long(argc, argv, "", long_options, nullptr)) != -1;) {
        switch (option) {
            case 'r': settings.options.rate = std::atoi(optarg); break;
            case 'u': settings.options.rules = std::atoi(optarg); break;
            case 'i': settings.options.interpolation = 1; break;
            case 'm': settings.options.mute_mask = uint32_t(std::strtoul(optarg, nullptr, 0)); break;
            case 's': settings.options.stereo_separation = std::atoi(optarg); break;
            case 'g': settings.options.gain_millibels = std::atoi(optarg); break;
            case 'c': settings.options.repeat_count = std::atoi(optarg); break;
            case 'o': settings.options.mono = 1; break;
            case 'f': settings.as_float = true; break;
            case 'n': settings.info = true; break;
            default: usage(argv[0]);
        }
    }
    if (argc - optind != (settings.info ? 1 : 2)) usage(argv[0]);

    std::ifstream file(argv[optind], std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    int error = MODPLAYER_OK;
    modplayer* player = modplayer_open_with(bytes.data(), bytes.size(), &settings.options, &error);
    if (!file.is_open() || !player) {
        std::fprintf(stderr, "%s: %s\n", argv[optind], file.is_open() ? modplayer_error_text(error) : "cannot read");
        return 1;
    }
    bool ok = true;
    const long frames = settings.info ? 0 : std::atol(argv[optind + 1]);
    const int channels = settings.options.mono ? 1 : 2;
    if (settings.info) {
        print_info(player);
    } else if (settings.as_float) {
        ok = render(player, frames, channels, modplayer_render_float);
    } else {
        ok = render(player, frames, channels, modplayer_render);
    }
    modplayer_close(player);
    return ok ? 0 : 1;
}
