// SPDX-License-Identifier: MIT
#include "effects.h"

#include "invert_loop.h"
#include "period_table.h"

const int32_t VIBRATO_TABLE[32] = {
    0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
    255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24,
};

void volume_up(ChannelState& channel, int32_t amount) {
    channel.volume = channel.volume + amount > 64 ? 64 : channel.volume + amount;
    channel.out_volume = channel.volume;
}

void volume_down(ChannelState& channel, int32_t amount) {
    channel.volume = channel.volume - amount < 0 ? 0 : channel.volume - amount;
    channel.out_volume = channel.volume;
}

namespace {

constexpr int32_t HIGHEST_SLIDE_PERIOD = 1800;

enum Waveform : int32_t { SINE = 1, RAMP = 2, SQUARE = 3 };

int32_t high_nibble(int32_t param) { return param >> 4; }
int32_t low_nibble(int32_t param) { return param & 15; }

// Down by y when y is set, else up by x; the result stays within 0..64.
void volume_slide(ChannelState& channel, int32_t param) {
    const int32_t up = high_nibble(param);
    const int32_t down = low_nibble(param);
    if (down != 0) {
        volume_down(channel, down);
    } else {
        volume_up(channel, up);
    }
}

// Base note, then x and y semitones up, in turns of three ticks.
void arpeggio(const PlayerState& state, ChannelState& channel, int32_t param) {
    if (channel.active != 1) return;
    const int32_t phase = state.tick % 3;
    if (phase == 0) {
        channel.period = channel.note_period;
        return;
    }
    const int32_t semitones = phase == 1 ? high_nibble(param) : low_nibble(param);
    if (semitones != 0) channel.period = lookup_period(channel.note_period, semitones, 0);
}

// The slides and the portamento compute in 64 bits: E1y and E2y can leave the
// period anywhere in the 32-bit range.
void slide_up(ChannelState& channel, int32_t amount) {
    const int64_t slid = int64_t(channel.period) - amount;
    channel.period = slid < 0 ? 1 : int32_t(slid);
}

void slide_down(ChannelState& channel, int32_t amount) {
    const int64_t slid = int64_t(channel.period) + amount;
    channel.period = slid > HIGHEST_SLIDE_PERIOD ? HIGHEST_SLIDE_PERIOD : int32_t(slid);
}

// Moves `period` towards `note_period` by `porta_speed`. The form that also
// slides the volume forgets its speed once the target is reached.
void tone_portamento(ChannelState& channel, bool forget_speed_at_target) {
    const int32_t speed = channel.porta_speed;
    const int32_t target = channel.note_period;
    if (int64_t(channel.period) + speed < target) {
        channel.period += speed;
    } else if (int64_t(channel.period) - speed > target) {
        channel.period -= speed;
    } else {
        channel.period = target;
        if (forget_speed_at_target) channel.porta_speed = 0;
    }
}

// Oscillator positions run from -32 to 31, one whole sine period.
void advance_oscillator(int32_t& position, int32_t speed) {
    position += speed;
    if (position > 31) position -= 64;
}

int32_t signed_by_position(int32_t amount, int32_t position) { return position >= 0 ? amount : -amount; }

int32_t vibrato_offset(int32_t waveform, int32_t position, int32_t depth) {
    switch (waveform) {
        case SINE: return signed_by_position((VIBRATO_TABLE[position & 31] * depth) >> 7, position);
        case RAMP: return (depth * (32 - position) * 4) >> 7;
        default: return signed_by_position((depth * 255) >> 7, position);
    }
}

bool has_vibrato_waveform(int32_t waveform) { return waveform == SINE || waveform == RAMP || waveform == SQUARE; }

void vibrato(ChannelState& channel) {
    advance_oscillator(channel.vibrato_pos, high_nibble(channel.vibrato_param));
    if (!has_vibrato_waveform(channel.vibrato_wave)) return;
    channel.period = channel.note_period +
                     vibrato_offset(channel.vibrato_wave, channel.vibrato_pos, low_nibble(channel.vibrato_param));
}

// The vibrato that goes with a volume slide advances only the sine; the ramp and
// the square hold their offset across the row.
void vibrato_with_volume_slide(ChannelState& channel, int32_t param) {
    if (channel.vibrato_wave == SINE) advance_oscillator(channel.vibrato_pos, high_nibble(channel.vibrato_param));
    if (has_vibrato_waveform(channel.vibrato_wave)) {
        channel.period = channel.note_period +
                         vibrato_offset(channel.vibrato_wave, channel.vibrato_pos, low_nibble(channel.vibrato_param));
    }
    volume_slide(channel, param);
}

// Always a sine, twice as deep as the vibrato, and not clamped.
void tremolo(ChannelState& channel) {
    advance_oscillator(channel.tremolo_pos, high_nibble(channel.tremolo_param));
    const int32_t amount = (VIBRATO_TABLE[channel.tremolo_pos & 31] * low_nibble(channel.tremolo_param)) >> 6;
    channel.out_volume = channel.volume + signed_by_position(amount, channel.tremolo_pos);
}

// E90 would divide by zero; it does not retrigger.
void retrigger(const PlayerState& state, ChannelState& channel, int32_t interval) {
    if (interval != 0 && state.tick % interval == 0) channel.position = 0;
}

void note_cut(const PlayerState& state, ChannelState& channel, int32_t cut_tick) {
    if (state.tick == cut_tick) channel.volume = channel.out_volume = 0;
}

void extended_tick_effect(const PlayerState& state, ChannelState& channel, int32_t param) {
    switch (high_nibble(param)) {
        case 0x9: retrigger(state, channel, low_nibble(param)); break;
        case 0xC: note_cut(state, channel, low_nibble(param)); break;
        default: break;
    }
}

// The trackers' ticks after the first, and the further plays of a delayed row (whose
// first tick is tick 0 again), as ProTracker carries them out: the slides and the tone
// portamento move the channel's note period, the vibrato and the arpeggio sound around it
// without moving it, and most effects sound the note period again first.

// Up by x when x is set, else down by y.
void tracker_volume_slide(ChannelState& channel, int32_t param) {
    if (high_nibble(param) != 0) {
        volume_up(channel, high_nibble(param));
    } else {
        volume_down(channel, low_nibble(param));
    }
}

void tracker_arpeggio(const PlayerState& state, ChannelState& channel, int32_t param) {
    const int32_t phase = state.tick % 3;
    if (phase == 0) {
        channel.period = channel.note_period;
        return;
    }
    const int32_t semitones = phase == 1 ? high_nibble(param) : low_nibble(param);
    // The note at or above the note period in pitch, moved on by the semitones: past the
    // highest note the table's end reads on into what follows it.
    const NoteTables& tables = note_tables(state);
    const int32_t index = note_table_index(tables, channel.finetune, channel.note_period);
    if (index >= tables.notes) return;
    channel.period = note_table_period(tables, channel.finetune, index + semitones);
}

// The period that glissando sounds for `period`: the note at or above it in pitch.
int32_t glissando_period(const PlayerState& state, const ChannelState& channel, int32_t period) {
    const NoteTables& tables = note_tables(state);
    const int32_t index = note_table_index(tables, channel.finetune, period);
    return index < tables.notes ? note_table_period(tables, channel.finetune, index) : period;
}

// Slides the note period to the target, which is forgotten once reached.
void tracker_tone_portamento(const PlayerState& state, ChannelState& channel) {
    const int32_t target = channel.porta_target;
    if (target == 0) return;
    if (channel.note_period > target) {
        channel.note_period -= channel.porta_speed;
        if (channel.note_period <= target) channel.note_period = target;
    } else {
        channel.note_period += channel.porta_speed;
        if (channel.note_period >= target) channel.note_period = target;
    }
    if (channel.note_period == target) channel.porta_target = 0;
    channel.period = channel.glissando ? glissando_period(state, channel, channel.note_period) : channel.note_period;
}

// The tracker's oscillators: waveform 0 sine, 1 ramp down, 2 and 3 square; the ramp
// turns with the sign of the vibrato's position, also for the tremolo.
int32_t tracker_wave(int32_t waveform, int32_t position, int32_t vibrato_position) {
    switch (waveform & 3) {
        case 0: return VIBRATO_TABLE[position & 31];
        case 1: return vibrato_position >= 0 ? (position & 31) << 3 : 255 - ((position & 31) << 3);
        default: return 255;
    }
}

// The offset of the position it stands at, then the position moves on.
void tracker_vibrato(ChannelState& channel) {
    const int32_t amount = (tracker_wave(channel.vibrato_wave, channel.vibrato_pos, channel.vibrato_pos) *
                            low_nibble(channel.vibrato_param)) >>
                           7;
    channel.period = channel.note_period + signed_by_position(amount, channel.vibrato_pos);
    advance_oscillator(channel.vibrato_pos, high_nibble(channel.vibrato_param));
}

// As the vibrato, on the volume and twice as deep, within 0 to 64.
void tracker_tremolo(ChannelState& channel) {
    const int32_t amount = (tracker_wave(channel.tremolo_wave, channel.tremolo_pos, channel.vibrato_pos) *
                            low_nibble(channel.tremolo_param)) >>
                           6;
    const int32_t volume = channel.volume + signed_by_position(amount, channel.tremolo_pos);
    channel.out_volume = volume < 0 ? 0 : volume > 64 ? 64 : volume;
    advance_oscillator(channel.tremolo_pos, high_nibble(channel.tremolo_param));
}

// E9y, ECy and EDy on the tick that they name; the fine slides and EFy on a row's first
// tick, which a delayed row plays again.
void tracker_extended_tick(const PlayerState& state, ChannelState& channel, const PatternCell& cell) {
    const int32_t value = low_nibble(cell.param);
    switch (high_nibble(cell.param)) {
        case 0x1:
            if (state.tick == 0) channel.period = channel.note_period = slid_period(state, channel.note_period, -value);
            break;
        case 0x2:
            if (state.tick == 0) channel.period = channel.note_period = slid_period(state, channel.note_period, value);
            break;
        case 0x9:
            // A note on the row's first tick has just started.
            if (value != 0 && state.tick % value == 0 && !(state.tick == 0 && cell.period != 0)) {
                restart_tracker_note(state, channel);
            }
            break;
        case 0xA:
            if (state.tick == 0) volume_up(channel, value);
            break;
        case 0xB:
            if (state.tick == 0) volume_down(channel, value);
            break;
        case 0xC:
            if (state.tick == value) channel.volume = channel.out_volume = 0;
            break;
        case 0xD:
            if (state.tick == value && cell.period != 0) {
                channel.period = channel.note_period;
                restart_tracker_note(state, channel);
            }
            break;
        case 0xF:
            if (state.tick == 0) set_invert_speed(state, channel, value);
            break;
        default: break;
    }
}

}  // namespace

