// SPDX-License-Identifier: MIT
// An open module at the build's output rate: its own copy of the file, the player
// state, and the frames mixed ahead of what the caller has taken. The mixer is called
// for MIX_CALL_FRAMES frames at a time, as in the players and the renderer, so the
// frames are theirs whatever counts the caller asks for; the song's position and end
// are reported as the caller's stream reaches them, not as the mixer runs ahead.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mixer.h"
#include "module_loader.h"
#include "song.h"

bool PlayedRows::starts_again(const PlayerState& state) {
    const size_t row = size_t(state.order_pos) * ROWS_PER_PATTERN + size_t(state.row);
    uint64_t& word = started_[row / 64];
    const uint64_t bit = uint64_t(1) << (row % 64);
    const bool again = (word & bit) != 0;
    word |= bit;
    return again;
}

namespace {

// The longest pass that is looked for, in frames at the highest rate.
constexpr int64_t MOST_PASS_LIMIT_FRAMES = int64_t(MODPLAYER_PASS_LIMIT_SECONDS) * HIGHEST_OUTPUT_RATE;

// Timing does not depend on what is mixed, so a silent pass mutes every channel.
constexpr uint32_t ALL_CHANNELS = 0xFFFFFFFFu;

// One pass of a song: where it ends, and where the song goes on from there.
struct SongPass {
    int64_t end_frame = 0;
    bool limited = false;  // no row started twice within the pass limit; no loop then
    int loop_order = -1;   // the row that starts again at end_frame
    int loop_row = -1;
    int64_t loop_frame = -1;  // where that row started first
};

// One pass of the song loaded into `state`, played silently from where it stands: up
// to the first row that starts again, or the limit. False when memory runs out.
bool find_pass(PlayerState state, SongPass& found) {
    struct Pass {
        PlayedRows rows;
        // The frame where each row first started, to find the loop's; a pass is at
        // most MOST_PASS_LIMIT_FRAMES long, which fits.
        uint32_t first_frames[ORDER_POSITIONS * ROWS_PER_PATTERN];
        int64_t frames_before_call = 0;
        SongPass found;
        bool ended = false;
    };
    static_assert(MOST_PASS_LIMIT_FRAMES <= int64_t(UINT32_MAX), "a frame of the pass fits in 32 bits");
    const int64_t limit_frames = int64_t(MODPLAYER_PASS_LIMIT_SECONDS) * state.output_rate;
    // Heap, not stack: the table of first frames is 32 KB. From malloc, as everything
    // that the library allocates, so that it needs no C++ run time.
    void* memory = std::malloc(sizeof(Pass));
    if (!memory) return false;
    auto* pass = new (memory) Pass{};
    const TickObserver on_tick = [](void* context, const PlayerState& ticking, int32_t frames_written) {
        auto& pass = *static_cast<Pass*>(context);
        if (ticking.tick != 0 || pass.ended) return;
        const int64_t frame = pass.frames_before_call + frames_written;
        const size_t row = size_t(ticking.order_pos) * ROWS_PER_PATTERN + size_t(ticking.row);
        if (!pass.rows.starts_again(ticking)) {
            pass.first_frames[row] = uint32_t(frame);
            return;
        }
        pass.ended = true;
        pass.found = SongPass{frame, false, ticking.order_pos, ticking.row, pass.first_frames[row]};
    };
    uint32_t frames[MIX_CALL_FRAMES];
    while (pass->frames_before_call < limit_frames && !pass->ended) {
        const int64_t left = limit_frames - pass->frames_before_call;
        const int32_t count = int32_t(left < MIX_CALL_FRAMES ? left : MIX_CALL_FRAMES);
        render_frames_observed(frames, state, ALL_CHANNELS, count, 0, on_tick, pass);
        pass->frames_before_call += count;
    }
    found = pass->ended ? pass->found : SongPass{limit_frames, true};
    pass->~Pass();
    std::free(memory);
    return true;
}

// Stores `count` mixed frames, each a word with the left sample in its low half, as
// interleaved 16-bit samples.
void store_samples(int16_t* samples, const uint32_t* frames, size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(samples, frames, count * sizeof *frames);
    } else {
        for (size_t k = 0; k < count; ++k) {
            samples[2 * k] = int16_t(frames[k] & 0xFFFF);
            samples[2 * k + 1] = int16_t(frames[k] >> 16);
        }
    }
}

}  // namespace

modplayer::modplayer(uint8_t* block, size_t block_size, const SongSettings& settings) : block_(block) {
    load_module_quietly(state_, ModuleImage{block, block_size}, settings.play);
    loaded_ = state_;
    order_ = state_.order_pos;
    row_ = state_.row;
}

modplayer::~modplayer() {
    std::free(block_);
    std::free(channel_block_);
}

bool modplayer::render(int16_t* frames, size_t frame_count) {
    if (in_callback_) return false;
    mix_channels_ = false;
    deliver(frame_count, [&](size_t done, size_t mixed, size_t count) {
        store_samples(frames + 2 * done, mixed_ + mixed, count);
    });
    return true;
}

bool modplayer::render_channels(int16_t* frames, int16_t* const* channels, size_t frame_count) {
    if (in_callback_) return false;
    if (!channel_block_) {
        channel_block_ = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * MAX_CHANNELS * MIX_CALL_FRAMES));
        if (!channel_block_) return false;
        for (int32_t n = 0; n < MAX_CHANNELS; ++n) channel_mixed_[n] = channel_block_ + n * MIX_CALL_FRAMES;
    }
    mix_channels_ = true;
    deliver(frame_count, [&](size_t done, size_t mixed, size_t count) {
        if (!channels_in_block_) mix_block_again();
        if (frames) store_samples(frames + 2 * done, mixed_ + mixed, count);
        for (int32_t n = 0; n < loaded_.channel_count; ++n) {
            if (channels[n]) store_samples(channels[n] + 2 * done, channel_mixed_[n] + mixed, count);
        }
    });
    return true;
}

