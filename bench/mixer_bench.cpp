// Render speed of the mixer: render_frames in the player's 960-frame calls on modules
// of 4, 8 and 16 channels in which every channel plays a looped sample, plain and
// interpolated. Reports frames per second as items_per_second.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "player.h"

namespace {

constexpr int32_t CALL_FRAMES = 960;
constexpr int HEADER_BYTES = 1084;
constexpr int PATTERN_COUNT = 2;

struct BenchSample {
    std::vector<int8_t> data;  // an even number of bytes
    int32_t loop_start_bytes;
    int32_t loop_length_bytes;
    int32_t volume;
};

// Loops from 32 bytes to 4 KB, starting at the sample's start or further in.
std::vector<BenchSample> bench_samples() {
    std::vector<BenchSample> samples;
    const double pi = std::acos(-1.0);
    BenchSample sine{std::vector<int8_t>(64), 0, 64, 64};
    for (size_t i = 0; i < sine.data.size(); ++i) sine.data[i] = int8_t(std::lround(120 * std::sin(2 * pi * i / 64)));
    samples.push_back(sine);
    BenchSample square{std::vector<int8_t>(32), 0, 32, 48};
    for (size_t i = 0; i < square.data.size(); ++i) square.data[i] = i < 16 ? 100 : -100;
    samples.push_back(square);
    BenchSample pluck{std::vector<int8_t>(2048), 1024, 1024, 64};
    uint32_t seed = 1234;
    for (size_t i = 0; i < pluck.data.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        pluck.data[i] = i < 1024 ? int8_t(int(seed >> 24) - 128) : int8_t((i / 24) % 2 ? -90 : 90);
    }
    samples.push_back(pluck);
    BenchSample wave{std::vector<int8_t>(8192), 4096, 4096, 60};
    for (size_t i = 0; i < wave.data.size(); ++i) {
        wave.data[i] = int8_t(std::lround(70 * std::sin(2 * pi * i / 256) + 40 * std::sin(6 * pi * i / 256)));
    }
    samples.push_back(wave);
    return samples;
}

void put_word(std::vector<uint8_t>& file, size_t at, int32_t value) {
    file[at] = uint8_t(value >> 8);
    file[at + 1] = uint8_t(value);
}

// A module of `channels` channels: a note with a sample every eight rows on every
// channel, volume slides and vibrato between them, so volumes and steps change
// from tick to tick as in real songs.
std::vector<uint8_t> bench_module(int channels, const char* signature) {
    const std::vector<BenchSample> samples = bench_samples();
    const int pattern_bytes = 64 * channels * 4;
    std::vector<uint8_t> file(HEADER_BYTES + size_t(PATTERN_COUNT) * pattern_bytes);
    std::memcpy(file.data(), "render benchmark", 16);
    for (size_t n = 0; n < samples.size(); ++n) {
        const size_t header = 20 + 30 * n;
        put_word(file, header + 22, int32_t(samples[n].data.size() / 2));
        file[header + 25] = uint8_t(samples[n].volume);
        put_word(file, header + 26, samples[n].loop_start_bytes / 2);
        put_word(file, header + 28, samples[n].loop_length_bytes / 2);
    }
    file[950] = PATTERN_COUNT;
    file[951] = 127;
    for (int order = 0; order < PATTERN_COUNT; ++order) file[952 + order] = uint8_t(order);
    std::memcpy(&file[1080], signature, 4);

    const int periods[] = {856, 678, 570, 428, 381, 320, 285, 214, 190, 160, 143, 113};
    for (int pattern = 0; pattern < PATTERN_COUNT; ++pattern) {
        for (int row = 0; row < 64; ++row) {
            for (int channel = 0; channel < channels; ++channel) {
                uint8_t* cell = &file[HEADER_BYTES + pattern * pattern_bytes + (row * channels + channel) * 4];
                if (row % 8 == channel % 8 || (row == 0 && pattern == 0)) {
                    const int sample = 1 + (channel + row / 8 + pattern) % int(samples.size());
                    const int period = periods[(channel * 5 + row / 8 * 7 + pattern * 3) % 12];
                    cell[0] = uint8_t((sample & 0x10) | (period >> 8));
                    cell[1] = uint8_t(period);
                    cell[2] = uint8_t((sample & 0x0F) << 4);
                } else {
                    const int effect = (row + channel) % 3 == 0 ? 0x4 : 0xA;
                    cell[2] = uint8_t(effect);
                    cell[3] = effect == 0x4 ? 0x46 : row % 2 ? 0x01 : 0x20;
                }
            }
        }
    }
    for (const BenchSample& sample : samples) {
        file.insert(file.end(), reinterpret_cast<const uint8_t*>(sample.data.data()),
                    reinterpret_cast<const uint8_t*>(sample.data.data()) + sample.data.size());
    }
    return file;
}

// A module loaded into its block, played on until every channel sounds.
struct BenchModule {
    std::vector<uint8_t> block;
    PlayerState state{};
};

BenchModule& loaded(int channels) {
    static BenchModule modules[3];
    const int slot = channels == 4 ? 0 : channels == 8 ? 1 : 2;
    BenchModule& module = modules[slot];
    if (module.block.empty()) {
        module.block = bench_module(channels, channels == 4 ? "M.K." : channels == 8 ? "8CHN" : "16CH");
        module.block.resize(module.block.size() + 1024);
        // The loader lists the samples on standard output; keep them out of the report.
        std::fflush(stdout);
        const int saved = dup(1);
        FILE* null_out = std::fopen("/dev/null", "w");
        if (null_out) dup2(fileno(null_out), 1);
        load_module(module.state, ModuleImage{module.block.data(), module.block.size()});
        std::fflush(stdout);
        if (saved >= 0) dup2(saved, 1);
        if (saved >= 0) close(saved);
        if (null_out) std::fclose(null_out);
        std::vector<uint32_t> out(CALL_FRAMES);
        for (int call = 0; call < 10; ++call) render_frames(out.data(), module.state, 0, CALL_FRAMES, 0);
    }
    return module;
}

void BM_RenderFrames(benchmark::State& bench) {
    const int channels = int(bench.range(0));
    const int32_t interpolate = int32_t(bench.range(1));
    BenchModule& module = loaded(channels);
    PlayerState state = module.state;
    for (int n = 0; n < channels; ++n) {
        if (!state.channels[n].active) bench.SkipWithError("a channel is silent");
    }
    std::vector<uint32_t> out(CALL_FRAMES);
    for (auto _ : bench) {
        render_frames(out.data(), state, 0, CALL_FRAMES, interpolate);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    bench.SetItemsProcessed(bench.iterations() * CALL_FRAMES);
    bench.SetLabel(std::to_string(channels) + " channels, " + (interpolate ? "interpolated" : "plain") + ", " +
                   std::to_string(OUTPUT_RATE) + " Hz");
}

BENCHMARK(BM_RenderFrames)->ArgNames({"channels", "interpolate"})->ArgsProduct({{4, 8, 16}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
