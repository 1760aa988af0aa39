// SPDX-License-Identifier: MIT
// An open module: its own copy of the file, the player state, and the frames mixed
// ahead of what the caller has taken. The mixer is called for MIX_CALL_FRAMES frames at
// a time, as in the players and the renderer, so the frames are theirs whatever counts
// the caller asks for; the song's position and end are reported as the caller's stream
// reaches them, not as the mixer runs ahead. A block that the caller takes whole is
// mixed straight into the caller's frames.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "module_loader.h"
#include "period_table.h"
#include "sequencer.h"
#include "song.h"

namespace {

// The longest pass that is looked for, in frames at the highest rate.
constexpr int64_t MOST_PASS_LIMIT_FRAMES = int64_t(MODPLAYER_PASS_LIMIT_SECONDS) * HIGHEST_OUTPUT_RATE;
static_assert(MOST_PASS_LIMIT_FRAMES <= int64_t(UINT32_MAX), "a frame of the pass fits in 32 bits");

// Timing does not depend on what is mixed, so a silent pass mutes every channel.
constexpr uint32_t ALL_CHANNELS = 0xFFFFFFFFu;

// The frames that one call moves the song on by when nothing is mixed: a second at the
// highest rate, so that a search overshoots its end by little.
constexpr int32_t SKIP_CALL_FRAMES = HIGHEST_OUTPUT_RATE;

constexpr size_t row_index(int32_t order, int32_t row) { return size_t(order) * ROWS_PER_PATTERN + size_t(row); }

// One pass of the song loaded into `state`, from where it stands: up to the first row
// that starts again, or the limit. Moves the song on without mixing.
void find_pass(PlayerState state, SongPass& found) {
    struct Search {
        PlayedRows rows;
        SongPass& found;
        int64_t frames_before_call = 0;
        bool ended = false;
    } search{PlayedRows{}, found};
    std::memset(found.first_frames, 0xFF, sizeof found.first_frames);
    const int64_t limit_frames = int64_t(MODPLAYER_PASS_LIMIT_SECONDS) * state.output_rate;
    const TickObserver on_tick = [](void* context, const PlayerState& ticking, int32_t frames_written) {
        auto& search = *static_cast<Search*>(context);
        if (!starts_row(ticking) || search.ended) return;
        const int64_t frame = search.frames_before_call + frames_written;
        if (frame > int64_t(MODPLAYER_PASS_LIMIT_SECONDS) * ticking.output_rate) return;
        const size_t row = row_index(ticking.order_pos, ticking.row);
        if (!search.rows.starts_again(ticking)) {
            search.found.first_frames[row] = uint32_t(frame);
            return;
        }
        search.ended = true;
        search.found.end_frame = frame;
        search.found.loop_order = ticking.order_pos;
        search.found.loop_row = ticking.row;
        search.found.loop_frame = search.found.first_frames[row];
    };
    MixControls silent;
    silent.mute_mask = ALL_CHANNELS;
    while (search.frames_before_call < limit_frames && !search.ended) {
        const int64_t left = limit_frames - search.frames_before_call;
        const int32_t count = int32_t(left < SKIP_CALL_FRAMES ? left : SKIP_CALL_FRAMES);
        render_mix(MixTarget{}, state, silent, count, on_tick, &search);
        search.frames_before_call += count;
    }
    if (!search.ended) {
        found.end_frame = limit_frames;
        found.limited = true;
    }
}

// Copies `from` into `to` but for the channel records past the module's channels, which
// nothing reads: a copy per mixer call that costs the channels a module has.
void copy_used_state(PlayerState& to, const PlayerState& from) {
    const auto* source = reinterpret_cast<const unsigned char*>(&from);
    auto* target = reinterpret_cast<unsigned char*>(&to);
    const size_t channels_at = offsetof(PlayerState, channels);
    const size_t used_end = channels_at + size_t(from.channel_count) * sizeof(ChannelState);
    const size_t channels_end = channels_at + sizeof from.channels;
    std::memcpy(target, source, used_end);
    std::memcpy(target + channels_end, source + channels_end, sizeof(PlayerState) - channels_end);
}

int16_t clipped(int32_t value) { return int16_t(value < -32768 ? -32768 : value > 32767 ? 32767 : value); }

// The 16-bit samples of `count` frames held as words, the left sample in the low half.
void copy_words(int16_t* samples, const uint8_t* words, size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(samples, words, count * 4);
    } else {
        for (size_t k = 0; k < count; ++k) {
            uint32_t word;
            std::memcpy(&word, words + 4 * k, sizeof word);
            samples[2 * k] = int16_t(word & 0xFFFF);
            samples[2 * k + 1] = int16_t(word >> 16);
        }
    }
}

