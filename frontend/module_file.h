// Reading a module file into a block of its own. The player's file load and the
// renderer both read files through this one reader, with one set of limits, reasons
// and rules, so that a file renders exactly as the player plays it. Written against
// the Windows API; the renderer runs it over the kernel part of our layer.
#pragma once

#include <cstdint>

#include "module_loader.h"
#include "win32_api.h"

// A file's length is a signed 32-bit count, as the load's length line prints it.
constexpr DWORD LONGEST_MODULE_FILE = INT32_MAX;

// The most of a file that the player can ever read, in bytes: the 31-sample header (title,
// sample headers, song length and the byte after it, order table, signature), 128 patterns
// of 16 channels, 30 samples of 65,535 words, and what the last sample reaches from its
// start: its end or its loop's end, at most 2 * (65,535 + 65,535) bytes on, and the one
// byte after that which interpolation reads. Nothing further on is ever read, so a longer
// file (one chosen by mistake, a disk image) is read only this far and plays the same.
constexpr DWORD MOST_SAMPLE_BYTES = 2 * 65535;
constexpr DWORD MODULE_READ_LIMIT = 1084 + MAX_PATTERNS * ROWS_PER_PATTERN * MAX_CHANNELS * 4 +
                                    (MAX_SAMPLES - 1) * MOST_SAMPLE_BYTES + 2 * MOST_SAMPLE_BYTES + 1;
static_assert(MODULE_READ_LIMIT == 4719613, "the furthest byte read is byte 4,719,612");

// A module file open for reading, and its length in bytes.
struct ModuleFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD length = 0;
};

// Opens the file at `path` and takes its length; the open never waits, not even for
// a FIFO's writer. Returns null and fills `file`, or the reason the file cannot be
// read, with nothing left open: it cannot be opened, is a directory or another file
// that is not a regular one, or is longer than LONGEST_MODULE_FILE.
const char* open_module_file(const char* path, ModuleFile& file);

// Reads `file`, up to MODULE_READ_LIMIT bytes of it, into a new LocalAlloc block, those
// bytes followed by IMAGE_PADDING zero bytes, and closes it; a short read leaves the rest
// of the block zero. Returns null and fills `image`, whose block the caller owns from
// then on, or the reason the file cannot be played (no memory for the block, or
// check_module refuses it), having released the block.
const char* read_module_image(ModuleFile& file, ModuleImage& image);

// open_module_file, then read_module_image.
const char* read_module_file(const char* path, ModuleImage& image);
