// SPDX-License-Identifier: MIT
// The stems of one pass against plain renders, through the library: modplayer_render
// and modplayer_render_channels in calls of 960 frames on a busy 8-channel module, at
// both rates. Reports frames per second as items_per_second; the stems should cost
// less than three plain renders, that is more than a third of the plain rate.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "modplayer/modplayer.h"
#include "module_builder.h"

namespace {

constexpr size_t CALL_FRAMES = 960;
constexpr int CHANNELS = 8;

modplayer* open_busy(int rate) {
    static const std::vector<uint8_t> file = busy_module("8CHN", 11);
    int error = 0;
    return modplayer_open(file.data(), file.size(), rate, &error);
}

void label(benchmark::State& bench, const char* what) {
    bench.SetItemsProcessed(int64_t(bench.iterations()) * int64_t(CALL_FRAMES));
    bench.SetLabel(std::string(what) + ", " + std::to_string(CHANNELS) + " channels, " +
                   std::to_string(bench.range(0)) + " Hz");
}

void BM_PlainRender(benchmark::State& bench) {
    modplayer* player = open_busy(int(bench.range(0)));
    std::vector<int16_t> mix(2 * CALL_FRAMES);
    for (auto _ : bench) {
        modplayer_render(player, mix.data(), CALL_FRAMES);
        benchmark::DoNotOptimize(mix.data());
    }
    label(bench, "the mix");
    modplayer_close(player);
}

void BM_Stems(benchmark::State& bench) {
    modplayer* player = open_busy(int(bench.range(0)));
    std::vector<int16_t> mix(2 * CALL_FRAMES);
    std::vector<std::vector<int16_t>> channels(CHANNELS, std::vector<int16_t>(2 * CALL_FRAMES));
    std::vector<int16_t*> pointers;
    for (auto& own : channels) pointers.push_back(own.data());
    for (auto _ : bench) {
        modplayer_render_channels(player, mix.data(), pointers.data(), CALL_FRAMES);
        benchmark::DoNotOptimize(mix.data());
        benchmark::DoNotOptimize(pointers.data());
    }
    label(bench, "the mix and each channel");
    modplayer_close(player);
}

BENCHMARK(BM_PlainRender)->ArgName("rate")->Arg(48000)->Arg(24000);
BENCHMARK(BM_Stems)->ArgName("rate")->Arg(48000)->Arg(24000);

}  // namespace

BENCHMARK_MAIN();