// One sample per frame from frames held as words: the mean of the two sides, rounded down.
void copy_words_mono(int16_t* samples, const uint8_t* words, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        uint32_t word;
        std::memcpy(&word, words + 4 * k, sizeof word);
        samples[k] = int16_t((int32_t(int16_t(word & 0xFFFF)) + int32_t(int16_t(word >> 16))) >> 1);
    }
}

// The nearest semitone to `period`: 0 for 1712 up to 70, from the first step of each
// row of the period table, the rows below 856 (which the table does not hold in tune) an
// octave above rows 12 to 23. The references fall from note to note, so a halving
// search finds the first at or below the period, and the nearer of it and the one
// before is the note.
int nearest_note(int32_t period) {
    constexpr int32_t NOTES = PERIOD_TABLE_SIZE / 8;
    constexpr int32_t FIRST_TUNED = 12;
    const auto reference = [](int32_t n) {
        return n < FIRST_TUNED ? 2 * PERIOD_TABLE[8 * (n + FIRST_TUNED)] : PERIOD_TABLE[8 * n];
    };
    int32_t low = 0;
    int32_t high = NOTES - 1;
    if (period >= reference(0)) return 0;
    if (period <= reference(high)) return int(high);
    // reference(low) > period >= reference(high)
    while (high - low > 1) {
        const int32_t middle = (low + high) / 2;
        if (reference(middle) > period) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return int(reference(low) - period < period - reference(high) ? low : high);
}

// What channel_state needs of a channel, kept at every tick.
TickedChannel ticked(const ChannelState& channel) {
    return TickedChannel{channel.active, channel.sample, channel.period, channel.out_volume, channel.pan};
}

// A channel's state for a visualiser, but for its note and level, which come when it is
// reported (with_note).
modplayer_channel_state channel_state(const TickedChannel& channel) {
    modplayer_channel_state state;
    state.active = channel.active != 0 ? 1 : 0;
    state.sample = channel.sample;
    state.period = channel.period;
    state.note = -1;
    state.volume = channel.out_volume < 0 ? 0 : channel.out_volume > 64 ? 64 : channel.out_volume;
    state.pan = channel.pan;
    state.level = 0;
    return state;
}

// A state with its level, and the note of its period (`notes` as ChannelTracking's) when
// the channel is active.
modplayer_channel_state with_note(modplayer_channel_state state, int32_t level, const int8_t* notes) {
    if (!state.active || state.period <= 0) {
        state.note = -1;
    } else {
        state.note = state.period < NOTED_PERIODS ? notes[state.period] : nearest_note(state.period);
    }
    state.level = level;
    return state;
}

}  // namespace

// 10^(m / 2000) for 0 <= m < 2000 in 4.28 fixed point, by squaring and multiplying
// 10^(1/2000) and rounding each product; then the whole powers of ten.
int32_t gain_for(int millibels) {
    constexpr int FRACTION_BITS = 28;
    constexpr uint64_t ROOT = 268744682;  // 10^(1/2000) * 2^28, rounded
    constexpr uint64_t HALF = uint64_t(1) << (FRACTION_BITS - 1);
    const int magnitude = millibels < 0 ? -millibels : millibels;
    uint64_t power = uint64_t(1) << FRACTION_BITS;
    uint64_t base = ROOT;
    for (int rest = magnitude % 2000; rest != 0; rest >>= 1) {
        if (rest & 1) power = (power * base + HALF) >> FRACTION_BITS;
        base = (base * base + HALF) >> FRACTION_BITS;
    }
    for (int tens = magnitude / 2000; tens > 0; --tens) power *= 10;
    // From 4.28 to 16.16, rounded: multiplied, or for a loss divided into one.
    constexpr int SHIFT = FRACTION_BITS - 16;
    if (millibels >= 0) return int32_t((power + (uint64_t(1) << (SHIFT - 1))) >> SHIFT);
    return int32_t(((uint64_t(1) << (FRACTION_BITS + 16)) + power / 2) / power);
}

modplayer::modplayer(uint8_t* block, size_t block_size, const SongSettings& settings)
    : block_(block), controls_(settings.mix), mono_(settings.mono), repeat_count_(settings.repeat_count) {
    controls_.tables = tables_;
    load_module_quietly(state_, ModuleImage{block, block_size}, settings.play);
    loaded_ = state_;
    // The passes that start from the loaded state only follow the song; the stream's own
    // state writes the sample data.
    samples_kept_ = edits_.keep(block, block_size, loaded_);
    state_ = loaded_;
    edits_.attach(state_);
    order_ = state_.order_pos;
    row_ = state_.row;
}

modplayer::~modplayer() {
    std::free(block_);
    std::free(channel_block_);
    std::free(pass_);
    std::free(tracking_);
}

const SongPass* modplayer::pass() const {
    if (!pass_) {
        // From malloc, as everything that the library allocates, so that it needs no
        // C++ run time; it is 32 KB, too large for the stack.
        void* memory = std::malloc(sizeof(SongPass));
        if (!memory) return nullptr;
        pass_ = new (memory) SongPass{};
        find_pass(loaded_, *pass_);
    }
    return pass_;
}

