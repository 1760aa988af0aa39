// SPDX-License-Identifier: MIT
// What the tests of the library's 1.1 functions share: handles opened with options, and
// frames rendered in calls of a given size.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "modplayer/modplayer.h"

struct Closer {
    void operator()(modplayer* player) const { modplayer_close(player); }
};
using Handle = std::unique_ptr<modplayer, Closer>;
using Frames = std::vector<int16_t>;

inline std::vector<uint8_t> file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline modplayer_options default_options() {
    modplayer_options options;
    modplayer_init_options(&options);
    return options;
}

inline modplayer_options options_at(int rate) {
    modplayer_options options = default_options();
    options.rate = rate;
    return options;
}

inline Handle open_with(const std::vector<uint8_t>& file, const modplayer_options& options) {
    int error = 1;
    Handle player(modplayer_open_with(file.data(), file.size(), &options, &error));
    EXPECT_TRUE(player) << modplayer_error_text(error);
    return player;
}

// `frame_count` frames (samples per frame: 2, or 1 when mono), asked for in calls of
// `count` frames; all of them must come.
inline Frames render(modplayer* player, size_t frame_count, size_t count = 960, int channels = 2) {
    Frames frames(size_t(channels) * frame_count);
    for (size_t done = 0; done < frame_count; done += count) {
        const size_t asked = frame_count - done < count ? frame_count - done : count;
        EXPECT_EQ(modplayer_render(player, frames.data() + size_t(channels) * done, asked), asked);
    }
    return frames;
}

// Every frame that the handle gives before its song ends, in calls of `count`.
inline Frames render_to_end(modplayer* player, size_t count) {
    Frames frames;
    Frames call(2 * count);
    for (;;) {
        const size_t got = modplayer_render(player, call.data(), count);
        frames.insert(frames.end(), call.begin(), call.begin() + std::ptrdiff_t(2 * got));
        if (got < count) return frames;
    }
}

inline Frames slice(const Frames& frames, size_t first_frame, size_t frame_count) {
    return Frames(frames.begin() + std::ptrdiff_t(2 * first_frame),
                  frames.begin() + std::ptrdiff_t(2 * (first_frame + frame_count)));
}

inline struct modplayer_info info_of(modplayer* player) {
    struct modplayer_info info;
    info.size = sizeof info;
    EXPECT_EQ(modplayer_info(player, &info), MODPLAYER_OK);
    return info;
}
