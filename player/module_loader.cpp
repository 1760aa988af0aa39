#include "module_loader.h"

#include <cstdio>
#include <cstring>

#include "console_text.h"
#include "output_rate.h"

inline namespace PLAYER_NAMESPACE {

namespace {

struct Signature {
    char tag[4];
    int32_t channel_count;
};

constexpr Signature SIGNATURES[] = {
    {{'M', '.', 'K', '.'}, 4},  {{'F', 'L', 'T', '4'}, 4},  {{'F', 'L', 'T', '6'}, 6},
    {{'F', 'L', 'T', '8'}, 8},  {{'6', 'C', 'H', 'N'}, 6},  {{'8', 'C', 'H', 'N'}, 8},
    {{'1', '0', 'C', 'H'}, 10}, {{'1', '4', 'C', 'H'}, 14}, {{'1', '6', 'C', 'H'}, 16},
};

constexpr size_t FIRST_SAMPLE_HEADER = 20;  // after the title
constexpr size_t SAMPLE_HEADER_SIZE = 30;
constexpr size_t PATTERN_START_31 = 1084;
constexpr size_t PATTERN_START_15 = 600;
// length, loop_start and loop_length inside a sample header
constexpr size_t HEADER_WORD_OFFSETS[] = {22, 26, 28};

// Stand-ins for parts of the header that a short block does not hold: they read
// as zero and are never written.
const SampleHeader empty_sample_header = {};
const uint8_t EMPTY_ORDER_TABLE[ORDER_POSITIONS] = {};

uint8_t byte_at(const uint8_t* bytes, size_t size, size_t offset) { return offset < size ? bytes[offset] : 0; }

// Channel count for the four bytes at offset 1080, or 0 when they are no signature.
int32_t channels_for_signature(const uint8_t* bytes, size_t size) {
    uint8_t tag[4];
    for (size_t i = 0; i < 4; ++i) tag[i] = byte_at(bytes, size, SIGNATURE_OFFSET + i);
    for (const Signature& signature : SIGNATURES) {
        if (std::memcmp(tag, signature.tag, 4) == 0) return signature.channel_count;
    }
    return 0;
}

// Where the parts of the header lie, as the signature decides: the loader and the
// check read the header through it alike.
struct HeaderLayout {
    int32_t sample_count;  // 31, or 15 when the four bytes at 1080 are no signature
    int32_t channel_count;
    size_t song_length_offset;
    size_t order_table_offset;
    size_t pattern_start;
};

HeaderLayout header_layout(const uint8_t* bytes, size_t size) {
    HeaderLayout layout{31, channels_for_signature(bytes, size), 0, 0, PATTERN_START_31};
    if (layout.channel_count == 0) layout = HeaderLayout{15, 4, 0, 0, PATTERN_START_15};
    layout.song_length_offset = FIRST_SAMPLE_HEADER + SAMPLE_HEADER_SIZE * size_t(layout.sample_count);
    // The byte between the song length and the order table is not read.
    layout.order_table_offset = layout.song_length_offset + 2;
    return layout;
}

uint16_t big_endian_word(const uint8_t* at) { return uint16_t(at[0] << 8 | at[1]); }

void store_host_word(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }

// Converts one header's three words in place. Headers that the block does not
// hold whole are replaced by the empty header.
const SampleHeader* take_sample_header(ModuleImage image, size_t offset) {
    if (offset + SAMPLE_HEADER_SIZE > image.size) return &empty_sample_header;
    uint8_t* at = image.bytes + offset;
    for (size_t word : HEADER_WORD_OFFSETS) store_host_word(at + word, big_endian_word(at + word));
    return reinterpret_cast<const SampleHeader*>(at);
}

// A reference to `offset` inside the block, or to its end when the offset lies beyond.
const uint8_t* reference_at(ModuleImage image, size_t offset) {
    return image.bytes + (offset < image.size ? offset : image.size);
}

void reset_channel(ChannelState& channel, const int8_t* first_sample) {
    channel = ChannelState{};
    channel.sample = 1;
    channel.note_period = 428;
    channel.period = 428;
    channel.data = first_sample;
    channel.vibrato_wave = 1;
}

// load_module, with or without the console line of each sample.
void fill_state(PlayerState& state, ModuleImage image, bool print_lines) {
    state = PlayerState{};
    state.image_bytes = image.bytes;
    state.image_size = image.bytes ? image.size : 0;
    image.size = state.image_size;
    for (size_t i = 0; i < sizeof state.title; ++i) state.title[i] = char(byte_at(image.bytes, image.size, i));

    const HeaderLayout layout = header_layout(image.bytes, image.size);
    state.sample_count = layout.sample_count;
    state.channel_count = layout.channel_count;

    for (int32_t n = 1; n <= state.sample_count; ++n) {
        state.sample_headers[n] = take_sample_header(image, FIRST_SAMPLE_HEADER + SAMPLE_HEADER_SIZE * size_t(n - 1));
        if (print_lines) {
            char line[SAMPLE_LINE_SIZE];
            format_sample_line(line, n, *state.sample_headers[n]);
            std::printf("%s\n", line);
        }
    }

    // Only 128 order positions exist: a longer song is played as 128 positions.
    // A song length of 0 stays 0; the sequencer then stays at position 0.
    state.song_length = byte_at(image.bytes, image.size, layout.song_length_offset);
    if (state.song_length > ORDER_POSITIONS) state.song_length = ORDER_POSITIONS;
    state.order_table = layout.order_table_offset + ORDER_POSITIONS <= image.size
                            ? image.bytes + layout.order_table_offset
                            : EMPTY_ORDER_TABLE;

    for (int32_t pos = 0; pos < state.song_length; ++pos) {
        const int32_t pattern = state.order_table[pos];
        if (pattern < MAX_PATTERNS && pattern > state.last_pattern) state.last_pattern = pattern;
    }

    const size_t pattern_size = size_t(state.channel_count) * 256;
    for (int32_t p = 0; p <= state.last_pattern; ++p) {
        state.patterns[p] = reference_at(image, layout.pattern_start + size_t(p) * pattern_size);
    }

    size_t offset = layout.pattern_start + size_t(state.last_pattern + 1) * pattern_size;
    for (int32_t n = 1; n <= state.sample_count; ++n) {
        state.sample_data[n] = reinterpret_cast<const int8_t*>(reference_at(image, offset));
        offset += size_t(state.sample_headers[n]->length) * 2;
    }

    state.speed = 6;
    for (int32_t c = 0; c < state.channel_count; ++c) reset_channel(state.channels[c], state.sample_data[1]);
    for (int32_t c = 0; c < MAX_CHANNELS; ++c) state.channels[c].pan = (c % 4 == 0 || c % 4 == 3) ? 6 : 10;

    state.bpm = 125;
    state.samples_per_tick = OUTPUT_RATE / 50;
    state.tick_sample_pos = 0;
}

}  // namespace

void load_module(PlayerState& state, ModuleImage image) { fill_state(state, image, true); }

void load_module_quietly(PlayerState& state, ModuleImage image) { fill_state(state, image, false); }

int32_t format_sample_line(char (&line)[SAMPLE_LINE_SIZE], int32_t number, const SampleHeader& header) {
    // A name's control bytes would act on the terminal, or split the line.
    char name[sizeof header.name + 1];
    copy_printable(header.name, sizeof header.name, name);
    return std::snprintf(line, sizeof line, "sample[%2x] = %.22s\t\tlen=%x", unsigned(number), name,
                         unsigned(header.length) * 2);
}

const char* check_module(const uint8_t* bytes, size_t file_length) {
    return module_problem_text(find_module_problem(bytes, file_length));
}

ModuleProblem find_module_problem(const uint8_t* bytes, size_t file_length) {
    // A signature that the file does not hold whole is none, as in the block, whose
    // zero bytes after the file match no signature.
    const HeaderLayout layout = header_layout(bytes, file_length);
    if (file_length < layout.pattern_start) return ModuleProblem::TOO_SHORT;

    const int32_t song_length = bytes[layout.song_length_offset];
    if (song_length == 0) return ModuleProblem::NO_SONG;
    if (song_length > ORDER_POSITIONS) return ModuleProblem::SONG_TOO_LONG;
    for (int32_t pos = 0; pos < song_length; ++pos) {
        if (bytes[layout.order_table_offset + size_t(pos)] >= MAX_PATTERNS) return ModuleProblem::PATTERN_TOO_HIGH;
    }
    return ModuleProblem::NONE;
}

const char* module_problem_text(ModuleProblem problem) {
    switch (problem) {
        case ModuleProblem::NONE: return nullptr;
        case ModuleProblem::TOO_SHORT: return "too short for a module header";
        case ModuleProblem::NO_SONG: return "song length is 0";
        case ModuleProblem::SONG_TOO_LONG: return "song length is above 128";
        case ModuleProblem::PATTERN_TOO_HIGH: return "order table names a pattern above 127";
    }
    return nullptr;
}

}  // namespace PLAYER_NAMESPACE
