// SPDX-License-Identifier: MIT
// Render speed of the mixer: render_frames in the player's calls of MIX_CALL_FRAMES on modules
// of 4, 8 and 16 channels in which every channel plays a looped sample, plain and
// interpolated; the same by the trackers' rules; the same through the library,
// modplayer_render in calls of as many frames; and the plain reference mixer of the tests
// on the same modules for comparison. Reports frames per second as items_per_second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "modplayer/modplayer.h"
#include "module_builder.h"
#include "player.h"
#include "reference_mixer.h"

namespace {

constexpr int PATTERN_COUNT = 2;

// Loops from 32 bytes to 4 KB, starting at the sample's start or further in.
std::vector<Sample> bench_samples() {
    const double pi = std::acos(-1.0);
    Sample sine{.volume = 64, .loop_start = 0, .loop_length = 32, .data = std::vector<int8_t>(64)};
    for (size_t i = 0; i < sine.data.size(); ++i) sine.data[i] = int8_t(std::lround(120 * std::sin(2 * pi * i / 64)));
    Sample square{.volume = 48, .loop_start = 0, .loop_length = 16, .data = std::vector<int8_t>(32)};
    for (size_t i = 0; i < square.data.size(); ++i) square.data[i] = i < 16 ? 100 : -100;
    Sample pluck{.volume = 64, .loop_start = 512, .loop_length = 512, .data = std::vector<int8_t>(2048)};
    uint32_t seed = 1234;
    for (size_t i = 0; i < pluck.data.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        pluck.data[i] = i < 1024 ? int8_t(int(seed >> 24) - 128) : int8_t((i / 24) % 2 ? -90 : 90);
    }
    Sample wave{.volume = 60, .loop_start = 2048, .loop_length = 2048, .data = std::vector<int8_t>(8192)};
    for (size_t i = 0; i < wave.data.size(); ++i) {
        wave.data[i] = int8_t(std::lround(70 * std::sin(2 * pi * i / 256) + 40 * std::sin(6 * pi * i / 256)));
    }
    return {sine, square, pluck, wave};
}

// A note with a sample every eight rows on every channel, volume slides and vibrato
// between them, so volumes and steps change from tick to tick as in real songs.
std::vector<uint8_t> bench_module(const std::string& signature) {
    const std::vector<Sample> samples = bench_samples();
    const int sample_count = int(samples.size());
    ModuleBuilder builder(signature);
    builder.title("render benchmark");
    for (int n = 0; n < sample_count; ++n) builder.sample(n + 1, samples[size_t(n)]);
    builder.orders({0, 1});

    const int periods[] = {856, 678, 570, 428, 381, 320, 285, 214, 190, 160, 143, 113};
    const int channels = builder.channel_count();
    for (int pattern = 0; pattern < PATTERN_COUNT; ++pattern) {
        for (int row = 0; row < 64; ++row) {
            for (int channel = 0; channel < channels; ++channel) {
                if (row % 8 == channel % 8 || (row == 0 && pattern == 0)) {
                    builder.cell(pattern, row, channel,
                                 {.period = periods[(channel * 5 + row / 8 * 7 + pattern * 3) % 12],
                                  .sample = 1 + (channel + row / 8 + pattern) % sample_count});
                } else if ((row + channel) % 3 == 0) {
                    builder.cell(pattern, row, channel, {.effect = 0x4, .param = 0x46});
                } else {
                    builder.cell(pattern, row, channel, {.effect = 0xA, .param = row % 2 ? 0x01 : 0x20});
                }
            }
        }
    }
    return builder.file();
}

// Calls that play a module on until every channel sounds.
constexpr int WARM_UP_CALLS = 10;

const std::vector<uint8_t>& module_file(int channels) {
    static const std::vector<uint8_t> files[3] = {bench_module("M.K."), bench_module("8CHN"), bench_module("16CH")};
    return files[channels == 4 ? 0 : channels == 8 ? 1 : 2];
}

// The module of `channels` channels, loaded by `rules` (its sample lines captured, not
// printed) and played on until every channel sounds.
const PlayerState& playing_module(int channels, Rules rules = Rules::PLAYER) {
    static std::unique_ptr<LoadedModule> modules[2][3];
    const int slot = channels == 4 ? 0 : channels == 8 ? 1 : 2;
    std::unique_ptr<LoadedModule>& module = modules[rules == Rules::TRACKER ? 1 : 0][slot];
    if (!module) {
        module = std::make_unique<LoadedModule>(module_file(channels), IMAGE_PADDING, rules);
        std::vector<uint32_t> out(MIX_CALL_FRAMES);
        for (int call = 0; call < WARM_UP_CALLS; ++call)
            render_frames(out.data(), module->state, 0, MIX_CALL_FRAMES, 0);
    }
    return module->state;
}

using RenderFunction = void (*)(uint32_t* out, PlayerState& state, uint32_t mute_mask, int32_t frame_count,
                                int32_t interpolate);

void render_reference(uint32_t* out, PlayerState& state, uint32_t mute_mask, int32_t frame_count, int32_t interpolate) {
    reference_render_frames(out, state, mute_mask, frame_count, interpolate);
}

void set_label(benchmark::State& bench, int channels, int32_t interpolate) {
    bench.SetLabel(std::to_string(channels) + " channels, " + (interpolate ? "interpolated" : "plain") + ", " +
                   std::to_string(OUTPUT_RATE) + " Hz");
}

void measure(benchmark::State& bench, RenderFunction render, Rules rules = Rules::PLAYER) {
    const int channels = int(bench.range(0));
    const int32_t interpolate = int32_t(bench.range(1));
    PlayerState state = playing_module(channels, rules);
    for (int n = 0; n < channels; ++n) {
        if (!state.channels[n].active) bench.SkipWithError("a channel is silent");
    }
    std::vector<uint32_t> out(MIX_CALL_FRAMES);
    for (auto _ : bench) {
        render(out.data(), state, 0, MIX_CALL_FRAMES, interpolate);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    bench.SetItemsProcessed(bench.iterations() * MIX_CALL_FRAMES);
    set_label(bench, channels, interpolate);
}

void BM_RenderFrames(benchmark::State& bench) { measure(bench, render_frames); }

// The same modules by the trackers' rules: the same mixing, their sequencer.
void BM_TrackerRenderFrames(benchmark::State& bench) { measure(bench, render_frames, Rules::TRACKER); }

// The same module played through the library's public functions.
void BM_LibraryRender(benchmark::State& bench) {
    const int channels = int(bench.range(0));
    const int32_t interpolate = int32_t(bench.range(1));
    const std::vector<uint8_t>& file = module_file(channels);
    int error = MODPLAYER_OK;
    modplayer* player = modplayer_open(file.data(), file.size(), OUTPUT_RATE, &error);
    if (!player) {
        bench.SkipWithError(modplayer_error_text(error));
        return;
    }
    modplayer_set_interpolation(player, interpolate);
    std::vector<int16_t> out(2 * MIX_CALL_FRAMES);
    for (int call = 0; call < WARM_UP_CALLS; ++call) modplayer_render(player, out.data(), MIX_CALL_FRAMES);
    for (auto _ : bench) {
        modplayer_render(player, out.data(), MIX_CALL_FRAMES);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    modplayer_close(player);
    bench.SetItemsProcessed(bench.iterations() * MIX_CALL_FRAMES);
    set_label(bench, channels, interpolate);
}
void BM_ReferenceMixer(benchmark::State& bench) { measure(bench, render_reference); }

BENCHMARK(BM_RenderFrames)->ArgNames({"channels", "interpolate"})->ArgsProduct({{4, 8, 16}, {0, 1}});
BENCHMARK(BM_TrackerRenderFrames)->ArgNames({"channels", "interpolate"})->ArgsProduct({{4, 8, 16}, {0, 1}});
BENCHMARK(BM_LibraryRender)->ArgNames({"channels", "interpolate"})->ArgsProduct({{4, 8, 16}, {0, 1}});
BENCHMARK(BM_ReferenceMixer)->ArgNames({"channels", "interpolate"})->ArgsProduct({{4, 8, 16}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
