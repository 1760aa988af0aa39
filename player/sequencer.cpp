// SPDX-License-Identifier: MIT
#include "sequencer.h"

#include <cstring>
#include "effects.h"
#include "invert_loop.h"
#include "played_rows.h"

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

// The trackers' cells of a row lie together, channel after channel, except in
// Startrekker's 8-channel layout, whose channels 5 to 8 follow as a block of 64 rows of
// their own.
PatternCell tracker_cell_at(const PatternView& pattern, const PlayerState& state, int32_t row, int32_t channel) {
    const int32_t block = state.form.block_channels;
    if (block == state.channel_count) return cell_at(pattern, row, channel, state.channel_count);
    const size_t offset = size_t(channel / block) * size_t(ROWS_PER_PATTERN * block * CELL_SIZE) +
                          size_t(CELL_SIZE) * size_t(row * block + channel % block);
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

void set_tempo(PlayerState& state, int32_t bpm) {
    state.bpm = bpm;
    state.samples_per_tick = frames_per_tick(state.output_rate, bpm);
}

// Whether the module's tracker sets a tempo from the tick after the row's first, as the
// Amiga's trackers do, whose timer takes a new count when it next runs out; the
// multichannel trackers set it at once.
bool tempo_from_next_tick(const PlayerState& state) {
    const FormFamily family = state.form.family;
    return family == FormFamily::PROTRACKER || family == FormFamily::NOISETRACKER || family == FormFamily::SOUNDTRACKER;
}

void set_speed_or_tempo(PlayerState& state, int32_t param) {
    if (param < 32) {
        state.speed = param;
        return;
    }
    set_tempo(state, param);
}

// The trackers ignore F00 and time a module of the vertical-blank era by its speed alone.
void set_tracker_speed_or_tempo(PlayerState& state, int32_t param) {
    if (param == 0) return;
    if (param < 32 || state.speed_only) {
        state.speed = param;
    } else if (tempo_from_next_tick(state)) {
        state.pending_bpm = param;
    } else {
        set_tempo(state, param);
    }
}

// The row that Dxx breaks to under the trackers' rules: two decimal digits (D16 is row 16;
// the players read a plain number), none for Soundtracker and NoiseTracker (always row 0).
// Past row 63 it is row 0.
int32_t row_of_break(int32_t param, const PlayerState& state) {
    const FormFamily family = state.form.family;
    const bool no_row = family == FormFamily::NOISETRACKER || family == FormFamily::SOUNDTRACKER;
    const int32_t row = no_row ? 0 : (param >> 4) * 10 + (param & 15);
    return row < ROWS_PER_PATTERN ? row : 0;
}

// E6x under the trackers' rules: E60 marks the row where the channel's loop starts; E6x
// with x > 0 goes back there x times, counting in the channel.
void pattern_loop(PlayerState& state, ChannelState& channel, int32_t count) {
    if (count == 0) {
        channel.loop_row = int8_t(state.row);
        return;
    }
    if (channel.loop_count == 0) {
        channel.loop_count = int8_t(count);
    } else if (--channel.loop_count == 0) {
        return;
    }
    state.break_row = channel.loop_row;
    state.loop_jump = true;
}

// B and D under the trackers' rules, at the row's start; they act when the row ends.
// A B sets the order position and breaks to row 0; a D after it on the row sets the row.
void position_jump(PlayerState& state, const PatternCell& cell) {
    if (cell.effect == 0xB) {
        state.jump_order = (cell.param - 1) & 0xFF;
        state.break_row = 0;
    } else {
        state.break_row = row_of_break(cell.param, state);
    }
    state.position_jump = true;
}

// E1y and E2y move the period without a bound, a little on every row, so a song that
// repeats them for long enough would carry it past the 32-bit range; it stops there.
int32_t period_moved(int32_t period, int32_t amount) {
    const int64_t moved = int64_t(period) + amount;
    return moved > INT32_MAX ? INT32_MAX : moved < INT32_MIN ? INT32_MIN : int32_t(moved);
}

// The E sub-commands that only the trackers' rules carry out at the row start.
void tracker_extended_row_start(PlayerState& state, ChannelState& channel, int32_t command, int32_t value) {
    switch (command) {
        case 0x6: pattern_loop(state, channel, value); break;
        case 0xE:
            // A delay already running is not set again.
            if (state.delay_left == 0) state.new_delay = value + 1;
            break;
        default: break;
    }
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

// The trackers' row start, as ProTracker plays a row: a sample number takes effect at
// once for the volume and finetune, and for the sound only when a note starts it or the
// sample sounding reaches its end; then the note, then the effect.

// A sample number: its volume and finetune at once, its data from the next note, or once
// the sample sounding has played out (its end, or its loop's end). A channel whose sample
// has played out and stopped takes a looped sample's loop at once.
void take_tracker_sample(const PlayerState& state, ChannelState& channel, int32_t number) {
    const SampleHeader& header = *state.sample_headers[number];
    channel.finetune = int8_t(signed_finetune(header.finetune));
    channel.volume = channel.out_volume = header.default_volume > 64 ? 64 : header.default_volume;
    channel.offset_start = 0;
    channel.swap_sample = int8_t(number == channel.sample ? 0 : number);
    take_invert_loop(channel, number);
    const bool played_out = channel.active == 0 && channel.in_loop == 1;
    if (played_out && channel.swap_sample != 0 && header.loop_length > 1) {
        channel.sample = number;
        channel.data = state.sample_data[number];
        channel.swap_sample = 0;
        channel.position = 2 * header.loop_start * POSITION_ONE;
        channel.active = 1;
    }
}

// 9xx: the notes of the channel start that much further into the sample from now on; it
// adds up, and once it reaches the sample's end a note starts at its end.
void tracker_sample_offset(const PlayerState& state, ChannelState& channel, int32_t param) {
    if (param != 0) channel.offset_memory = param;
    const int32_t sample = channel.swap_sample != 0 ? channel.swap_sample : channel.sample;
    const int32_t length = 2 * state.sample_headers[sample]->length;
    const int32_t offset = channel.offset_memory * 256;
    channel.offset_start = offset < length - channel.offset_start ? channel.offset_start + offset : length;
}

// 3xx and 5xy with a note: the note becomes the portamento's target, found in the table of
// the channel's finetune; none when the channel already sounds it.
void set_porta_target(const PlayerState& state, ChannelState& channel, int32_t note) {
    const NoteTables& tables = note_tables(state);
    int32_t index = note_table_index(tables, channel.finetune, note);
    if (index >= tables.notes) index = tables.notes - 1;
    if (channel.finetune < 0 && index > 0) --index;
    const int32_t target = note_table_period(tables, channel.finetune, index);
    channel.porta_target = target == channel.note_period ? 0 : target;
}

void tracker_note(PlayerState& state, ChannelState& channel, const PatternCell& cell) {
    const int32_t command = cell.effect == 0xE ? cell.param >> 4 : -1;
    if (command == 0x5) channel.finetune = int8_t(signed_finetune(uint8_t(cell.param & 15)));
    if (cell.effect == 0x3 || cell.effect == 0x5) {
        set_porta_target(state, channel, cell.period);
        return;
    }
    const NoteTables& tables = note_tables(state);
    channel.note_period = note_table_period(tables, channel.finetune, note_table_index(tables, 0, cell.period));
    // A delayed note starts on its tick.
    if (command == 0xD) return;
    if (cell.effect == 0x9) tracker_sample_offset(state, channel, cell.param);
    if ((channel.vibrato_wave & 4) == 0) channel.vibrato_pos = 0;
    if ((channel.tremolo_wave & 4) == 0) channel.tremolo_pos = 0;
    channel.period = channel.note_period;
    restart_tracker_note(state, channel);
}

// Sets the nibbles of an oscillator's parameter that `param` gives.
void set_oscillator_param(int32_t& memory, int32_t param) {
    if ((param & 0x0F) != 0) memory = (memory & 0xF0) | (param & 0x0F);
    if ((param & 0xF0) != 0) memory = (memory & 0x0F) | (param & 0xF0);
}

void tracker_extended_row_effect(PlayerState& state, ChannelState& channel, const PatternCell& cell) {
    const int32_t value = cell.param & 15;
    switch (cell.param >> 4) {
        case 0x3: channel.glissando = int8_t(value); break;
        case 0x4: channel.vibrato_wave = value; break;
        case 0x5: channel.finetune = int8_t(signed_finetune(uint8_t(value))); break;
        case 0x7: channel.tremolo_wave = int8_t(value); break;
        case 0x8: channel.pan = 15 - value; break;
        case 0x6:
        case 0xE: tracker_extended_row_start(state, channel, cell.param >> 4, value); break;
        default: apply_tracker_tick_effect(state, channel, cell); break;
    }
}

// The effect's part on the row's first tick; the effects that act on later ticks sound
// the note period (a vibrato's offset ends with its row).
void tracker_row_effect(PlayerState& state, ChannelState& channel, const PatternCell& cell) {
    const int32_t param = cell.param;
    switch (cell.effect) {
        case 0x3:
            if (param != 0) channel.porta_speed = param;
            break;
        case 0x4: set_oscillator_param(channel.vibrato_param, param); break;
        case 0x7: set_oscillator_param(channel.tremolo_param, param); break;
        // The multichannel trackers' panning: 00 left to FF right.
        case 0x8: channel.pan = 15 - (param >> 4); break;
        case 0x9:
            // With a note this adds the offset a second time, after the note has started
            // from the first: the next note without a sample number starts further on.
            tracker_sample_offset(state, channel, param);
            return;
        case 0xB:
        case 0xD: position_jump(state, cell); return;
        case 0xC: channel.volume = channel.out_volume = param > 64 ? 64 : param; return;
        case 0xE: tracker_extended_row_effect(state, channel, cell); return;
        case 0xF: set_tracker_speed_or_tempo(state, param); return;
        default: break;
    }
    channel.period = channel.note_period;
}

void start_tracker_row(PlayerState& state, ChannelState& channel, const PatternCell& cell) {
    if (cell.sample_number >= 1 && cell.sample_number <= state.sample_count) {
        take_tracker_sample(state, channel, cell.sample_number);
    }
    if (cell.period != 0) tracker_note(state, channel, cell);
    tracker_row_effect(state, channel, cell);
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

// The order position after the row, as the trackers go on: one on from a B's position
// before its target, or from where the song stands; the row is where a break sent it.
void next_order_position(PlayerState& state, int32_t& order, int32_t& row) {
    row = state.break_row;
    state.break_row = 0;
    state.position_jump = false;
    const int32_t from = state.jump_order >= 0 ? state.jump_order : order;
    state.jump_order = -1;
    order = (from + 1) & 0x7F;
    if (order >= state.song_length) order = 0;
}

// Where the song goes when a row ends under the trackers' rules: a delayed row plays again
// until its plays are done; then a pattern loop goes back, a break or jump goes on, or
// the next row follows. The tracker decides this on the row's first tick and counts a
// delayed row's further plays forward from there, so that a jump from a delayed row
// lands on the row after its target.
void end_tracker_row(PlayerState& state) {
    if (state.new_delay > 1) {
        state.delay_left = state.new_delay - 1;
        state.new_delay = 0;
        return;
    }
    state.new_delay = 0;
    if (state.delay_left > 0 && --state.delay_left > 0) return;
    const bool delayed = state.jumped_in_delay;
    state.jumped_in_delay = false;
    int32_t order = state.order_pos;
    int32_t row = delayed ? state.row : state.row + 1;
    if (state.loop_jump) {
        row = state.break_row;
        state.break_row = 0;
        state.loop_jump = false;
    }
    if (row >= ROWS_PER_PATTERN) next_order_position(state, order, row);
    if (state.position_jump) next_order_position(state, order, row);
    if (delayed && ++row >= ROWS_PER_PATTERN) next_order_position(state, order, row);
    state.order_pos = order;
    state.row = row;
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

bool in_pattern_loop(const PlayerState& state) {
    for (int32_t c = 0; c < state.channel_count; ++c) {
        if (state.channels[c].loop_count != 0) return true;
    }
    return false;
}

// Keeps `cell` in the channel's four bytes, as the pattern holds it.
void keep_cell(ChannelState& channel, const PatternCell& cell) {
    channel.cell[0] = uint8_t((cell.sample_number & 0x10) | (cell.period >> 8));
    channel.cell[1] = uint8_t(cell.period);
    channel.cell[2] = uint8_t((cell.sample_number & 0x0F) << 4 | cell.effect);
    channel.cell[3] = uint8_t(cell.param);
}

// The trackers' tick. They read a row once, at its start: its later ticks, and the
// further plays of a delayed row, act on the cells that the channels keep. What the row
// asks of the song position is carried out when the row ends.
void process_tracker_tick(PlayerState& state) {
    if (state.pending_bpm != 0) set_tempo(state, state.pending_bpm);
    state.pending_bpm = 0;
    const bool reads_row = starts_row(state);
    const PatternView pattern = current_pattern(state);
    for (int32_t c = 0; c < state.channel_count; ++c) {
        ChannelState& channel = state.channels[c];
        if (reads_row) {
            const PatternCell cell = tracker_cell_at(pattern, state, state.row, c);
            keep_cell(channel, cell);
            start_tracker_row(state, channel, cell);
        } else {
            advance_invert_loop(state, channel);
            apply_tracker_tick_effect(state, channel, decode_cell(channel.cell));
        }
    }
    if (state.new_delay > 1 && (state.position_jump || state.loop_jump)) state.jumped_in_delay = true;
    state.tick += 1;
    if (state.tick < state.speed) return;
    state.tick = 0;
    end_tracker_row(state);
}

void process_tick(PlayerState& state) {
    if (state.rules == Rules::TRACKER) {
        process_tracker_tick(state);
        return;
    }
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

namespace {

// The longest first pass that the loader plays to time a module: 30 minutes.
constexpr int64_t LONGEST_TIMED_PASS_SECONDS = 1800;
// A module of the vertical-blank era whose tempo commands, read as tempi, make it play
// this long or longer is timed by its speed alone when that makes it shorter.
constexpr int64_t VERTICAL_BLANK_SONG_SECONDS = 600;
// Tempo commands from 0x20 to this, below 100, are the ones that could be speeds.
constexpr int32_t LOWEST_TRUE_TEMPO = 100;

// The frames of the first pass of the song loaded into `state`, played silently from its
// start up to the first row that starts again, or `limit` frames.
int64_t first_pass_frames(PlayerState state, int64_t limit) {
    state.written_image = nullptr;
    PlayedRows rows;
    int64_t frames = 0;
    while (frames < limit) {
        if (starts_row(state) && rows.starts_again(state)) return frames;
        process_tick(state);
        frames += state.samples_per_tick;
    }
    return limit;
}

// Whether the trackers time the module loaded into `state` by its speed alone, as on
// the machines of the vertical-blank era, where Fxx always set the speed: a ProTracker
// M.K. module with tempo commands below 100 BPM, never beside a speed command on a row,
// whose first pass plays 10 minutes or more when they are tempi and less when they are
// speeds. The form, the commands and the song's length are all that tell the two apart.
bool timed_by_speed_alone(const PlayerState& state) {
    if (std::strcmp(state.form.name, "ProTracker M.K.") != 0) return false;
    bool tempo_commands = false;
    for (int32_t p = 0; p <= state.last_pattern; ++p) {
        const PatternView pattern{state.patterns[p], size_t(state.image_bytes + state.image_size - state.patterns[p])};
        for (int32_t row = 0; row < ROWS_PER_PATTERN; ++row) {
            bool speed = false, tempo = false;
            for (int32_t c = 0; c < state.channel_count; ++c) {
                const PatternCell cell = tracker_cell_at(pattern, state, row, c);
                if (cell.effect != 0xF) continue;
                speed = speed || cell.param < 32;
                tempo = tempo || cell.param >= 32;
                tempo_commands = tempo_commands || (cell.param >= 32 && cell.param < LOWEST_TRUE_TEMPO);
            }
            // A speed and a tempo on one row: the module was timed by tempo.
            if (speed && tempo) return false;
        }
    }
    if (!tempo_commands) return false;
    const int64_t by_tempo = first_pass_frames(state, LONGEST_TIMED_PASS_SECONDS * state.output_rate);
    if (by_tempo < VERTICAL_BLANK_SONG_SECONDS * state.output_rate) return false;
    PlayerState by_speed = state;
    by_speed.speed_only = true;
    return first_pass_frames(by_speed, by_tempo) < by_tempo;
}

}  // namespace

// Whether every note of the song lies in ProTracker's range, C-1 to B-3: then the module
// plays with its notes and limits; a module with notes beyond plays with the wider range
// of the multichannel trackers.
bool within_amiga_notes(const PlayerState& state) {
    const FormFamily family = state.form.family;
    if (family == FormFamily::MULTICHANNEL || family == FormFamily::MODS_GRAVE) return false;
    for (int32_t p = 0; p <= state.last_pattern; ++p) {
        const PatternView pattern{state.patterns[p], size_t(state.image_bytes + state.image_size - state.patterns[p])};
        for (int32_t row = 0; row < ROWS_PER_PATTERN; ++row) {
            for (int32_t c = 0; c < state.channel_count; ++c) {
                const int32_t period = tracker_cell_at(pattern, state, row, c).period;
                if (period != 0 && (period < 113 || period > 856)) return false;
            }
        }
    }
    return true;
}

namespace {

// Whether a cell of the song sets an invert loop going: EFx with x other than 0.
bool inverts_sample_data(const PlayerState& state) {
    for (int32_t p = 0; p <= state.last_pattern; ++p) {
        const PatternView pattern{state.patterns[p], size_t(state.image_bytes + state.image_size - state.patterns[p])};
        for (int32_t row = 0; row < ROWS_PER_PATTERN; ++row) {
            for (int32_t c = 0; c < state.channel_count; ++c) {
                const PatternCell cell = tracker_cell_at(pattern, state, row, c);
                if (cell.effect == 0xE && cell.param > 0xF0) return true;
            }
        }
    }
    return false;
}

}  // namespace

void prepare_tracker_rules(PlayerState& state, uint8_t* image_bytes) {
    state.jump_order = -1;
    state.written_image = inverts_sample_data(state) ? image_bytes : nullptr;
    state.amiga_periods = within_amiga_notes(state);
    for (int32_t c = 0; c < state.channel_count; ++c) {
        ChannelState& channel = state.channels[c];
        // The tracker's waveform 0 is the sine; a channel starts with no finetune and no
        // sample of its own.
        channel.vibrato_wave = 0;
        channel.finetune = 0;
    }
    state.speed_only = timed_by_speed_alone(state);
    // A tick is played after it is processed: the first row starts at frame 0.
    state.tick_sample_pos = state.samples_per_tick;
}
