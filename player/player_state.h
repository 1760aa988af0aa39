// SPDX-License-Identifier: MIT
// The player's records: the song and channel state that the loader fills, the
// sequencer advances and the mixer plays from, and the views into a module image.
#pragma once

#include <cstddef>
#include <cstdint>

// A module file's bytes in memory, built in or loaded. `size` is the whole block
// (a loaded file is followed by 1,024 zero bytes, the built-in image by at least
// one), and nothing outside it is ever read. The loader rewrites it, so it is writable.
struct ModuleImage {
    uint8_t* bytes = nullptr;
    size_t size = 0;
};

// One 30-byte sample header, in place inside the image. The three words are
// big-endian in the file; the loader turns them to host order.
struct SampleHeader {
    char name[22];
    uint16_t length;   // in 16-bit words
    uint8_t finetune;  // low four bits: signed -8..7
    uint8_t default_volume;
    uint16_t loop_start;   // in words
    uint16_t loop_length;  // in words; 0 or 1: no loop
};
static_assert(sizeof(SampleHeader) == 30, "sample headers are 30 bytes in the file");

// The low four bits of a finetune byte as a signed value, -8 to 7.
inline int32_t signed_finetune(uint8_t finetune) {
    const int32_t low = finetune & 15;
    return low < 8 ? low : low - 16;
}

// One decoded pattern cell.
struct PatternCell {
    int32_t period;         // 0: no note
    int32_t sample_number;  // 0: no sample number
    int32_t effect;
    int32_t param;
};

// Positions and steps in a sample are 20.12 fixed point: shifted right by
// POSITION_FRACTION_BITS they are a byte index into the sample data, and their low
// bits are the fraction of a byte.
constexpr int POSITION_FRACTION_BITS = 12;
constexpr int32_t POSITION_ONE = 1 << POSITION_FRACTION_BITS;  // one byte, 4096
constexpr int32_t POSITION_FRACTION_MASK = POSITION_ONE - 1;

struct ChannelState {
    int32_t active;
    int32_t in_loop;
    int32_t sample;         // 1-based index into sample_headers and sample_data
    int32_t note_period;    // target of tone portamento, centre of vibrato and arpeggio
    int32_t period;         // the period now sounding
    int32_t position;       // 20.12 fixed-point byte index into data
    const int8_t* data;     // always the sample_data entry of sample
    int32_t step;           // 20.12 fixed-point increment per output frame
    int32_t vibrato_pos;    // -32..31
    int32_t tremolo_pos;    // -32..31
    int32_t vibrato_wave;   // 1 sine, 2 ramp, 3 square, other: none
    int32_t vibrato_param;  // speed << 4 | depth
    int32_t tremolo_param;  // speed << 4 | depth
    int32_t porta_speed;    // period units per tick
    int32_t out_volume;     // what the mixer applies; 64 is full volume
    int32_t volume;         // what slides and tremolo start from
    int32_t pan;            // 0..15: weight of the left output, 15 - pan of the right
    int32_t offset_memory;  // last nonzero sample-offset parameter

    // Under the trackers' rules only; small, since the library copies the channels at
    // every mixer call.
    int32_t porta_target;  // the period that tone portamento slides to; 0 once reached
    int32_t offset_start;  // bytes into the sample where a note starts: what 9xx added up
    uint8_t cell[4];       // the row's cell as in the pattern, which the later ticks act on
    int8_t loop_row;       // E60: where this channel's pattern loop starts
    int8_t loop_count;     // E6x: passes of the loop still to come; 0 when none runs
    int8_t swap_sample;    // a sample number without a note: the sample that plays once the
                           // one sounding reaches its end (or its loop's end); 0: none
    int8_t finetune;       // -8..7: the finetune of the sample that the channel last took
    int8_t tremolo_wave;   // E7y: waveform in the low two bits, 4: kept at a new note
    int8_t glissando;      // E3y: tone portamento moves by whole semitones when not 0

    // EFx, the invert loop (invert_loop.h).
    int8_t invert_sample;     // whose loop it walks: the last sample number that the channel
                              // took; 0: none
    uint8_t invert_speed;     // x; 0: no inversions
    uint8_t invert_counter;   // goes up each tick by a step of the speed; a byte at 128
    int32_t invert_position;  // the byte of the loop inverted last, from the loop's start
};

