// SPDX-License-Identifier: MIT
// The module compiled into the program and played at start.
#pragma once

#include <cstddef>

#include "player_state.h"

// Writable, never released; its block holds the file's bytes and one zero byte.
extern ModuleImage builtin_image;

// The length of the module file itself, without the zero byte after it.
extern const size_t builtin_image_file_size;
