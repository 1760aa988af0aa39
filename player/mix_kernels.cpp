// SPDX-License-Identifier: MIT
#include "mix_kernels.h"

#include <algorithm>
#include <bit>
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
[[gnu::always_inline]] inline const WeightTable& table_for(const ChannelState& channel, int32_t n,
                                                           int32_t channel_count, WeightTable* tables,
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

// Adds `frames` frames from `position` on to `sums`, with no end test. Most of the
// time is spent here. Positions stay within 32 bits in a run; they are 64-bit here
// only so that they need no widening to index. When Track, marks every value read in
// `values` as well: one store beside each lookup.
template <bool Interpolate, bool Track>
void add_run(StereoSum* sums, int32_t frames, const int8_t* data, int64_t position, int64_t step,
             const WeightTable& table, SeenValues* values) {
    const StereoSum* weighs = table.values + 128;
    // A store beside each lookup: kept in registers, the extremes would chain the frames.
    uint8_t* seen = Track ? values->seen + 128 : nullptr;
    const uint8_t mark = Track ? values->mark : 0;
    if constexpr (Track) values->marking = true;
    const auto add = [&](StereoSum& sum, int64_t at) {
        const int64_t value = sample_value<Interpolate>(data, at);
        if constexpr (Track) seen[value] = mark;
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

// Marks the lowest and the highest of the image's bytes from `first` to `last`: what a
// plain run reads when its step is at most one byte, since it then reads every byte
// between its first and its last.
void mark_extremes(const int8_t* image, int64_t first, int64_t last, SeenValues& values) {
    if (image == values.looked_at_image && first == values.looked_at_first && last == values.looked_at_last) {
        values.lowest = std::min(values.lowest, values.looked_at_lowest);
        values.highest = std::max(values.highest, values.looked_at_highest);
        return;
    }
    int32_t lowest = 127;
    int32_t highest = -128;
    int64_t k = first;
#ifdef MIX_KERNELS_SSE2
    // Sixteen bytes at a time, as unsigned bytes with the sign bit flipped: four blocks a
    // round while they last, and then the bytes that end at the last byte, four blocks of
    // them or one, which may overlap the ones before (that changes no extreme) or, the one
    // block of a range shorter than it, start before the first (those lanes are left out).
    constexpr int64_t LANES = 16;
    if (last >= LANES - 1) {
        const __m128i flip = _mm_set1_epi8(int8_t(0x80));
        __m128i low = _mm_set1_epi8(-1);
        __m128i high = _mm_setzero_si128();
        const auto flipped = [&](int64_t at) {
            return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(image + at)), flip);
        };
        const auto take_round = [&](int64_t at) {
            const __m128i a = flipped(at);
            const __m128i b = flipped(at + LANES);
            const __m128i c = flipped(at + 2 * LANES);
            const __m128i d = flipped(at + 3 * LANES);
            low = _mm_min_epu8(low, _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d)));
            high = _mm_max_epu8(high, _mm_max_epu8(_mm_max_epu8(a, b), _mm_max_epu8(c, d)));
        };
        const int64_t count = last - first + 1;
        if (count >= 4 * LANES) {
            for (; k + 4 * LANES <= last; k += 4 * LANES) take_round(k);
            take_round(last - (4 * LANES - 1));
        } else {
            for (; k + LANES <= last; k += LANES) {
                const __m128i block = flipped(k);
                low = _mm_min_epu8(low, block);
                high = _mm_max_epu8(high, block);
            }
            const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
            const __m128i before_first = _mm_cmpgt_epi8(_mm_set1_epi8(int8_t(count < LANES ? LANES - count : 0)), lane);
            const __m128i block = flipped(last - (LANES - 1));
            low = _mm_min_epu8(low, _mm_or_si128(block, before_first));
            high = _mm_max_epu8(high, _mm_andnot_si128(before_first, block));
        }
        // Both down to one lane, halving each time: the lowest in the low eight lanes,
        // the complement of the highest in the high eight.
        const __m128i complement = _mm_xor_si128(high, _mm_set1_epi8(-1));
        __m128i both = _mm_min_epu8(_mm_unpacklo_epi64(low, complement), _mm_unpackhi_epi64(low, complement));
        both = _mm_min_epu8(both, _mm_srli_si128(both, 4));
        both = _mm_min_epu8(both, _mm_srli_si128(both, 2));
        both = _mm_min_epu8(both, _mm_srli_si128(both, 1));
        lowest = (_mm_cvtsi128_si32(both) & 0xFF) - 128;
        highest = 127 - (_mm_extract_epi16(both, 4) & 0xFF);
        k = last + 1;
    }