int64_t modplayer::render(int16_t* frames, size_t frame_count) {
    if (in_callback_) return -1;
    mix_channels_ = false;
    if (mono_) {
        return deliver(frame_count, Form::VALUES, false, nullptr, [&](size_t done, size_t from, size_t count) {
            const int32_t* values = mixed_ + 2 * from;
            for (size_t k = 0; k < count; ++k) frames[done + k] = clipped((values[2 * k] + values[2 * k + 1]) >> 1);
        });
    }
    const bool direct = std::endian::native == std::endian::little;
    return deliver(frame_count, Form::WORDS, false, direct ? reinterpret_cast<uint8_t*>(frames) : nullptr,
                   [&](size_t done, size_t from, size_t count) {
                       if (form_ == Form::WORDS) {
                           copy_words(frames + 2 * done, reinterpret_cast<const uint8_t*>(mixed_) + 4 * from, count);
                           return;
                       }
                       for (size_t k = 0; k < 2 * count; ++k) frames[2 * done + k] = clipped(mixed_[2 * from + k]);
                   });
}

int64_t modplayer::render_float(float* frames, size_t frame_count) {
    if (in_callback_) return -1;
    mix_channels_ = false;
    // Every value is below 2^24 in magnitude, so it is exact as a float, and so is its
    // division by a power of two.
    constexpr float SCALE = 1.0f / 32768;
    return deliver(frame_count, Form::VALUES, false, nullptr, [&](size_t done, size_t from, size_t count) {
        const int32_t* values = mixed_ + 2 * from;
        if (mono_) {
            for (size_t k = 0; k < count; ++k)
                frames[done + k] = float((values[2 * k] + values[2 * k + 1]) >> 1) * SCALE;
            return;
        }
        for (size_t k = 0; k < 2 * count; ++k) frames[2 * done + k] = float(values[k]) * SCALE;
    });
}

int64_t modplayer::render_channels(int16_t* frames, int16_t* const* channels, size_t frame_count) {
    if (in_callback_) return -1;
    if (!channel_block_) {
        channel_block_ = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * MAX_CHANNELS * MIX_CALL_FRAMES));
        if (!channel_block_) return -1;
        for (int32_t n = 0; n < MAX_CHANNELS; ++n) channel_mixed_[n] = channel_block_ + n * MIX_CALL_FRAMES;
    }
    mix_channels_ = true;
    const Form form = mono_ ? Form::VALUES : Form::WORDS;
    return deliver(frame_count, form, true, nullptr, [&](size_t done, size_t from, size_t count) {
        if (frames && mono_) {
            const int32_t* values = mixed_ + 2 * from;
            for (size_t k = 0; k < count; ++k) frames[done + k] = clipped((values[2 * k] + values[2 * k + 1]) >> 1);
        } else if (frames) {
            copy_words(frames + 2 * done, reinterpret_cast<const uint8_t*>(mixed_) + 4 * from, count);
        }
        for (int32_t n = 0; n < loaded_.channel_count; ++n) {
            if (!channels[n]) continue;
            const auto* words = reinterpret_cast<const uint8_t*>(channel_mixed_[n] + from);
            if (mono_) {
                copy_words_mono(channels[n] + done, words, count);
            } else {
                copy_words(channels[n] + 2 * done, words, count);
            }
        }
    });
}

// Hands the caller up to `frame_count` frames, mixing ahead where needed: store(done,
// from, count) takes `count` frames from frame `from` of the block for the caller's
// frames from `done` on, the block holding them in `form` (or as words, which every
// store reads too, where `form` is WORDS). A block that the caller takes whole is mixed
// straight into `direct`, the caller's 16-bit frames, when it is set. The row starts
// that the frames reach are reported. Returns the frames handed over: fewer than asked
// at the end that the repeat count sets.
template <typename Store>
int64_t modplayer::deliver(size_t frame_count, Form form, bool channels, uint8_t* direct, Store store) {
    size_t done = 0;
    while (done < frame_count && frames_to_end() > 0) {
        const size_t wanted = frame_count - done;
        if (mixed_left_ == 0 && direct && direct_block(wanted, form, channels)) {
            uint8_t* words = direct + 4 * done;
            mix_block(words, form, false, repeat_count_ >= 0 && end_frame_ < 0);
            // The block may hold the end, found as it was mixed: its frames from there on
            // wait in the block, in case a new repeat count goes on past it.
            size_t count = MIX_CALL_FRAMES;
            const int64_t to_end = frames_to_end();
            if (to_end < int64_t(count)) {
                take_block_from(words);
                count = size_t(to_end);
            }
            mixed_left_ -= int32_t(count);
            done += count;
            frames_delivered_ += int64_t(count);
            deliver_row_starts(true);
            continue;
        }
        if (mixed_left_ == 0) {
            // A block left partly delivered may be asked for in another form later.
            mix_block(nullptr, form, channels, wanted < size_t(MIX_CALL_FRAMES) || repeat_count_ >= 0);
        } else if ((form == Form::VALUES && form_ != Form::VALUES) || (channels && !channels_in_block_)) {
            mix_block_again(form, channels);
        }
        const int64_t to_end = frames_to_end();
        size_t count = wanted < size_t(mixed_left_) ? wanted : size_t(mixed_left_);
        if (to_end < int64_t(count)) count = size_t(to_end);
        store(done, size_t(MIX_CALL_FRAMES - mixed_left_), count);
        mixed_left_ -= int32_t(count);
        done += count;
        frames_delivered_ += int64_t(count);
        deliver_row_starts(true);
    }
    return int64_t(done);
}

