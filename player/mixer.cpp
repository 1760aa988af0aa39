#include "mixer.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MIXER_HAS_SSE2 1
#endif

#include "output_rate.h"
#include "sequencer.h"

// The frames of a tick are mixed channel by channel into accumulators, one run at a
// time up to where the end test can next fire, so the test runs once per run and not
// once per frame. Every frame's sums are the same integers as when the frame is mixed
// on its own, channel after channel: only the order of the additions differs.

namespace {

// Periods are in units of this clock: four times the colour clock of old home computers.
constexpr int32_t PERIOD_CLOCK = 14318181;
// The smallest period whose step (frequency * 4096) fits in 32 bits.
constexpr int32_t SHORTEST_PERIOD = 7;

// Frames mixed into the accumulators at a time; a tick may be longer.
constexpr int32_t CHUNK_FRAMES = 1024;
// From this many frames on, a run weighs its values through a table of all 256 of
// them; shorter runs weigh each value, which costs less than building the table.
constexpr int32_t TABLE_MIN_FRAMES = 32;
// Loops that a channel passes through in at most this many frames are mixed once per
// chunk and then added pass after pass.
constexpr int32_t PASS_FRAMES = 256;

// Both sides of a frame in one word: the right sum times 2^32 plus the left sum.
// Adding such words adds each side, since neither side's sum leaves 32 bits (16
// channels add at most 2,572,288 in magnitude).
using StereoSum = int64_t;

constexpr StereoSum stereo(int32_t left, int32_t right) { return StereoSum(right) * (StereoSum(1) << 32) + left; }
int32_t left_of(StereoSum sum) { return int32_t(uint32_t(uint64_t(sum))); }
int32_t right_of(StereoSum sum) { return int32_t((sum - left_of(sum)) >> 32); }

// The weights of a channel's two sides: 4 * out_volume * pan on the left and
// 4 * out_volume * (15 - pan) on the right, divided by 15 when plain and by 16
// when interpolated.
struct Weights {
    int32_t left;
    int32_t right;
};

template <bool Interpolate>
constexpr int32_t WEIGHT_DIVISOR = Interpolate ? 16 : 15;

template <bool Interpolate>
StereoSum weighted(Weights weights, int32_t value) {
    return stereo(weights.left * value / WEIGHT_DIVISOR<Interpolate>,
                  weights.right * value / WEIGHT_DIVISOR<Interpolate>);
}

// What each sample value from -128 to 127 adds, at center()[value]. The entry for
// 128 is room to build from.
struct WeightTable {
    StereoSum entries[257];

    StereoSum* center() { return entries + 128; }
    const StereoSum* center() const { return entries + 128; }
};

// For values of one sign the truncating division gives weight * (v + divisor) /
// divisor = weight * v / divisor + weight: each entry is the one a divisor below plus
// both weights, from 0 up and from -128 up. And -value weighs exactly minus what
// value does, which gives the entries from -128 on.
template <bool Interpolate>
void build_weight_table(Weights weights, WeightTable& table) {
    constexpr int32_t divisor = WEIGHT_DIVISOR<Interpolate>;
    const StereoSum row_step = stereo(weights.left, weights.right);
    StereoSum* center = table.center();
    for (int32_t value = 0; value < divisor; ++value) center[value] = weighted<Interpolate>(weights, value);
    for (int32_t value = divisor; value <= 128; ++value) center[value] = center[value - divisor] + row_step;
    for (int32_t value = -128; value < -128 + divisor; ++value) center[value] = -center[-value];
    for (int32_t value = -128 + divisor; value < 0; ++value) center[value] = center[value - divisor] + row_step;
}

// The sample value at a position, with every byte read inside the block. The blend
// d0 * (4096 - f) + d1 * f equals d0 * 4096 + (d1 - d0) * f, and the floor shift of
// that is d0 plus the floor shift of (d1 - d0) * f.
template <bool Interpolate>
int64_t sample_value(const int8_t* data, int64_t position) {
    const int64_t index = position >> POSITION_FRACTION_BITS;
    if (!Interpolate) return data[index];
    const int64_t first = data[index];
    return first + (((data[index + 1] - first) * (position & POSITION_FRACTION_MASK)) >> POSITION_FRACTION_BITS);
}

// The readable block around a channel's sample data: reads outside it give silence.
struct SampleWindow {
    const uint8_t* image;
    int64_t image_size;
    int64_t data_offset;  // of the channel's data from the start of the image

