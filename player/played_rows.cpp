// SPDX-License-Identifier: MIT
#include "played_rows.h"

#include "sequencer.h"

namespace {

// A key of the row that starts in `state` and of every channel's pattern loop; never 0.
uint64_t loop_state_key(const PlayerState& state) {
    uint64_t key = 14695981039346656037ull;
    const auto mix = [&](uint64_t value) {
        key ^= value;
        key *= 1099511628211ull;
    };
    mix(uint64_t(state.order_pos) << 8 | uint64_t(state.row));
    for (int32_t c = 0; c < state.channel_count; ++c) {
        mix(uint64_t(uint32_t(state.channels[c].loop_count)) << 8 | uint64_t(uint32_t(state.channels[c].loop_row)));
    }
    return key == 0 ? 1 : key;
}

}  // namespace

bool PlayedRows::starts_again_by_trackers_rules(const PlayerState& state) {
    if (!in_pattern_loop(state)) return marks_again(uint32_t(state.order_pos) * ROWS_PER_PATTERN + uint32_t(state.row));
    const uint64_t key = loop_state_key(state);
    for (int32_t probe = 0; probe < LOOP_STARTS; ++probe) {
        uint64_t& slot = looped_[(key + uint64_t(probe)) % LOOP_STARTS];
        if (slot == key) return true;
        if (slot != 0) continue;
        // Half full at most, so that a probe stays short.
        if (looped_count_ >= LOOP_STARTS / 2) return false;
        slot = key;
        ++looped_count_;
        return false;
    }
    return false;
}
