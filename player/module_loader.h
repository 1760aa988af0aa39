// Parsing a module image into the player state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player_state.h"

// A module file's block holds the file's bytes and then this many zero bytes. They
// cover the signature read of every file of at least 60 bytes and the byte that
// interpolation reads past the last sample.
constexpr size_t IMAGE_PADDING = 1024;

// Fills `state` afresh from `image`: form and channel count from the signature,
// header words turned to host order in place, references to the order table,
// patterns and samples, starting song position and channels. Prints one line per
// sample. Accepts any bytes: whatever lies outside the block reads as zero.
void load_module(PlayerState& state, ModuleImage image);

// load_module without the sample lines, for tools that show a module their own way.
void load_module_quietly(PlayerState& state, ModuleImage image);

// Whether a file of `file_length` bytes can be a module at all. Returns null when
// it can, otherwise the reason as a short text, valid until the next call on the
// same thread. With a known signature only the song is looked at; a file without one
// is read as 15 samples and refused also for sample headers or a length that no
// module has, naming the bytes at the signature's place when they look like a tag.
// Reads only the file's own bytes.
const char* check_module(const uint8_t* bytes, size_t file_length);
