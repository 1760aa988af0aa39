// SPDX-License-Identifier: MIT
// The effects that act on the ticks of a row after the first.
#pragma once

#include <cstdint>

#include "player_state.h"

// Half a sine period scaled to 255: entry i is floor(255 * sin(pi * i / 32)).
extern const int32_t VIBRATO_TABLE[32];

// Raise or lower `channel`'s volume by `amount` and sound it at once (out_volume
// follows). A raise stops at 64, and also brings a volume set above 64 down to it;
// a lowering stops at 0. The row start's EAy and EBy and the later ticks' slides.
void volume_up(ChannelState& channel, int32_t amount);
void volume_down(ChannelState& channel, int32_t amount);

// Carries out the continuous part of `cell`'s effect on `channel` for the tick that
// `state.tick` names (never tick 0, never B or D): slides, portamento, vibrato,
// tremolo, arpeggio, retrigger and note cut.
void apply_tick_effect(const PlayerState& state, ChannelState& channel, const PatternCell& cell);
