// SPDX-License-Identifier: MIT
// The mixer's inner loops: one channel's frames added into a chunk of sums, and the
// downmix of the sums into output frames. The sums are exactly the integers of mixing
// frame by frame, channel after channel; only the order of the additions differs.
// What each trick buys on bench/mixer_bench (frames per second against the same code
// without it, over its plain and interpolated cases), and why it is exact:
//
// - Runs (2.5 to 3.7 times): the end test can only fire where the position reaches an
//   end, so the frames before that are mixed as one run with no end test, and with no
//   bounds test when all the bytes it reads lie in the image. The run's length comes
//   from the test's own comparison, so the run ends on the very frame where it fires.
// - Weight tables (1.8 to 4.3 times): a channel looks up what each of the 256 sample
//   values adds instead of multiplying and dividing twice per frame. A table is built
//   from its first block with additions that the truncating division allows (5-70 %
//   over dividing for every entry), kept through the call (up to 17 %) and lent to
//   channels of the same volume and pan (up to 12 %).
// - Both sides in one word (13-59 %): a frame's sums are kept as right * 2^32 + left,
//   and one 64-bit addition adds both. Exact because neither side leaves 32 bits:
//   16 channels add at most 2,572,288 in magnitude.
// - 64-bit positions in a run (up to 17 %): no widening per read; a run's positions
//   stay within 32 bits.
// - One multiplication per interpolated value (8-13 %): the blend is the first byte
//   plus the floor shift of the difference times the fraction, the same integer.
// - Loop passes (12-24 %): every pass through a loop after the first starts at the
//   loop start with a zero fraction, so all of them read the same values. A short
//   pass is mixed once and then added pass after pass.
// - Unrolling the run loop four times (14-32 % when plain, nothing measurable when
//   interpolated).
// - Downmix (7-33 %): four frames at a time in SSE2 registers, the saturating pack
//   doing the clip. A bias makes every sum positive, so that the floor shift and the
//   truncating division become a logical shift and an unsigned multiply.
#pragma once

#include <cstdint>

#include "player_state.h"

// Frames mixed into the sums at a time; a longer tick takes several chunks.
constexpr int32_t CHUNK_FRAMES = 1024;

// The sums of one frame, right * 2^32 + left.
using StereoSum = int64_t;

// What each sample value -128..127 adds to a frame's sums, at values[128 + value], for
// a channel's weights: 4 * out_volume * pan on the left, 4 * out_volume * (15 - pan) on
// the right. A render_frames call keeps one per channel, the one it built last, and
// lends it to every channel of the same weights.
struct WeightTable {
    bool built = false;
    int32_t left_weight;
    int32_t right_weight;
    StereoSum values[257];  // the entry for 128 is there to build the one for -128 from
};

// Adds `frames` frames of active channel `n` into `sums` and moves its position on,
// entering its loop or stopping it where the end test after a frame says. `tables`
// holds MAX_CHANNELS tables, all built for the same `interpolate`.
void mix_channel(StereoSum* sums, int32_t frames, PlayerState& state, int32_t n, bool interpolate, WeightTable* tables);

// Downmixes the sums by the channel count, clips them to 16 bits and stores the frames.
void store_frames(uint32_t* out, const StereoSum* sums, int32_t frames, int32_t channel_count);
