// SPDX-License-Identifier: MIT
// The rows of a song that have started so far, and whether a row start repeats the
// song's state: where a pass of the song ends.
#pragma once

#include <cstdint>

#include "player_state.h"

class PlayedRows {
  public:
    // Call just before a row starts in `state` (starts_row holds): marks the row and says
    // whether it has started before in the same state of the song, which ends a pass. The
    // state is where the song stands and, under the trackers' rules, where each channel's
    // pattern loop starts and how many passes it has left.
    bool starts_again(const PlayerState& state) {
        if (state.rules == Rules::TRACKER) return starts_again_by_trackers_rules(state);
        return marks_again(uint32_t(state.order_pos) * ROWS_PER_PATTERN + uint32_t(state.row));
    }

  private:
    bool starts_again_by_trackers_rules(const PlayerState& state);

    // Marks row `row` (order position * 64 + row) started; whether it had started before.
    bool marks_again(uint32_t row) {
        uint64_t& word = started_[row / 64];
        const uint64_t bit = uint64_t(1) << (row % 64);
        const bool again = (word & bit) != 0;
        word |= bit;
        return again;
    }

    // The row starts while no pattern loop runs, one bit per order position and row.
    uint64_t started_[ORDER_POSITIONS * ROWS_PER_PATTERN / 64] = {};
    // The row starts while one runs, as keys of the row and the loops' state, in a table
    // of open addressing; once it is full, such starts count as new.
    static constexpr int32_t LOOP_STARTS = 2048;
    uint64_t looped_[LOOP_STARTS] = {};
    int32_t looped_count_ = 0;
};
