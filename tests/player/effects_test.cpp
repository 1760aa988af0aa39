// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "effects.h"
#include "module_builder.h"
#include "state_compare.h"

namespace {

// The channel before the first tick after the row start.
struct Start {
    int32_t active = 1;
    int32_t period = 428;
    // The pitch of the note itself. Arpeggio and vibrato count from it, while slides change
    // `period`; cases that set the two apart show which one an effect uses.
    int32_t note_period = 428;
    int32_t volume = 40;
    int32_t porta_speed = 0;
    // High nibble speed, low nibble depth: 0x8F moves 8 positions a tick at depth 15.
    // tremolo_param is read the same way.
    int32_t vibrato_param = 0;
    // 1 is sine, 2 ramp and 3 square; the cases with 0 and 4 expect no waveform.
    int32_t vibrato_wave = 1;
    int32_t vibrato_pos = 0;
    int32_t tremolo_param = 0;
    // Not 0, so that a retrigger, which goes back to 0, can be seen.
    int32_t position = 77 * 4096;
};

// One effect on one channel, watched through a single field. The length of `expected` is also the
// number of ticks that run.
struct TickCase {
    const char* what;
    Cell cell;
    Start start;
    int32_t ChannelState::*field;
    std::vector<int32_t> expected;  // after ticks 1, 2, 3, ...
};

// out_volume starts equal to volume, as no tremolo has moved it yet. Fields not named here,
// tremolo_pos among them, start at 0.
ChannelState channel_from(const Start& start) {
    ChannelState channel{};
    channel.active = start.active;
    channel.period = start.period;
    channel.note_period = start.note_period;
    channel.volume = channel.out_volume = start.volume;
    channel.porta_speed = start.porta_speed;
    channel.vibrato_param = start.vibrato_param;
    channel.vibrato_wave = start.vibrato_wave;
    channel.vibrato_pos = start.vibrato_pos;
    channel.tremolo_param = start.tremolo_param;
    channel.position = start.position;
    channel.sample = 1;
    return channel;
}

// State and channel are new for each case but kept from tick to tick, so each expected value
// builds on the one before. Ticks count from 1, because tick 0 is the row start.
void run_cases(const std::vector<TickCase>& cases) {
    for (const TickCase& c : cases) {
        PlayerState state{};
        ChannelState channel = channel_from(c.start);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            state.tick = int32_t(i + 1);
            apply_tick_effect(state, channel, PatternCell{c.cell.period, c.cell.sample, c.cell.effect, c.cell.param});
            EXPECT_EQ(channel.*c.field, c.expected[i]) << c.what << ", tick " << i + 1;
        }
    }
}

constexpr auto PERIOD = &ChannelState::period;
constexpr auto VOLUME = &ChannelState::volume;
constexpr auto OUT_VOLUME = &ChannelState::out_volume;
constexpr auto VIBRATO_POS = &ChannelState::vibrato_pos;
constexpr auto PORTA_SPEED = &ChannelState::porta_speed;
constexpr auto POSITION = &ChannelState::position;

// Ticks go in threes: up x semitones, up y, then back to note_period. From 428, three semitones up
// is 360 and seven is 285. A zero nibble leaves `period` alone, which is why 0F0 keeps 47 on tick
// 2. A base period missing from the table gives 524287 on ticks 1 and 2.
TEST(TickEffects, Arpeggio) {
    run_cases({
        // 037: +3, +7, base, +3, +7 on the ticks after the first.
        {"037", {.effect = 0x0, .param = 0x37}, {}, PERIOD, {360, 285, 428, 360, 285}},
        // 007: x is 0, so ticks 1 and 4 leave the pitch as the tick before left it.
        {"007", {.effect = 0x0, .param = 0x07}, {.period = 400}, PERIOD, {400, 285, 428, 428, 285}},
        {"inactive", {.effect = 0x0, .param = 0x37}, {.active = 0, .period = 400}, PERIOD, {400, 400, 400}},
        // An empty cell after a slide: the slid pitch holds on ticks 1 and 2.
        {"empty cell", {}, {.period = 400}, PERIOD, {400, 400, 428}},
        {"note not in the table", {.effect = 0x0, .param = 0x37}, {.note_period = 427}, PERIOD, {524287, 524287, 427}},
        {"0F0 at the top", {.effect = 0x0, .param = 0xF0}, {.note_period = 113}, PERIOD, {47, 47, 113}},
    });
}