// The rule set that a module plays by, fixed when it is loaded: the players' own, or
// the rules of the trackers that wrote the modules.
enum class Rules : int32_t { PLAYER, TRACKER };

// The tracker family that a module's form comes from; the trackers' rules play some of
// them their own way.
enum class FormFamily : int32_t {
    SOUNDTRACKER,  // 15 samples, no signature
    PROTRACKER,    // M.K., M!K! and the 4-channel tags like them
    NOISETRACKER,  // M&K!, N.T. and FEST: Dxx always breaks to row 0
    STARTREKKER,   // FLTx; FLT8 keeps its channels 5 to 8 in a pattern of their own
    MULTICHANNEL,  // xCHN, xxCH, xxCN, TDZx, CDx1, FA0x, OKTA: one pattern for all channels
    MODS_GRAVE,    // M.K. in a file whose length says 8 channels
};

// A form of module file, as the loader recognises it from the four bytes at offset 1080.
struct ModuleForm {
    int32_t sample_count;   // 31, or 15 without a signature
    int32_t channel_count;  // 0 when the four bytes are no signature of the rule set
    FormFamily family;
    // Channels whose cells lie together, row after row: channel_count, or 4 in
    // Startrekker's 8-channel layout, where a pattern is two blocks of 1,024 bytes.
    int32_t block_channels;
    char name[32];  // "ProTracker M.K.", "Octalyser CD81", "Soundtracker"
};

// The most channels of any form: a mute mask has 32 bits. The players' forms have at most
// PLAYER_MAX_CHANNELS.
constexpr int MAX_CHANNELS = 32;
constexpr int PLAYER_MAX_CHANNELS = 16;
constexpr int MAX_SAMPLES = 31;
constexpr int MAX_PATTERNS = 128;
constexpr int ORDER_POSITIONS = 128;
constexpr int ROWS_PER_PATTERN = 64;

// Where the bytes that EFx inverts are noted (invert_loop.h).
struct InversionLog;

struct PlayerState {
    char title[20];  // no terminating zero when all 20 bytes are used
    int32_t song_length;
    int32_t sample_count;   // 31 or 15
    int32_t channel_count;  // 4, 6, 8, 10, 14 or 16; 1 to 32 under the trackers' rules
    int32_t bpm;
    int32_t samples_per_tick;
    int32_t tick_sample_pos;
    int32_t last_pattern;
    const SampleHeader* sample_headers[MAX_SAMPLES + 1];  // entry 0 stays empty
    const uint8_t* order_table;                           // 128 entries
    const uint8_t* patterns[MAX_PATTERNS];                // set for 0..last_pattern
    const int8_t* sample_data[MAX_SAMPLES + 1];           // entry 0 stays empty
    int32_t order_pos;
    int32_t row;
    int32_t tick;
    int32_t speed;
    ChannelState channels[MAX_CHANNELS];

    // The block the references above point into; every read of pattern and
    // sample data is checked against it.
    const uint8_t* image_bytes;
    size_t image_size;

    // Frames per second of the output, which the tick lengths and the steps follow.
    int32_t output_rate;
    Rules rules;
    ModuleForm form;

    // Under the trackers' rules only: what the row's effects ask of the song position,
    // carried out when the row ends (the names of the tracker's own variables in brackets).
    bool speed_only;       // timed by the vertical blank: Fxx from 0x20 sets the speed too
    bool amiga_periods;    // ProTracker's notes and period limits: every note in its range
    int32_t pending_bpm;   // a tempo set on a row's first tick, taken from the next tick on; 0: none
    int32_t new_delay;     // EEx on this row: the row plays new_delay times (PattDelTime)
    int32_t delay_left;    // plays of a delayed row still to come after this one (PattDelTime2)
    int32_t break_row;     // the row that a break or loop goes to (PBreakPos)
    int32_t jump_order;    // B: the order position before the one jumped to; -1: no B
    bool position_jump;    // B or D on this row (PosJumpFlag)
    bool loop_jump;        // E6x jumps back within the pattern (PBreakFlag)
    bool jumped_in_delay;  // a jump from a delayed row: the row after its target comes next

    // EFx inverts bytes of the sample data in place, in this block: the image's bytes,
    // which the loader sets for a song that has EFx. Null: nothing is written, as in a pass
    // that only follows the song, which reads no sample data.
    uint8_t* written_image;
    InversionLog* inversion_log;  // when set, every byte that EFx inverts is noted here too
};
