// SPDX-License-Identifier: MIT
// A plain mixer written frame by frame, the way the mixing rules read, kept to check
// the fast mixer against: same frames, same channel states at every tick boundary.
#pragma once

#include <cstdint>

#include "mixer.h"

// Like render_frames; calls `on_tick` (when given) before each process_tick.
void reference_render_frames(uint32_t* out, PlayerState& state, uint32_t mute_mask, int32_t frame_count,
                             int32_t interpolate, TickObserver on_tick = nullptr, void* context = nullptr);
