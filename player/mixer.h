// SPDX-License-Identifier: MIT
// The mixer: renders stereo frames from the channel states and calls the sequencer
// at every tick boundary, which makes it the player's clock. render_frames itself, with
// MIX_CALL_FRAMES, is in player.h.
#pragma once

#include <cstdint>

#include "mix_kernels.h"
#include "player.h"

// Position increment per output frame at `output_rate`, 20.12 fixed point, for a period.
// Periods from 1 to 6 and negative ones play as period 7, the highest pitch whose step
// fits.
int32_t step_for_period(int32_t period, int32_t output_rate);

// Called just before each tick is processed, with the frames written by this call
// so far; lets tools follow the song without changing what is rendered.
using TickObserver = void (*)(void* context, const PlayerState& state, int32_t frames_written);

// render_frames, calling `observer` (when not null) before every process_tick.
void render_frames_observed(uint32_t* out, PlayerState& state, uint32_t mute_mask, int32_t frame_count,
                            int32_t interpolate, TickObserver observer, void* context);

// render_frames_observed, writing as well into channel_out[n], for each channel n below
// channel_count, the frames of channel n alone: what render_frames gives with every other
// channel muted too, so silence for a muted or inactive channel. From the one pass.
void render_frames_channels(uint32_t* out, uint32_t* const* channel_out, PlayerState& state, uint32_t mute_mask,
                            int32_t frame_count, int32_t interpolate, TickObserver observer, void* context);

// Where a render_mix call puts what it mixes. With none of `frames` and `values` set it
// mixes nothing and only moves the song and the channels on, exactly as a render would,
// at a small part of its cost.
struct MixTarget {
    uint8_t* frames = nullptr;  // 16-bit frames as render_frames writes them, 4 bytes each, any alignment
    int32_t* values = nullptr;  // or else the frames before the clip, left and right (store_values)
    uint32_t* const* channel_frames = nullptr;  // with frames: each channel alone, as render_frames_channels
    int32_t* levels = nullptr;                  // with frames or values: raised to each channel's output peak
};

// What a render_mix call mixes with: render_frames' mute mask and interpolation, the
// weights' settings, and MAX_CHANNELS weight tables that the caller keeps from call to
// call (null: the call's own), which saves building them again when a tick spans calls.
struct MixControls {
    uint32_t mute_mask = 0;
    int32_t interpolate = 0;
    MixSettings settings;
    WeightTable* tables = nullptr;
};

// render_frames_observed into `target`, as `controls` say.
void render_mix(const MixTarget& target, PlayerState& state, const MixControls& controls, int32_t frame_count,
                TickObserver observer, void* context);
