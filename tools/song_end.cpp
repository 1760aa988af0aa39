/*
 * Measures a song by rendering it muted in blocks while a tick callback marks the rows that start;
 * the first row already marked fixes the end frame, and the loop stops after that block.
 */
#include "song_end.h"

bool PlayedRows::starts_again(const PlayerState& state) {
    // The index uses the order position, so one pattern played at two positions is no repeat.
    const size_t row = size_t(state.order_pos) * ROWS_PER_PATTERN + size_t(state.row);
    const bool again = started[row];
    started[row] = true;
    return again;
}

namespace {

// Timing does not depend on what is mixed, so every channel is muted and skipped.
constexpr uint32_t ALL_CHANNELS = 0xFFFFFFFFu;

struct Pass {
    PlayedRows rows;
    int64_t frames_before_call = 0;
    bool ended = false;
    int64_t end_frame = 0;

    static void on_tick(void* context, const PlayerState& state, int32_t frames_written) {
        auto& pass = *static_cast<Pass*>(context);
        // Later rows in the same block must not move an end already found.
        if (state.tick != 0 || pass.ended) return;
        if (pass.rows.starts_again(state)) {
            pass.ended = true;
            // With 4096 frames before this call and 100 written in it, the end is 4196.
            pass.end_frame = pass.frames_before_call + frames_written;
        }
    }
};

}  // namespace

int64_t song_pass_frames(PlayerState& state, bool& capped) {
    Pass pass;
    std::vector<uint32_t> frames(MIX_CALL_FRAMES);
    int64_t done = 0;
    while (done < SONG_TIME_CAP_FRAMES && !pass.ended) {
        const int64_t left = SONG_TIME_CAP_FRAMES - done;
        const int32_t count = int32_t(left < MIX_CALL_FRAMES ? left : MIX_CALL_FRAMES);
        pass.frames_before_call = done;
        render_frames_observed(frames.data(), state, ALL_CHANNELS, count, 0, &Pass::on_tick, &pass);
        done += count;
    }
    capped = !pass.ended;
    return pass.ended ? pass.end_frame : SONG_TIME_CAP_FRAMES;
}
