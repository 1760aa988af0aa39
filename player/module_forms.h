// SPDX-License-Identifier: MIT
// The forms of module file that the loader tells apart by the four bytes at offset 1080,
// with the channel count, the layout of the patterns and the name that each form goes by.
// The players' rules know nine signatures; the trackers' rules know every tag that the
// trackers of the family wrote.
#pragma once

#include <cstddef>
#include <cstdint>

#include "player_state.h"

// The form that the four bytes at offset 1080 of the `size` bytes at `bytes` name under
// `rules` (bytes beyond `size` read as zero); channel_count 0 when they name none. A
// Mod's Grave file is only told apart by its length: form_of_file does that.
ModuleForm form_of_signature(const uint8_t* bytes, size_t size, Rules rules);

// The 15-sample form, which every file without a known signature is read in.
ModuleForm soundtracker_form();
