// SPDX-License-Identifier: MIT
#include "mix_kernels.h"

#include <cstring>
#include <initializer_list>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MIX_KERNELS_SSE2 1
#endif

namespace {

// Loops that a channel passes through in at most this many frames are mixed once
// per chunk and then added pass after pass.
constexpr int32_t PASS_FRAMES = 256;

constexpr StereoSum stereo(int32_t left, int32_t right) { return StereoSum(right) * (StereoSum(1) << 32) + left; }
int32_t left_of(StereoSum sum) { return int32_t(uint32_t(uint64_t(sum))); }
int32_t right_of(StereoSum sum) { return int32_t((sum - left_of(sum)) >> 32); }

// The weighted products are divided by 15 when plain and by 16 when interpolated.
template <bool Interpolate>
constexpr int32_t WEIGHT_DIVISOR = Interpolate ? 16 : 15;

template <bool Interpolate>
StereoSum weighed(const WeightTable& table, int32_t value) {
    return stereo(table.left_weight * value / WEIGHT_DIVISOR<Interpolate>,
                  table.right_weight * value / WEIGHT_DIVISOR<Interpolate>);
}

// For values of one sign the truncating division gives weight * (v + k * divisor) /
// divisor = weight * v / divisor + k * weight: after the first `divisor` entries of
// a sign, entry v + k * divisor is entry v plus k times both weights. The values from
// 0 up come first; -v weighs exactly minus what v does, which gives the first entries
// from -128 up. (Each block reads the first block of its sign, not the block just
// before it: that read would wait on stores still in flight.)
template <bool Interpolate>
void build(WeightTable& table) {
    constexpr int32_t divisor = WEIGHT_DIVISOR<Interpolate>;
    const StereoSum both_weights = stereo(table.left_weight, table.right_weight);
    StereoSum* centre = table.values + 128;
    const auto add_blocks = [&](int32_t first, int32_t last) {
        for (int32_t block = divisor; first + block <= last; block += divisor) {
            const StereoSum added = both_weights * (block / divisor);
            for (int32_t value = first; value < first + divisor && block + value <= last; ++value) {
                centre[block + value] = centre[value] + added;
            }
        }
    };
    for (int32_t value = 0; value < divisor; ++value) centre[value] = weighed<Interpolate>(table, value);
    add_blocks(0, 128);
    for (int32_t value = -128; value < -128 + divisor; ++value) centre[value] = -centre[-value];
    add_blocks(-128, -1);
    table.built = true;
    table.interpolated = Interpolate;
}

// A channel's two weights: the players' 4 * out_volume * pan and 4 * out_volume *
// (15 - pan), as the settings change them. With separation s each side keeps (100 + s)
// / 200 of its own weight and takes (100 - s) / 200 of the other's; then the gain. Each
// step truncates toward zero, so at the players' settings the weights stay as they are.
void weights_for(const ChannelState& channel, const MixSettings& settings, int32_t& left, int32_t& right) {
    left = 4 * channel.out_volume * channel.pan;
    right = 4 * channel.out_volume * (15 - channel.pan);
    if (settings.stereo_separation == 100 && settings.gain == UNITY_GAIN) return;
    const int64_t own = 100 + settings.stereo_separation;
    const int64_t other = 100 - settings.stereo_separation;
    const int64_t separated_left = (left * own + right * other) / 200;
    const int64_t separated_right = (right * own + left * other) / 200;
    left = int32_t(separated_left * settings.gain / UNITY_GAIN);
    right = int32_t(separated_right * settings.gain / UNITY_GAIN);
}

// The table for channel n's weights: one already built in this call, or a new one
// in the channel's own slot.
template <bool Interpolate>
const WeightTable& table_for(const ChannelState& channel, int32_t n, int32_t channel_count, WeightTable* tables,
                             const MixSettings& settings) {
    int32_t left_weight = 0;
    int32_t right_weight = 0;
    weights_for(channel, settings, left_weight, right_weight);
    const auto fits = [&](const WeightTable& table) {
        return table.built && table.interpolated == Interpolate && table.left_weight == left_weight &&
               table.right_weight == right_weight;
    };
    // Only the slots of the module's channels are ever made or built.
    for (int32_t slot = 0; slot < channel_count; ++slot) {
        if (fits(tables[slot])) return tables[slot];
    }
    tables[n].left_weight = left_weight;
    tables[n].right_weight = right_weight;
    build<Interpolate>(tables[n]);
    return tables[n];
}

// The sample value at a position. The blend d0 * (4096 - f) + d1 * f equals
// d0 * 4096 + (d1 - d0) * f, and the floor shift of that is d0 plus the floor shift
// of (d1 - d0) * f. In 64 bits, so that a position is not sign-extended per read.
template <bool Interpolate>
int64_t sample_value(const int8_t* data, int64_t position) {
    const int64_t index = position >> POSITION_FRACTION_BITS;
    if (!Interpolate) return data[index];
    const int64_t first = data[index];
    return first + (((data[index + 1] - first) * (position & POSITION_FRACTION_MASK)) >> POSITION_FRACTION_BITS);
}

// How many frames, counting the one that fires, until the end test after a frame
// fires; INT32_MAX when it never does. Before the loop is entered the position is
// compared as an unsigned number, so a negative position is past the end.
int32_t frames_until_end(int32_t position, int32_t step, int32_t end_bytes, bool unsigned_test) {
    const int64_t end = int64_t(end_bytes) << POSITION_FRACTION_BITS;
    const int64_t first = int64_t(position) + step;
    if ((unsigned_test && first < 0) || first >= end) return 1;
    if (step <= 0) return INT32_MAX;
    const int64_t frames = (end - position + step - 1) / step;
    return frames < INT32_MAX ? int32_t(frames) : INT32_MAX;
}

// The sample values that a channel's frames have read, for the peak of its output: the
// extremes of runs that read every byte between their first and last, and a mark at
// seen[128 + value] for each value of the other runs (cleared when first used).
struct SeenValues {
    int32_t lowest = 127;
    int32_t highest = -128;
    bool marking = false;
    uint8_t seen[256];