    bool holds(int64_t first_index, int64_t last_index) const {
        return data_offset + first_index >= 0 && data_offset + last_index < image_size;
    }
    int32_t byte(int64_t index) const {
        const int64_t at = data_offset + index;
        return at >= 0 && at < image_size ? int8_t(image[at]) : 0;
    }
};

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

// A channel's frames from `position` on, without an end test: the run stops short of
// the frame where the next one fires. Most of the time is spent in the first of
// these. Positions stay within 32 bits in a run; they are widened only to index.
template <bool Interpolate>
void mix_run_through_table(const int8_t* data, int64_t position, int64_t step, const WeightTable& table,
                           StereoSum* sums, int32_t frames) {
    const StereoSum* weighs = table.center();
    int32_t k = 0;
    for (; k + 4 <= frames; k += 4) {
        sums[k] += weighs[sample_value<Interpolate>(data, position)];
        sums[k + 1] += weighs[sample_value<Interpolate>(data, position + step)];
        sums[k + 2] += weighs[sample_value<Interpolate>(data, position + 2 * step)];
        sums[k + 3] += weighs[sample_value<Interpolate>(data, position + 3 * step)];
        position += 4 * step;
    }
    for (; k < frames; ++k) {
        sums[k] += weighs[sample_value<Interpolate>(data, position)];
        position += step;
    }
}

template <bool Interpolate>
void mix_run_weighing(const int8_t* data, int64_t position, int64_t step, Weights weights, StereoSum* sums,
                      int32_t frames) {
    for (int32_t k = 0; k < frames; ++k) {
        sums[k] += weighted<Interpolate>(weights, int32_t(sample_value<Interpolate>(data, position)));
        position += step;
    }
}

// The same for a run that reaches outside the block, one bounded read at a time.
template <bool Interpolate>
void mix_run_bounded(const SampleWindow& window, int32_t position, int32_t step, Weights weights, StereoSum* sums,
                     int32_t frames) {
    for (int32_t k = 0; k < frames; ++k) {
        const int32_t index = position >> POSITION_FRACTION_BITS;
        int32_t value = window.byte(index);
        if (Interpolate) {
            const int32_t fraction = position & POSITION_FRACTION_MASK;
            value = (value * (POSITION_ONE - fraction) + window.byte(index + 1) * fraction) >> POSITION_FRACTION_BITS;
        }
        sums[k] += weighted<Interpolate>(weights, value);
        position += step;
    }
}

void add_frames(StereoSum* sums, const StereoSum* addends, int32_t frames) {
    for (int32_t k = 0; k < frames; ++k) sums[k] += addends[k];
}

// A stretch of frames up to the next end test that fires, and whether all the bytes
// read before it lie inside the block.
struct Run {
    int32_t frames_to_end;
    bool inside;
};

template <bool Interpolate>
Run run_from(const SampleWindow& window, int32_t position, int32_t step, int32_t end_bytes, bool unsigned_test,
             int32_t frames_left) {
    const int32_t to_end = frames_until_end(position, step, end_bytes, unsigned_test);
    const int32_t frames = to_end < frames_left ? to_end : frames_left;
    const int64_t first_index = position >> POSITION_FRACTION_BITS;
    const int64_t last_index = (int64_t(position) + int64_t(frames - 1) * step) >> POSITION_FRACTION_BITS;
    return {to_end, window.holds(first_index, last_index + (Interpolate ? 1 : 0))};
}

// The weight tables of one render_frames call, a place for each channel's. A channel
// whose weights have not changed since its last chunk finds its table ready, and one
// whose weights are those of another channel's table uses that one.
struct WeightTables {
    WeightTable tables[MAX_CHANNELS];
    Weights built_for[MAX_CHANNELS];
    bool built[MAX_CHANNELS] = {};

