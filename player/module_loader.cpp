// SPDX-License-Identifier: MIT
#include "module_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "module_forms.h"
#include "sequencer.h"

namespace {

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

// Where the parts of the header lie, as the signature decides: the loader and the
// check read the header through it alike.
struct HeaderLayout {
    ModuleForm form;  // 15 samples when the four bytes at 1080 are no signature
    size_t song_length_offset;
    size_t order_table_offset;
    size_t pattern_start;
};

HeaderLayout header_layout(const uint8_t* bytes, size_t size, Rules rules) {
    HeaderLayout layout{form_of_signature(bytes, size, rules), 0, 0, PATTERN_START_31};
    if (layout.form.channel_count == 0) layout = HeaderLayout{soundtracker_form(), 0, 0, PATTERN_START_15};
    layout.song_length_offset = FIRST_SAMPLE_HEADER + SAMPLE_HEADER_SIZE * size_t(layout.form.sample_count);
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

// The file's length: the block holds the file and IMAGE_PADDING zero bytes.
size_t file_length_of(ModuleImage image) { return image.size > IMAGE_PADDING ? image.size - IMAGE_PADDING : 0; }

// Whether the 1,024 bytes at `offset` read as the cells of 64 rows of 4 channels: at most
// 16 of them hold bits that no cell has or a period outside the trackers' range.
bool looks_like_pattern_data(ModuleImage image, size_t offset) {
    int32_t odd_cells = 0;
    for (size_t cell = 0; cell < 256; ++cell) {
        const uint8_t b0 = byte_at(image.bytes, image.size, offset + 4 * cell);
        const int32_t period = (b0 & 0x0F) << 8 | byte_at(image.bytes, image.size, offset + 4 * cell + 1);
        if ((b0 & 0xE0) != 0 || (period != 0 && (period < 28 || period > 3424))) ++odd_cells;
    }
    return odd_cells <= 16;
}

// Under the trackers' rules the file holds every pattern that the whole order table names,
// played or not, as the trackers count them; unless the file's length fits only the played
// ones. A file behind M.K. whose length fits 8 channels and whose data there read as
// patterns is a Mod's Grave file of 8 channels (which the layout then says).
int32_t tracker_pattern_count(ModuleImage image, HeaderLayout& layout, const PlayerState& state) {
    const bool split = layout.form.block_channels != layout.form.channel_count;
    int32_t highest = 0;
    for (int32_t pos = 0; pos < ORDER_POSITIONS; ++pos) {
        const int32_t pattern = state.order_table[pos];
        if (pattern < MAX_PATTERNS && pattern > highest) highest = pattern;
    }
    // Startrekker's 8-channel patterns are pairs of 4-channel ones.
    if (split) return (highest | 1) + 1;
    const int32_t played = state.last_pattern + 1;
    size_t sample_bytes = 0;
    for (int32_t n = 1; n <= state.sample_count; ++n) sample_bytes += size_t(state.sample_headers[n]->length) * 2;
    // A file of odd length has a byte too many at its end.
    const size_t length = file_length_of(image) & ~size_t(1);
    const auto size_with = [&](int32_t patterns, int32_t channels) {
        return layout.pattern_start + size_t(patterns) * size_t(channels) * 256 + sample_bytes;
    };
    const int32_t all = highest + 1;
    if (layout.form.family == FormFamily::PROTRACKER && std::memcmp(layout.form.name, "ProTracker M.K.", 16) == 0 &&
        size_with(all, 8) == length && looks_like_pattern_data(image, layout.pattern_start + size_t(all) * 1024)) {
        layout.form.channel_count = layout.form.block_channels = 8;
        layout.form.family = FormFamily::MODS_GRAVE;
        std::snprintf(layout.form.name, sizeof layout.form.name, "Mod's Grave M.K.");
        return all;
    }
    if (all != played && size_with(played, layout.form.channel_count) == length) return played;
    return all;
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
void fill_state(PlayerState& state, ModuleImage image, PlaySettings settings, bool print_lines) {
    state = PlayerState{};
    state.output_rate = settings.output_rate;
    state.rules = settings.rules;
    state.image_bytes = image.bytes;
    state.image_size = image.bytes ? image.size : 0;
    image.size = state.image_size;
    for (size_t i = 0; i < sizeof state.title; ++i) state.title[i] = char(byte_at(image.bytes, image.size, i));

    HeaderLayout layout = header_layout(image.bytes, image.size, settings.rules);
    state.sample_count = layout.form.sample_count;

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
    // The trackers play a song length of 0 as the order table up to its last entry that is
    // not 0 (at least one position).
    if (settings.rules == Rules::TRACKER && state.song_length == 0) {
        state.song_length = ORDER_POSITIONS;
        while (state.song_length > 1 && state.order_table[state.song_length - 1] == 0) --state.song_length;
    }

    for (int32_t pos = 0; pos < state.song_length; ++pos) {
        const int32_t pattern = state.order_table[pos];
        if (pattern < MAX_PATTERNS && pattern > state.last_pattern) state.last_pattern = pattern;
    }
    // The patterns that the file holds, which the sample data follow.
    int32_t stored_patterns = state.last_pattern + 1;
    if (settings.rules == Rules::TRACKER) stored_patterns = tracker_pattern_count(image, layout, state);
    state.form = layout.form;
    state.channel_count = layout.form.channel_count;

    // Startrekker's 8-channel layout numbers its patterns of 4 channels in the order
    // table: entry 2p and the pattern after it make pattern p.
    const bool split = layout.form.block_channels != layout.form.channel_count;
    const size_t pattern_size = size_t(state.channel_count) * 256;
    for (int32_t p = 0; p <= state.last_pattern; ++p) {
        const size_t stored = split ? size_t(p / 2) : size_t(p);
        state.patterns[p] = reference_at(image, layout.pattern_start + stored * pattern_size);
    }

    size_t offset = layout.pattern_start + size_t(stored_patterns) * (split ? 1024 : pattern_size);
    for (int32_t n = 1; n <= state.sample_count; ++n) {
        state.sample_data[n] = reinterpret_cast<const int8_t*>(reference_at(image, offset));
        offset += size_t(state.sample_headers[n]->length) * 2;
    }

    state.speed = 6;
    for (int32_t c = 0; c < state.channel_count; ++c) reset_channel(state.channels[c], state.sample_data[1]);
    // The players pan the outer channels of each four a little to the left and the inner
    // ones a little to the right; the Amiga puts them wholly on their sides.
    const bool amiga = settings.rules == Rules::TRACKER;
    for (int32_t c = 0; c < MAX_CHANNELS; ++c) {
        const bool left = c % 4 == 0 || c % 4 == 3;
        state.channels[c].pan = amiga ? (left ? 15 : 0) : (left ? 6 : 10);
    }

    state.bpm = 125;
    state.samples_per_tick = frames_per_tick(state.output_rate, state.bpm);
    state.tick_sample_pos = 0;
    if (settings.rules == Rules::TRACKER) prepare_tracker_rules(state, image.bytes);
}

}  // namespace

void load_module(PlayerState& state, ModuleImage image, PlaySettings settings) {
    fill_state(state, image, settings, true);
}

void load_module_quietly(PlayerState& state, ModuleImage image, PlaySettings settings) {
    fill_state(state, image, settings, false);
}

int32_t format_sample_line(char (&line)[SAMPLE_LINE_SIZE], int32_t number, const SampleHeader& header) {
    // A name's control bytes would act on the terminal, or split the line.
    char name[sizeof header.name + 1];
    copy_printable(header.name, sizeof header.name, name);
    return std::snprintf(line, sizeof line, "sample[%2x] = %.22s\t\tlen=%x", unsigned(number), name,
                         unsigned(header.length) * 2);
}

namespace {

// What the 15-sample reading of a file without a known signature must find for it to
// be a module: every sample's volume 0 to 64 and its finetune in the low four bits.
constexpr int32_t HIGHEST_VOLUME = 64;
constexpr int32_t HIGHEST_FINETUNE = 15;
// How far the sample data may reach beyond the end of the file: as much as the
// longest sample holds (65,535 words). A file cut anywhere inside its last sample, or
// one without the data of a single long sample, still plays; missing more than that,
// the file is no module (the header words of a text claim hundreds of kilobytes).
constexpr size_t MOST_MISSING_SAMPLE_BYTES = 65535 * 2;

ModuleProblem problem_of(ModuleProblemKind kind) {
    ModuleProblem problem;
    problem.kind = kind;
    return problem;
}

// The last played pattern of a song whose played order entries are all below 128. A song
// length above 128 plays the 128 positions that the order table has.
int32_t last_played_pattern(const uint8_t* bytes, const HeaderLayout& layout) {
    const int32_t positions = std::min<int32_t>(bytes[layout.song_length_offset], ORDER_POSITIONS);
    int32_t last_pattern = 0;
    for (int32_t pos = 0; pos < positions; ++pos)
        last_pattern = std::max<int32_t>(last_pattern, bytes[layout.order_table_offset + size_t(pos)]);
    return last_pattern;
}

// Where the sample data begin, after the played patterns, as the players' rules place them.
// The trackers' rules may place them further on (after the patterns of the whole order
// table, and a song length of 0 plays it all), never before.
size_t sample_data_start(const uint8_t* bytes, const HeaderLayout& layout) {
    const size_t pattern_size = size_t(layout.form.block_channels) * 256;
    return layout.pattern_start + size_t(last_played_pattern(bytes, layout) + 1) * pattern_size;
}

// What makes the song length and the played order entries no song: NONE when they make one.
// The trackers' rules play any song length (0 as the whole order table, above 128 as 128).
ModuleProblemKind song_problem(const uint8_t* bytes, const HeaderLayout& layout, Rules rules) {
    int32_t song_length = bytes[layout.song_length_offset];
    if (rules == Rules::TRACKER) {
        if (song_length == 0 || song_length > ORDER_POSITIONS) song_length = ORDER_POSITIONS;
    }
    if (song_length == 0) return ModuleProblemKind::NO_SONG;
    if (song_length > ORDER_POSITIONS) return ModuleProblemKind::SONG_TOO_LONG;
    for (int32_t pos = 0; pos < song_length; ++pos) {
        if (bytes[layout.order_table_offset + size_t(pos)] >= MAX_PATTERNS) return ModuleProblemKind::PATTERN_TOO_HIGH;
    }
    return ModuleProblemKind::NONE;
}

// What makes the 15 sample headers and the extent of the data of a file whose song is
// whole no module's: kind NONE when they can be one.
ModuleProblem short_form_problem(const uint8_t* bytes, size_t file_length, const HeaderLayout& layout) {
    ModuleProblem problem;
    size_t sample_bytes = 0;
    for (int32_t n = 1; n <= layout.form.sample_count; ++n) {
        const uint8_t* header = bytes + FIRST_SAMPLE_HEADER + SAMPLE_HEADER_SIZE * size_t(n - 1);
        problem.sample = n;
        if (header[offsetof(SampleHeader, default_volume)] > HIGHEST_VOLUME) {
            problem.kind = ModuleProblemKind::SAMPLE_VOLUME;
            return problem;
        }
        if (header[offsetof(SampleHeader, finetune)] > HIGHEST_FINETUNE) {
            problem.kind = ModuleProblemKind::SAMPLE_FINETUNE;
            return problem;
        }
        sample_bytes += size_t(big_endian_word(header + offsetof(SampleHeader, length))) * 2;
    }
    problem.sample = 0;
    const size_t data_end = sample_data_start(bytes, layout) + sample_bytes;
    if (data_end > file_length + MOST_MISSING_SAMPLE_BYTES) {
        problem.kind = ModuleProblemKind::SAMPLE_DATA;
        // At most 128 patterns and 15 samples of 131,070 bytes: the count fits.
        problem.bytes_beyond = uint32_t(data_end - file_length);
    }
    return problem;
}

// Whether the four bytes at 1080 look like the tag of a module form that we do not
// know: letters, digits and punctuation, as every tracker of the family writes them
// ("M&K!", "FA08", "CD81"). In a 15-sample module they begin a pattern cell, whose
// first byte is below 0x10 (sample numbers up to 15, periods up to 0xFFF), so they
// never look like one there.
bool looks_like_signature(const uint8_t* tag) {
    for (size_t i = 0; i < 4; ++i) {
        if (tag[i] < 0x21 || tag[i] > 0x7E) return false;
    }
    return true;
}

// A file of a whole song that ends before the data of its samples begin: it has samples,
// but none of their bytes, so nothing can sound. A module cut short after its patterns.
ModuleProblem cut_short_problem(const uint8_t* bytes, size_t file_length, const HeaderLayout& layout) {
    ModuleProblem problem;
    bool has_sample_data = false;
    for (int32_t n = 1; n <= layout.form.sample_count; ++n) {
        const uint8_t* header = bytes + FIRST_SAMPLE_HEADER + SAMPLE_HEADER_SIZE * size_t(n - 1);
        if (big_endian_word(header + offsetof(SampleHeader, length)) != 0) has_sample_data = true;
    }
    const size_t data_start = sample_data_start(bytes, layout);
    if (has_sample_data && file_length <= data_start) {
        problem.kind = ModuleProblemKind::CUT_SHORT;
        // Both below the furthest byte that a module reaches.
        problem.file_length = uint32_t(file_length);
        problem.sample_data_start = uint32_t(data_start);
    }
    return problem;
}

// `problem` with what the file is instead, when it is refused and its first bytes tell.
ModuleProblem named_problem(ModuleProblem problem, const uint8_t* bytes, size_t file_length) {
    if (problem.kind != ModuleProblemKind::NONE) problem.file_kind = recognise_file_kind(bytes, file_length);
    return problem;
}

}  // namespace

ModuleProblem find_module_problem(const uint8_t* bytes, size_t file_length, Rules rules) {
    // A signature that the file does not hold whole is none, as in the block, whose
    // zero bytes after the file match no signature.
    const HeaderLayout layout = header_layout(bytes, file_length, rules);
    if (file_length < layout.pattern_start)
        return named_problem(problem_of(ModuleProblemKind::TOO_SHORT), bytes, file_length);

    // A known signature is trusted: only the song and the extent of the file are looked at.
    ModuleProblem problem = problem_of(song_problem(bytes, layout, rules));
    if (layout.form.sample_count == 15 && problem.kind == ModuleProblemKind::NONE) {
        problem = short_form_problem(bytes, file_length, layout);
    }
    // The trackers' rules open a module cut short, as the trackers do, and play its song
    // in silence.
    if (problem.kind == ModuleProblemKind::NONE && rules == Rules::PLAYER) {
        problem = cut_short_problem(bytes, file_length, layout);
    }
    if (layout.form.sample_count == 31) {
        problem.known_signature = true;
        return problem;
    }
    if (problem.kind != ModuleProblemKind::NONE && file_length >= SIGNATURE_OFFSET + 4 &&
        looks_like_signature(bytes + SIGNATURE_OFFSET)) {
        std::memcpy(problem.tag, bytes + SIGNATURE_OFFSET, 4);
    }
    return named_problem(problem, bytes, file_length);
}

int32_t describe_module_problem(const ModuleProblem& problem, char (&text)[MODULE_PROBLEM_TEXT_SIZE]) {
    // The longest reason, with a tag before it and what the file is, fits in the text.
    char reason[80];
    switch (problem.kind) {
        case ModuleProblemKind::NONE: text[0] = '\0'; return 0;
        case ModuleProblemKind::SAMPLE_VOLUME:
            std::snprintf(reason, sizeof reason, "sample %d's volume is above %d", int(problem.sample),
                          int(HIGHEST_VOLUME));
            break;
        case ModuleProblemKind::SAMPLE_FINETUNE:
            std::snprintf(reason, sizeof reason, "sample %d's finetune is above %d", int(problem.sample),
                          int(HIGHEST_FINETUNE));
            break;
        case ModuleProblemKind::SAMPLE_DATA:
            std::snprintf(reason, sizeof reason, "sample data end %u bytes beyond the end of the file",
                          unsigned(problem.bytes_beyond));
            break;
        case ModuleProblemKind::CUT_SHORT:
            std::snprintf(reason, sizeof reason, "the file ends at byte %u, before its sample data at byte %u",
                          unsigned(problem.file_length), unsigned(problem.sample_data_start));
            break;
        default: std::snprintf(reason, sizeof reason, "%s", module_problem_kind_text(problem.kind)); break;
    }
    // First what the file is, for a person; the reason after it, as the check found it. Bytes
    // too few for a header say what they are only where their kind is known: they may be
    // the start of a module as well as anything else.
    if (problem.kind == ModuleProblemKind::TOO_SHORT && !problem.file_kind) {
        return std::snprintf(text, sizeof text, "%s", reason);
    }
    const char* verdict = "not a module";
    const char* kind = "";
    if (problem.file_kind) {
        verdict = problem.file_kind->module ? "not a module of the MOD family but " : "not a module but ";
        kind = problem.file_kind->name;
    } else if (problem.kind == ModuleProblemKind::CUT_SHORT) {
        verdict = "a module cut short";
    } else if (problem.known_signature) {
        verdict = "a damaged module";
    } else if (problem.tag[0] != '\0') {
        verdict = "not a module that this player reads";
    }
    if (problem.tag[0] == '\0') return std::snprintf(text, sizeof text, "%s%s (%s)", verdict, kind, reason);
    return std::snprintf(text, sizeof text, "%s%s (unknown signature \"%s\"; read as 15 samples: %s)", verdict, kind,
                         problem.tag, reason);
}

const char* module_problem_kind_text(ModuleProblemKind kind) {
    switch (kind) {
        case ModuleProblemKind::NONE: return nullptr;
        case ModuleProblemKind::TOO_SHORT: return "too short for a module header";
        case ModuleProblemKind::NO_SONG: return "song length is 0";
        case ModuleProblemKind::SONG_TOO_LONG: return "song length is above 128";
        case ModuleProblemKind::PATTERN_TOO_HIGH: return "order table names a pattern above 127";
        case ModuleProblemKind::SAMPLE_VOLUME: return "a sample's volume is above 64";
        case ModuleProblemKind::SAMPLE_FINETUNE: return "a sample's finetune is above 15";
        case ModuleProblemKind::SAMPLE_DATA: return "sample data end far beyond the end of the file";
        case ModuleProblemKind::CUT_SHORT: return "the file ends before its sample data";
    }
    return nullptr;
}

const char* check_module(const uint8_t* bytes, size_t file_length, char (&text)[MODULE_PROBLEM_TEXT_SIZE],
                         Rules rules) {
    const ModuleProblem problem = find_module_problem(bytes, file_length, rules);
    if (problem.kind == ModuleProblemKind::NONE) return nullptr;
    describe_module_problem(problem, text);
    return text;
}