    uint8_t* marks() {
        if (!marking) std::memset(seen, 0, sizeof seen);
        marking = true;
        return seen;
    }
};

// Adds `frames` frames from `position` on to `sums`, with no end test. Most of the
// time is spent here. Positions stay within 32 bits in a run; they are 64-bit here
// only so that they need no widening to index. When Track, marks every value read in
// `values` as well: one store beside each lookup.
template <bool Interpolate, bool Track>
void add_run(StereoSum* sums, int32_t frames, const int8_t* data, int64_t position, int64_t step,
             const WeightTable& table, SeenValues* values) {
    const StereoSum* weighs = table.values + 128;
    // A store beside each lookup: kept in registers, the extremes would chain the frames.
    uint8_t* seen = Track ? values->marks() + 128 : nullptr;
    const auto add = [&](StereoSum& sum, int64_t at) {
        const int64_t value = sample_value<Interpolate>(data, at);
        if constexpr (Track) seen[value] = 1;
        sum += weighs[value];
    };
    int32_t k = 0;
    for (; k + 4 <= frames; k += 4, position += 4 * step) {
        add(sums[k], position);
        add(sums[k + 1], position + step);
        add(sums[k + 2], position + 2 * step);
        add(sums[k + 3], position + 3 * step);
    }
    for (; k < frames; ++k, position += step) add(sums[k], position);
}

// Marks the lowest and the highest of `count` bytes: what a plain run reads when its step
// is at most one byte, since it then reads every byte between its first and its last.
void mark_extremes(const int8_t* bytes, int64_t count, SeenValues& values) {
    int32_t lowest = 127;
    int32_t highest = -128;
    int64_t k = 0;
#ifdef MIX_KERNELS_SSE2
    if (count >= 16) {
        // Sixteen bytes at a time, as unsigned bytes with the sign bit flipped; the last
        // sixteen overlap the ones before, which changes no extreme.
        const __m128i flip = _mm_set1_epi8(int8_t(0x80));
        __m128i low = _mm_set1_epi8(-1);
        __m128i high = _mm_setzero_si128();
        for (;; k += 16) {
            if (k + 16 > count) k = count - 16;
            const __m128i block = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k)), flip);
            low = _mm_min_epu8(low, block);
            high = _mm_max_epu8(high, block);
            if (k + 16 == count) break;
        }
        // The sixteen lanes down to one, halving each time.
        low = _mm_min_epu8(low, _mm_srli_si128(low, 8));
        low = _mm_min_epu8(low, _mm_srli_si128(low, 4));
        low = _mm_min_epu8(low, _mm_srli_si128(low, 2));
        low = _mm_min_epu8(low, _mm_srli_si128(low, 1));
        high = _mm_max_epu8(high, _mm_srli_si128(high, 8));
        high = _mm_max_epu8(high, _mm_srli_si128(high, 4));
        high = _mm_max_epu8(high, _mm_srli_si128(high, 2));
        high = _mm_max_epu8(high, _mm_srli_si128(high, 1));
        lowest = (_mm_cvtsi128_si32(low) & 0xFF) - 128;
        highest = (_mm_cvtsi128_si32(high) & 0xFF) - 128;
        k = count;
    }