#endif
    for (; k <= last; ++k) {
        lowest = image[k] < lowest ? image[k] : lowest;
        highest = image[k] > highest ? image[k] : highest;
    }
    values.lowest = std::min(values.lowest, lowest);
    values.highest = std::max(values.highest, highest);
    values.looked_at_image = image;
    values.looked_at_first = first;
    values.looked_at_last = last;
    values.looked_at_lowest = lowest;
    values.looked_at_highest = highest;
}

// Notes that a run has read every byte of `image` from `first` to `last`. A run that reads
// on from the bytes noted before, or within them, joins them; before one that reads apart
// from them, their extremes are taken, and its bytes are noted in their place.
void note_bytes(const int8_t* image, int64_t first, int64_t last, SeenValues& values) {
    const bool noted = values.first_byte <= values.last_byte;
    if (noted && first <= values.last_byte + 1 && last + 1 >= values.first_byte) {
        values.first_byte = std::min(values.first_byte, first);
        values.last_byte = std::max(values.last_byte, last);
        return;
    }
    if (noted) mark_extremes(values.image, values.first_byte, values.last_byte, values);
    values.image = image;
    values.first_byte = first;
    values.last_byte = last;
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
// over there. Inlined into each caller: a call of its own for every channel and chunk
// would cost the plain mix.
template <bool Interpolate, bool Track, bool Tracker = false>
[[gnu::always_inline]] inline int32_t mix_channel(StereoSum* sums, int32_t frames, const PlayerState& state,
                                                  ChannelState& channel, const WeightTable& table, SeenValues* values) {
    const SampleHeader& header = *state.sample_headers[channel.sample];
    const int32_t loop_start = 2 * header.loop_start * POSITION_ONE;
    const int32_t loop_end_bytes = 2 * (header.loop_start + header.loop_length);
    const bool loops = header.loop_length > 1;
    const int32_t step = channel.step;
    const int8_t* data = channel.data;
    const int64_t data_offset = data - reinterpret_cast<const int8_t*>(state.image_bytes);

    // Where the values that the runs read are marked; none once they read only values
    // marked before.
    SeenValues* marks = values;

    // Adds a run, reading without bounds when all the bytes it reads lie in the image.
    const auto add = [&](StereoSum* run_sums, int32_t position, int32_t count) {
        if (count <= 0) return;
        const int64_t first = data_offset + (position >> POSITION_FRACTION_BITS);
        const int64_t last = data_offset + ((int64_t(position) + int64_t(count - 1) * step) >> POSITION_FRACTION_BITS) +
                             (Interpolate ? 1 : 0);
        if (first < 0 || last >= int64_t(state.image_size)) {
            add_bounded_run<Interpolate>(run_sums, count, state, data_offset, position, step, table, marks);
        } else if (Track && marks && !Interpolate && step <= POSITION_ONE) {
            // Every byte from the first to the last is read (steps are never negative).
            note_bytes(reinterpret_cast<const int8_t*>(state.image_bytes), first, last, *marks);
            add_run<Interpolate, false>(run_sums, count, data, position, step, table, nullptr);
        } else if (Track && marks) {
            add_run<Interpolate, true>(run_sums, count, data, position, step, table, marks);
        } else {
            add_run<Interpolate, false>(run_sums, count, data, position, step, table, nullptr);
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

    // Interpolated, a channel that stands in its loop where a pass stands some frames
    // after the loop start (its step unchanged since it began that pass) reads the rest of
    // that pass up to the end, and the pass mixed once below gives those frames too. Plain
    // runs are cheaper to mix again than to wait for the pass's length first.
    const int32_t start = channel.position;
    const bool may_be_rest_of_pass = Interpolate && channel.in_loop != 0;
    if (!may_be_rest_of_pass) add(sums, start, to_end);

    // That frame passed the end: a sample given alone meanwhile takes over (the caller
    // sees to it), or the loop start follows, and a sample that has no loop stops the
    // first time it gets there.
    if (Tracker && channel.swap_sample != 0) {
        if (may_be_rest_of_pass) add(sums, start, to_end);
        return to_end;
    }
    const bool was_in_loop = channel.in_loop != 0;
    channel.in_loop = 1;
    channel.position = loop_start;
    if (!was_in_loop && !loops) {
        channel.active = 0;
        return frames;
    }

    // Then pass after pass through the loop, the last one cut short by the chunk's end.
    if (to_end == frames && !may_be_rest_of_pass) return frames;
    const int32_t pass = frames_until_end(loop_start, step, loop_end_bytes, false);
    const bool rest_of_pass = may_be_rest_of_pass && pass <= PASS_FRAMES && to_end <= pass &&
                              start == loop_start + int64_t(pass - to_end) * step;
    StereoSum pass_sums[PASS_FRAMES];
    const bool added = pass <= PASS_FRAMES && 2 * pass <= frames - (rest_of_pass ? 0 : to_end);
    if (added) {
        for (int32_t k = 0; k < pass; ++k) pass_sums[k] = 0;
        add(pass_sums, loop_start, pass);
    }
    if (rest_of_pass && added) {
        for (int32_t k = 0; k < to_end; ++k) sums[k] += pass_sums[pass - to_end + k];
    } else if (may_be_rest_of_pass) {
        add(sums, start, to_end);
    }
    int32_t done = to_end;
    const auto add_pass = [&](StereoSum* pass_start, int32_t count) {
        if (!added) return add(pass_start, loop_start, count);
        for (int32_t k = 0; k < count; ++k) pass_start[k] += pass_sums[k];
    };
    // Every pass reads from the same positions as the first, and the last one, cut
    // short, from the first of them.
    for (; pass <= frames - done; done += pass) {
        add_pass(sums + done, pass);
        marks = nullptr;
    }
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
    if (channel.active)
        mix_channel<Interpolate, Track, true>(sums + done, frames - done, state, channel, table, values);
}

}  // namespace

namespace {

// The marks are looked at a group at a time: a bit for each mark of group `group` that
// is the present one, the first mark's in the lowest bit.
#ifdef MIX_KERNELS_SSE2
constexpr int32_t MARK_GROUP = 16;
uint32_t marked(const SeenValues& values, int32_t group) {
    const __m128i marks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values.seen + MARK_GROUP * group));
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(marks, _mm_set1_epi8(int8_t(values.mark)))));
}
#else
constexpr int32_t MARK_GROUP = 8;
uint32_t marked(const SeenValues& values, int32_t group) {
    uint32_t bits = 0;
    for (int32_t k = 0; k < MARK_GROUP; ++k) bits |= uint32_t(values.seen[MARK_GROUP * group + k] == values.mark) << k;
    return bits;
}
#endif

