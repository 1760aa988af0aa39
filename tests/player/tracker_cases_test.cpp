// SPDX-License-Identifier: MIT
// The trackers' rules on the test modules of the corpus that each pin one behaviour of
// ProTracker (their rows are checked with every corpus file by tests/tracker): what they
// sound like where the behaviour matters. Many of them carry, on a channel of their own,
// a recording of ProTracker playing the channel under test, which the channel's own frames
// must follow in loudness and pitch, block by block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mixer.h"
#include "module_builder.h"
#include "played_rows.h"
#include "sequencer.h"

namespace {

const std::filesystem::path CASES = std::filesystem::path(CORPUS_DIR) / "libxmp";

std::vector<uint8_t> case_file(const std::string& name) {
    std::ifstream in(CASES / name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool have_cases() { return std::filesystem::exists(CASES); }

#define NEED_CASES()                                                                     \
    do {                                                                                 \
        if (!have_cases()) {                                                             \
            if (std::getenv("CI") != nullptr) FAIL() << "no module corpus at " << CASES; \
            GTEST_SKIP() << "no module corpus at " << CASES;                             \
        }                                                                                \
    } while (false)

// One pass of a test module under the trackers' rules: the mix and each channel's own
// frames, as 32-bit words (left in the low half), and what each tick found.
struct Render {
    std::vector<uint32_t> mix;
    std::vector<std::vector<uint32_t>> channels;
    // For each tick: the row it belongs to, and channel 0 as the tick left it.
    struct Tick {
        int order, row;
        ChannelState channel;
    };
    std::vector<Tick> ticks;
};

Render render_pass(const std::string& name) {
    LoadedModule module(case_file(name), IMAGE_PADDING, Rules::TRACKER);
    Render render;
    const int32_t channel_count = module.state.channel_count;
    struct Watch {
        PlayedRows played;
        bool ended = false;
        int64_t end_frame = -1;
        int64_t before_call = 0;
        Render* render;
    } watch{.render = &render};
    const TickObserver observe = [](void* context, const PlayerState& state, int32_t written) {
        auto& watch = *static_cast<Watch*>(context);
        if (watch.ended) return;
        if (!watch.render->ticks.empty()) watch.render->ticks.back().channel = state.channels[0];
        if (starts_row(state) && watch.played.starts_again(state)) {
            watch.ended = true;
            watch.end_frame = watch.before_call + written;
            return;
        }
        watch.render->ticks.push_back({state.order_pos, state.row, {}});
    };
    const std::vector<uint32_t> empty_block(MIX_CALL_FRAMES);
    std::vector<std::vector<uint32_t>> blocks(static_cast<size_t>(channel_count), empty_block);
    std::vector<uint32_t*> channel_out;
    for (auto& block : blocks) channel_out.push_back(block.data());
    render.channels.resize(size_t(channel_count));
    uint32_t mixed[MIX_CALL_FRAMES];
    while (!watch.ended) {
        render_frames_channels(mixed, channel_out.data(), module.state, 0, MIX_CALL_FRAMES, 0, observe, &watch);
        render.mix.insert(render.mix.end(), mixed, mixed + MIX_CALL_FRAMES);
        for (int32_t n = 0; n < channel_count; ++n) {
            render.channels[size_t(n)].insert(render.channels[size_t(n)].end(), blocks[size_t(n)].begin(),
                                              blocks[size_t(n)].end());
        }
        watch.before_call += MIX_CALL_FRAMES;
    }
    render.mix.resize(size_t(watch.end_frame));
    for (auto& channel : render.channels) channel.resize(size_t(watch.end_frame));
    return render;
}

int32_t left(uint32_t frame) { return int16_t(frame & 0xFFFF); }
int32_t right(uint32_t frame) { return int16_t(frame >> 16); }

// Loudness and zero crossings of each tick's worth of frames (at 125 BPM) of one channel's
// own output.
constexpr size_t BLOCK = OUTPUT_RATE / 50;
struct Block {
    double loudness;
    int crossings;
};

std::vector<Block> blocks_of(const std::vector<uint32_t>& frames) {
    std::vector<Block> blocks;
    for (size_t start = 0; start + BLOCK <= frames.size(); start += BLOCK) {
        double energy = 0;
        int crossings = 0;
        int32_t before = 0;
        for (size_t k = start; k < start + BLOCK; ++k) {
            // A channel sits on one side: its sample is the side that is not silent.
            const int32_t value = left(frames[k]) + right(frames[k]);
            energy += double(value) * value;
            if (k > start && (value < 0) != (before < 0)) ++crossings;
            before = value;
        }
        blocks.push_back({std::sqrt(energy / BLOCK), crossings});
    }
    return blocks;
}

TEST(TrackerCases, LeftAndRightSoundTheSame) {
    NEED_CASES();
    // Each plays the behaviour on one side and what it must give on the other.
    for (const char* name : {"ptoffset.mod", "InstrSwapRetrigger.mod"}) {
        SCOPED_TRACE(name);
        const Render render = render_pass(name);
        ASSERT_FALSE(render.mix.empty());
        size_t differing = 0, sounding = 0;
        for (const uint32_t frame : render.mix) {
            differing += left(frame) != right(frame) ? 1 : 0;
            sounding += left(frame) != 0 ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_GT(sounding, size_t(OUTPUT_RATE));
    }
}

struct RecordedCase {
    const char* name;
    int channel;                // the channel under test
    int recording;              // the channel that plays ProTracker's recording of it
    bool pitch;                 // whether the two waveforms are alike enough to compare zero crossings
    int most_off_percent = 10;  // of the blocks where either sounds
};

TEST(TrackerCases, TheChannelUnderTestFollowsProTrackersRecording) {
    NEED_CASES();
    const RecordedCase cases[] = {
        {"finetune.mod", 0, 1, true},
        {"PatternDelaysRetrig.mod", 0, 2, true},
        {"VibratoReset.mod", 0, 1, true},
        {"TempoChange.mod", 0, 1, true},
        {"PortaSwapPT.mod", 0, 1, true},
        {"PTSwapEmpty.mod", 0, 1, true},
        // The recording of a ramp through the Amiga's filter is softer than the ramp.
        {"PTSwapNoLoop.mod", 0, 1, false, 15},
        {"PTRetrigger.mod", 0, 2, false},
        {"NoteDelay-NextRow.mod", 0, 1, false},
        {"InstrDelay.mod", 0, 1, false},
        {"PortaSmpChange.mod", 0, 1, false},
        {"ArpWraparound.mod", 0, 2, false},
    };
    for (const RecordedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Render render = render_pass(c.name);
        const std::vector<Block> played = blocks_of(render.channels[size_t(c.channel)]);
        const std::vector<Block> recorded = blocks_of(render.channels[size_t(c.recording)]);
        double loudest_played = 1, loudest_recorded = 1;
        for (size_t b = 0; b < played.size(); ++b) {
            loudest_played = std::max(loudest_played, played[b].loudness);
            loudest_recorded = std::max(loudest_recorded, recorded[b].loudness);
        }
        size_t sounding = 0, louder_or_softer = 0, higher_or_lower = 0;
        for (size_t b = 0; b < played.size(); ++b) {
            const double mine = played[b].loudness / loudest_played;
            const double theirs = recorded[b].loudness / loudest_recorded;
            if (mine < 0.05 && theirs < 0.05) continue;
            ++sounding;
            louder_or_softer += std::fabs(mine - theirs) > 0.3 ? 1 : 0;
            const int apart = std::abs(played[b].crossings - recorded[b].crossings);
            higher_or_lower += apart > std::max(3, std::max(played[b].crossings, recorded[b].crossings) / 10) ? 1 : 0;
        }
        EXPECT_GT(sounding, 20u);
        // A recording is a little late or early in places, and filtered: a few blocks at
        // the edges of its notes do not agree.
        EXPECT_LE(louder_or_softer * 100, sounding * size_t(c.most_off_percent));
        if (c.pitch) {
            EXPECT_LE(higher_or_lower * 100, sounding * size_t(c.most_off_percent));
        }
    }
}

TEST(TrackerCases, TheBreakThatBJumpsOverIsNeverHeard) {
    NEED_CASES();
    // Sample 1 says "fail": the B on its row undoes the D to its left, so that it never plays.
    const Render render = render_pass("PatternJump.mod");
    for (const Render::Tick& tick : render.ticks) {
        EXPECT_FALSE(tick.channel.active && tick.channel.sample == 1) << tick.order << " " << tick.row;
    }
}

TEST(TrackerCases, ASampleGivenAloneSoundsOnceTheOneBeforeHasPlayedOut) {
    NEED_CASES();
    // Row 0 starts sample 2 (volume 16); sample 1 is given alone on row 6 and takes over at
    // sample 2's loop end, and the empty sample 3 given on row 12 silences it at sample 1's.
    const Render render = render_pass("PTInstrSwap.mod");
    int first_row_of_sample_1 = -1, first_silent_row = -1;
    for (const Render::Tick& tick : render.ticks) {
        if (tick.row >= 6 && tick.row < 8) {
            EXPECT_EQ(tick.channel.sample, 2);
            EXPECT_EQ(tick.channel.out_volume, 64);
        }
        if (first_row_of_sample_1 < 0 && tick.channel.sample == 1 && tick.channel.active)
            first_row_of_sample_1 = tick.row;
        if (first_row_of_sample_1 >= 0 && first_silent_row < 0 && !tick.channel.active) first_silent_row = tick.row;
    }
    // Around row 10 and row 18, as the case describes it.
    EXPECT_GE(first_row_of_sample_1, 9);
    EXPECT_LE(first_row_of_sample_1, 11);
    EXPECT_GE(first_silent_row, 17);
    EXPECT_LE(first_silent_row, 19);
}

TEST(TrackerCases, AStoppedChannelTakesALoopedSampleGivenAlone) {
    NEED_CASES();
    // Channel 1: a square (looped) on row 0; the one-shot drum given alone on row 1 takes
    // over once the square's loop ends and stops it; the square given alone on row 2 sounds
    // at once; the drum on row 3 stops it again; on row 4 a one-shot given alone to the
    // stopped channel starts nothing.
    const Render render = render_pass("PTStoppedSwap.mod");
    const auto last_tick_of_row = [&](int row) {
        const Render::Tick* last = nullptr;
        for (const Render::Tick& tick : render.ticks) {
            if (tick.row == row) last = &tick;
        }
        return last->channel;
    };
    EXPECT_FALSE(last_tick_of_row(1).active);
    EXPECT_TRUE(last_tick_of_row(2).active);
    EXPECT_EQ(last_tick_of_row(2).sample, 1);
    EXPECT_FALSE(last_tick_of_row(3).active);
    EXPECT_FALSE(last_tick_of_row(4).active);
}

}  // namespace