#endif
    for (; k < count; ++k) {
        if (bytes[k] < lowest) lowest = bytes[k];
        if (bytes[k] > highest) highest = bytes[k];
    }
    if (lowest < values.lowest) values.lowest = lowest;
    if (highest > values.highest) values.highest = highest;
}

// The same for a run that reads outside the image, where bytes read as silence.
template <bool Interpolate>
void add_bounded_run(StereoSum* sums, int32_t frames, const PlayerState& state, int64_t data_offset, int32_t position,
                     int32_t step, const WeightTable& table, SeenValues* values) {
    const auto byte = [&](int64_t index) {
        const int64_t at = data_offset + index;
        return at >= 0 && at < int64_t(state.image_size) ? int32_t(int8_t(state.image_bytes[at])) : 0;
    };
    // A run that reads nothing of the image reads silence throughout, which weighs nothing.
    const int64_t first = data_offset + (position >> POSITION_FRACTION_BITS);
    const int64_t last = data_offset + ((int64_t(position) + int64_t(frames - 1) * step) >> POSITION_FRACTION_BITS) +
                         (Interpolate ? 1 : 0);
    if (frames > 0 && (first >= int64_t(state.image_size) || last < 0)) {
        if (values) {
            if (values->lowest > 0) values->lowest = 0;
            if (values->highest < 0) values->highest = 0;
        }
        return;
    }
    for (int32_t k = 0; k < frames; ++k, position += step) {
        const int32_t index = position >> POSITION_FRACTION_BITS;
        int32_t value = byte(index);
        if (Interpolate) {
            const int32_t fraction = position & POSITION_FRACTION_MASK;
            value = (value * (POSITION_ONE - fraction) + byte(index + 1) * fraction) >> POSITION_FRACTION_BITS;
        }
        if (values) {
            if (value < values->lowest) values->lowest = value;
            if (value > values->highest) values->highest = value;
        }
        sums[k] += weighed<Interpolate>(table, value);
    }
}