// Whether the next block goes straight into the caller's 16-bit frames: when the caller
// takes all of it as plain stereo words, and it cannot hold a known end.
bool modplayer::direct_block(size_t wanted, Form form, bool channels) const {
    if (wanted < size_t(MIX_CALL_FRAMES) || form != Form::WORDS || channels || mono_) return false;
    return end_frame_ < 0 || end_frame_ >= frames_mixed_ + MIX_CALL_FRAMES;
}

// Mixes the next MIX_CALL_FRAMES frames, all of them delivered before, into `words`
// (the caller's frames) when set, else into the block in `form`, with each channel's own
// frames when `channels`; with the channels' states when they are tracked. Keeps the
// state it starts from when `keep_start`, for a mix again in another form.
void modplayer::mix_block(uint8_t* words, Form form, bool channels, bool keep_start) {
    block_start_kept_ = keep_start;
    edits_.start_block();
    if (keep_start) {
        copy_used_state(block_start_, state_);
        block_controls_ = controls_;
    }
    MixTarget target;
    if (form == Form::VALUES) {
        target.values = mixed_;
    } else {
        target.frames = words ? words : reinterpret_cast<uint8_t*>(mixed_);
    }
    if (channels) target.channel_frames = channel_mixed_;
    if (tracking_) {
        tracking_->tick_count = 0;
        std::memset(tracking_->levels, 0, sizeof tracking_->levels);
        target.levels = tracking_->levels;
    }
    render_mix(target, state_, controls_, MIX_CALL_FRAMES, &modplayer::on_tick, this);
    frames_mixed_ += MIX_CALL_FRAMES;
    if (tracking_) {
        const int32_t last = tracking_->tick_count - 1;
        if (last < 0 || tracking_->tick_ends[last] < frames_mixed_) track_tick(state_, frames_mixed_);
        tracking_->block_tracked = true;
    }
    form_ = form;
    channels_in_block_ = channels;
    mixed_left_ = MIX_CALL_FRAMES;
}

// Mixes the block again from the state it started from, in `form` and with each
// channel's frames when `channels`: the same frames, and its row starts already known.
void modplayer::mix_block_again(Form form, bool channels) {
    if (!block_start_kept_) return;
    edits_.undo_block();
    PlayerState state = block_start_;
    MixTarget target;
    if (form == Form::VALUES) {
        target.values = mixed_;
    } else {
        target.frames = reinterpret_cast<uint8_t*>(mixed_);
    }
    if (channels) target.channel_frames = channel_mixed_;
    if (tracking_) {
        tracking_->tick_count = 0;
        std::memset(tracking_->levels, 0, sizeof tracking_->levels);
        target.levels = tracking_->levels;
    }
    const int64_t mixed = frames_mixed_;
    frames_mixed_ -= MIX_CALL_FRAMES;
    render_mix(target, state, block_controls_, MIX_CALL_FRAMES, &modplayer::on_tick_again, this);
    frames_mixed_ = mixed;
    if (tracking_) {
        const int32_t last = tracking_->tick_count - 1;
        if (last < 0 || tracking_->tick_ends[last] < frames_mixed_) track_tick(state, frames_mixed_);
        tracking_->block_tracked = true;
    }
    form_ = form;
    channels_in_block_ = channels;
}

// After a block mixed into the caller's frames that holds the end: its frames from the
// end on, which the caller does not get, wait in the block as words.
void modplayer::take_block_from(const uint8_t* words) {
    std::memcpy(mixed_, words, 4 * size_t(MIX_CALL_FRAMES));
    form_ = Form::WORDS;
    channels_in_block_ = false;
}

int64_t modplayer::frames_to_end() const { return end_frame_ < 0 ? INT64_MAX : end_frame_ - frames_delivered_; }

