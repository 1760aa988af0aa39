// Reading a module file into a block the way the player's file load does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "module_loader.h"

// Reads the file at `path` into `block`: its bytes followed by 1,024 zero bytes.
// Returns null on success, otherwise why the file cannot be played (it cannot be
// read, or check_module refuses it).
const char* read_module_file(const char* path, std::vector<uint8_t>& block);