    const WeightTable* find(int32_t channel, Weights weights, int32_t channel_count) const {
        if (built[channel] && same(built_for[channel], weights)) return &tables[channel];
        for (int32_t n = 0; n < channel_count; ++n) {
            if (built[n] && same(built_for[n], weights)) return &tables[n];
        }
        return nullptr;
    }
    template <bool Interpolate>
    const WeightTable* build(int32_t channel, Weights weights) {
        build_weight_table<Interpolate>(weights, tables[channel]);
        built_for[channel] = weights;
        built[channel] = true;
        return &tables[channel];
    }
    static bool same(Weights a, Weights b) { return a.left == b.left && a.right == b.right; }
};

// One channel's weights for a chunk, with its table: one already built for the same
// weights, or one built once a run long enough to be worth it comes along.
struct ChannelWeights {
    Weights weights;
    WeightTables& tables;
    int32_t channel;
    const WeightTable* table;

    template <bool Interpolate>
    const WeightTable* table_for(int32_t frames) {
        if (!table && frames >= TABLE_MIN_FRAMES) table = tables.build<Interpolate>(channel, weights);
        return table;
    }
};

// Mixes one run of a channel's frames from `position` on, by whichever way fits.
template <bool Interpolate>
void mix_run(const ChannelState& channel, const SampleWindow& window, const Run& run, int32_t position,
             ChannelWeights& weights, StereoSum* sums, int32_t frames) {
    if (!run.inside) {
        mix_run_bounded<Interpolate>(window, position, channel.step, weights.weights, sums, frames);
    } else if (const WeightTable* table = weights.table_for<Interpolate>(frames)) {
        mix_run_through_table<Interpolate>(channel.data, position, channel.step, *table, sums, frames);
    } else {
        mix_run_weighing<Interpolate>(channel.data, position, channel.step, weights.weights, sums, frames);
    }
}

// Mixes `frames` frames of one channel into `sums`, moving its position and carrying
// out the end test after every frame.
template <bool Interpolate>
void mix_channel(const PlayerState& state, ChannelState& channel, ChannelWeights& weights, StereoSum* sums,
                 int32_t frames) {
    const SampleHeader& header = *state.sample_headers[channel.sample];
    const int32_t loop_start = 2 * header.loop_start;
    const int32_t loop_end = 2 * (header.loop_start + header.loop_length);
    const bool loops = header.loop_length > 1;
    const SampleWindow window{state.image_bytes, int64_t(state.image_size),
                              channel.data - reinterpret_cast<const int8_t*>(state.image_bytes)};
    const int32_t step = channel.step;
    const int32_t loop_position = loop_start << POSITION_FRACTION_BITS;

    // From where the channel stands to the first end test that fires.
    const int32_t end = channel.in_loop || loops ? loop_end : 2 * header.length;
    const Run first = run_from<Interpolate>(window, channel.position, step, end, !channel.in_loop, frames);
    if (first.frames_to_end > frames) {
        mix_run<Interpolate>(channel, window, first, channel.position, weights, sums, frames);
        channel.position += frames * step;
        return;
    }
    mix_run<Interpolate>(channel, window, first, channel.position, weights, sums, first.frames_to_end);
    int32_t done = first.frames_to_end;

    // That frame passed the end: go to the loop start, and stop a sample that has no
    // loop the first time it gets there.
    const bool was_in_loop = channel.in_loop != 0;
    channel.in_loop = 1;
    channel.position = loop_position;
    if (!was_in_loop && !loops) {
        channel.active = 0;
        return;
    }
    if (done == frames) return;

    // Every pass through the loop from here on starts at its start with a zero
    // fraction, so all of them have the same length and the same values. Short ones
    // are mixed once and then added pass after pass.
    const Run pass = run_from<Interpolate>(window, loop_position, step, loop_end, false, CHUNK_FRAMES);
    const int32_t pass_frames = pass.frames_to_end;
    if (pass.inside && pass_frames <= PASS_FRAMES && 2 * pass_frames <= frames - done) {
        StereoSum pass_sums[PASS_FRAMES];
        std::memset(pass_sums, 0, sizeof(StereoSum) * size_t(pass_frames));
        mix_run<Interpolate>(channel, window, pass, loop_position, weights, pass_sums, pass_frames);
        for (; pass_frames <= frames - done; done += pass_frames) add_frames(sums + done, pass_sums, pass_frames);
        add_frames(sums + done, pass_sums, frames - done);
    } else {
        for (; pass_frames <= frames - done; done += pass_frames) {
            mix_run<Interpolate>(channel, window, pass, loop_position, weights, sums + done, pass_frames);
        }
        mix_run<Interpolate>(channel, window, pass, loop_position, weights, sums + done, frames - done);
    }
    channel.position = loop_position + (frames - done) * step;
}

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

#ifdef MIXER_HAS_SSE2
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

// Downmixes, clips and stores the frames; left in the low half of each word.
template <int32_t Divisor>
void store_frames(uint32_t* out, const StereoSum* sums, int32_t frames) {
    int32_t k = 0;
#ifdef MIXER_HAS_SSE2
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

// Mixes up to CHUNK_FRAMES frames of the current tick into `out`.
template <bool Interpolate>
void mix_chunk(uint32_t* out, PlayerState& state, uint32_t mute_mask, int32_t frames, WeightTables& tables) {
    StereoSum sums[CHUNK_FRAMES];
    std::memset(sums, 0, sizeof(StereoSum) * size_t(frames));
    for (int32_t n = 0; n < state.channel_count; ++n) {
        ChannelState& channel = state.channels[n];
        if ((mute_mask >> n & 1) != 0 || channel.active == 0) continue;
        const Weights weights{4 * channel.out_volume * channel.pan, 4 * channel.out_volume * (15 - channel.pan)};
        ChannelWeights channel_weights{weights, tables, n, tables.find(n, weights, state.channel_count)};
        mix_channel<Interpolate>(state, channel, channel_weights, sums, frames);
    }
    store_frames(out, sums, frames, state.channel_count);
}

void mix_frames(uint32_t* out, PlayerState& state, uint32_t mute_mask, int32_t frames, bool interpolate,
                WeightTables& tables) {
    for (int32_t done = 0; done < frames; done += CHUNK_FRAMES) {
        const int32_t chunk = frames - done < CHUNK_FRAMES ? frames - done : CHUNK_FRAMES;
        if (interpolate) {
            mix_chunk<true>(out + done, state, mute_mask, chunk, tables);
        } else {
            mix_chunk<false>(out + done, state, mute_mask, chunk, tables);
        }
    }
}

}  // namespace

int32_t step_for_period(int32_t period) {
    int32_t frequency = 1;
    if (period != 0) {
        if (period < SHORTEST_PERIOD) period = SHORTEST_PERIOD;
        frequency = period > PERIOD_CLOCK / 4 ? 0 : PERIOD_CLOCK / (4 * period);
    }
    return frequency * POSITION_ONE / OUTPUT_RATE;
}

void render_frames_observed(uint32_t* out, PlayerState& state, uint32_t mute_mask, int32_t frame_count,
                            int32_t interpolate, TickObserver observer, void* context) {
    WeightTables tables;
    int32_t written = 0;
    while (written < frame_count) {
        for (int32_t n = 0; n < state.channel_count; ++n)
            state.channels[n].step = step_for_period(state.channels[n].period);

        const int32_t left_in_tick = state.samples_per_tick - state.tick_sample_pos;
        const int32_t frames = left_in_tick < frame_count - written ? left_in_tick : frame_count - written;
        if (frames > 0) {
            mix_frames(out + written, state, mute_mask, frames, interpolate != 0, tables);
            written += frames;
            state.tick_sample_pos += frames;
        }
        if (state.tick_sample_pos >= state.samples_per_tick) {
            state.tick_sample_pos -= state.samples_per_tick;
            if (observer) observer(context, state, written);
            process_tick(state);
        }
    }
}

void render_frames(uint32_t* out, PlayerState& state, uint32_t mute_mask, int32_t frame_count, int32_t interpolate) {
    render_frames_observed(out, state, mute_mask, frame_count, interpolate, nullptr, nullptr);
}
