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

// Whether the tick that `state` names starts a row: its first tick, and under the
// trackers' rules not a further play of a delayed row (EEx).
inline bool starts_row(const PlayerState& state) { return state.tick == 0 && state.delay_left == 0; }

// Whether a pattern loop (E6x) is running under the trackers' rules: the rows that start
// meanwhile start in a state of the song that they have not started in before.
bool in_pattern_loop(const PlayerState& state);

// Sets up what the trackers' rules play by once the module is loaded into `state` from
// `image_bytes`: the first row starts at once, at frame 0, a module of the vertical-blank
// era is timed by its speed alone, and a song that has EFx writes into the image.
void prepare_tracker_rules(PlayerState& state, uint8_t* image_bytes);