void apply_tracker_tick_effect(const PlayerState& state, ChannelState& channel, const PatternCell& cell) {
    switch (cell.effect) {
        case 0x0:
            if (cell.param == 0) {
                channel.period = channel.note_period;
            } else {
                tracker_arpeggio(state, channel, cell.param);
            }
            break;
        case 0x1: channel.period = channel.note_period = slid_period(state, channel.note_period, -cell.param); break;
        case 0x2: channel.period = channel.note_period = slid_period(state, channel.note_period, cell.param); break;
        case 0x3: tracker_tone_portamento(state, channel); break;
        case 0x4: tracker_vibrato(channel); break;
        case 0x5:
            tracker_tone_portamento(state, channel);
            tracker_volume_slide(channel, cell.param);
            break;
        case 0x6:
            tracker_vibrato(channel);
            tracker_volume_slide(channel, cell.param);
            break;
        case 0x7:
            channel.period = channel.note_period;
            tracker_tremolo(channel);
            break;
        case 0xA:
            channel.period = channel.note_period;
            tracker_volume_slide(channel, cell.param);
            break;
        case 0xE: tracker_extended_tick(state, channel, cell); break;
        default: channel.period = channel.note_period; break;
    }
}

const NoteTables& note_tables(const PlayerState& state) { return state.amiga_periods ? AMIGA_NOTES : EXTENDED_NOTES; }

