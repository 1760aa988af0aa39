// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "corpus_files.h"
#include "module_builder.h"
#include "reference_mixer.h"
#include "state_compare.h"

namespace {

constexpr bool RATE_48 = OUTPUT_RATE == 48000;

int16_t left_of(uint32_t frame) { return int16_t(frame & 0xFFFF); }
int16_t right_of(uint32_t frame) { return int16_t(frame >> 16); }

TEST(Mixer, StepFromPeriod) {
    struct StepCase {
        int32_t period;
        int32_t step_48;
        int32_t step_24;
    };
    const StepCase cases[] = {{1712, 178, 356},  {856, 356, 713}, {428, 713, 1427},
                              {113, 2703, 5406}, {0, 0, 0},       {7, 43636, 87272}};
    for (const StepCase& c : cases) EXPECT_EQ(step_for_period(c.period, OUTPUT_RATE), RATE_48 ? c.step_48 : c.step_24) << c.period;
    // Periods too short for a 32-bit step play as the shortest one that fits, period 7.
    for (int32_t period : {1, 6, -1, -1000}) EXPECT_EQ(step_for_period(period, OUTPUT_RATE), RATE_48 ? 43636 : 87272) << period;
    EXPECT_EQ(step_for_period(524287, OUTPUT_RATE), RATE_48 ? 0 : 1);  // the period a failed lookup gives
}

// A 4-channel module whose sample 1 is 1,000 bytes of one value, loaded with channel 0
// made to play it at `out_volume` and `pan` from its first frame.
struct OneChannel {
    LoadedModule module;

    OneChannel(int8_t value, int32_t out_volume, int32_t pan, const std::string& signature = "M.K.")
        : module(ModuleBuilder(signature).sample(1, {.data = constant_data(1000, value)}).file()) {
        ChannelState& channel = module.channel(0);
        channel.active = 1;
        channel.out_volume = out_volume;
        channel.pan = pan;
    }

