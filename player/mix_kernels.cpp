// SPDX-License-Identifier: MIT
#include "mix_kernels.h"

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
}

// The table for channel n's weights: one already built in this call, or a new one
// in the channel's own slot.
template <bool Interpolate>
const WeightTable& table_for(const ChannelState& channel, int32_t n, WeightTable* tables) {
    const int32_t left_weight = 4 * channel.out_volume * channel.pan;
    const int32_t right_weight = 4 * channel.out_volume * (15 - channel.pan);
    const auto fits = [&](const WeightTable& table) {
        return table.built && table.left_weight == left_weight && table.right_weight == right_weight;
    };
    for (int32_t slot = 0; slot < MAX_CHANNELS; ++slot) {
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
// only so that they need no widening to index.
template <bool Interpolate>
void add_run(StereoSum* sums, int32_t frames, const int8_t* data, int64_t position, int64_t step,
             const WeightTable& table) {
    const StereoSum* weighs = table.values + 128;
    int32_t k = 0;
    for (; k + 4 <= frames; k += 4, position += 4 * step) {
        sums[k] += weighs[sample_value<Interpolate>(data, position)];
        sums[k + 1] += weighs[sample_value<Interpolate>(data, position + step)];
        sums[k + 2] += weighs[sample_value<Interpolate>(data, position + 2 * step)];
        sums[k + 3] += weighs[sample_value<Interpolate>(data, position + 3 * step)];
    }
    for (; k < frames; ++k, position += step) sums[k] += weighs[sample_value<Interpolate>(data, position)];
}

// The same for a run that reads outside the image, where bytes read as silence.
template <bool Interpolate>
void add_bounded_run(StereoSum* sums, int32_t frames, const PlayerState& state, int64_t data_offset, int32_t position,
                     int32_t step, const WeightTable& table) {
    const auto byte = [&](int64_t index) {
        const int64_t at = data_offset + index;
        return at >= 0 && at < int64_t(state.image_size) ? int32_t(int8_t(state.image_bytes[at])) : 0;
    };
    for (int32_t k = 0; k < frames; ++k, position += step) {
        const int32_t index = position >> POSITION_FRACTION_BITS;
        int32_t value = byte(index);
        if (Interpolate) {
            const int32_t fraction = position & POSITION_FRACTION_MASK;
            value = (value * (POSITION_ONE - fraction) + byte(index + 1) * fraction) >> POSITION_FRACTION_BITS;
        }
        sums[k] += weighed<Interpolate>(table, value);
    }
}

template <bool Interpolate>
void mix_channel(StereoSum* sums, int32_t frames, const PlayerState& state, ChannelState& channel,
                 const WeightTable& table) {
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
        if (first >= 0 && last < int64_t(state.image_size)) {
            add_run<Interpolate>(run_sums, count, data, position, step, table);
        } else {
            add_bounded_run<Interpolate>(run_sums, count, state, data_offset, position, step, table);
        }
    };

    // From where the channel stands up to the first frame whose end test fires.
    const int32_t end_bytes = channel.in_loop || loops ? loop_end_bytes : 2 * header.length;
    const int32_t to_end = frames_until_end(channel.position, step, end_bytes, !channel.in_loop);
    if (to_end > frames) {
        add(sums, channel.position, frames);
        channel.position += frames * step;
        return;
    }
    add(sums, channel.position, to_end);

    // That frame passed the end: go to the loop start, and stop a sample that has no
    // loop the first time it gets there.
    const bool was_in_loop = channel.in_loop != 0;
    channel.in_loop = 1;
    channel.position = loop_start;
    if (!was_in_loop && !loops) {
        channel.active = 0;
        return;
    }

    // Then pass after pass through the loop, the last one cut short by the chunk's end.
    int32_t done = to_end;
    if (done == frames) return;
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
}

}  // namespace

void mix_channel(StereoSum* sums, int32_t frames, PlayerState& state, int32_t n, bool interpolate,
                 WeightTable* tables) {
    ChannelState& channel = state.channels[n];
    if (interpolate) {
        mix_channel<true>(sums, frames, state, channel, table_for<true>(channel, n, tables));
    } else {
        mix_channel<false>(sums, frames, state, channel, table_for<false>(channel, n, tables));
    }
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
// Adding SUM_BIAS to both sides of a sum word makes each half positive and keeps the
// halves apart: the low half is then the left sum plus SUM_BIAS and the high half the
// right one plus SUM_BIAS. The bias is a multiple of every downmix divisor (840 is
// 8 * 3 * 5 * 7) and keeps every biased sum below 2^23.
constexpr int32_t SUM_BIAS = 840 * 4096;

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

template <int32_t Divisor>
void store_frames(uint32_t* out, const StereoSum* sums, int32_t frames) {
    int32_t k = 0;
#ifdef MIX_KERNELS_SSE2
    // Four frames at a time; the saturating pack is the clip.
    for (; k + 4 <= frames; k += 4) {
        const __m128i packed =
            _mm_packs_epi32(downmixed_pair<Divisor>(sums + k), downmixed_pair<Divisor>(sums + k + 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), packed);
    }
#endif
    for (; k < frames; ++k) {
        out[k] = frame_word(clip(downmixed<Divisor>(left_of(sums[k]))), clip(downmixed<Divisor>(right_of(sums[k]))));
    }
}

}  // namespace

void store_frames(uint32_t* out, const StereoSum* sums, int32_t frames, int32_t channel_count) {
    switch (channel_count) {
        case 4: return store_frames<2>(out, sums, frames);
        case 6: return store_frames<3>(out, sums, frames);
        case 8: return store_frames<4>(out, sums, frames);
        case 10: return store_frames<5>(out, sums, frames);
        case 14: return store_frames<7>(out, sums, frames);
        case 16: return store_frames<8>(out, sums, frames);
        default:
            for (int32_t k = 0; k < frames; ++k) {
                const int32_t divisor = channel_count / 2;
                out[k] = frame_word(clip(left_of(sums[k]) / divisor), clip(right_of(sums[k]) / divisor));
            }
    }
}
