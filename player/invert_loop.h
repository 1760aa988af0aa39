// SPDX-License-Identifier: MIT
// EFx under the trackers' rules: ProTracker's invert loop. Each tick a channel's counter
// goes up by a step that the speed x chooses; once it reaches 128 the channel moves on to
// the next byte of its sample's loop, wrapping at the loop's end, and inverts it in the
// sample data itself, for good and for every channel that plays the sample.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player_state.h"

// Where the bytes that EFx inverts are noted, for a caller that undoes them: their offsets
// into the image, oldest first, in storage of `capacity` entries that the caller owns.
// An inversion that finds it full is not noted and sets `overflowed`.
struct InversionLog {
    uint32_t* offsets = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
    bool overflowed = false;
};

// The most bytes that EFx inverts in one tick on one channel: a delayed row's further
// play inverts on its first tick for the tick and again for the EFx it plays.
constexpr int32_t INVERSIONS_PER_CHANNEL_TICK = 2;

// A sample number on `channel`: the invert loop walks that sample's loop from its start.
void take_invert_loop(ChannelState& channel, int32_t sample_number);

// EFx on the first tick of a row (also of a delayed row's further play): the speed is x
// from now on, and a speed other than 0 advances at once.
void set_invert_speed(const PlayerState& state, ChannelState& channel, int32_t speed);

// Moves the running invert loop of `channel` on by its speed, inverting the next byte of
// the loop when the counter reaches 128. The byte is written only where
// `state.written_image` is set and the block holds it, and noted in `state.inversion_log`
// when that is set.
void step_invert_loop(const PlayerState& state, ChannelState& channel);

// On every tick that reads no row: step_invert_loop, for a channel whose loop runs (most
// never do, and cost no call).
inline void advance_invert_loop(const PlayerState& state, ChannelState& channel) {
    if (channel.invert_speed != 0) step_invert_loop(state, channel);
}

// Inverts again, newest first, the bytes of `image` that `log` holds, and empties it: the
// sample data are then as they were when the log was last emptied, unless it overflowed.
void undo_inversions(uint8_t* image, InversionLog& log);
