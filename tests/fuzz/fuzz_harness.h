// SPDX-License-Identifier: MIT
// What the fuzz targets, their regression replay and the damaged-module tests share:
// blocks laid out like a loaded file, bounded rendering with a check of the player
// state after every call, and the two ways of turning arbitrary bytes into a module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "player.h"

// A module's bytes in a block of exactly `size` bytes, so that a read past its end
// is a read past an allocation: a file's bytes followed by `padding` zero bytes.
struct ModuleBlock {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;

    ModuleBlock(const uint8_t* file, size_t file_length, size_t padding = IMAGE_PADDING);
    ModuleImage image() const { return ModuleImage{bytes.get(), size}; }
};

// How a module is rendered: the mute mask, the interpolation flag and the number of
// 960-frame calls.
struct RenderPlan {
    uint32_t mute_mask = 0;
    int32_t interpolate = 0;
    int32_t calls = 0;
};

// The first thing wrong with `state` after a render call, or an empty text: song
// position, tick and timing within range, every reference inside the block, channel
// volumes and pans within what the mixer's sums allow, and every active channel
// either positioned inside the block or rendering silence.
std::string state_fault(const PlayerState& state);

// Renders `plan.calls` calls of 960 frames from `state` (loaded from a block) and
// checks the state after each. Keeps the frames in `frames` when it is not null.
// Returns the first fault, or an empty text.
std::string render_checked(PlayerState& state, const RenderPlan& plan, std::vector<uint32_t>* frames = nullptr);

// The file load: check_module on the bytes as they are, the block as the player
// builds it, load_module whatever the check said, and a bounded render whose mute
// mask, interpolation and length come from the title bytes; then the same by the
// trackers' rules. Returns the first fault.
std::string run_file_load(const uint8_t* data, size_t size);

// Plays the bytes through the library's public functions at the build's rate:
// modplayer_open must refuse what check_module refuses, modplayer_check with the same
// error and check_module's reason, and open the rest; the handle then renders as
// `plan` says, in calls of the frame counts that the bytes of `counts` pick in turn
// (1 to 10,000; none: 960), each through modplayer_render_channels when its byte's top
// bit is set, and must give the core's frames, with its row starts in order, each in
// the call that delivers its frame. Returns the first fault.
std::string check_library(const uint8_t* data, size_t size, const RenderPlan& plan, const std::vector<uint8_t>& counts);

// The file load through the library: check_library with the file load's plan, and
// counts from the rest of the title.
std::string run_library(const uint8_t* data, size_t size);

// The bytes with a valid header put around their pattern and sample data: a known
// signature or none, a song length of 1 to 128, played order entries naming patterns
// the file holds, sample lengths and loops that fit the file, volumes up to 64 and,
// without a signature, finetunes up to 15. A valid module comes back unchanged, apart
// from samples and loops that reached past the end of the file.
std::vector<uint8_t> valid_module_around(const uint8_t* data, size_t size);

// valid_module_around, loaded and rendered longer than the file load does: 64 to 256 calls,
// at most 128 of a module of 16 channels.
std::string run_sequencer(const uint8_t* data, size_t size);