// Returns the frames mixed: all of them, or under the trackers' rules (Tracker) the
// frames up to the end of the sample sounding when a sample number given alone takes
// over there.
template <bool Interpolate, bool Track, bool Tracker = false>
int32_t mix_channel(StereoSum* sums, int32_t frames, const PlayerState& state, ChannelState& channel,
                    const WeightTable& table, SeenValues* values) {
    const SampleHeader& header = *state.sample_headers[channel.sample];
    const int32_t loop_start = 2 * header.loop_start * POSITION_ONE;
    const int32_t loop_end_bytes = 2 * (header.loop_start + header.loop_length);
    const bool loops = header.loop_length > 1;
    const int32_t step = channel.step;
    const int8_t* data = channel.data;
    const int64_t data_offset = data - reinterpret_cast<const int8_t*>(state.image_bytes);

    // Adds a run, reading without bounds when all the bytes it reads lie in the image.
    const auto add = [&](StereoSum* run_sums, int32_t position, int32_t count) {
        if (count <= 0) return;
        const int64_t first = data_offset + (position >> POSITION_FRACTION_BITS);
        const int64_t last = data_offset + ((int64_t(position) + int64_t(count - 1) * step) >> POSITION_FRACTION_BITS) +
                             (Interpolate ? 1 : 0);
        if (first < 0 || last >= int64_t(state.image_size)) {
            add_bounded_run<Interpolate>(run_sums, count, state, data_offset, position, step, table, values);
        } else if (Track && !Interpolate && step <= POSITION_ONE) {
            // Every byte from the first to the last is read (steps are never negative).
            mark_extremes(reinterpret_cast<const int8_t*>(state.image_bytes) + first, last - first + 1, *values);
            add_run<Interpolate, false>(run_sums, count, data, position, step, table, nullptr);
        } else {
            add_run<Interpolate, Track>(run_sums, count, data, position, step, table, values);
        }
    };

    // From where the channel stands up to the first frame whose end test fires. The
    // trackers play a sample whose loop starts at its start whole before they loop it.
    const bool whole_first = Tracker && header.loop_start == 0;
    const int32_t end_bytes = channel.in_loop || (loops && !whole_first) ? loop_end_bytes : 2 * header.length;
    const int32_t to_end = frames_until_end(channel.position, step, end_bytes, !channel.in_loop);
    if (to_end > frames) {
        add(sums, channel.position, frames);
        channel.position += frames * step;
        return frames;
    }
    add(sums, channel.position, to_end);

    // That frame passed the end: a sample given alone meanwhile takes over (the caller
    // sees to it), or the loop start follows, and a sample that has no loop stops the
    // first time it gets there.
    if (Tracker && channel.swap_sample != 0) return to_end;
    const bool was_in_loop = channel.in_loop != 0;
    channel.in_loop = 1;
    channel.position = loop_start;
    if (!was_in_loop && !loops) {
        channel.active = 0;
        return frames;
    }

    // Then pass after pass through the loop, the last one cut short by the chunk's end.
    int32_t done = to_end;
    if (done == frames) return frames;
    const int32_t pass = frames_until_end(loop_start, step, loop_end_bytes, false);
    StereoSum pass_sums[PASS_FRAMES];
    const bool added = pass <= PASS_FRAMES && 2 * pass <= frames - done;
    if (added) {
        for (int32_t k = 0; k < pass; ++k) pass_sums[k] = 0;
        add(pass_sums, loop_start, pass);
    }
    const auto add_pass = [&](StereoSum* pass_start, int32_t count) {
        if (!added) return add(pass_start, loop_start, count);
        for (int32_t k = 0; k < count; ++k) pass_start[k] += pass_sums[k];
    };
    for (; pass <= frames - done; done += pass) add_pass(sums + done, pass);
    add_pass(sums + done, frames - done);
    channel.position = loop_start + (frames - done) * step;
    return frames;
}

// Under the trackers' rules: the sample given alone takes over where the one sounding
// ended; its loop plays on, or the channel stops when it has none.
void take_swapped_sample(const PlayerState& state, ChannelState& channel) {
    const SampleHeader& next = *state.sample_headers[channel.swap_sample];
    channel.sample = channel.swap_sample;
    channel.data = state.sample_data[channel.sample];
    channel.swap_sample = 0;
    channel.in_loop = 1;
    channel.position = 2 * next.loop_start * POSITION_ONE;
    if (next.loop_length <= 1) channel.active = 0;
}

// mix_channel under the trackers' rules, with their sample swaps; apart from the
// players' mixing, which stays as it was.
template <bool Interpolate, bool Track>
[[gnu::noinline]] void mix_tracker_channel(StereoSum* sums, int32_t frames, const PlayerState& state,
                                           ChannelState& channel, const WeightTable& table, SeenValues* values) {
    const int32_t done = mix_channel<Interpolate, Track, true>(sums, frames, state, channel, table, values);
    if (done == frames) return;
    take_swapped_sample(state, channel);
    if (channel.active) mix_channel<Interpolate, Track, true>(sums + done, frames - done, state, channel, table, values);
}

}  // namespace