    uint32_t first_frame(int32_t interpolate) {
        uint32_t frame = 0;
        render_frames(&frame, module.state, 0, 1, interpolate);
        return frame;
    }
};

TEST(Mixer, OneChannelLevels) {
    struct LevelCase {
        const char* what;
        int8_t value;
        int32_t out_volume;
        int32_t pan;
        int32_t interpolate;
        const char* signature;
        int16_t left;
        int16_t right;
    };
    const LevelCase cases[] = {
        {"full left", 127, 64, 15, 0, "M.K.", 16256, 0},
        {"full left, interpolated", 127, 64, 15, 1, "M.K.", 15240, 0},
        {"full right, negative", -128, 64, 0, 0, "M.K.", 0, -16384},
        {"sum -3 on 4 channels: shift", -1, 1, 12, 0, "M.K.", -2, 0},
        {"sum -3 on 6 channels: division", -1, 1, 12, 0, "6CHN", -1, 0},
        {"8 channels", 100, 64, 10, 0, "8CHN", 4266, 2133},
        {"out_volume above 64", 127, 314, 15, 0, "M.K.", 32767, 0},
    };
    for (const LevelCase& c : cases) {
        OneChannel fixture(c.value, c.out_volume, c.pan, c.signature);
        const uint32_t frame = fixture.first_frame(c.interpolate);
        EXPECT_EQ(left_of(frame), c.left) << c.what;
        EXPECT_EQ(right_of(frame), c.right) << c.what;
    }
}

TEST(Mixer, ClipsLoudSums) {
    OneChannel fixture(127, 64, 15);
    for (int c = 1; c < 4; ++c) fixture.module.channel(c) = fixture.module.channel(0);
    const uint32_t frame = fixture.first_frame(0);
    EXPECT_EQ(left_of(frame), 32767);  // 65,024 after the downmix
    EXPECT_EQ(right_of(frame), 0);
}

TEST(Mixer, ZeroFramesChangesNothing) {
    OneChannel fixture(10, 64, 6);
    const PlayerState before = fixture.module.state;
    render_frames(nullptr, fixture.module.state, 0, 0, 1);
    EXPECT_PRED_FORMAT2(same_state, before, fixture.module.state);
}

struct TickLog {
    std::vector<int32_t> frames_written;
    static void record(void* context, const PlayerState&, int32_t frames_written) {
        static_cast<TickLog*>(context)->frames_written.push_back(frames_written);
    }
};

TEST(Mixer, CallsTheSequencerAtEveryTickBoundary) {
    LoadedModule module(ModuleBuilder("M.K.").file());
    std::vector<uint32_t> out(960, 1);
    TickLog log;
    render_frames_observed(out.data(), module.state, 0, 960, 0, &TickLog::record, &log);
    if (RATE_48) {
        EXPECT_EQ(log.frames_written, std::vector<int32_t>({960}));
    } else {
        EXPECT_EQ(log.frames_written, std::vector<int32_t>({480, 960}));
    }
    EXPECT_EQ(module.state.tick_sample_pos, 0);
    // Right after loading nothing sounds until the first tick has started a note.
    for (uint32_t frame : out) ASSERT_EQ(frame, 0u);
}

TEST(Mixer, TempoChangeSetsTheLengthOfThatSameTick) {
    LoadedModule module(ModuleBuilder("M.K.").cell(0, 0, 0, {.effect = 0xF, .param = 0xFF}).file());
    std::vector<uint32_t> out(4000);
    TickLog log;
    render_frames_observed(out.data(), module.state, 0, 4000, 0, &TickLog::record, &log);
    const int32_t first = RATE_48 ? 960 : 480;
    const int32_t fast = RATE_48 ? 470 : 235;
    ASSERT_GE(log.frames_written.size(), 3u);
    EXPECT_EQ(log.frames_written[0], first);
    EXPECT_EQ(log.frames_written[1], first + fast);
    EXPECT_EQ(log.frames_written[2], first + 2 * fast);
}

TEST(Mixer, MutedChannelKeepsItsPosition) {
    OneChannel fixture(50, 64, 6);
    std::vector<uint32_t> out(100);
    render_frames(out.data(), fixture.module.state, 1, 100, 0);
    EXPECT_EQ(fixture.module.channel(0).position, 0);
    for (uint32_t frame : out) ASSERT_EQ(frame, 0u);
    render_frames(out.data(), fixture.module.state, 0, 100, 0);
    EXPECT_EQ(fixture.module.channel(0).position, RATE_48 ? 71300 : 142700);  // 100 steps of period 428
}

TEST(Mixer, PeriodZeroHoldsTheCurrentByte) {
    LoadedModule module(ModuleBuilder("M.K.").sample(1, {.data = ramp_data(100)}).file());
    ChannelState& channel = module.channel(0);
    channel.active = 1;
    channel.out_volume = 64;
    channel.pan = 15;
    channel.period = 0;
    channel.position = 5 * 4096 + 100;
    std::vector<uint32_t> out(50);
    render_frames(out.data(), module.state, 0, 50, 0);
    EXPECT_EQ(channel.step, 0);
    EXPECT_EQ(channel.position, 5 * 4096 + 100);
    for (uint32_t frame : out) ASSERT_EQ(frame, out[0]);
}

// Plays sample 1 of a one-sample module at `period` from `position` for `frames` frames.
ChannelState play(const Sample& sample, int32_t period, int32_t position, int32_t in_loop, int32_t frames,
                  std::vector<uint32_t>* out = nullptr) {
    LoadedModule module(ModuleBuilder("M.K.").sample(1, sample).file());
    ChannelState& channel = module.channel(0);
    channel.active = 1;
    channel.out_volume = 64;
    channel.pan = 15;
    channel.period = period;
    channel.position = position;
    channel.in_loop = in_loop;
    std::vector<uint32_t> frames_out(static_cast<size_t>(frames));
    render_frames(frames_out.data(), module.state, 0, frames, 0);
    if (out) *out = frames_out;
    return channel;
}

TEST(Mixer, SampleEndAndLoops) {
    // Period 428 steps 713 (48,000 Hz) or 1,427 (24,000 Hz) per frame.
    // No loop: stops after the frame in which the position reaches the end (40 bytes,
    // 163,840): the 230th (163,990) or the 115th (164,105).
    const int32_t frames_to_end = RATE_48 ? 230 : 115;
    std::vector<uint32_t> out;
    ChannelState channel = play({.data = constant_data(40, 100)}, 428, 0, 0, frames_to_end + 5, &out);
    EXPECT_EQ(channel.active, 0);
    EXPECT_EQ(channel.in_loop, 1);
    EXPECT_EQ(channel.position, 0);
    EXPECT_NE(out[size_t(frames_to_end - 1)], 0u);
    EXPECT_EQ(out[size_t(frames_to_end)], 0u);

    // A loop length of 1 counts as no loop, and the loop start is where it stops.
    channel = play({.loop_start = 5, .loop_length = 1, .data = constant_data(40, 100)}, 428, 0, 0, frames_to_end + 1);
    EXPECT_EQ(channel.active, 0);
    EXPECT_EQ(channel.position, 10 * 4096);

    // A loop of bytes 8 to 24: the overshoot is dropped on every wrap. Period 113 steps
    // 2,703 or 5,406: from byte 23 one step stays short of the loop end at 48,000 Hz
    // and passes it at 24,000 Hz.
    channel = play({.loop_start = 4, .loop_length = 8, .data = constant_data(40, 100)}, 113, 23 * 4096, 0, 1);
    EXPECT_EQ(channel.position, RATE_48 ? 23 * 4096 + 2703 : 8 * 4096);
    EXPECT_EQ(channel.in_loop, RATE_48 ? 0 : 1);
    channel = play({.loop_start = 4, .loop_length = 8, .data = constant_data(40, 100)}, 113, 0, 0, 2000);
    EXPECT_EQ(channel.active, 1);
    EXPECT_GE(channel.position, 8 * 4096);
    EXPECT_LT(channel.position, 24 * 4096);

    // Inside the loop a negative position is not past the end: it runs up into the loop.
    channel = play({.loop_start = 4, .loop_length = 8, .data = constant_data(40, 100)}, 428, -4096, 1, 1);
    EXPECT_EQ(channel.position, RATE_48 ? -4096 + 713 : -4096 + 1427);
    // Before the loop it counts as past the end.
    channel = play({.data = constant_data(40, 100)}, 428, -4096, 0, 1);
    EXPECT_EQ(channel.active, 0);
}

TEST(Mixer, InterpolationReadsTheByteThatFollowsInMemory) {
    // Sample 1 ends with 0; sample 2 begins with 120. The last frame of sample 1 blends towards 120.
    std::vector<int8_t> first = constant_data(8, 0);
    LoadedModule module(ModuleBuilder("M.K.")
                            .sample(1, {.loop_start = 0, .loop_length = 4, .data = first})
                            .sample(2, {.data = constant_data(8, 120)})
                            .file());
    ChannelState& channel = module.channel(0);
    channel.active = 1;
    channel.out_volume = 64;
    channel.pan = 15;
    channel.period = 0;                  // hold the position
    channel.position = 7 * 4096 + 2048;  // halfway between the last byte and the next
    uint32_t frame = 0;
    render_frames(&frame, module.state, 0, 1, 1);
    EXPECT_EQ(left_of(frame), 7200);  // 60 weighs 14,400, halved by the 4-channel downmix
}

// Reads outside the block give silence, whatever the sample headers claim.
TEST(Mixer, SamplesPastTheBlockPlaySilence) {
    std::vector<uint8_t> file = ModuleBuilder("M.K.")
                                    .sample(1, {.loop_start = 30000, .loop_length = 30000, .length_words = 60000})
                                    .cell(0, 0, 0, {.period = 113, .sample = 1, .effect = 0x9, .param = 0xFF})
                                    .file();
    file.resize(1084 + 1024 + 100);
    LoadedModule module(file, 0);
    std::vector<uint32_t> out(48000);
    for (int32_t interpolate : {0, 1}) render_frames(out.data(), module.state, 0, 48000, interpolate);
    EXPECT_EQ(module.channel(0).active, 1);
}

// Snapshots of the state at every tick boundary, to compare two mixers; sample data
// references are kept as offsets into their image.
struct BoundaryLog {
    std::vector<int64_t> snapshots;
    static void record(void* context, const PlayerState& state, int32_t frames_written) {
        auto& log = *static_cast<BoundaryLog*>(context);
        log.snapshots.insert(log.snapshots.end(), {frames_written, state.tick_sample_pos, state.order_pos, state.row,
                                                   state.tick, state.speed, state.samples_per_tick});
        for (int n = 0; n < state.channel_count; ++n) {
            const ChannelState& c = state.channels[n];
            const int64_t data_offset = reinterpret_cast<const uint8_t*>(c.data) - state.image_bytes;
            log.snapshots.insert(log.snapshots.end(),
                                 {c.active, c.in_loop, c.sample, c.note_period, c.period, c.position, data_offset,
                                  c.step, c.vibrato_pos, c.tremolo_pos, c.vibrato_wave, c.vibrato_param,
                                  c.tremolo_param, c.porta_speed, c.out_volume, c.volume, c.pan, c.offset_memory});
        }
    }
};

// Renders `file` with the player's mixer and with the plain reference mixer, in calls
// of `call_frames`, and expects the same frames and the same states throughout.
void expect_same_as_reference(const std::vector<uint8_t>& file, int32_t total_frames, int32_t call_frames,
                              uint32_t mute_mask, const std::string& what, size_t padding = 1024) {
    for (int32_t interpolate : {0, 1}) {
        LoadedModule fast(file, padding);
        LoadedModule reference(file, padding);
        BoundaryLog fast_log;
        BoundaryLog reference_log;
        std::vector<uint32_t> fast_out(static_cast<size_t>(call_frames));
        std::vector<uint32_t> reference_out(static_cast<size_t>(call_frames));
        for (int32_t done = 0; done < total_frames; done += call_frames) {
            render_frames_observed(fast_out.data(), fast.state, mute_mask, call_frames, interpolate,
                                   &BoundaryLog::record, &fast_log);
            reference_render_frames(reference_out.data(), reference.state, mute_mask, call_frames, interpolate,
                                    &BoundaryLog::record, &reference_log);
            ASSERT_EQ(fast_out, reference_out) << what << " interpolate " << interpolate << " from frame " << done;
        }
        ASSERT_EQ(fast_log.snapshots, reference_log.snapshots) << what << " interpolate " << interpolate;
    }
}

TEST(Mixer, MatchesTheReferenceMixerOnBusyModules) {
    for (const char* signature : {"M.K.", "6CHN", "8CHN", "10CH", "14CH", "16CH"}) {
        for (uint32_t seed : {1u, 2u}) {
            const std::vector<uint8_t> file = busy_module(signature, seed);
            expect_same_as_reference(file, 96000, 960, 0, std::string(signature) + " seed " + std::to_string(seed));
            if (HasFatalFailure()) return;
        }
    }
    expect_same_as_reference(busy_module("8CHN", 3), 48000, 333, 0x25, "odd call sizes and a mute mask");
}

// A module from a fixed seed that stresses the ways a tick's frames are split up:
// loops of 4 bytes and up, one ending where the next sample starts and one reaching
// past its sample, a sample without loop, very high and very low pitches, tempos
// from 32 BPM (ticks longer than the mixer's chunks) to 255, loud and negative volumes,
// full left and right pans, retriggers and offsets.
std::vector<uint8_t> loop_module(const std::string& signature, uint32_t seed) {
    uint32_t state = seed;
    auto next = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    std::vector<int8_t> extremes = {127, -128, 127, -128, -128, 127, 0, 1};
    ModuleBuilder builder(signature);
    builder.sample(1, {.volume = 64, .loop_start = 3, .loop_length = 2, .data = ramp_data(20)});
    builder.sample(2, {.volume = 48, .loop_start = 0, .loop_length = 8, .data = ramp_data(16)});
    builder.sample(3, {.volume = 255, .loop_start = 50, .loop_length = 100, .data = ramp_data(400)});
    builder.sample(4, {.volume = 40, .loop_start = 0, .loop_length = 2000, .data = ramp_data(4000)});
    builder.sample(5, {.volume = 64, .data = ramp_data(300)});
    builder.sample(6, {.volume = 64, .loop_start = 0, .loop_length = 1, .data = constant_data(64, -77)});
    builder.sample(7, {.volume = 255, .loop_start = 0, .loop_length = 4, .data = extremes});
    builder.sample(8, {.volume = 64, .loop_start = 10, .loop_length = 60, .data = ramp_data(40)});
    builder.orders({0, 1, 2, 0});
    const int periods[] = {28, 57, 113, 214, 428, 856, 1712, 3000};
    const Cell effects[] = {
        {.effect = 0xC, .param = 0xFF}, {.effect = 0xC, .param = 0x00}, {.effect = 0x8, .param = 0x00},
        {.effect = 0x8, .param = 0x08}, {.effect = 0x7, .param = 0x3F}, {.effect = 0xE, .param = 0x1F},
        {.effect = 0x1, .param = 0xFF}, {.effect = 0xF, .param = 0x20}, {.effect = 0xF, .param = 0xFF},
        {.effect = 0xF, .param = 0x7D}, {.effect = 0xF, .param = 0x02}, {.effect = 0xE, .param = 0x92},
        {.effect = 0x9, .param = 0x01}, {.effect = 0x3, .param = 0x40}, {.effect = 0xA, .param = 0x0F},
    };
    const int channels = builder.channel_count();
    for (int pattern = 0; pattern < 3; ++pattern) {
        for (int row = 0; row < 64; ++row) {
            for (int channel = 0; channel < channels; ++channel) {
                Cell cell;
                if (row == 0 || next(3) == 0) {
                    cell.period = periods[next(8)];
                    cell.sample = 1 + int(next(8));
                }
                if (next(2) == 0) {
                    const Cell& effect = effects[next(15)];
                    cell.effect = effect.effect;
                    cell.param = effect.param;
                }
                builder.cell(pattern, row, channel, cell);
            }
        }
    }
    return builder.file();
}

TEST(Mixer, MatchesTheReferenceMixerOnLoopsTemposAndLoudness) {
    for (const char* signature : {"M.K.", "6CHN", "8CHN", "10CH", "14CH", "16CH"}) {
        const std::vector<uint8_t> file = loop_module(signature, 7);
        expect_same_as_reference(file, 96000, 960, 0, signature);
        if (HasFatalFailure()) return;
    }
    // Calls of one frame, of odd sizes, and longer than any tick.
    for (int32_t call_frames : {1, 47, 333, 4000}) {
        expect_same_as_reference(loop_module("M.K.", 8), 24000, call_frames, 0,
                                 "calls of " + std::to_string(call_frames) + " frames");
        if (HasFatalFailure()) return;
    }
    expect_same_as_reference(loop_module("16CH", 9), 48000, 1500, 0x8421, "16 channels, calls of 1500, muted");
    // A block that ends 10 bytes into the last sample, whose loop lies beyond it.
    std::vector<uint8_t> cut = loop_module("8CHN", 10);
    cut.resize(cut.size() - 30);
    expect_same_as_reference(cut, 48000, 960, 0, "cut short", 0);
}

// Every channel at the extremes of value and volume, all on one side: the largest
// sums there are, before and after the downmix of each channel count.
TEST(Mixer, MatchesTheReferenceMixerAtTheLargestSums) {
    struct Extreme {
        int8_t value;
        int32_t out_volume;
    };
    const Extreme extremes[] = {{-128, 314}, {127, 314}, {-128, -59}, {127, -59}, {-128, 64}};
    for (const char* signature : {"M.K.", "6CHN", "8CHN", "10CH", "14CH", "16CH"}) {
        for (const Extreme& extreme : extremes) {
            for (int32_t pan : {0, 15}) {
                for (int32_t interpolate : {0, 1}) {
                    const std::vector<uint8_t> file =
                        ModuleBuilder(signature)
                            .sample(1,
                                    {.loop_start = 0, .loop_length = 500, .data = constant_data(1000, extreme.value)})
                            .file();
                    LoadedModule fast(file);
                    LoadedModule reference(file);
                    for (LoadedModule* module : {&fast, &reference}) {
                        for (int n = 0; n < module->state.channel_count; ++n) {
                            ChannelState& channel = module->channel(n);
                            channel.active = 1;
                            channel.out_volume = extreme.out_volume;
                            channel.pan = pan;
                            channel.position = n * 4096 + 100 * n;
                        }
                    }
                    std::vector<uint32_t> fast_out(960);
                    std::vector<uint32_t> reference_out(960);
                    render_frames(fast_out.data(), fast.state, 0, 960, interpolate);
                    reference_render_frames(reference_out.data(), reference.state, 0, 960, interpolate);
                    ASSERT_EQ(fast_out, reference_out) << signature << " value " << int(extreme.value) << " volume "
                                                       << extreme.out_volume << " pan " << pan;
                }
            }
        }
    }
}

TEST(Mixer, MatchesTheReferenceMixerOnRealModules) {
    const std::filesystem::path corpus = CORPUS_DIR;
    if (!std::filesystem::exists(corpus)) {
        // Under CI the corpus is part of the set-up: without it the run is broken, not done.
        if (std::getenv("CI") != nullptr) FAIL() << "no module corpus at " << corpus << " (MODPLAYER_CORPUS_DIR)";
        GTEST_SKIP() << "no module corpus at " << corpus << " (MODPLAYER_CORPUS_DIR)";
    }
    int compared = 0;
    for (const auto& file_path : corpus_module_files(corpus)) {
        std::ifstream in(file_path, std::ios::binary);
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        expect_same_as_reference(file, 100 * 960, 960, 0, file_path.filename().string());
        if (HasFatalFailure()) return;
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

}  // namespace
