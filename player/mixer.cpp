#include "mixer.h"

#include <cstdint>

#include "output_rate.h"
#include "sequencer.h"

namespace {

constexpr int FRACTION_BITS = 12;
constexpr int32_t FRACTION_ONE = 1 << FRACTION_BITS;
constexpr int32_t FRACTION_MASK = FRACTION_ONE - 1;

// Periods are in units of this clock: four times the colour clock of old home computers.
constexpr int32_t PERIOD_CLOCK = 14318181;
// The smallest period whose step (frequency * 4096) fits in 32 bits.
constexpr int32_t SHORTEST_PERIOD = 7;

// Frames mixed into the accumulators at a time; a tick may be longer.
constexpr int32_t CHUNK_FRAMES = 1024;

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
// fires; INT64_MAX when it never does. Before the loop is entered the position is
// compared as an unsigned number, so a negative position is past the end.
int64_t frames_until_end(int32_t position, int32_t step, int32_t end_bytes, bool unsigned_test) {
    const int64_t end = int64_t(end_bytes) << FRACTION_BITS;
    const int64_t first = int64_t(position) + step;
    if ((unsigned_test && first < 0) || first >= end) return 1;
    if (step <= 0) return INT64_MAX;
    return (end - position + step - 1) / step;
}

template <bool Interpolate>
int32_t sample_value(const int8_t* data, int32_t position) {
    const int32_t index = position >> FRACTION_BITS;
    if (!Interpolate) return data[index];
    const int32_t fraction = position & FRACTION_MASK;
    return (data[index] * (FRACTION_ONE - fraction) + data[index + 1] * fraction) >> FRACTION_BITS;
}

template <bool Interpolate>
int32_t weighted(int32_t weight, int32_t value) {
    return Interpolate ? weight * value / 16 : weight * value / 15;
}

// Mixes `frames` frames of one channel from its position on, where every byte read
// lies inside the block. Most of the time is spent here.
template <bool Interpolate>
void mix_run_inside(const ChannelState& channel, int32_t left_weight, int32_t right_weight, int32_t* left,
                    int32_t* right, int32_t frames) {
    const int8_t* data = channel.data;
    const int32_t step = channel.step;
    int32_t position = channel.position;
    for (int32_t k = 0; k < frames; ++k) {
        const int32_t value = sample_value<Interpolate>(data, position);
        left[k] += weighted<Interpolate>(left_weight, value);
        right[k] += weighted<Interpolate>(right_weight, value);
        position += step;
    }
}

// The same for a run that reaches outside the block, one bounded read at a time.
template <bool Interpolate>
void mix_run_bounded(const ChannelState& channel, const SampleWindow& window, int32_t left_weight, int32_t right_weight,
                     int32_t* left, int32_t* right, int32_t frames) {
    int32_t position = channel.position;
    for (int32_t k = 0; k < frames; ++k) {
        const int32_t index = position >> FRACTION_BITS;
        int32_t value = window.byte(index);
        if (Interpolate) {
            const int32_t fraction = position & FRACTION_MASK;
            value = (value * (FRACTION_ONE - fraction) + window.byte(index + 1) * fraction) >> FRACTION_BITS;
        }
        left[k] += weighted<Interpolate>(left_weight, value);
        right[k] += weighted<Interpolate>(right_weight, value);
        position += channel.step;
    }
}

// Mixes `frames` frames of one channel into the accumulators, moving its position
// and carrying out the end test after every frame.
template <bool Interpolate>
void mix_channel(const PlayerState& state, ChannelState& channel, int32_t* left, int32_t* right, int32_t frames) {
    const SampleHeader& header = *state.sample_headers[channel.sample];
    const int32_t loop_start = 2 * header.loop_start;
    const int32_t loop_end = 2 * (header.loop_start + header.loop_length);
    const bool loops = header.loop_length > 1;
    const SampleWindow window{state.image_bytes, int64_t(state.image_size),
                              channel.data - reinterpret_cast<const int8_t*>(state.image_bytes)};
    const int32_t left_weight = 4 * channel.out_volume * channel.pan;
    const int32_t right_weight = 4 * channel.out_volume * (15 - channel.pan);

    int32_t done = 0;
    while (done < frames) {
        const int32_t end = channel.in_loop || loops ? loop_end : 2 * header.length;
        const int64_t until_end = frames_until_end(channel.position, channel.step, end, !channel.in_loop);
        const int32_t run = until_end < frames - done ? int32_t(until_end) : frames - done;

        const int64_t first_index = channel.position >> FRACTION_BITS;
        const int64_t last_index = (int64_t(channel.position) + int64_t(run - 1) * channel.step) >> FRACTION_BITS;
        if (window.holds(first_index, last_index + (Interpolate ? 1 : 0))) {
            mix_run_inside<Interpolate>(channel, left_weight, right_weight, left + done, right + done, run);
        } else {
            mix_run_bounded<Interpolate>(channel, window, left_weight, right_weight, left + done, right + done, run);
        }
        channel.position += run * channel.step;
        done += run;
        if (run < until_end) break;

        // The last frame of the run passed the end: go to the loop start, and stop a
        // sample that has no loop the first time it gets there.
        const bool was_in_loop = channel.in_loop != 0;
        channel.in_loop = 1;
        channel.position = loop_start << FRACTION_BITS;
        if (!was_in_loop && !loops) {
            channel.active = 0;
            break;
        }
    }
}

int32_t downmix(int32_t sum, int32_t channel_count) {
    switch (channel_count) {
        case 4: return sum >> 1;
        case 8: return sum >> 2;
        case 16: return sum >> 3;
        default: return sum / (channel_count / 2);
    }
}

int32_t clip(int32_t value) { return value < -32768 ? -32768 : value > 32767 ? 32767 : value; }

uint32_t frame_word(int32_t left, int32_t right) { return uint32_t(uint16_t(left)) | uint32_t(uint16_t(right)) << 16; }

// Mixes up to CHUNK_FRAMES frames of the current tick into `out`.
void mix_chunk(uint32_t* out, PlayerState& state, uint32_t mute_mask, int32_t frames, bool interpolate) {
    int32_t left[CHUNK_FRAMES] = {};
    int32_t right[CHUNK_FRAMES] = {};
    for (int32_t n = 0; n < state.channel_count; ++n) {
        ChannelState& channel = state.channels[n];
        if ((mute_mask >> n & 1) != 0 || channel.active == 0) continue;
        if (interpolate) {
            mix_channel<true>(state, channel, left, right, frames);
        } else {
            mix_channel<false>(state, channel, left, right, frames);
        }
    }
    for (int32_t k = 0; k < frames; ++k) {
        out[k] = frame_word(clip(downmix(left[k], state.channel_count)), clip(downmix(right[k], state.channel_count)));
    }
}

void mix_frames(uint32_t* out, PlayerState& state, uint32_t mute_mask, int32_t frames, bool interpolate) {
    for (int32_t done = 0; done < frames; done += CHUNK_FRAMES) {
        const int32_t chunk = frames - done < CHUNK_FRAMES ? frames - done : CHUNK_FRAMES;
        mix_chunk(out + done, state, mute_mask, chunk, interpolate);
    }
}

}  // namespace

int32_t step_for_period(int32_t period) {
    int32_t frequency = 1;
    if (period != 0) {
        if (period < SHORTEST_PERIOD) period = SHORTEST_PERIOD;
        frequency = period > PERIOD_CLOCK / 4 ? 0 : PERIOD_CLOCK / (4 * period);
    }
    return frequency * FRACTION_ONE / OUTPUT_RATE;
}

void render_frames_observed(uint32_t* out, PlayerState& state, uint32_t mute_mask, int32_t frame_count,
                            int32_t interpolate, TickObserver observer, void* context) {
    int32_t written = 0;
    while (written < frame_count) {
        for (int32_t n = 0; n < state.channel_count; ++n)
            state.channels[n].step = step_for_period(state.channels[n].period);

        const int32_t left_in_tick = state.samples_per_tick - state.tick_sample_pos;
        const int32_t frames = left_in_tick < frame_count - written ? left_in_tick : frame_count - written;
        if (frames > 0) {
            mix_frames(out + written, state, mute_mask, frames, interpolate != 0);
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
