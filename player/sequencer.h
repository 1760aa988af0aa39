// SPDX-License-Identifier: MIT
// The sequencer: one call per tick reads the current row, starts notes and samples,
// carries out the effects and moves the song position on.
#pragma once

#include <cstdint>

#include "output_rate.h"
#include "player_state.h"

inline namespace PLAYER_NAMESPACE {

// Decodes the four bytes of one pattern cell.
PatternCell decode_cell(const uint8_t* bytes);

// Handles the tick that `state` names (its order position, row and tick), then
// advances tick, row and order position. Tick 0 runs the row start of every
// channel; later ticks run B and D here and every other effect in apply_tick_effect.
void process_tick(PlayerState& state);

}  // namespace PLAYER_NAMESPACE