namespace {

// The lowest and the highest value read; false when none is.
bool marked_extremes(const SeenValues& values, int32_t& lowest, int32_t& highest) {
    lowest = values.lowest;
    highest = values.highest;
    if (values.marking) {
        // Eight marks at a time, from each end up to the first that is set.
        uint64_t word = 0;
        int32_t low = 0;
        for (; low < 256; low += 8) {
            std::memcpy(&word, values.seen + low, sizeof word);
            if (word) break;
        }
        while (low < 256 && !values.seen[low]) ++low;
        int32_t high = 248;
        for (; high >= 0; high -= 8) {
            std::memcpy(&word, values.seen + high, sizeof word);
            if (word) break;
        }
        high += 7;
        while (high >= 0 && !values.seen[high]) --high;
        if (low < 256 && low - 128 < lowest) lowest = low - 128;
        if (high >= 0 && high - 128 > highest) highest = high - 128;
    }
    return lowest <= highest;
}

// Widens `extremes` to both sides of two sums.
void widen(ChannelExtremes& extremes, StereoSum first, StereoSum second) {
    int32_t low_left = left_of(extremes.lowest);
    int32_t low_right = right_of(extremes.lowest);
    int32_t high_left = left_of(extremes.highest);
    int32_t high_right = right_of(extremes.highest);
    for (const StereoSum sum : {first, second}) {
        const int32_t left = left_of(sum);
        const int32_t right = right_of(sum);
        low_left = left < low_left ? left : low_left;
        high_left = left > high_left ? left : high_left;
        low_right = right < low_right ? right : low_right;
        high_right = right > high_right ? right : high_right;
    }
    extremes.lowest = stereo(low_left, low_right);
    extremes.highest = stereo(high_left, high_right);
}

template <bool Interpolate>
void mix_with_extremes(StereoSum* sums, int32_t frames, PlayerState& state, int32_t n, WeightTable* tables,
                       const MixSettings& settings, ChannelExtremes* extremes) {
    ChannelState& channel = state.channels[n];
    const WeightTable& table = table_for<Interpolate>(channel, n, state.channel_count, tables, settings);
    const bool tracker = state.rules == Rules::TRACKER;
    if (!extremes) {
        if (tracker) return mix_tracker_channel<Interpolate, false>(sums, frames, state, channel, table, nullptr);
        mix_channel<Interpolate, false>(sums, frames, state, channel, table, nullptr);
        return;
    }
    SeenValues values;
    if (tracker) {
        mix_tracker_channel<Interpolate, true>(sums, frames, state, channel, table, &values);
    } else {
        mix_channel<Interpolate, true>(sums, frames, state, channel, table, &values);
    }
    int32_t lowest = 0;
    int32_t highest = 0;
    // The weights make each side monotonic in the value: its extremes come from the
    // extreme values.
    if (marked_extremes(values, lowest, highest))
        widen(*extremes, table.values[128 + lowest], table.values[128 + highest]);
}

}  // namespace

void mix_channel(StereoSum* sums, int32_t frames, PlayerState& state, int32_t n, bool interpolate, WeightTable* tables,
                 const MixSettings& settings, ChannelExtremes* extremes) {
    if (interpolate) {
        mix_with_extremes<true>(sums, frames, state, n, tables, settings, extremes);
    } else {
        mix_with_extremes<false>(sums, frames, state, n, tables, settings, extremes);
    }
}

int32_t output_peak(const ChannelExtremes& extremes, int32_t channel_count) {
    const StereoSum both[2] = {extremes.lowest, extremes.highest};
    int32_t downmixed[4];
    store_values(downmixed, both, 2, channel_count);
    int32_t peak = 0;
    for (int32_t value : downmixed) {
        const int32_t magnitude = value < 0 ? -value : value;
        if (magnitude > peak) peak = magnitude;
    }
    return peak < 32767 ? peak : 32767;
}

