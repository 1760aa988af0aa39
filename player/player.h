// SPDX-License-Identifier: MIT
// The core as its callers use it: the records, the loading of a module image, the
// rendering of frames, and the limits and checks of a module file. The other headers of
// player/ are the core's own, for its parts, its library and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player_state.h"

// Every caller of render_frames asks for this many frames per call: the refills and
// the fast forward of the player, and the tools. 20 ms at 48,000 frames/s.
constexpr int32_t MIX_CALL_FRAMES = 960;

// A module file's block holds the file's bytes and then this many zero bytes. They
// cover the signature read of every file of at least 60 bytes and the byte that
// interpolation reads past the last sample.
constexpr size_t IMAGE_PADDING = 1024;

// A file's length is a signed 32-bit count, as the player's length line prints it.
constexpr size_t LONGEST_MODULE_FILE = INT32_MAX;

// The most of a file that the player can ever read, in bytes: the 31-sample header (title,
// sample headers, song length and the byte after it, order table, signature), 128 patterns
// of 16 channels, 30 samples of 65,535 words, and what the last sample reaches from its
// start: its end or its loop's end, at most 2 * (65,535 + 65,535) bytes on, and the one
// byte after that which interpolation reads. Nothing further on is ever read, so a longer
// file (one chosen by mistake, a disk image) is read only this far and plays the same.
constexpr size_t MOST_SAMPLE_BYTES = 2 * 65535;
constexpr size_t MODULE_READ_LIMIT = 1084 + size_t(MAX_PATTERNS) * ROWS_PER_PATTERN * PLAYER_MAX_CHANNELS * 4 +
                                     (MAX_SAMPLES - 1) * MOST_SAMPLE_BYTES + 2 * MOST_SAMPLE_BYTES + 1;
static_assert(MODULE_READ_LIMIT == 4719613, "the furthest byte read is byte 4,719,612");
// The same under the trackers' rules, whose forms have up to MAX_CHANNELS channels.
constexpr size_t TRACKER_READ_LIMIT =
    MODULE_READ_LIMIT + size_t(MAX_PATTERNS) * ROWS_PER_PATTERN * (MAX_CHANNELS - PLAYER_MAX_CHANNELS) * 4;

// The output rates that the core plays at, in frames per second. At the highest a step
// (frequency * 4096 / rate) still fits, and at the lowest a tick of the highest tempo
// still lasts frames.
constexpr int32_t LOWEST_OUTPUT_RATE = 8000;
constexpr int32_t HIGHEST_OUTPUT_RATE = 192000;

// How a module is played, fixed when it is loaded.
struct PlaySettings {
    int32_t output_rate;  // LOWEST_OUTPUT_RATE to HIGHEST_OUTPUT_RATE
    Rules rules = Rules::PLAYER;
};

// A module problem's text with its terminating zero byte fits in this many bytes.
constexpr size_t MODULE_PROBLEM_TEXT_SIZE = 256;

// Fills `state` afresh from `image`, to be played as `settings` say: form and channel
// count from the signature, header words turned to host order in place, references to
// the order table, patterns and samples, starting song position and channels. Prints one
// line per sample. Accepts any bytes: whatever lies outside the block reads as zero.
void load_module(PlayerState& state, ModuleImage image, PlaySettings settings);

#ifdef OUTPUT_RATE
// The programs' load: at the rate they are built for, by the players' rules.
inline void load_module(PlayerState& state, ModuleImage image) { load_module(state, image, PlaySettings{OUTPUT_RATE}); }
#endif

// load_module without the sample lines, for callers that show them their own way, or later.
void load_module_quietly(PlayerState& state, ModuleImage image, PlaySettings settings);

// A sample's console line with its terminating zero byte fits in this many bytes.
constexpr size_t SAMPLE_LINE_SIZE = 64;

// The console line that load_module prints for sample `number` of `header`, without
// the line end: its number and its length in bytes in hexadecimal, and its name with
// control bytes as '?'. Returns the line's length.
int32_t format_sample_line(char (&line)[SAMPLE_LINE_SIZE], int32_t number, const SampleHeader& header);

// Whether a file of `file_length` bytes can be a module at all: null when it can, else
// `text` holding the reason as the programs print it. With a known signature only the
// song is looked at, and whether the file holds any of its sample data; a file without
// one is read as 15 samples and refused also for sample headers or a length that no
// module has. Reads only the file's own bytes. The trackers' `rules` know more signatures.
const char* check_module(const uint8_t* bytes, size_t file_length, char (&text)[MODULE_PROBLEM_TEXT_SIZE],
                         Rules rules = Rules::PLAYER);

// The most of a file that is ever read under `rules`: MODULE_READ_LIMIT or TRACKER_READ_LIMIT.
constexpr size_t read_limit(Rules rules) { return rules == Rules::TRACKER ? TRACKER_READ_LIMIT : MODULE_READ_LIMIT; }

// Renders `frame_count` frames into `out`, each a 32-bit word with the left 16-bit
// sample in the low half and the right one in the high half. Channels whose bit is
// set in `mute_mask` are skipped; a non-zero `interpolate` selects linear interpolation.
void render_frames(uint32_t* out, PlayerState& state, uint32_t mute_mask, int32_t frame_count, int32_t interpolate);

// Copies `text` into `out` up to its first zero byte, or `max_length` bytes when it
// holds none, and ends the copy with a zero byte; `out` holds max_length + 1 bytes.
// Every byte below 0x20 and the byte 0x7F become '?', and so do both bytes of a control
// from U+0080 to U+009F in UTF-8, so that no control character of a file reaches the
// user's terminal; every other byte stays as it is.
void copy_printable(const char* text, size_t max_length, char* out);
