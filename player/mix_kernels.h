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
//   16 channels add at most 2,572,288 in magnitude at the plain weights, and 61 million
//   at the widest separation and the highest gain (MixSettings).
// - 64-bit positions in a run (up to 17 %): no widening per read; a run's positions
//   stay within 32 bits.
// - One multiplication per interpolated value (8-13 %): the blend is the first byte
//   plus the floor shift of the difference times the fraction, the same integer.
// - Loop passes (12-24 %): every pass through a loop after the first starts at the
//   loop start with a zero fraction, so all of them read the same values. A short
//   pass is mixed once and then added pass after pass; interpolated, so is the rest of
//   the pass that a channel stands in when a chunk begins (where a tick spans two calls).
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

// A gain of 1 in the 16.16 fixed point of MixSettings::gain.
constexpr int32_t UNITY_GAIN = 1 << 16;

// How the channels are weighed beyond their volume and pan; the defaults weigh them as
// the players do. Both act on a channel's two weights before its table is built, so they
// cost nothing per frame.
struct MixSettings {
    // Percent, 0 to 200: 100 as the players; 0 both sides alike; 200 twice as wide, each
    // side taking away what the channel gives the other.
    int32_t stereo_separation = 100;
    // 16.16 fixed point, up to 16 (+24 dB).
    int32_t gain = UNITY_GAIN;
};

// What each sample value -128..127 adds to a frame's sums, at values[128 + value], for
// a channel's weights: 4 * out_volume * pan on the left, 4 * out_volume * (15 - pan) on
// the right, as MixSettings change them. A render_frames call keeps one per channel, the
// one it built last, and lends it to every channel of the same weights; a caller of
// render_mix may keep them from call to call.
struct WeightTable {
    bool built = false;
    bool interpolated;  // divided by 16, not 15
    int32_t left_weight;
    int32_t right_weight;
    StereoSum values[257];  // the entry for 128 is there to build the one for -128 from
};

// The sample values that a channel's mixing has read: the bytes of the image from
// first_byte to last_byte for runs that read every byte between their first and their
// last, the lowest and the highest of others, and `mark` at seen[128 + value] for each
// value of the rest. Once taken they are forgotten: the bytes and the extremes start
// afresh and the mark changes, which leaves the marks made before as good as cleared.
// The bytes looked at last are kept with their extremes, for a short loop read whole
// again and again, unless EFx inverts bytes of the sample data.
struct SeenValues {
    const int8_t* image = nullptr;
    int64_t first_byte = 0;
    int64_t last_byte = -1;  // none when before first_byte
    int32_t lowest = 127;
    int32_t highest = -128;
    bool marking = false;  // some are marked
    uint8_t mark = 1;
    uint8_t seen[256] = {};
    const int8_t* looked_at_image = nullptr;
    int64_t looked_at_first = 0;
    int64_t looked_at_last = -1;
    int32_t looked_at_lowest = 127;
    int32_t looked_at_highest = -128;
};

// The extremes of what a channel has added to either side of the sums, and 0, over the
// frames it was mixed for since they were reset: its output peak is where they downmix
// to. The values that it reads are gathered while its weights stay the same, as they
// mostly do from one tick to the next, and weighed into the extremes only when they
// change and when its peak is taken.
struct ChannelExtremes {
    int32_t lowest = 0;
    int32_t highest = 0;
    bool gathering = false;  // `values` were read at the weights below
    bool interpolated = false;
    int32_t left_weight = 0;
    int32_t right_weight = 0;
    SeenValues values;
};

// Adds `frames` frames of active channel `n` into `sums` and moves its position on,
// entering its loop or stopping it where the end test after a frame says (under the
// trackers' rules, taking over a sample given alone there). `tables` holds a table for
// each of the module's channels, built for any settings and interpolation. When `extremes`
// is set, widens it to what the channel adds to each side over these frames.
void mix_channel(StereoSum* sums, int32_t frames, PlayerState& state, int32_t n, bool interpolate, WeightTable* tables,
                 const MixSettings& settings, ChannelExtremes* extremes);

// Raises levels[n], for each channel n below `channel_count`, to the peak of its own
// output from its extremes, once they hold all that it has gathered: the largest
// magnitude of its two samples, downmixed and clipped as store_frames does (at most 32767).
void raise_levels(int32_t* levels, ChannelExtremes* extremes, int32_t channel_count);

// Moves active channel `n` on by `frames` frames exactly as mix_channel does, mixing
// nothing: its position, its loop state and its end (and a sample swap of the trackers).
void skip_channel(int32_t frames, PlayerState& state, int32_t n);

// Downmixes the sums by the channel count, clips them to 16 bits and stores the frames:
// 4 bytes each from `out` on, at any alignment, the left sample in the low half of the
// host's 32-bit word.
void store_frames(uint8_t* out, const StereoSum* sums, int32_t frames, int32_t channel_count);

// Downmixes the sums by the channel count as store_frames does, without the clip: two
// values per frame, left first.
void store_values(int32_t* out, const StereoSum* sums, int32_t frames, int32_t channel_count);