// The lowest and the highest value read, false when none is; `values` start afresh.
bool take_extremes(SeenValues& values, int32_t& lowest, int32_t& highest) {
    if (values.first_byte <= values.last_byte) {
        mark_extremes(values.image, values.first_byte, values.last_byte, values);
        values.first_byte = 0;
        values.last_byte = -1;
    }
    lowest = values.lowest;
    highest = values.highest;
    values.lowest = 127;
    values.highest = -128;
    if (values.marking) {
        // From each end up to the first group that holds a mark, and within it to the mark.
        constexpr int32_t GROUPS = sizeof values.seen / MARK_GROUP;
        int32_t low = 0;
        while (low < GROUPS - 1 && marked(values, low) == 0) ++low;
        int32_t high = GROUPS - 1;
        while (high > low && marked(values, high) == 0) --high;
        lowest = std::min(lowest, MARK_GROUP * low + std::countr_zero(marked(values, low)) - 128);
        highest = std::max(highest, MARK_GROUP * high + 31 - std::countl_zero(marked(values, high)) - 128);
        values.marking = false;
        // A mark is used again only after the marks are cleared.
        if (++values.mark == 0) {
            std::memset(values.seen, 0, sizeof values.seen);
            values.mark = 1;
        }
    }
    return lowest <= highest;
}

// Widens `extremes` to what its weights make of the values from `lowest` to `highest`,
// as weighed() does. Each side is monotonic in the value, and the division in the
// products, so the extremes are those of the products of the extreme values, divided.
template <bool Interpolate>
void widen(ChannelExtremes& extremes, int32_t lowest, int32_t highest) {
    const int32_t left_low = extremes.left_weight * lowest;
    const int32_t left_high = extremes.left_weight * highest;
    const int32_t right_low = extremes.right_weight * lowest;
    const int32_t right_high = extremes.right_weight * highest;
    const int32_t least = std::min(std::min(left_low, left_high), std::min(right_low, right_high));
    const int32_t most = std::max(std::max(left_low, left_high), std::max(right_low, right_high));
    extremes.lowest = std::min(extremes.lowest, least / WEIGHT_DIVISOR<Interpolate>);
    extremes.highest = std::max(extremes.highest, most / WEIGHT_DIVISOR<Interpolate>);
}

