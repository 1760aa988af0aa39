// SPDX-License-Identifier: MIT
#include "mixer.h"

#include "mix_kernels.h"
#include "sequencer.h"

// The mixer is the player's clock: it renders the frames of the current tick, and
// each time a tick's frames are complete it calls process_tick, which may change
// every channel and the length of the next tick. The frames of a tick are mixed a
// chunk at a time, channel by channel, into a row of sums (mix_kernels.h), which
// are then downmixed into the output.

namespace {

// Periods are in units of this clock: four times the colour clock of old home computers.
constexpr int32_t PERIOD_CLOCK = 14318181;
// The smallest period whose step (frequency * 4096) fits in 32 bits.
constexpr int32_t SHORTEST_PERIOD = 7;

void mix_frames(uint32_t* out, uint32_t* const* channel_out, int32_t channel_offset, PlayerState& state,
                uint32_t mute_mask, int32_t frames, bool interpolate, WeightTable* tables);

}  // namespace

void render_frames(uint32_t* out, PlayerState& state, uint32_t mute_mask, int32_t frame_count, int32_t interpolate) {
    render_frames_channels(out, nullptr, state, mute_mask, frame_count, interpolate, nullptr, nullptr);
}

void render_frames_observed(uint32_t* out, PlayerState& state, uint32_t mute_mask, int32_t frame_count,
                            int32_t interpolate, TickObserver observer, void* context) {
    render_frames_channels(out, nullptr, state, mute_mask, frame_count, interpolate, observer, context);
}

void render_frames_channels(uint32_t* out, uint32_t* const* channel_out, PlayerState& state, uint32_t mute_mask,
                            int32_t frame_count, int32_t interpolate, TickObserver observer, void* context) {
    // Built as channels need them, and kept through the call's ticks and chunks.
    WeightTable tables[MAX_CHANNELS];
    int32_t written = 0;
    while (written < frame_count) {
        // The steps hold still within a tick.
        for (int32_t n = 0; n < state.channel_count; ++n) {
            state.channels[n].step = step_for_period(state.channels[n].period, state.output_rate);
        }

        const int32_t left_in_tick = state.samples_per_tick - state.tick_sample_pos;
        const int32_t frames = left_in_tick < frame_count - written ? left_in_tick : frame_count - written;
        if (frames > 0) {
            mix_frames(out + written, channel_out, written, state, mute_mask, frames, interpolate != 0, tables);
            written += frames;
            state.tick_sample_pos += frames;
        }

        // The length of the tick that ends here is the one before process_tick, which
        // may set a new tempo.
        if (state.tick_sample_pos >= state.samples_per_tick) {
            state.tick_sample_pos -= state.samples_per_tick;
            if (observer) observer(context, state, written);
            process_tick(state);
        }
    }
}

int32_t step_for_period(int32_t period, int32_t output_rate) {
    int32_t frequency = 1;
    if (period != 0) {
        if (period < SHORTEST_PERIOD) period = SHORTEST_PERIOD;
        frequency = period > PERIOD_CLOCK / 4 ? 0 : PERIOD_CLOCK / (4 * period);
    }
    return frequency * POSITION_ONE / output_rate;
}

namespace {

// Mixes `frames` frames of the current tick into `out`, with the steps it holds, and
// each channel's own frames into channel_out[n] + channel_offset when channel_out is set.
void mix_frames(uint32_t* out, uint32_t* const* channel_out, int32_t channel_offset, PlayerState& state,
                uint32_t mute_mask, int32_t frames, bool interpolate, WeightTable* tables) {
    StereoSum sums[CHUNK_FRAMES];
    // A channel's sums alone; the mix is their sum, exactly as if mixed into one row.
    StereoSum channel_sums[CHUNK_FRAMES];
    for (int32_t done = 0; done < frames; done += CHUNK_FRAMES) {
        const int32_t chunk = frames - done < CHUNK_FRAMES ? frames - done : CHUNK_FRAMES;
        for (int32_t k = 0; k < chunk; ++k) sums[k] = 0;
        for (int32_t n = 0; n < state.channel_count; ++n) {
            const bool skipped = (mute_mask >> n & 1) != 0 || state.channels[n].active == 0;
            if (!channel_out) {
                if (!skipped) mix_channel(sums, chunk, state, n, interpolate, tables);
                continue;
            }
            uint32_t* own = channel_out[n] + channel_offset + done;
            if (skipped) {
                for (int32_t k = 0; k < chunk; ++k) own[k] = 0;
                continue;
            }
            for (int32_t k = 0; k < chunk; ++k) channel_sums[k] = 0;
            mix_channel(channel_sums, chunk, state, n, interpolate, tables);
            for (int32_t k = 0; k < chunk; ++k) sums[k] += channel_sums[k];
            store_frames(own, channel_sums, chunk, state.channel_count);
        }
        store_frames(out + done, sums, chunk, state.channel_count);
    }
}

}  // namespace
