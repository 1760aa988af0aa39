// SPDX-License-Identifier: MIT
#include "reference_mixer.h"

#include "sequencer.h"

namespace {

// Bytes outside the module's block read as zero, as in the player.
int32_t sample_byte(const PlayerState& state, const ChannelState& channel, int32_t index) {
    // The index is turned into an offset from the start of the whole image, so reading past a
    // sample's end yields whatever bytes follow it in the block. Bytes are signed: 0x80 is -128.
    const int64_t at = (reinterpret_cast<const uint8_t*>(channel.data) - state.image_bytes) + int64_t(index);
    return at >= 0 && at < int64_t(state.image_size) ? int8_t(state.image_bytes[at]) : 0;
}

// Returns the advance per output frame in units of 1/4096 sample byte. Period 428 gives a
// frequency of 14318181 / 1712 = 8363.
int32_t reference_step(int32_t period) {
    int32_t frequency = 1;
    if (period != 0) {
        // Keeps the product below within 32 bits: period 7 gives 511363 * 4096 = 2094542848, while
        // period 6 would overflow.
        if (period < 7) period = 7;
        frequency = int32_t(14318181 / (4 * int64_t(period)));
    }
    return frequency * 4096 / OUTPUT_RATE;
}

void mix_one_frame(uint32_t& out, PlayerState& state, uint32_t mute_mask, int32_t interpolate) {
    int32_t left = 0;
    int32_t right = 0;
    for (int32_t n = 0; n < state.channel_count; ++n) {
        ChannelState& channel = state.channels[n];
        // A muted channel is skipped entirely, so its position stands still until it is unmuted.
        if ((mute_mask >> n) & 1 || channel.active == 0) continue;
        const int32_t i = channel.position >> 12;
        const int32_t f = channel.position & 4095;
        if (interpolate == 0) {
            const int32_t s = sample_byte(state, channel, i);
            left += (4 * channel.out_volume * channel.pan * s) / 15;
            right += (4 * channel.out_volume * (15 - channel.pan) * s) / 15;
        } else {
            // Weights two neighbouring bytes by the 12-bit fraction: 10 and 20 at f = 1024 give
            // 51200 >> 12 = 12. This branch divides by 16 below, the other by 15, so the two
            // differ slightly in loudness.
            const int32_t s =
                (sample_byte(state, channel, i) * (4096 - f) + sample_byte(state, channel, i + 1) * f) >> 12;
            left += (4 * channel.out_volume * channel.pan * s) / 16;
            right += (4 * channel.out_volume * (15 - channel.pan) * s) / 16;
        }
        channel.position += channel.step;

        const SampleHeader& header = *state.sample_headers[channel.sample];
        const int32_t I = channel.position >> 12;
        const int32_t loop_end = 2 * (header.loop_start + header.loop_length);
        if (channel.in_loop) {
            if (I >= loop_end) channel.position = header.loop_start * 2 * 4096;
        } else {
            // The first pass runs to the loop's end, or to the sample's end when there is no loop.
            // Header values are in words, hence the doubling.
            const int32_t end = header.loop_length > 1 ? loop_end : 2 * header.length;
            // Compared unsigned, so a position that has gone negative also counts as past the end.
            if (uint32_t(I) >= uint32_t(end)) {
                channel.in_loop = 1;
                channel.position = header.loop_start * 2 * 4096;
                if (header.loop_length <= 1) channel.active = 0;
            }
        }
    }
    // Shifts round down and the division rounds towards zero: -3 >> 1 is -2, but -3 / 2 is -1.
    // Merging the cases would change negative output by one.
    switch (state.channel_count) {
        case 4:
            left >>= 1;
            right >>= 1;
            break;
        case 8:
            left >>= 2;
            right >>= 2;
            break;
        case 16:
            left >>= 3;
            right >>= 3;
            break;
        default:
            left /= state.channel_count / 2;
            right /= state.channel_count / 2;
            break;
    }
    left = left < -32768 ? -32768 : left > 32767 ? 32767 : left;
    right = right < -32768 ? -32768 : right > 32767 ? 32767 : right;
    // Left goes in the low half. The 16-bit cast keeps a negative left from setting bits in the
    // right half.
    out = uint32_t(uint16_t(left)) | uint32_t(uint16_t(right)) << 16;
}

}  // namespace

void reference_render_frames(uint32_t* out, PlayerState& state, uint32_t mute_mask, int32_t frame_count,
                             int32_t interpolate, TickObserver on_tick, void* context) {
    if (frame_count == 0) return;
    int32_t index = 0;
    int32_t remaining = frame_count;
    for (;;) {
        // Steps are worked out again after each tick, since process_tick may have changed the
        // periods.
        for (int32_t n = 0; n < state.channel_count; ++n)
            state.channels[n].step = reference_step(state.channels[n].period);
        while (state.tick_sample_pos < state.samples_per_tick && remaining > 0) {
            mix_one_frame(out[index], state, mute_mask, interpolate);
            ++index;
            --remaining;
            ++state.tick_sample_pos;
        }
        // Runs even when no frames remain, so a call that ends on a tick boundary returns with
        // that tick already processed. Subtracting carries any excess over: position 900 with 882
        // samples per tick leaves 18.
        if (state.tick_sample_pos >= state.samples_per_tick) {
            state.tick_sample_pos -= state.samples_per_tick;
            if (on_tick) on_tick(context, state, index);
            process_tick(state);
        }
        if (remaining == 0) return;
    }
}