// A result below 0 becomes 1, but 0 itself stands: from 5, a slide by 5 gives 0, and the next
// gives -5 and so 1. In the other direction 1700 + 255 = 1955 is held at 1800.
TEST(TickEffects, PitchSlides) {
    run_cases({
        {"104", {.effect = 0x1, .param = 4}, {}, PERIOD, {424, 420, 416}},
        {"105 from 5 gives 0", {.effect = 0x1, .param = 5}, {.period = 5}, PERIOD, {0, 1}},
        {"105 from 4 gives 1", {.effect = 0x1, .param = 5}, {.period = 4}, PERIOD, {1, 1}},
        {"2FF stops at 1800", {.effect = 0x2, .param = 0xFF}, {.period = 1700}, PERIOD, {1800, 1800}},
    });
}

// The step does not pass the target: 420 + 10 would be 430, so 428 is stored. The speed comes from
// porta_speed, as the parameter of 5xy is a volume slide. On arrival 5xy sets the speed to 0 while
// 3xx keeps it: from 412 by 8, tick 1 gives 420, tick 2 gives 428 and speed 0.
TEST(TickEffects, TonePortamento) {
    run_cases({
        {"300 without speed", {.effect = 0x3}, {.period = 400}, PERIOD, {400, 400}},
        {"towards 428 by 10", {.effect = 0x3}, {.period = 400, .porta_speed = 10}, PERIOD, {410, 420, 428, 428}},
        {"420 to 428 by 8 at once", {.effect = 0x3}, {.period = 420, .porta_speed = 8}, PERIOD, {428}},
        {"down towards 428", {.effect = 0x3}, {.period = 450, .porta_speed = 8}, PERIOD, {442, 434, 428}},
        {"3xx keeps its speed", {.effect = 0x3}, {.period = 420, .porta_speed = 8}, PORTA_SPEED, {8, 8}},
        {"5xy forgets its speed at the target",
         {.effect = 0x5},
         {.period = 412, .porta_speed = 8},
         PORTA_SPEED,
         {8, 0, 0}},
        {"500 after that stays", {.effect = 0x5}, {.period = 400}, PERIOD, {400, 400}},
        {"5xy slides the volume", {.effect = 0x5, .param = 0x02}, {.period = 400, .porta_speed = 8}, VOLUME, {38, 36}},
    });
}

// The position moves before the waveform is read, so a start at 8 gives 428 + 29 on tick 1.
// Positions run from -32 to 31: 30 + 15 = 45 wraps to -19. The period is computed anew from
// note_period, so depth 0 restores 428 from 400. It is not limited: 28 - 29 gives -1.
TEST(TickEffects, Vibrato) {
    run_cases({
        {"speed 8 positions",
         {.effect = 0x4},
         {.vibrato_param = 0x80},
         VIBRATO_POS,
         {8, 16, 24, -32, -24, -16, -8, 0, 8}},
        {"speed 15 positions", {.effect = 0x4}, {.vibrato_param = 0xF0}, VIBRATO_POS, {15, 30, -19, -4, 11, 26, -23}},
        // Positions 16, 24, -32, -24, -16, -8, 0: the sine of depth 15 peaks at +29 and -29.
        {"sine depth 15",
         {.effect = 0x4},
         {.vibrato_param = 0x8F, .vibrato_pos = 8},
         PERIOD,
         {457, 449, 428, 407, 399, 407, 428}},
        {"ramp depth 15", {.effect = 0x4}, {.vibrato_param = 0x8F, .vibrato_wave = 2}, PERIOD, {439, 435, 431, 458}},
        {"square depth 15", {.effect = 0x4}, {.vibrato_param = 0x8F, .vibrato_wave = 3}, PERIOD, {457, 457, 457, 399}},
        {"no waveform keeps the period",
         {.effect = 0x4},
         {.period = 400, .vibrato_param = 0x8F, .vibrato_wave = 0},
         PERIOD,
         {400, 400}},
        {"no waveform still moves", {.effect = 0x4}, {.vibrato_param = 0x8F, .vibrato_wave = 4}, VIBRATO_POS, {8, 16}},
        {"depth 0 undoes slides", {.effect = 0x4}, {.period = 400, .vibrato_param = 0x40}, PERIOD, {428, 428}},
        {"below the lowest period",
         {.effect = 0x4},
         {.note_period = 28, .vibrato_param = 0x8F, .vibrato_pos = -24},
         PERIOD,
         {-1, 7}},
    });
}