void skip_channel(int32_t frames, PlayerState& state, int32_t n) {
    ChannelState& channel = state.channels[n];
    const SampleHeader& header = *state.sample_headers[channel.sample];
    const int32_t loop_start = 2 * header.loop_start * POSITION_ONE;
    const int32_t loop_end_bytes = 2 * (header.loop_start + header.loop_length);
    const bool loops = header.loop_length > 1;
    const int32_t step = channel.step;

    // As mix_channel: up to the first frame whose end test fires, ...
    const bool tracker = state.rules == Rules::TRACKER;
    const bool whole_first = tracker && header.loop_start == 0;
    const int32_t end_bytes = channel.in_loop || (loops && !whole_first) ? loop_end_bytes : 2 * header.length;
    const int32_t to_end = frames_until_end(channel.position, step, end_bytes, !channel.in_loop);
    if (to_end > frames) {
        channel.position += frames * step;
        return;
    }
    if (tracker && channel.swap_sample != 0) {
        take_swapped_sample(state, channel);
        if (channel.active && frames > to_end) skip_channel(frames - to_end, state, n);
        return;
    }
    const bool was_in_loop = channel.in_loop != 0;
    channel.in_loop = 1;
    channel.position = loop_start;
    if (!was_in_loop && !loops) {
        channel.active = 0;
        return;
    }
    // ... then whole passes through the loop, and what is left of the last one.
    const int32_t left = frames - to_end;
    if (left == 0) return;
    const int32_t pass = frames_until_end(loop_start, step, loop_end_bytes, false);
    channel.position = loop_start + left % pass * step;
}

namespace {

// The downmix: a floor shift for 4, 8 and 16 channels, else a truncating division
// by half the channel count.
template <int32_t Divisor>
int32_t downmixed(int32_t sum) {
    if constexpr (Divisor == 2) return sum >> 1;
    if constexpr (Divisor == 4) return sum >> 2;
    if constexpr (Divisor == 8) return sum >> 3;
    return sum / Divisor;
}

int32_t clip(int32_t value) { return value < -32768 ? -32768 : value > 32767 ? 32767 : value; }

uint32_t frame_word(int32_t left, int32_t right) { return uint32_t(uint16_t(left)) | uint32_t(uint16_t(right)) << 16; }

#ifdef MIX_KERNELS_SSE2
// The largest magnitude that one channel adds to a side of a frame's sums: byte -128
// at out_volume 314 and pan 15, at the widest separation (1.5 times the weight) and the
// highest gain (16), divided by 15.
constexpr int64_t LARGEST_CHANNEL_SUM = 128 * (4 * 314 * 15 * 3 / 2 * 16) / 15;

// Adding SUM_BIAS to both sides of a sum word makes each half positive and keeps the
// halves apart: the low half is then the left sum plus SUM_BIAS and the high half the
// right one plus SUM_BIAS. The bias is a multiple of every downmix divisor (840 is
// 8 * 3 * 5 * 7), larger than any sum, and keeps every biased sum below 2^32 / 7, where
// the division by a reciprocal below is exact.
constexpr int32_t SUM_BIAS = 840 << 17;
// The biased downmix serves the counts of up to PLAYER_MAX_CHANNELS channels.
static_assert(PLAYER_MAX_CHANNELS * LARGEST_CHANNEL_SUM < SUM_BIAS, "every biased sum is positive");
static_assert(SUM_BIAS + PLAYER_MAX_CHANNELS * LARGEST_CHANNEL_SUM < (int64_t(1) << 32) / 7,
              "biased sums divide exactly");

// The downmix of the sums of two frames as four 32-bit numbers: left, right, left,
// right. A division takes the biased sum, plus divisor - 1 when the sum is negative
// for the truncation, times 2^32 / Divisor rounded up; the upper 32 bits of that
// product are the quotient for every number below 2^32 / Divisor.
template <int32_t Divisor>
__m128i downmixed_pair(const StereoSum* sums) {
    const __m128i biased = _mm_add_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums)),
                                         _mm_set1_epi64x(stereo(SUM_BIAS, SUM_BIAS)));
    if constexpr (Divisor == 2 || Divisor == 4 || Divisor == 8) {
        constexpr int shift = Divisor == 2 ? 1 : Divisor == 4 ? 2 : 3;
        return _mm_sub_epi32(_mm_srli_epi32(biased, shift), _mm_set1_epi32(SUM_BIAS >> shift));
    } else {
        const __m128i negative = _mm_cmpgt_epi32(_mm_set1_epi32(SUM_BIAS), biased);
        const __m128i dividend = _mm_add_epi32(biased, _mm_and_si128(negative, _mm_set1_epi32(Divisor - 1)));
        const __m128i reciprocal = _mm_set1_epi32(int32_t(uint32_t((uint64_t(1) << 32) / Divisor + 1)));
        const __m128i even = _mm_srli_epi64(_mm_mul_epu32(dividend, reciprocal), 32);
        const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(dividend, 32), reciprocal);
        const __m128i quotient = _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
        return _mm_sub_epi32(quotient, _mm_set1_epi32(SUM_BIAS / Divisor));
    }
}
#endif