// The tick that the mixer ends at `frames_written` into the block: a row start to
// report once the caller's frames reach it, the end that the repeat count sets, and the
// channels' states for a visualiser.
void modplayer::on_tick(void* context, const PlayerState& state, int32_t frames_written) {
    auto& song = *static_cast<modplayer*>(context);
    const int64_t frame = song.frames_mixed_ + frames_written;
    if (song.tracking_) song.track_tick(state, frame);
    if (!starts_row(state)) return;
    const bool again = song.played_.starts_again(state);
    song.note_end(state, frame, again);
    // Never full: the row starts of a call are all delivered before the next call.
    if (song.pending_count_ == ROW_STARTS_PER_CALL) return;
    song.pending_[song.pending_count_++] = modplayer_row_start{frame, state.order_pos, state.row, again ? 1 : 0};
}

// The same for a block mixed again: only the channels' states, its row starts known.
void modplayer::on_tick_again(void* context, const PlayerState& state, int32_t frames_written) {
    auto& song = *static_cast<modplayer*>(context);
    if (song.tracking_) song.track_tick(state, song.frames_mixed_ + frames_written);
}

// A row start at `frame`: the end of the last pass that the repeat count allows, when it
// is that pass's start of the loop's row again.
void modplayer::note_end(const PlayerState& state, int64_t frame, bool again) {
    if (repeat_count_ < 0 || end_frame_ >= 0 || !again || !pass_) return;
    if (state.order_pos != pass_->loop_order || state.row != pass_->loop_row) return;
    if (++loop_starts_ == repeat_count_ + 1) end_frame_ = frame;
}

// The channels as the tick that ends at `until` leaves them: what a visualiser is shown
// for the frames of that tick.
void modplayer::track_tick(const PlayerState& state, int64_t until) {
    ChannelTracking& tracking = *tracking_;
    if (tracking.tick_count == ROW_STARTS_PER_CALL + 1) return;
    for (int32_t n = 0; n < state.channel_count; ++n) {
        tracking.ticks[tracking.tick_count][n] = ticked(state.channels[n]);
    }
    tracking.tick_ends[tracking.tick_count++] = until;
}

// Reports the row starts that the delivered frames have reached, oldest first, to the
// row callback when `report`.
void modplayer::deliver_row_starts(bool report) {
    int32_t delivered = 0;
    while (delivered < pending_count_ && pending_[delivered].frame <= frames_delivered_) {
        const modplayer_row_start& start = pending_[delivered++];
        order_ = start.order;
        row_ = start.row;
        if (start.again) ended_ = true;
        if (callback_ && report) {
            // A render from the callback would deliver frames in the middle of
            // this delivery, and take the row starts that it is reporting.
            in_callback_ = true;
            callback_(callback_context_, &start);
            in_callback_ = false;
        }
    }
    if (delivered == 0) return;
    pending_count_ -= delivered;
    std::memmove(pending_, pending_ + delivered, size_t(pending_count_) * sizeof *pending_);
}

// Back to the start of the stream, as the handle was opened with its present settings.
void modplayer::restart() {
    state_ = loaded_;
    edits_.restart(state_);
    played_ = PlayedRows{};
    pending_count_ = 0;
    order_ = loaded_.order_pos;
    row_ = loaded_.row;
    ended_ = false;
    frames_mixed_ = 0;
    frames_delivered_ = 0;
    mixed_left_ = 0;
    block_start_kept_ = false;
    channels_in_block_ = false;
    loop_starts_ = 0;
    end_frame_ = repeat_count_ >= 0 && pass_ && pass_->limited ? pass_->end_frame : -1;
    if (tracking_) tracking_->block_tracked = false;
}

int modplayer::set_repeat_count(int count) {
    repeat_count_ = count;
    end_frame_ = -1;
    loop_starts_ = 0;
    if (count < 0) return MODPLAYER_OK;
    if (!pass()) return MODPLAYER_ERROR_MEMORY;
    if (pass_->limited) {
        end_frame_ = pass_->end_frame;
        return MODPLAYER_OK;
    }
    // The loop's row starts that the mixer has passed so far, counted again from the start.
    struct Count {
        modplayer& song;
        PlayedRows rows;
        int64_t frames_before_call = 0;
    } counting{*this, PlayedRows{}};
    const TickObserver on_tick = [](void* context, const PlayerState& state, int32_t frames_written) {
        auto& counting = *static_cast<Count*>(context);
        if (!starts_row(state)) return;
        const bool again = counting.rows.starts_again(state);
        counting.song.note_end(state, counting.frames_before_call + frames_written, again);
    };
    PlayerState state = loaded_;
    while (counting.frames_before_call < frames_mixed_ && end_frame_ < 0) {
        const int64_t left = frames_mixed_ - counting.frames_before_call;
        const int32_t frames = int32_t(left < SKIP_CALL_FRAMES ? left : SKIP_CALL_FRAMES);
        render_mix(MixTarget{}, state, controls_, frames, on_tick, &counting);
        counting.frames_before_call += frames;
    }
    return MODPLAYER_OK;
}

