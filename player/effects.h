// SPDX-License-Identifier: MIT
// The effects that act on the ticks of a row after the first.
#pragma once

#include <cstdint>

#include "period_table.h"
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

// apply_tick_effect under the trackers' rules, as ProTracker carries the effects out on
// the ticks after the first, and on every tick of a delayed row's further plays.
void apply_tracker_tick_effect(const PlayerState& state, ChannelState& channel, const PatternCell& cell);

// Under the trackers' rules: the notes and period limits that the module's tracker has.
const NoteTables& note_tables(const PlayerState& state);

// Under the trackers' rules: `period` moved by `amount` (negative: up in pitch) within the
// tracker's limits, 113 to 856 on the Amiga.
int32_t slid_period(const PlayerState& state, int32_t period, int32_t amount);

// Under the trackers' rules: starts the channel's sample again from where its notes start
// (a sample number given alone since takes over now), at the period that it has.
void restart_tracker_note(const PlayerState& state, ChannelState& channel);
