// SPDX-License-Identifier: MIT
#include "mixer.h"

#include <new>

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

void mix_frames(const MixTarget& target, int32_t offset, PlayerState& state, const MixControls& controls,
                int32_t frames, WeightTable* tables, ChannelExtremes* extremes);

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
    MixTarget target;
    target.frames = reinterpret_cast<uint8_t*>(out);
    target.channel_frames = channel_out;
    MixControls controls;
    controls.mute_mask = mute_mask;
    controls.interpolate = interpolate;
    render_mix(target, state, controls, frame_count, observer, context);
}

void render_mix(const MixTarget& target, PlayerState& state, const MixControls& controls, int32_t frame_count,
                TickObserver observer, void* context) {
    // Built as channels need them, and kept through the call's ticks and chunks: the
    // call's own when the caller keeps none. Only the module's channels' are made, and
    // the others' 2 KB each stay untouched (most modules have far fewer than
    // MAX_CHANNELS channels).
    alignas(WeightTable) unsigned char own_tables[sizeof(WeightTable) * MAX_CHANNELS];
    WeightTable* tables = controls.tables;
    if (!tables) {
        tables = reinterpret_cast<WeightTable*>(own_tables);
        for (int32_t n = 0; n < state.channel_count; ++n) new (tables + n) WeightTable;
    }
    // What each channel adds to the sums over the call, for its output peak; made for
    // the module's channels when the caller asks for their levels.
    alignas(ChannelExtremes) unsigned char own_extremes[sizeof(ChannelExtremes) * MAX_CHANNELS];
    ChannelExtremes* extremes = nullptr;
    if (target.levels) {
        extremes = reinterpret_cast<ChannelExtremes*>(own_extremes);
        for (int32_t n = 0; n < state.channel_count; ++n) new (extremes + n) ChannelExtremes;
    }
    int32_t written = 0;
    while (written < frame_count) {
        // The steps hold still within a tick.
        for (int32_t n = 0; n < state.channel_count; ++n) {
            state.channels[n].step = step_for_period(state.channels[n].period, state.output_rate);
        }

        const int32_t left_in_tick = state.samples_per_tick - state.tick_sample_pos;
        const int32_t frames = left_in_tick < frame_count - written ? left_in_tick : frame_count - written;
        if (frames > 0) {
            mix_frames(target, written, state, controls, frames, tables, extremes);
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
    if (!target.levels) return;
    for (int32_t n = 0; n < state.channel_count; ++n) {
        const int32_t peak = output_peak(extremes[n], state.channel_count);
        if (peak > target.levels[n]) target.levels[n] = peak;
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

// Mixes `frames` frames of the current tick into `target` from frame `offset` on, with
// the steps it holds, widening each channel's `extremes` when set; or moves the channels
// on by as many frames.
void mix_frames(const MixTarget& target, int32_t offset, PlayerState& state, const MixControls& controls,
                int32_t frames, WeightTable* tables, ChannelExtremes* extremes) {
    const bool interpolate = controls.interpolate != 0;
    const auto skipped = [&](int32_t n) { return (controls.mute_mask >> n & 1) != 0 || state.channels[n].active == 0; };
    if (!target.frames && !target.values) {
        for (int32_t done = 0; done < frames; done += CHUNK_FRAMES) {
            const int32_t chunk = frames - done < CHUNK_FRAMES ? frames - done : CHUNK_FRAMES;
            for (int32_t n = 0; n < state.channel_count; ++n) {
                if (!skipped(n)) skip_channel(chunk, state, n);
            }
        }
        return;
    }
    StereoSum sums[CHUNK_FRAMES];
    // A channel's sums alone; the mix is their sum, exactly as if mixed into one row.
    StereoSum channel_sums[CHUNK_FRAMES];
    for (int32_t done = 0; done < frames; done += CHUNK_FRAMES) {
        const int32_t chunk = frames - done < CHUNK_FRAMES ? frames - done : CHUNK_FRAMES;
        for (int32_t k = 0; k < chunk; ++k) sums[k] = 0;
        for (int32_t n = 0; n < state.channel_count; ++n) {
            if (!target.channel_frames) {
                if (!skipped(n)) {
                    mix_channel(sums, chunk, state, n, interpolate, tables, controls.settings,
                                extremes ? extremes + n : nullptr);
                }
                continue;
            }
            auto* own = reinterpret_cast<uint8_t*>(target.channel_frames[n] + offset + done);
            if (skipped(n)) {
                for (int32_t k = 0; k < 4 * chunk; ++k) own[k] = 0;
                continue;
            }
            for (int32_t k = 0; k < chunk; ++k) channel_sums[k] = 0;
            mix_channel(channel_sums, chunk, state, n, interpolate, tables, controls.settings, nullptr);
            for (int32_t k = 0; k < chunk; ++k) sums[k] += channel_sums[k];
            store_frames(own, channel_sums, chunk, state.channel_count);
        }
        if (target.frames) {
            store_frames(target.frames + 4 * size_t(offset + done), sums, chunk, state.channel_count);
        } else {
            store_values(target.values + 2 * size_t(offset + done), sums, chunk, state.channel_count);
        }
    }
}

}  // namespace
