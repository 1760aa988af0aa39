// SPDX-License-Identifier: MIT
// Parsing a module image into the player state, and what makes a file no module.
// load_module and check_module, with the limits of a file, are in player.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_kind.h"
#include "player.h"

// Where the four signature bytes of the 31-sample form lie in a file.
constexpr size_t SIGNATURE_OFFSET = 1080;

// What makes a file no module, as find_module_problem finds it. The three of the samples
// are looked for only in a file without a known signature, read as 15 samples.
enum class ModuleProblemKind : int32_t {
    NONE,
    TOO_SHORT,
    NO_SONG,
    SONG_TOO_LONG,
    PATTERN_TOO_HIGH,
    SAMPLE_VOLUME,    // a sample's volume above 64
    SAMPLE_FINETUNE,  // a sample's finetune above 15
    SAMPLE_DATA,      // sample data ending far beyond the end of the file
    CUT_SHORT,        // the file ends before its sample data begin: no sample can sound
};

// Why a file is no module, with what the reason names.
struct ModuleProblem {
    ModuleProblemKind kind = ModuleProblemKind::NONE;
    int32_t sample = 0;         // SAMPLE_VOLUME, SAMPLE_FINETUNE: the sample, 1 to 15
    uint32_t bytes_beyond = 0;  // SAMPLE_DATA: how far the data end lies beyond the file's end
    char tag[5] = {};           // the bytes at the signature's place when they look like an
                                // unknown form's tag, else empty
    bool known_signature = false;
    const FileKind* file_kind = nullptr;  // without a known signature: what the file is instead,
                                          // when its first bytes tell
    uint32_t file_length = 0;             // CUT_SHORT: the file's length...
    uint32_t sample_data_start = 0;       // ...and where its sample data would begin
};

// Whether a file of `file_length` bytes can be a module at all under `rules`: kind NONE
// when it can. With a signature that the rules know only the song is looked at, and
// whether the file holds any of its sample data; a file without one is read as 15 samples
// and refused also for sample headers or a length that no module has. Reads only the
// file's own bytes.
ModuleProblem find_module_problem(const uint8_t* bytes, size_t file_length, Rules rules = Rules::PLAYER);

// The reason for `problem` as the programs print it: first what the file is (not a module,
// a module cut short, or what its first bytes say it is), then in brackets the reason,
// naming the sample, the bytes beyond the end and the tag that it holds; bytes too few for
// a header of no kind that they tell get the reason alone. Empty for NONE. Returns its length.
int32_t describe_module_problem(const ModuleProblem& problem, char (&text)[MODULE_PROBLEM_TEXT_SIZE]);

// The short reason for a kind alone, without what a problem names: "a sample's volume
// is above 64". Null for NONE.
const char* module_problem_kind_text(ModuleProblemKind kind);