int modplayer::seek(int64_t frame) {
    if (frame < 0) return MODPLAYER_ERROR_ARGUMENT;
    if (repeat_count_ >= 0 && !pass()) return MODPLAYER_ERROR_MEMORY;
    restart();
    if (end_frame_ >= 0 && frame > end_frame_) frame = end_frame_;
    // Up to the block that holds the frame before it, the song only moves on; its row
    // starts count as played, unreported. That block is mixed as a render mixes it, so
    // that the channels' states are those of its frames.
    const int64_t last = frame > 0 ? frame - 1 : 0;
    const int64_t block_begin = last - last % MIX_CALL_FRAMES;
    const TickObserver on_tick = [](void* context, const PlayerState& state, int32_t frames_written) {
        auto& song = *static_cast<modplayer*>(context);
        if (!starts_row(state)) return;
        const bool again = song.played_.starts_again(state);
        song.note_end(state, song.frames_mixed_ + frames_written, again);
        song.order_ = state.order_pos;
        song.row_ = state.row;
        if (again) song.ended_ = true;
    };
    while (frames_mixed_ < block_begin) {
        const int64_t left = block_begin - frames_mixed_;
        const int32_t frames = int32_t(left < SKIP_CALL_FRAMES ? left : SKIP_CALL_FRAMES);
        render_mix(MixTarget{}, state_, controls_, frames, on_tick, this);
        frames_mixed_ += frames;
        // The song ends before the frame: the stream stands at the end.
        if (end_frame_ >= 0 && end_frame_ < frame) return seek(end_frame_);
    }
    frames_delivered_ = frames_mixed_;
    if (frame == 0) return MODPLAYER_OK;
    mix_block(nullptr, mono_ ? Form::VALUES : Form::WORDS, mix_channels_, true);
    if (end_frame_ >= 0 && end_frame_ < frame) return seek(end_frame_);
    mixed_left_ -= int32_t(frame - block_begin);
    frames_delivered_ = frame;
    deliver_row_starts(false);
    return MODPLAYER_OK;
}

int modplayer::seek_order(int order, int row) {
    if (order < 0 || order >= ORDER_POSITIONS || row < 0 || row >= ROWS_PER_PATTERN) return MODPLAYER_ERROR_ARGUMENT;
    const SongPass* found = pass();
    if (!found) return MODPLAYER_ERROR_MEMORY;
    const uint32_t first = found->first_frames[row_index(order, row)];
    if (first == SongPass::NOT_STARTED) return MODPLAYER_ERROR_ARGUMENT;
    return seek(int64_t(first));
}

int modplayer::info(struct modplayer_info& info) const {
    const SongPass* found = pass();
    if (!found) return MODPLAYER_ERROR_MEMORY;
    info.rate = loaded_.output_rate;
    copy_printable(loaded_.title, sizeof loaded_.title, info.title);
    if (loaded_.sample_count == 31) {
        copy_printable(reinterpret_cast<const char*>(block_ + SIGNATURE_OFFSET), 4, info.signature);
    } else {
        info.signature[0] = '\0';
    }
    info.sample_count = loaded_.sample_count;
    info.channel_count = loaded_.channel_count;
    info.song_length = loaded_.song_length;
    info.pattern_count = loaded_.last_pattern + 1;
    info.pass_frames = found->end_frame;
    info.pass_limited = found->limited ? 1 : 0;
    for (int32_t n = 1; n <= MAX_SAMPLES; ++n) {
        info.samples[n - 1] = modplayer_sample{};
        if (n <= loaded_.sample_count) sample(n, info.samples[n - 1]);
    }
    info.loop_order = found->loop_order;
    info.loop_row = found->loop_row;
    info.loop_frame = found->loop_frame;
    info.rules = loaded_.rules == Rules::TRACKER ? MODPLAYER_RULES_TRACKER : MODPLAYER_RULES_PLAYER;
    std::snprintf(info.format, sizeof info.format, "%s", loaded_.form.name);
    return MODPLAYER_OK;
}

int modplayer::title(char* text, size_t size) const {
    char title[sizeof loaded_.title + 1];
    copy_printable(loaded_.title, sizeof loaded_.title, title);
    return std::snprintf(text, size, "%s", title);
}

int modplayer::sample(int number, modplayer_sample& sample) const {
    if (number < 1 || number > loaded_.sample_count) return MODPLAYER_ERROR_ARGUMENT;
    const SampleHeader& header = *loaded_.sample_headers[number];
    sample = modplayer_sample{};
    copy_printable(header.name, sizeof header.name, sample.name);
    sample.length = uint32_t(header.length) * 2;
    sample.finetune = signed_finetune(header.finetune);
    sample.volume = header.default_volume;
    sample.loop_start = uint32_t(header.loop_start) * 2;
    sample.loop_length = uint32_t(header.loop_length) * 2;
    return MODPLAYER_OK;
}