// What the downmix stores: 16-bit frames, clipped, or the values before the clip.
enum class Stored { FRAMES, VALUES };

template <int32_t Divisor, Stored Form>
void store(void* out, const StereoSum* sums, int32_t frames) {
    auto* bytes = static_cast<uint8_t*>(out);
    int32_t k = 0;
#ifdef MIX_KERNELS_SSE2
    // Four frames at a time; the saturating pack is the clip.
    for (; k + 4 <= frames; k += 4) {
        const __m128i first = downmixed_pair<Divisor>(sums + k);
        const __m128i second = downmixed_pair<Divisor>(sums + k + 2);
        if constexpr (Form == Stored::FRAMES) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 4 * k), _mm_packs_epi32(first, second));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 8 * k), first);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 8 * k + 16), second);
        }
    }
#endif
    for (; k < frames; ++k) {
        const int32_t left = downmixed<Divisor>(left_of(sums[k]));
        const int32_t right = downmixed<Divisor>(right_of(sums[k]));
        if constexpr (Form == Stored::FRAMES) {
            const uint32_t word = frame_word(clip(left), clip(right));
            std::memcpy(bytes + 4 * k, &word, sizeof word);
        } else {
            const int32_t both[2] = {left, right};
            std::memcpy(bytes + 8 * k, both, sizeof both);
        }
    }
}

template <Stored Form>
void store(void* out, const StereoSum* sums, int32_t frames, int32_t channel_count) {
    switch (channel_count) {
        case 4: return store<2, Form>(out, sums, frames);
        case 6: return store<3, Form>(out, sums, frames);
        case 8: return store<4, Form>(out, sums, frames);
        case 10: return store<5, Form>(out, sums, frames);
        case 14: return store<7, Form>(out, sums, frames);
        case 16: return store<8, Form>(out, sums, frames);
        default:
            // Half the channel count, rounded up for the odd counts of the trackers' forms:
            // one channel plays as loud as two, and no count divides by 0.
            for (int32_t k = 0; k < frames; ++k) {
                const int32_t divisor = (channel_count + 1) / 2;
                const int32_t left = left_of(sums[k]) / divisor;
                const int32_t right = right_of(sums[k]) / divisor;
                if constexpr (Form == Stored::FRAMES) {
                    const uint32_t word = frame_word(clip(left), clip(right));
                    std::memcpy(static_cast<uint8_t*>(out) + 4 * k, &word, sizeof word);
                } else {
                    static_cast<int32_t*>(out)[2 * k] = left;
                    static_cast<int32_t*>(out)[2 * k + 1] = right;
                }
            }
    }
}

}  // namespace

void store_frames(uint8_t* out, const StereoSum* sums, int32_t frames, int32_t channel_count) {
    store<Stored::FRAMES>(out, sums, frames, channel_count);
}

void store_values(int32_t* out, const StereoSum* sums, int32_t frames, int32_t channel_count) {
    store<Stored::VALUES>(out, sums, frames, channel_count);
}