// The parameter is the volume slide here, so speed and depth come from vibrato_param. The sine
// moves its position, but ramp and square stay: a ramp at 8 adds 11 on each tick.
TEST(TickEffects, VibratoWithVolumeSlide) {
    run_cases({
        {"sine moves", {.effect = 0x6, .param = 0x01}, {.vibrato_param = 0x8F, .vibrato_pos = 8}, PERIOD, {457, 449}},
        {"and slides", {.effect = 0x6, .param = 0x01}, {.vibrato_param = 0x8F}, VOLUME, {39, 38}},
        {"ramp holds",
         {.effect = 0x6, .param = 0x01},
         {.vibrato_param = 0x8F, .vibrato_wave = 2, .vibrato_pos = 8},
         PERIOD,
         {439, 439, 439}},
        {"square holds its place",
         {.effect = 0x6},
         {.vibrato_param = 0x8F, .vibrato_wave = 3, .vibrato_pos = -5},
         VIBRATO_POS,
         {-5, -5}},
        {"no waveform only slides",
         {.effect = 0x6, .param = 0x10},
         {.period = 400, .vibrato_param = 0x8F, .vibrato_wave = 0},
         PERIOD,
         {400, 400}},
    });
}

// A nonzero y decides: A31 goes down by 1 and ignores the 3. The sum is limited on each tick, so
// 255 + 1 becomes 64 at once and 5 - 15 becomes 0. Tremolo changes out_volume without that limit:
// 40 + 42 = 82.
TEST(TickEffects, VolumeSlideAndTremolo) {
    run_cases({
        {"A31 down by y", {.effect = 0xA, .param = 0x31}, {}, VOLUME, {39, 38, 37}},
        {"A30 up by x", {.effect = 0xA, .param = 0x30}, {}, VOLUME, {43, 46, 49}},
        {"stops at 64", {.effect = 0xA, .param = 0x30}, {.volume = 62}, VOLUME, {64, 64}},
        {"stops at 0", {.effect = 0xA, .param = 0x0F}, {.volume = 20}, OUT_VOLUME, {5, 0, 0}},
        {"above 64 comes down at once", {.effect = 0xA, .param = 0x10}, {.volume = 255}, VOLUME, {64, 64}},
        // Tremolo: positions 4, 8 give +22 and +42 at depth 15; volume itself stays.
        {"tremolo 4F", {.effect = 0x7}, {.tremolo_param = 0x4F}, OUT_VOLUME, {62, 82}},
        {"tremolo keeps volume", {.effect = 0x7}, {.tremolo_param = 0x4F}, VOLUME, {40, 40}},
    });
}

// Written out because Start has no tremolo_pos. With volume 0 the offset itself is stored:
// position 24 gives 42. Two more steps of 8 wrap 32 to -32 and end at -24 with -42.
TEST(TickEffects, TremoloIsNotClamped) {
    PlayerState state{};
    ChannelState channel = channel_from({.volume = 0, .tremolo_param = 0x8F});
    channel.tremolo_pos = 16;
    state.tick = 1;
    apply_tick_effect(state, channel, PatternCell{0, 0, 0x7, 0});
    EXPECT_EQ(channel.tremolo_pos, 24);
    EXPECT_EQ(channel.out_volume, 42);
    apply_tick_effect(state, channel, PatternCell{0, 0, 0x7, 0});
    apply_tick_effect(state, channel, PatternCell{0, 0, 0x7, 0});
    EXPECT_EQ(channel.tremolo_pos, -24);
    EXPECT_EQ(channel.out_volume, -42);
}

// E93 goes back to the sample's start on tick 3 but not on 1 or 2, and EC3 sets both volumes to 0
// on tick 3. With x = 0 neither acts on the ticks tried here.
TEST(TickEffects, RetriggerAndNoteCut) {
    run_cases({
        {"E93 at tick 3", {.effect = 0xE, .param = 0x93}, {}, POSITION, {77 * 4096, 77 * 4096, 0}},
        {"E91 on every tick", {.effect = 0xE, .param = 0x91}, {}, POSITION, {0}},
        {"E90 never", {.effect = 0xE, .param = 0x90}, {}, POSITION, {77 * 4096, 77 * 4096, 77 * 4096}},
        {"EC3 from tick 3", {.effect = 0xE, .param = 0xC3}, {}, OUT_VOLUME, {40, 40, 0}},
        {"EC3 volume too", {.effect = 0xE, .param = 0xC3}, {}, VOLUME, {40, 40, 0}},
        {"EC0 never", {.effect = 0xE, .param = 0xC0}, {}, OUT_VOLUME, {40, 40, 40, 40, 40}},
    });
}

// The parameter is nonzero, so an effect applied again at tick 2 could show. The whole channel is
// compared with its copy from before the call.
TEST(TickEffects, RowStartOnlyEffectsDoNothingLater) {
    for (int effect : {0x8, 0x9, 0xC, 0xF}) {
        PlayerState state{};
        state.tick = 2;
        ChannelState channel = channel_from({});
        const ChannelState before = channel;
        apply_tick_effect(state, channel, PatternCell{0, 0, effect, 0x33});
        EXPECT_PRED_FORMAT2(same_channel, before, channel) << effect;
    }
}

}  // namespace