int modplayer::sample_line(int number, char* text, size_t size) const {
    if (number < 1 || number > loaded_.sample_count) return MODPLAYER_ERROR_ARGUMENT;
    char line[SAMPLE_LINE_SIZE];
    const int32_t length = format_sample_line(line, number, *loaded_.sample_headers[number]);
    if (size > 0) {
        const size_t copied = size_t(length) < size ? size_t(length) : size - 1;
        std::memcpy(text, line, copied);
        text[copied] = '\0';
    }
    return length;
}

int modplayer::channel_states(modplayer_channel_state* states, int count) {
    if (!tracking_) {
        void* memory = std::malloc(sizeof(ChannelTracking));
        if (!memory) return MODPLAYER_ERROR_MEMORY;
        tracking_ = new (memory) ChannelTracking{};
        controls_.extremes = tracking_->extremes;
        for (int32_t period = 1; period < NOTED_PERIODS; ++period)
            tracking_->notes[period] = int8_t(nearest_note(period));
        // The block that the frames delivered stand in is measured from its start again.
        if (block_start_kept_ && frames_mixed_ > 0) mix_block_again(form_, channels_in_block_);
    }
    const int channels = loaded_.channel_count;
    const int filled = count < channels ? count : channels;
    const ChannelTracking& tracking = *tracking_;
    if (!tracking.block_tracked || frames_delivered_ <= frames_mixed_ - MIX_CALL_FRAMES) {
        // Before the first frame of a measured block: the channels as they stand, no level.
        for (int n = 0; n < filled; ++n) {
            states[n] = with_note(channel_state(ticked(state_.channels[n])), 0, tracking.notes);
        }
        return channels;
    }
    int32_t tick = 0;
    while (tick + 1 < tracking.tick_count && tracking.tick_ends[tick] < frames_delivered_) ++tick;
    for (int n = 0; n < filled; ++n) {
        states[n] = with_note(channel_state(tracking.ticks[tick][n]), tracking.levels[n], tracking.notes);
    }
    return channels;
}

int modplayer::cell(int pattern, int row, int channel, modplayer_cell& cell) const {
    if (pattern < 0 || pattern > loaded_.last_pattern || row < 0 || row >= ROWS_PER_PATTERN || channel < 0 ||
        channel >= loaded_.channel_count)
        return MODPLAYER_ERROR_ARGUMENT;
    // As the sequencer reads it: a cell beyond the end of the file's bytes is empty.
    constexpr size_t CELL_SIZE = 4;
    const uint8_t* bytes = loaded_.patterns[pattern];
    const size_t offset = CELL_SIZE * size_t(row * loaded_.channel_count + channel);
    const size_t available = size_t(loaded_.image_bytes + loaded_.image_size - bytes);
    const PatternCell decoded = offset + CELL_SIZE <= available ? decode_cell(bytes + offset) : PatternCell{};
    cell = modplayer_cell{decoded.period, decoded.sample_number, decoded.effect, decoded.param};
    return MODPLAYER_OK;
}

int modplayer::order(int position) const {
    if (position < 0 || position >= loaded_.song_length || position >= ORDER_POSITIONS) return MODPLAYER_ERROR_ARGUMENT;
    return loaded_.order_table[position];
}

namespace {

int error_for(ModuleProblemKind kind) {
    switch (kind) {
        case ModuleProblemKind::NONE: return MODPLAYER_OK;
        case ModuleProblemKind::TOO_SHORT: return MODPLAYER_ERROR_TOO_SHORT;
        case ModuleProblemKind::NO_SONG: return MODPLAYER_ERROR_NO_SONG;
        case ModuleProblemKind::SONG_TOO_LONG: return MODPLAYER_ERROR_SONG_TOO_LONG;
        case ModuleProblemKind::PATTERN_TOO_HIGH: return MODPLAYER_ERROR_PATTERN;
        case ModuleProblemKind::SAMPLE_VOLUME: return MODPLAYER_ERROR_SAMPLE_VOLUME;
        case ModuleProblemKind::SAMPLE_FINETUNE: return MODPLAYER_ERROR_SAMPLE_FINETUNE;
        case ModuleProblemKind::SAMPLE_DATA: return MODPLAYER_ERROR_SAMPLE_DATA;
        case ModuleProblemKind::CUT_SHORT: return MODPLAYER_ERROR_CUT_SHORT;
    }
    return MODPLAYER_ERROR_ARGUMENT;
}

// Whether `size` bytes, fewer than MODPLAYER_CHECK_BYTES, can be the start of a module of
// the 31-sample form: every sample header that they hold whole has a finetune up to 15
// and a volume up to 64, as a tracker writes them. A text, say, has neither.
bool starts_like_a_module(const uint8_t* data, size_t size) {
    constexpr size_t FIRST_HEADER = 20;  // after the title
    constexpr size_t HEADER_SIZE = 30;
    constexpr size_t FINETUNE = 24;  // within a header, after the name and the length
    if (size >= MODPLAYER_CHECK_BYTES) return false;
    for (size_t header = FIRST_HEADER; header + HEADER_SIZE <= size && header < SIGNATURE_OFFSET;
         header += HEADER_SIZE) {
        if (data[header + FINETUNE] > 15 || data[header + FINETUNE + 1] > 64) return false;
    }
    return true;
}

// Why the bytes are no module: as the renderer finds it, but for fewer bytes than decide
// that start like a module, which are too short. A module cut short before its samples
// is one already, as the renderer says.
ModuleProblem problem_of(const uint8_t* data, size_t size, Rules rules) {
    const size_t limit = read_limit(rules);
    ModuleProblem problem = find_module_problem(data, size < limit ? size : limit, rules);
    if (problem.kind != ModuleProblemKind::NONE && problem.kind != ModuleProblemKind::CUT_SHORT &&
        starts_like_a_module(data, size)) {
        const FileKind* file_kind = problem.file_kind;
        problem = ModuleProblem{};
        problem.kind = ModuleProblemKind::TOO_SHORT;
        problem.file_kind = file_kind;
    }
    return problem;
}

}  // namespace

