// SPDX-License-Identifier: MIT
#include "sequencer.h"

#include "effects.h"
#include "period_table.h"

namespace {

constexpr int32_t CELL_SIZE = 4;

// The pattern at the current order position and how many of its bytes the block
// holds. Order positions that name no loaded pattern (an entry of 128 or more, or a
// song length of 0) play as an empty pattern, and so do cells past the block's end.
struct PatternView {
    const uint8_t* bytes;
    size_t available;
};

PatternView current_pattern(const PlayerState& state) {
    if (state.order_pos < 0 || state.order_pos >= ORDER_POSITIONS) return {nullptr, 0};
    const int32_t pattern = state.order_table[state.order_pos];
    if (pattern > state.last_pattern) return {nullptr, 0};
    const uint8_t* bytes = state.patterns[pattern];
    return {bytes, size_t(state.image_bytes + state.image_size - bytes)};
}

PatternCell cell_at(const PatternView& pattern, int32_t row, int32_t channel, int32_t channel_count) {
    const size_t offset = size_t(CELL_SIZE) * size_t(row * channel_count + channel);
    if (offset + CELL_SIZE > pattern.available) return PatternCell{};
    return decode_cell(pattern.bytes + offset);
}

bool trigger_suppressed(const PatternCell& cell) {
    return cell.effect == 0x3 || cell.effect == 0x5 || (cell.effect == 0xE && cell.param >> 4 == 0xD);
}

// Keeps a position inside a sample of `length_words`: at or past the end it moves
// to the start of the sample's last byte (one byte before the data for length 0).
void keep_inside_sample(ChannelState& channel, int32_t length_words) {
    if (channel.position >> POSITION_FRACTION_BITS >= 2 * length_words) {
        channel.position = (2 * length_words - 1) * POSITION_ONE;
    }
}

void start_note(const PlayerState& state, ChannelState& channel, const PatternCell& cell, bool suppressed) {
    channel.active = 1;
    // The finetune comes from the sample selected before this cell's sample number.
    const uint8_t finetune = state.sample_headers[channel.sample]->finetune;
    channel.note_period = finetune == 0 ? cell.period : lookup_period(cell.period, 0, signed_finetune(finetune));
    if (suppressed) return;
    channel.period = channel.note_period;
    channel.position = 0;
    channel.in_loop = 0;
    channel.vibrato_pos = 0;
    channel.tremolo_pos = 0;
}

void select_sample(const PlayerState& state, ChannelState& channel, int32_t number, bool suppressed) {
    if (!suppressed) channel.period = channel.note_period;
    const SampleHeader& header = *state.sample_headers[number];
    channel.sample = number;
    channel.volume = channel.out_volume = header.default_volume;
    channel.data = state.sample_data[number];
    keep_inside_sample(channel, header.length);
}

void sample_offset(const PlayerState& state, ChannelState& channel, int32_t param) {
    if (param != 0) channel.offset_memory = param;
    channel.position = channel.offset_memory * 256 * POSITION_ONE;
    keep_inside_sample(channel, state.sample_headers[channel.sample]->length);
}

void set_speed_or_tempo(PlayerState& state, int32_t param) {
    if (param < 32) {
        state.speed = param;
        return;
    }
    state.bpm = param;
    state.samples_per_tick = frames_per_tick(state.output_rate, param);
}

// E1y and E2y move the period without a bound, a little on every row, so a song that
// repeats them for long enough would carry it past the 32-bit range; it stops there.
int32_t period_moved(int32_t period, int32_t amount) {
    const int64_t moved = int64_t(period) + amount;
    return moved > INT32_MAX ? INT32_MAX : moved < INT32_MIN ? INT32_MIN : int32_t(moved);
}

void extended_row_start(ChannelState& channel, int32_t command, int32_t value) {
    switch (command) {
        case 0x1: channel.period = period_moved(channel.period, -value); break;
        case 0x2: channel.period = period_moved(channel.period, value); break;
        case 0x4: channel.vibrato_wave = value; break;
        case 0x8: channel.pan = value; break;
        case 0xA: volume_up(channel, value); break;
        case 0xB: volume_down(channel, value); break;
        default: break;
    }
}

void row_start_effect(PlayerState& state, ChannelState& channel, const PatternCell& cell) {
    const int32_t param = cell.param;
    switch (cell.effect) {
        case 0x3:
            if (param != 0) channel.porta_speed = param;
            break;
        case 0x4:
            if (param != 0) channel.vibrato_param = param;
            break;
        case 0x7:
            if (param != 0) channel.tremolo_param = param;
            break;
        case 0x8: channel.pan = 2 * param >= 16 ? 15 : 2 * param; break;
        case 0x9: sample_offset(state, channel, param); break;
        case 0xC: channel.volume = channel.out_volume = param; break;
        case 0xE: extended_row_start(channel, param >> 4, param & 15); break;
        case 0xF: set_speed_or_tempo(state, param); break;
        default: break;
    }
}

void start_row(PlayerState& state, ChannelState& channel, const PatternCell& cell) {
    const bool suppressed = trigger_suppressed(cell);
    if (cell.period != 0) start_note(state, channel, cell, suppressed);
    if (cell.sample_number >= 1 && cell.sample_number <= state.sample_count) {
        select_sample(state, channel, cell.sample_number, suppressed);
    }
    row_start_effect(state, channel, cell);
}

// B and D act on the last tick of a row that has more than one tick.
void song_position_effect(PlayerState& state, const PatternCell& cell, bool& jumped) {
    if (state.tick != state.speed - 1 || state.tick == 0) return;
    if (cell.effect == 0xB) {
        if (jumped) return;
        state.order_pos = cell.param < state.song_length ? cell.param : 0;
        state.row = 0;
    } else {
        // The row is the parameter as a plain number: D10 selects row 16.
        state.row = cell.param < ROWS_PER_PATTERN ? cell.param : 0;
        state.order_pos = state.order_pos + 1 >= state.song_length ? 0 : state.order_pos + 1;
    }
    jumped = true;
}

void advance_position(PlayerState& state, bool jumped) {
    state.tick += 1;
    if (state.tick < state.speed) return;
    state.tick = 0;
    if (jumped) return;
    state.row += 1;
    if (state.row < ROWS_PER_PATTERN) return;
    state.row = 0;
    state.order_pos += 1;
    if (state.order_pos >= state.song_length) state.order_pos = 0;
}

}  // namespace

PatternCell decode_cell(const uint8_t* bytes) {
    PatternCell cell;
    cell.period = (bytes[0] & 0x0F) << 8 | bytes[1];
    cell.sample_number = (bytes[0] & 0x10) | bytes[2] >> 4;
    cell.effect = bytes[2] & 0x0F;
    cell.param = bytes[3];
    return cell;
}

void process_tick(PlayerState& state) {
    bool jumped = false;
    const PatternView pattern = current_pattern(state);
    for (int32_t c = 0; c < state.channel_count; ++c) {
        // The row is read afresh per channel: a B or D on a lower channel moves it.
        const PatternCell cell = cell_at(pattern, state.row, c, state.channel_count);
        ChannelState& channel = state.channels[c];
        if (state.tick == 0) {
            start_row(state, channel, cell);
        } else if (cell.effect == 0xB || cell.effect == 0xD) {
            song_position_effect(state, cell, jumped);
        } else {
            apply_tick_effect(state, channel, cell);
        }
    }
    advance_position(state, jumped);
}
