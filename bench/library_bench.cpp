// SPDX-License-Identifier: MIT
// The library's 1.1 functions against its plain render, on a song of 4, 8 or 16 channels
// that plays 16 minutes without coming back to a row: a seek to a point of the song (the
// goal: anywhere in 5 minutes of 4 channels well under 5 ms), the render at 44,100
// against 48,000 frames/s, and the render with the channels' states read after every
// call (the goal: at most 10 % dearer). Renders report frames per second as
// items_per_second; seeks their time each.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "modplayer/modplayer.h"
#include "module_builder.h"

namespace {

constexpr size_t CALL_FRAMES = 960;

// A note with a looped sample every eight rows on every channel, volume slides and
// vibrato between them; 128 order positions of two patterns, 64 rows of 0.12 s each.
std::vector<uint8_t> long_module(int channels) {
    const double pi = std::acos(-1.0);
    Sample wave{.volume = 60, .loop_start = 512, .loop_length = 1024, .data = std::vector<int8_t>(4096)};
    for (size_t i = 0; i < wave.data.size(); ++i) {
        wave.data[i] = int8_t(std::lround(70 * std::sin(2 * pi * i / 256) + 40 * std::sin(6 * pi * i / 256)));
    }
    Sample square{.volume = 48, .loop_start = 0, .loop_length = 16, .data = std::vector<int8_t>(32)};
    for (size_t i = 0; i < square.data.size(); ++i) square.data[i] = i < 16 ? 100 : -100;
    ModuleBuilder builder(channels == 4 ? "M.K." : channels == 8 ? "8CHN" : "16CH");
    builder.sample(1, wave).sample(2, square);
    std::vector<int> orders;
    for (int position = 0; position < 128; ++position) orders.push_back(position % 2);
    builder.orders(orders);
    const int periods[] = {856, 678, 570, 428, 381, 320, 285, 214, 190, 160, 143, 113};
    for (int pattern = 0; pattern < 2; ++pattern) {
        for (int row = 0; row < 64; ++row) {
            for (int channel = 0; channel < channels; ++channel) {
                if (row % 8 == channel % 8) {
                    builder.cell(pattern, row, channel,
                                 {.period = periods[(channel * 5 + row / 8 * 7 + pattern * 3) % 12],
                                  .sample = 1 + (channel + row / 8) % 2});
                } else {
                    builder.cell(pattern, row, channel,
                                 (row + channel) % 3 ? Cell{.effect = 0xA, .param = row % 2 ? 0x01 : 0x10}
                                                     : Cell{.effect = 0x4, .param = 0x46});
                }
            }
        }
    }
    return builder.file();
}

modplayer* open_long(int channels, int rate, int interpolate) {
    static const std::vector<uint8_t> files[3] = {long_module(4), long_module(8), long_module(16)};
    const std::vector<uint8_t>& file = files[channels == 4 ? 0 : channels == 8 ? 1 : 2];
    modplayer_options options;
    modplayer_init_options(&options);
    options.rate = rate;
    options.interpolation = interpolate;
    int error = 0;
    return modplayer_open_with(file.data(), file.size(), &options, &error);
}

void BM_Seek(benchmark::State& bench) {
    const int rate = int(bench.range(0));
    const int64_t seconds = bench.range(1);
    modplayer* player = open_long(4, rate, 0);
    for (auto _ : bench) {
        modplayer_seek(player, seconds * rate);
        benchmark::DoNotOptimize(modplayer_get_frame(player));
    }
    bench.SetLabel("4 channels, to " + std::to_string(seconds) + " s, " + std::to_string(rate) + " Hz");
    modplayer_close(player);
}

// Renders in calls of 960 frames, reading the channels' states after each when `states`.
void measure(benchmark::State& bench, bool states) {
    const int rate = int(bench.range(0));
    const int channels = int(bench.range(1));
    const int interpolate = int(bench.range(2));
    modplayer* player = open_long(channels, rate, interpolate);
    std::vector<int16_t> frames(2 * CALL_FRAMES);
    modplayer_channel_state channel_states[16];
    modplayer_seek(player, 10 * rate);  // every channel sounds
    for (auto _ : bench) {
        modplayer_render(player, frames.data(), CALL_FRAMES);
        if (states) modplayer_get_channel_states(player, channel_states, 16);
        benchmark::DoNotOptimize(frames.data());
        benchmark::DoNotOptimize(channel_states);
    }
    bench.SetItemsProcessed(int64_t(bench.iterations()) * int64_t(CALL_FRAMES));
    bench.SetLabel(std::to_string(channels) + " channels, " + (interpolate ? "interpolated" : "plain") + ", " +
                   std::to_string(rate) + " Hz" + (states ? ", with the channels' states" : ""));
    modplayer_close(player);
}

void BM_Render(benchmark::State& bench) { measure(bench, false); }
void BM_RenderWithChannelStates(benchmark::State& bench) { measure(bench, true); }

BENCHMARK(BM_Seek)
    ->ArgNames({"rate", "seconds"})
    ->ArgsProduct({{48000, 44100}, {60, 150, 299}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render)->ArgNames({"rate", "channels", "interpolate"})->ArgsProduct({{48000, 44100}, {4, 8, 16}, {0, 1}});
BENCHMARK(BM_RenderWithChannelStates)
    ->ArgNames({"rate", "channels", "interpolate"})
    ->ArgsProduct({{48000, 44100}, {4, 8, 16}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
