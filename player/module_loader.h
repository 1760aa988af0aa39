// Parsing a module image into the player state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output_rate.h"
#include "player_state.h"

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
constexpr size_t MODULE_READ_LIMIT = 1084 + size_t(MAX_PATTERNS) * ROWS_PER_PATTERN * MAX_CHANNELS * 4 +
                                     (MAX_SAMPLES - 1) * MOST_SAMPLE_BYTES + 2 * MOST_SAMPLE_BYTES + 1;
static_assert(MODULE_READ_LIMIT == 4719613, "the furthest byte read is byte 4,719,612");

// Where the four signature bytes of the 31-sample form lie in a file.
constexpr size_t SIGNATURE_OFFSET = 1080;

// A sample's console line with its terminating zero byte fits in this many bytes.
constexpr size_t SAMPLE_LINE_SIZE = 64;

// What makes a file no module, as find_module_problem finds it. The last three are
// looked for only in a file without a known signature, read as 15 samples.
enum class ModuleProblemKind : int32_t {
    NONE,
    TOO_SHORT,
    NO_SONG,
    SONG_TOO_LONG,
    PATTERN_TOO_HIGH,
    SAMPLE_VOLUME,    // a sample's volume above 64
    SAMPLE_FINETUNE,  // a sample's finetune above 15
    SAMPLE_DATA,      // sample data ending far beyond the end of the file
};

// Why a file is no module, with what the reason names.
struct ModuleProblem {
    ModuleProblemKind kind = ModuleProblemKind::NONE;
    int32_t sample = 0;         // SAMPLE_VOLUME, SAMPLE_FINETUNE: the sample, 1 to 15
    uint32_t bytes_beyond = 0;  // SAMPLE_DATA: how far the data end lies beyond the file's end
    char tag[5] = {};           // the bytes at the signature's place when they look like an
                                // unknown form's tag, else empty
};

// A module problem's text with its terminating zero byte fits in this many bytes.
constexpr size_t MODULE_PROBLEM_TEXT_SIZE = 128;

inline namespace PLAYER_NAMESPACE {

// Fills `state` afresh from `image`: form and channel count from the signature,
// header words turned to host order in place, references to the order table,
// patterns and samples, starting song position and channels. Prints one line per
// sample. Accepts any bytes: whatever lies outside the block reads as zero.
void load_module(PlayerState& state, ModuleImage image);

// load_module without the sample lines, for tools that show a module their own way.
void load_module_quietly(PlayerState& state, ModuleImage image);

// The console line that load_module prints for sample `number` of `header`, without
// the line end: its number and its length in bytes in hexadecimal, and its name with
// control bytes as '?'. Returns the line's length.
int32_t format_sample_line(char (&line)[SAMPLE_LINE_SIZE], int32_t number, const SampleHeader& header);

// Whether a file of `file_length` bytes can be a module at all: kind NONE when it
// can. With a known signature only the song is looked at; a file without one is read
// as 15 samples and refused also for sample headers or a length that no module has.
// Reads only the file's own bytes.
ModuleProblem find_module_problem(const uint8_t* bytes, size_t file_length);

// The reason for `problem` as the programs print it, naming the sample, the bytes
// beyond the end and the tag that it holds; empty for NONE. Returns its length.
int32_t describe_module_problem(const ModuleProblem& problem, char (&text)[MODULE_PROBLEM_TEXT_SIZE]);

// The short reason for a kind alone, without what a problem names: "a sample's volume
// is above 64". Null for NONE.
const char* module_problem_kind_text(ModuleProblemKind kind);

// find_module_problem and describe_module_problem in one: null when the file can be a
// module, else `text` holding the reason.
const char* check_module(const uint8_t* bytes, size_t file_length, char (&text)[MODULE_PROBLEM_TEXT_SIZE]);

}  // namespace PLAYER_NAMESPACE
