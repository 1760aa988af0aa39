// SPDX-License-Identifier: MIT
// The sequencer: one call per tick reads the current row, starts notes and samples,
// carries out the effects and moves the song position on.
#pragma once

#include <cstdint>

#include "player_state.h"

// The frames of one tick at `bpm` beats per minute: 2.5 ticks per second at 1 BPM,
// truncated. 960 at 125 BPM and 48,000 frames/s.
inline int32_t frames_per_tick(int32_t output_rate, int32_t bpm) { return 5 * output_rate / (2 * bpm); }

// Decodes the four bytes of one pattern cell.
PatternCell decode_cell(const uint8_t* bytes);

// Handles the tick that `state` names (its order position, row and tick), then
// advances tick, row and order position. Tick 0 runs the row start of every
// channel; later ticks run B and D here and every other effect in apply_tick_effect.
void process_tick(PlayerState& state);
