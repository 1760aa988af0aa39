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

// A file's length is a signed 32-bit count, and so is its block's.
constexpr size_t LONGEST_MODULE_FILE = INT32_MAX - IMAGE_PADDING;

// Where the four signature bytes of the 31-sample form lie in a file.
constexpr size_t SIGNATURE_OFFSET = 1080;

// A sample's console line with its terminating zero byte fits in this many bytes.
constexpr size_t SAMPLE_LINE_SIZE = 64;

// Why a file cannot be a module, as check_module finds it.
enum class ModuleProblem : int32_t { NONE, TOO_SHORT, NO_SONG, SONG_TOO_LONG, PATTERN_TOO_HIGH };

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

// Whether a file of `file_length` bytes can be a module at all. Returns null when
// it can, otherwise the reason as a short text. Reads only the file's own bytes.
const char* check_module(const uint8_t* bytes, size_t file_length);

// check_module's finding as a value: NONE when the file can be a module.
ModuleProblem find_module_problem(const uint8_t* bytes, size_t file_length);

// check_module's text for `problem`; null for NONE.
const char* module_problem_text(ModuleProblem problem);

}  // namespace PLAYER_NAMESPACE