// Weighs the values that `extremes` has gathered into its extremes, and starts gathering
// afresh.
void weigh_gathered(ChannelExtremes& extremes) {
    if (!extremes.gathering) return;
    extremes.gathering = false;
    int32_t lowest = 0;
    int32_t highest = 0;
    if (!take_extremes(extremes.values, lowest, highest)) return;
    if (extremes.interpolated) {
        widen<true>(extremes, lowest, highest);
    } else {
        widen<false>(extremes, lowest, highest);
    }
}

// mix_channel by the table of the channel's weights.
template <bool Interpolate>
[[gnu::noinline]] void mix_weighed(StereoSum* sums, int32_t frames, PlayerState& state, int32_t n, WeightTable* tables,
                                   const MixSettings& settings) {
    ChannelState& channel = state.channels[n];
    const WeightTable& table = table_for<Interpolate>(channel, n, state.channel_count, tables, settings);
    if (state.rules == Rules::TRACKER) {
        return mix_tracker_channel<Interpolate, false>(sums, frames, state, channel, table, nullptr);
    }
    mix_channel<Interpolate, false>(sums, frames, state, channel, table, nullptr);
}

// The same, gathering what the channel reads into `extremes`: a function of its own, so
// that the plain mixing above compiles as it did without it.
template <bool Interpolate>
[[gnu::noinline]] void mix_gathering(StereoSum* sums, int32_t frames, PlayerState& state, int32_t n,
                                     WeightTable* tables, const MixSettings& settings, ChannelExtremes& extremes) {
    ChannelState& channel = state.channels[n];
    const WeightTable& table = table_for<Interpolate>(channel, n, state.channel_count, tables, settings);
    if (extremes.interpolated != Interpolate || extremes.left_weight != table.left_weight ||
        extremes.right_weight != table.right_weight) {
        weigh_gathered(extremes);
    }
    extremes.gathering = true;
    extremes.interpolated = Interpolate;
    extremes.left_weight = table.left_weight;
    extremes.right_weight = table.right_weight;
    if (state.rules == Rules::TRACKER) {
        mix_tracker_channel<Interpolate, true>(sums, frames, state, channel, table, &extremes.values);
    } else {
        mix_channel<Interpolate, true>(sums, frames, state, channel, table, &extremes.values);
    }
    if (state.written_image) {
        // EFx inverts bytes of the sample data between ticks: the bytes read are weighed
        // while they hold what was read, and none are kept to be looked at again.
        weigh_gathered(extremes);
        extremes.values.looked_at_image = nullptr;
    }
}

}  // namespace

void mix_channel(StereoSum* sums, int32_t frames, PlayerState& state, int32_t n, bool interpolate, WeightTable* tables,
                 const MixSettings& settings, ChannelExtremes* extremes) {
    if (extremes && interpolate) return mix_gathering<true>(sums, frames, state, n, tables, settings, *extremes);
    if (extremes) return mix_gathering<false>(sums, frames, state, n, tables, settings, *extremes);
    if (interpolate) return mix_weighed<true>(sums, frames, state, n, tables, settings);
    mix_weighed<false>(sums, frames, state, n, tables, settings);
}

void raise_levels(int32_t* levels, ChannelExtremes* extremes, int32_t channel_count) {
    if (channel_count <= 0) return;
    StereoSum both[MAX_CHANNELS];
    for (int32_t n = 0; n < channel_count; ++n) {
        weigh_gathered(extremes[n]);
        both[n] = stereo(extremes[n].lowest, extremes[n].highest);
    }
    int32_t downmixed[2 * MAX_CHANNELS];
    store_values(downmixed, both, channel_count, channel_count);
    // The downmix keeps the order of values, and the extremes hold 0 between them: the
    // largest magnitude is that of one of them, downmixed.
    for (int32_t n = 0; n < channel_count; ++n) {
        const int32_t peak = std::min(std::max(-downmixed[2 * n], downmixed[2 * n + 1]), 32767);
        levels[n] = std::max(levels[n], peak);
    }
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
