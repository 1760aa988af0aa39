// SPDX-License-Identifier: MIT
// Reading a module file into a block of its own. The player's file load and the
// renderer both read files through this one reader, with one set of limits, reasons
// and rules, so that a file renders exactly as the player plays it. Written against
// the Windows API; the renderer runs it over the kernel part of our layer.
#pragma once

#include <cstdint>

#include "player.h"
#include "win32_api.h"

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
// check_module refuses it), having released the block. A reason from check_module
// lasts until the next read.
// Under the trackers' `rules` (the converter's choice) the limit and the check are theirs.
const char* read_module_image(ModuleFile& file, ModuleImage& image, Rules rules = Rules::PLAYER);

// open_module_file, then read_module_image.
const char* read_module_file(const char* path, ModuleImage& image, Rules rules = Rules::PLAYER);

// Reads the open `stream` (standard input: a pipe or a terminal as well as a file) to
// its end, keeping its first MODULE_READ_LIMIT bytes in a new LocalAlloc block followed
// by IMAGE_PADDING zero bytes, with the limit and the reasons of a file. Returns null and
// fills `image`, or the reason, having released the block. Leaves `stream` open.
const char* read_module_stream(HANDLE stream, ModuleImage& image, Rules rules = Rules::PLAYER);