int modplayer::info(struct modplayer_info& info) const {
    SongPass pass;
    if (!find_pass(loaded_, pass)) return MODPLAYER_ERROR_MEMORY;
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
    info.pass_frames = pass.end_frame;
    info.pass_limited = pass.limited ? 1 : 0;
    for (int32_t n = 1; n <= MAX_SAMPLES; ++n) {
        modplayer_sample& sample = info.samples[n - 1];
        sample = modplayer_sample{};
        if (n > loaded_.sample_count) continue;
        const SampleHeader& header = *loaded_.sample_headers[n];
        copy_printable(header.name, sizeof header.name, sample.name);
        sample.length = uint32_t(header.length) * 2;
        sample.finetune = signed_finetune(header.finetune);
        sample.volume = header.default_volume;
        sample.loop_start = uint32_t(header.loop_start) * 2;
        sample.loop_length = uint32_t(header.loop_length) * 2;
    }
    info.loop_order = pass.loop_order;
    info.loop_row = pass.loop_row;
    info.loop_frame = pass.loop_frame;
    info.rules = loaded_.rules == Rules::TRACKER ? MODPLAYER_RULES_TRACKER : MODPLAYER_RULES_PLAYER;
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

// Hands the caller `frame_count` frames, mixing ahead where needed: store(done,
// mixed, count) takes `count` frames from index `mixed` of the block for the
// caller's frames from `done` on. The row starts that they reach are reported.
template <typename Store>
void modplayer::deliver(size_t frame_count, Store store) {
    size_t done = 0;
    while (done < frame_count) {
        if (mixed_left_ == 0) mix_ahead();
        const size_t wanted = frame_count - done;
        const size_t count = wanted < size_t(mixed_left_) ? wanted : size_t(mixed_left_);
        store(done, size_t(MIX_CALL_FRAMES - mixed_left_), count);
        mixed_left_ -= int32_t(count);
        done += count;
        frames_delivered_ += int64_t(count);
        deliver_row_starts();
    }
}

// Mixes the next MIX_CALL_FRAMES frames, all of them delivered before: each
// channel's own frames too while the caller takes them.
void modplayer::mix_ahead() {
    if (mix_channels_) {
        render_frames_channels(mixed_, channel_mixed_, state_, mute_mask_, MIX_CALL_FRAMES, interpolate_,
                               &modplayer::on_tick, this);
    } else {
        // Kept, so that the block can be mixed again with each channel's frames.
        block_start_ = state_;
        block_mute_mask_ = mute_mask_;
        block_interpolate_ = interpolate_;
        render_frames_observed(mixed_, state_, mute_mask_, MIX_CALL_FRAMES, interpolate_, &modplayer::on_tick, this);
    }
    channels_in_block_ = mix_channels_;
    frames_mixed_ += MIX_CALL_FRAMES;
    mixed_left_ = MIX_CALL_FRAMES;
}

// Mixes the block of mixed_, mixed without each channel's frames, again from the
// state it started from: the same frames, and each channel's beside them. Its
// row starts are already known.
void modplayer::mix_block_again() {
    PlayerState state = block_start_;
    render_frames_channels(mixed_, channel_mixed_, state, block_mute_mask_, MIX_CALL_FRAMES, block_interpolate_,
                           nullptr, nullptr);
    channels_in_block_ = true;
}

void modplayer::on_tick(void* context, const PlayerState& state, int32_t frames_written) {
    if (state.tick != 0) return;
    auto& song = *static_cast<modplayer*>(context);
    const bool again = song.played_.starts_again(state);
    // Never full: the row starts of a call are all delivered before the next call.
    if (song.pending_count_ == ROW_STARTS_PER_CALL) return;
    song.pending_[song.pending_count_++] =
        modplayer_row_start{song.frames_mixed_ + frames_written, state.order_pos, state.row, again ? 1 : 0};
}

// Reports the row starts that the delivered frames have reached, oldest first.
void modplayer::deliver_row_starts() {
    int32_t delivered = 0;
    while (delivered < pending_count_ && pending_[delivered].frame <= frames_delivered_) {
        const modplayer_row_start& start = pending_[delivered++];
        order_ = start.order;
        row_ = start.row;
        if (start.again) ended_ = true;
        if (callback_) {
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

}  // namespace

modplayer* open_song(const uint8_t* data, size_t size, const SongSettings& settings, int& error) {
    if (size > LONGEST_MODULE_FILE) {
        error = MODPLAYER_ERROR_TOO_LARGE;
        return nullptr;
    }
    // As the players read a file: nothing beyond MODULE_READ_LIMIT is ever played.
    if (size > MODULE_READ_LIMIT) size = MODULE_READ_LIMIT;
    error = error_for(find_module_problem(data, size).kind);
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
    return new (memory) modplayer(block, size + IMAGE_PADDING, settings);
}

int check_song(const uint8_t* data, size_t size, const SongSettings&, char* text, size_t text_size) {
    if (size > LONGEST_MODULE_FILE) {
        if (text_size != 0) std::snprintf(text, text_size, "%s", error_text(MODPLAYER_ERROR_TOO_LARGE));
        return MODPLAYER_ERROR_TOO_LARGE;
    }
    const ModuleProblem problem = find_module_problem(data, size < MODULE_READ_LIMIT ? size : MODULE_READ_LIMIT);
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
