// SPDX-License-Identifier: MIT
#include "invert_loop.h"

namespace {

// What the counter goes up by each tick for each speed: at speed 15 a byte every tick, at
// speed 1 one every 26 ticks.
constexpr uint8_t INVERT_STEPS[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};
constexpr int32_t INVERT_AT = 128;

void invert(const PlayerState& state, size_t offset) {
    // Beyond the block the data read as silence, which no inversion changes.
    if (!state.written_image || offset >= state.image_size) return;
    state.written_image[offset] = uint8_t(~state.written_image[offset]);
    InversionLog* log = state.inversion_log;
    if (!log) return;
    if (log->count == log->capacity) {
        log->overflowed = true;
        return;
    }
    log->offsets[log->count++] = uint32_t(offset);
}

}  // namespace

void take_invert_loop(ChannelState& channel, int32_t sample_number) {
    channel.invert_sample = int8_t(sample_number);
    channel.invert_position = 0;
}

void set_invert_speed(const PlayerState& state, ChannelState& channel, int32_t speed) {
    channel.invert_speed = uint8_t(speed);
    advance_invert_loop(state, channel);
}

void step_invert_loop(const PlayerState& state, ChannelState& channel) {
    const int32_t counter = channel.invert_counter + INVERT_STEPS[channel.invert_speed];
    if (counter < INVERT_AT) {
        channel.invert_counter = uint8_t(counter);
        return;
    }
    channel.invert_counter = 0;
    // A channel that has taken no sample number has no loop to walk.
    if (channel.invert_sample == 0) return;
    // The loop as the mixer plays it: from the loop start, as long as the loop's length
    // says (2 bytes for a sample without a loop); the byte after the last is its first.
    const SampleHeader& header = *state.sample_headers[channel.invert_sample];
    const int32_t next = channel.invert_position + 1;
    channel.invert_position = next < 2 * int32_t(header.loop_length) ? next : 0;
    // An empty sample has no data of its own to invert.
    if (header.length == 0) return;
    const size_t data =
        size_t(state.sample_data[channel.invert_sample] - reinterpret_cast<const int8_t*>(state.image_bytes));
    invert(state, data + 2 * size_t(header.loop_start) + size_t(channel.invert_position));
}

void undo_inversions(uint8_t* image, InversionLog& log) {
    for (int32_t k = log.count; k-- > 0;) image[log.offsets[k]] = uint8_t(~image[log.offsets[k]]);
    log.count = 0;
    log.overflowed = false;
}