modplayer* open_song(const uint8_t* data, size_t size, const SongSettings& settings, int& error) {
    if (size > LONGEST_MODULE_FILE) {
        error = MODPLAYER_ERROR_TOO_LARGE;
        return nullptr;
    }
    // As the players read a file: nothing beyond the rules' read limit is ever played.
    if (size > read_limit(settings.play.rules)) size = read_limit(settings.play.rules);
    error = error_for(problem_of(data, size, settings.play.rules).kind);
    if (error != MODPLAYER_OK) return nullptr;
    // The loader turns header words in place, so it gets a block of its own.
    auto* block = static_cast<uint8_t*>(std::malloc(size + IMAGE_PADDING));
    void* memory = block ? std::malloc(sizeof(modplayer)) : nullptr;
    if (!memory) {
        std::free(block);
        error = MODPLAYER_ERROR_MEMORY;
        return nullptr;
    }
    std::memcpy(block, data, size);
    std::memset(block + size, 0, IMAGE_PADDING);
    modplayer* player = new (memory) modplayer(block, size + IMAGE_PADDING, settings);
    if (!player->ready()) error = MODPLAYER_ERROR_MEMORY;
    // A song that ends needs its pass to know where.
    if (error == MODPLAYER_OK && settings.repeat_count >= 0) error = player->set_repeat_count(settings.repeat_count);
    if (error == MODPLAYER_OK) return player;
    player->~modplayer();
    std::free(memory);
    return nullptr;
}

int check_song(const uint8_t* data, size_t size, const SongSettings& settings, char* text, size_t text_size) {
    if (size > LONGEST_MODULE_FILE) {
        if (text_size != 0) std::snprintf(text, text_size, "%s", error_text(MODPLAYER_ERROR_TOO_LARGE));
        return MODPLAYER_ERROR_TOO_LARGE;
    }
    const ModuleProblem problem = problem_of(data, size, settings.play.rules);
    char reason[MODULE_PROBLEM_TEXT_SIZE];
    describe_module_problem(problem, reason);
    if (text_size != 0) std::snprintf(text, text_size, "%s", reason);
    return error_for(problem.kind);
}

const char* error_text(int error) {
    switch (error) {
        case MODPLAYER_OK: return "no error";
        case MODPLAYER_ERROR_ARGUMENT: return "invalid argument";
        case MODPLAYER_ERROR_RATE: return "the rate is outside 8000 to 192000 frames/s";
        case MODPLAYER_ERROR_MEMORY: return "not enough memory";
        case MODPLAYER_ERROR_TOO_LARGE: return "too large for a module image";
        case MODPLAYER_ERROR_TOO_SHORT: return module_problem_kind_text(ModuleProblemKind::TOO_SHORT);
        case MODPLAYER_ERROR_NO_SONG: return module_problem_kind_text(ModuleProblemKind::NO_SONG);
        case MODPLAYER_ERROR_SONG_TOO_LONG: return module_problem_kind_text(ModuleProblemKind::SONG_TOO_LONG);
        case MODPLAYER_ERROR_PATTERN: return module_problem_kind_text(ModuleProblemKind::PATTERN_TOO_HIGH);
        case MODPLAYER_ERROR_SAMPLE_VOLUME: return module_problem_kind_text(ModuleProblemKind::SAMPLE_VOLUME);
        case MODPLAYER_ERROR_SAMPLE_FINETUNE: return module_problem_kind_text(ModuleProblemKind::SAMPLE_FINETUNE);
        case MODPLAYER_ERROR_SAMPLE_DATA: return module_problem_kind_text(ModuleProblemKind::SAMPLE_DATA);
        case MODPLAYER_ERROR_CUT_SHORT: return module_problem_kind_text(ModuleProblemKind::CUT_SHORT);
        default: return "unknown error";
    }
}
