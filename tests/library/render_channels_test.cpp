// SPDX-License-Identifier: MIT
// modplayer_render_channels: each channel's frames from the one pass that makes the mix,
// compared with what modplayer_render gives with every other channel muted.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "modplayer/modplayer.h"
#include "module_builder.h"

namespace {

using Frames = std::vector<int16_t>;

// Owns one open player for the length of a scope. Copying is deleted because two handles on the
// same player would close it twice.
struct Handle {
    modplayer* player = nullptr;
    // A failed open is only recorded here and construction goes on, so a test that needs the
    // player has to check the pointer itself.
    Handle(const std::vector<uint8_t>& file, int rate) {
        int error = 0;
        player = modplayer_open(file.data(), file.size(), rate, &error);
        EXPECT_EQ(error, MODPLAYER_OK);
    }
    ~Handle() { modplayer_close(player); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// `frames` frames through modplayer_render, in calls of `call_frames`.
Frames rendered(modplayer* player, size_t frames, size_t call_frames) {
    // A frame is two samples, left then right, so frame offsets are doubled wherever they index
    // the buffer.
    Frames out(2 * frames);
    for (size_t done = 0; done < frames; done += call_frames) {
        // The last call takes what is left: 30000 frames in calls of 960 are 31 full calls and one
        // of 240. A call size of 0 would never end the loop.
        const size_t count = frames - done < call_frames ? frames - done : call_frames;
        EXPECT_EQ(modplayer_render(player, out.data() + 2 * done, count), count);
    }
    return out;
}

// Four channels of byte 127 at full volume: the mix clips, each channel alone does not.
std::vector<uint8_t> loud_module() {
    ModuleBuilder builder("M.K.");
    // The data is constant and looped, so the level holds while the note sounds.
    builder.sample(1, {.loop_start = 0, .loop_length = 50, .data = constant_data(100, 127)});
    for (int channel = 0; channel < 4; ++channel) builder.cell(0, 0, channel, {.period = 428, .sample = 1});
    return builder.file();
}

struct ChannelsCase {
    std::string name;
    std::vector<uint8_t> file;
    int interpolate;
    // Bit n mutes channel n: 0x5 mutes channels 0 and 2.
    uint32_t mute_mask;
    size_t plain_first;  // frames taken with modplayer_render before, to leave a block half taken
    // Applies only to the modplayer_render_channels calls. The players compared with them render
    // in calls of 960, so a result that depended on the call size would show up as a difference.
    size_t call_frames;
};

TEST(RenderChannels, EachChannelIsTheRenderWithEveryOtherChannelMutedAndTheMixThePlainRender) {
    const ChannelsCase cases[] = {
        {"8 channels", busy_module("8CHN", 11), 0, 0, 0, 960},
        {"8 channels, interpolated, odd calls", busy_module("8CHN", 11), 1, 0, 0, 777},
        {"6 channels, a mute mask", busy_module("6CHN", 5), 0, 0x5, 0, 960},
        {"16 channels, after half a block of plain frames", busy_module("16CH", 3), 1, 0x8421, 500, 1000},
        {"4 loud channels, the mix clipped", loud_module(), 0, 0, 0, 960},
        {"15 samples, calls of one frame", busy_module("", 7), 0, 0, 1, 1},
    };
    constexpr size_t FRAMES = 30000;
    for (const int rate : {48000, 24000}) {
        for (const ChannelsCase& c : cases) {
            SCOPED_TRACE(c.name + " at " + std::to_string(rate));
            Handle stems(c.file, rate);
            ASSERT_NE(stems.player, nullptr);
            struct modplayer_info info;
            // The size has to be set before the call, since modplayer_info refuses a struct
            // smaller than its own.
            info.size = sizeof info;
            ASSERT_EQ(modplayer_info(stems.player, &info), MODPLAYER_OK);
            const int channels = info.channel_count;
            modplayer_set_interpolation(stems.player, c.interpolate);
            modplayer_set_mute_mask(stems.player, c.mute_mask);
            // The same player goes on from here with modplayer_render_channels, so the switch
            // between the two functions happens at frame plain_first.
            const Frames first = rendered(stems.player, c.plain_first, 960);

            Frames mix(2 * FRAMES);
            std::vector<Frames> own(size_t(channels), Frames(2 * FRAMES));
            std::vector<int16_t*> pointers;
            // These pointers stay valid because neither `own` nor its buffers are resized
            // afterwards.
            for (Frames& frames : own) pointers.push_back(frames.data());
            for (size_t done = 0; done < FRAMES; done += c.call_frames) {
                const size_t count = FRAMES - done < c.call_frames ? FRAMES - done : c.call_frames;
                std::vector<int16_t*> at;
                for (int16_t* pointer : pointers) at.push_back(pointer + 2 * done);
                ASSERT_EQ(modplayer_render_channels(stems.player, mix.data() + 2 * done, at.data(), count), count);
            }

            // A new player starts from the beginning of the song, so it needs the same settings
            // and the same plain frames first to line up with `mix`.
            Handle plain(c.file, rate);
            modplayer_set_interpolation(plain.player, c.interpolate);
            modplayer_set_mute_mask(plain.player, c.mute_mask);
            EXPECT_EQ(rendered(plain.player, c.plain_first, 960), first);
            EXPECT_TRUE(rendered(plain.player, FRAMES, 960) == mix) << "the mix";
            for (int n = 0; n < channels; ++n) {
                Handle alone(c.file, rate);
                modplayer_set_interpolation(alone.player, c.interpolate);
                // The complement sets every bit but n, and the OR keeps the case's own mutes. With
                // 0x5, channel 1 gives 0xFFFFFFFD and is heard alone, while channel 0 gives
                // 0xFFFFFFFF, so its frames must equal a fully muted render.
                modplayer_set_mute_mask(alone.player, c.mute_mask | ~(uint32_t(1) << n));
                // The frames are dropped; the call only moves this player to where the channel
                // frames begin.
                rendered(alone.player, c.plain_first, 960);
                EXPECT_TRUE(rendered(alone.player, FRAMES, 960) == own[size_t(n)]) << "channel " << n;
            }
        }
    }
}

TEST(RenderChannels, TheLoudMixClipsWhereNoChannelDoes) {
    // The fixture shows what the comparison above checks: each channel is clipped alone.
    Handle handle(loud_module(), 48000);
    Frames mix(2 * 2000);
    std::vector<Frames> own(4, Frames(2 * 2000));
    int16_t* pointers[4] = {own[0].data(), own[1].data(), own[2].data(), own[3].data()};
    ASSERT_EQ(modplayer_render_channels(handle.player, mix.data(), pointers, 2000), 2000u);
    // Frame 1500, in the first row: pans 6, 10, 10 and 6 give the left side
    // 4 * 64 * pan * 127 / 15, halved for four channels.
    EXPECT_EQ(mix[2 * 1500], 32767);
    // Pan 6 gives 13004.8, halved and cut to 6502; pan 10 gives 10837. The four add up to 34678,
    // above the 16-bit maximum of 32767 where the mix stops.
    EXPECT_EQ(own[0][2 * 1500], 6502);
    EXPECT_EQ(own[1][2 * 1500], 10837);
}

TEST(RenderChannels, NullEntriesAreSkippedAndBadArgumentsRenderNothing) {
    Handle handle(busy_module("M.K.", 2), 48000);
    Frames one(2 * 960);
    int16_t* pointers[4] = {nullptr, one.data(), nullptr, nullptr};
    // The mix pointer may be null as well: the call still renders and returns the full count,
    // while a null channel array returns 0.
    EXPECT_EQ(modplayer_render_channels(handle.player, nullptr, pointers, 960), 960u);
    EXPECT_EQ(modplayer_render_channels(handle.player, nullptr, nullptr, 960), 0u);
    EXPECT_EQ(modplayer_render_channels(nullptr, nullptr, pointers, 960), 0u);
    EXPECT_EQ(modplayer_render_channels(handle.player, nullptr, pointers, 0), 0u);
}

}  // namespace
