// Where one pass of a song ends, the same for the renderer's default length and
// for --info: where a row starts that has started before, at most 30 minutes in.
#pragma once

#include <cstdint>
#include <vector>

#include "player.h"

constexpr int64_t SONG_TIME_CAP_FRAMES = int64_t(30) * 60 * OUTPUT_RATE;

// The rows (order position and row) of a song that have started so far.
struct PlayedRows {
    std::vector<bool> started = std::vector<bool>(ORDER_POSITIONS * ROWS_PER_PATTERN, false);

    // Call just before a tick 0 is processed: marks the row that starts in `state`
    // and says whether it had started before, which ends the pass.
    bool starts_again(const PlayerState& state);
};

// Plays the song loaded into `state` silently from where it stands and returns the
// frames of one pass: up to the first row that starts again, or the 30-minute cap.
// Sets `capped` when the cap ended it.
int64_t song_pass_frames(PlayerState& state, bool& capped);