int32_t slid_period(const PlayerState& state, int32_t period, int32_t amount) {
    const int32_t highest = state.amiga_periods ? 856 : 1712;
    const int32_t lowest = state.amiga_periods ? 113 : 28;
    const int32_t slid = period + amount;
    return slid < lowest ? lowest : slid > highest ? highest : slid;
}

void restart_tracker_note(const PlayerState& state, ChannelState& channel) {
    if (channel.swap_sample != 0) {
        channel.sample = channel.swap_sample;
        channel.data = state.sample_data[channel.sample];
        channel.swap_sample = 0;
    }
    channel.position = channel.offset_start * POSITION_ONE;
    channel.in_loop = 0;
    channel.active = 1;
}

void apply_tick_effect(const PlayerState& state, ChannelState& channel, const PatternCell& cell) {
    switch (cell.effect) {
        case 0x0: arpeggio(state, channel, cell.param); break;
        case 0x1: slide_up(channel, cell.param); break;
        case 0x2: slide_down(channel, cell.param); break;
        case 0x3: tone_portamento(channel, false); break;
        case 0x4: vibrato(channel); break;
        case 0x5:
            tone_portamento(channel, true);
            volume_slide(channel, cell.param);
            break;
        case 0x6: vibrato_with_volume_slide(channel, cell.param); break;
        case 0x7: tremolo(channel); break;
        case 0xA: volume_slide(channel, cell.param); break;
        case 0xE: extended_tick_effect(state, channel, cell.param); break;
        default: break;
    }
}
