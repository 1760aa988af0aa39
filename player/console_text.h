// Text from files as the console shows it.
#pragma once

#include <cstddef>

#include "output_rate.h"

inline namespace PLAYER_NAMESPACE {

// Copies `text` into `out` up to its first zero byte, or `max_length` bytes when it
// holds none, and ends the copy with a zero byte; `out` holds max_length + 1 bytes.
// Every byte below 0x20 and the byte 0x7F become '?', so that no control byte of a
// file reaches the user's terminal; every other byte stays as it is.
void copy_printable(const char* text, size_t max_length, char* out);

}  // namespace PLAYER_NAMESPACE
