// SPDX-License-Identifier: MIT
#include "module_info.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "messages.h"
#include "modplayer/modplayer.h"
#include "module_file.h"
#include "player.h"

namespace {

void print_samples(const struct modplayer_info& info) {
    int with_data = 0;
    for (int n = 1; n <= info.sample_count; ++n) with_data += info.samples[n - 1].length != 0 ? 1 : 0;
    std::printf("  samples with data: %d\n", with_data);
    if (with_data == 0) return;
    std::printf("    %2s  %-22s  %6s  %8s  %6s  %10s  %11s\n", "#", "name", "length", "finetune", "volume",
                "loop start", "loop length");
    for (int n = 1; n <= info.sample_count; ++n) {
        const modplayer_sample& sample = info.samples[n - 1];
        if (sample.length == 0) continue;
        std::printf("    %2d  %-22s  %6u  %8d  %6d", n, sample.name, unsigned(sample.length), sample.finetune,
                    sample.volume);
        // A loop of 0 or 1 words is no loop.
        if (sample.loop_length > 2) {
            std::printf("  %10u  %11u\n", unsigned(sample.loop_start), unsigned(sample.loop_length));
        } else {
            std::printf("  %10s  %11s\n", "-", "-");
        }
    }
}

void print_playing_time(const struct modplayer_info& info) {
    const int64_t centiseconds = info.pass_frames * 100 / info.rate;
    std::printf("  playing time: %lld.%02lld s (%lld frames at %d frames/s)%s\n",
                static_cast<long long>(centiseconds / 100), static_cast<long long>(centiseconds % 100),
                static_cast<long long>(info.pass_frames), info.rate,
                info.pass_limited ? ", the 30-minute limit: no row has started twice" : "");
    // For a player that loops the song: where one pass ends, and where it goes on.
    std::printf("  end: frame %lld\n", static_cast<long long>(info.pass_frames));
    if (info.pass_limited) {
        std::printf("  loop: none\n");
    } else {
        std::printf("  loop: order %d, row %d, frame %lld\n", info.loop_order, info.loop_row,
                    static_cast<long long>(info.loop_frame));
    }
}

// How loud one pass of the song plays as `settings` say (at their gain): its peak, from
// the mix before the 16-bit clip, and how many of its samples the clip changes.
void print_levels(modplayer* player, const struct modplayer_options& settings) {
    constexpr size_t CALL_FRAMES = 16384;
    const size_t channels = settings.mono ? 1 : 2;
    std::vector<float> frames(CALL_FRAMES * channels);
    int32_t peak = 0;
    int64_t clipped = 0;
    for (size_t got; (got = modplayer_render_float(player, frames.data(), CALL_FRAMES)) > 0;) {
        for (size_t k = 0; k < got * channels; ++k) {
            // Exact: each value is the 16-bit sample before the clip, over 32768.
            const auto value = int32_t(frames[k] * 32768.0f);
            peak = std::max(peak, value < 0 ? -value : value);
            clipped += value > 32767 || value < -32768 ? 1 : 0;
        }
        if (got < CALL_FRAMES) break;
    }
    if (peak == 0) {
        std::printf("  peak: 0 (silence)\n");
    } else {
        std::printf("  peak: %d (%+.2f dBFS)\n", peak, 20 * std::log10(peak / 32768.0));
    }
    std::printf("  clipped: %lld samples at a gain of %+.2f dB\n", static_cast<long long>(clipped),
                settings.gain_millibels / 100.0);
}

// Returns null, or why the file is refused. A blank line goes before the
// description when `separate` is set.
const char* print_module_info(const char* path, const struct modplayer_options& settings, bool separate) {
    OpenModule module;
    if (const char* problem = open_module(path, settings, module)) return problem;
    struct modplayer_info info;
    info.size = sizeof info;
    if (const int error = modplayer_info(module.player, &info); error != MODPLAYER_OK) {
        return modplayer_error_text(error);
    }

    std::printf("%s%s\n", separate ? "\n" : "", shown(input_name(path)).c_str());
    std::printf("  title: %s\n", info.title);
    std::printf("  rules: %s\n", info.rules == MODPLAYER_RULES_TRACKER ? "tracker" : "player");
    std::printf("  format: %s\n", info.format);
    if (info.sample_count == 31) {
        std::printf("  form: 31 samples, signature \"%s\"\n", info.signature);
    } else {
        std::printf("  form: 15 samples, no signature\n");
    }
    std::printf("  channels: %d\n", info.channel_count);
    std::printf("  song: %d positions, %d patterns\n", info.song_length, info.pattern_count);
    print_samples(info);
    print_playing_time(info);
    print_levels(module.player, settings);
    return nullptr;
}

// The module's texts as the library reads them: its title and the name of each sample.
void read_header_texts(OpenModule& module) {
    char title[32];
    modplayer_get_title(module.player, title, sizeof title);
    module.title = title;
    modplayer_sample sample;
    for (int n = 1; modplayer_get_sample(module.player, n, &sample) == MODPLAYER_OK; ++n) {
        module.sample_names.push_back(sample.name);
    }
}

}  // namespace

std::string input_name(const char* path) { return std::strcmp(path, "-") == 0 ? "standard input" : path; }

const char* open_module(const char* path, const struct modplayer_options& settings, OpenModule& module) {
    // The reader checks a file by the rules that it is played by.
    const Rules rules = settings.rules == MODPLAYER_RULES_TRACKER ? Rules::TRACKER : Rules::PLAYER;
    ModuleImage image;
    if (std::strcmp(path, "-") == 0) {
        // Started without standard input, the program reads nothing: that is no input.
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        if (const char* problem = input ? read_module_stream(input, image, rules) : std::strerror(EBADF))
            return problem;
    } else if (const char* problem = read_module_file(path, image, rules)) {
        return problem;
    }
    // The bytes read, of which the library keeps a copy of its own.
    int error = MODPLAYER_OK;
    module.player = modplayer_open_with(image.bytes, image.size - IMAGE_PADDING, &settings, &error);
    if (module.player) read_header_texts(module);
    LocalFree(image.bytes);
    return module.player ? nullptr : modplayer_error_text(error);
}

int print_module_infos(const char* program, const struct modplayer_options& settings,
                       const std::vector<const char*>& paths) {
    int status = 0;
    bool described = false;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (const char* problem = print_module_info(paths[i], settings, described)) {
            report(program, input_name(paths[i]), problem);
            status = 1;
        } else {
            described = true;
        }
    }
    // The descriptions are what was asked for: one that did not reach standard output (a full
    // disk, /dev/full) is a failure.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (!flushed || std::ferror(stdout)) {
        report(
            program, "standard output",
            std::string("could not write the output") + (error != 0 ? ": " + std::string(std::strerror(error)) : ""));
        status = 1;
    }
    return status;
}
