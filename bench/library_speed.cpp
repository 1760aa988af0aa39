// SPDX-License-Identifier: MIT
// Render speed of the native library on a module file, for comparison with its
// WebAssembly build (bench/web_bench.mjs, which measures that the same way): the best
// of RUNS renders of FRAMES frames from the song's start through modplayer_render in
// blocks of BLOCK frames, in frames per second.
//
//   library_speed MODULE RATE INTERPOLATE FRAMES BLOCK RUNS
#include <modplayer/modplayer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s MODULE RATE INTERPOLATE FRAMES BLOCK RUNS\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    struct modplayer_options options;
    modplayer_init_options(&options);
    options.rate = std::atoi(argv[2]);
    const int interpolate = std::atoi(argv[3]);
    const long frames = std::atol(argv[4]);
    const long block_frames = std::atol(argv[5]);
    const int runs = std::atoi(argv[6]);
    std::vector<int16_t> block(2 * size_t(block_frames));

    double best = 0;
    for (int run = 0; run < runs; ++run) {
        int error = MODPLAYER_OK;
        modplayer* player = modplayer_open_with(bytes.data(), bytes.size(), &options, &error);
        if (!player) {
            std::fprintf(stderr, "%s: %s\n", argv[1], modplayer_error_text(error));
            return 1;
        }
        modplayer_set_interpolation(player, interpolate);
        const auto start = std::chrono::steady_clock::now();
        for (long done = 0; done < frames; done += block_frames) modplayer_render(player, block.data(), block_frames);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        modplayer_close(player);
        if (frames / took.count() > best) best = frames / took.count();
    }
    std::printf("%.0f\n", best);
    return 0;
}
