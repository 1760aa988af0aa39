// SPDX-License-Identifier: MIT
// Inside the library: an open module, the handle of the public interface. It holds its
// own copy of the file, the player state, and the frames mixed ahead of what the caller
// has taken. The public functions (modplayer.cpp) check their arguments and call it.
// The library needs no C++ run time: no exceptions, no run-time types, no operator new.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modplayer/modplayer.h"
#include "player.h"

// How a handle plays, from the options of its open call, already checked.
struct SongSettings {
    PlaySettings play;
};

// The rows (order position and row) of a song that have started so far.
class PlayedRows {
  public:
    // Call just before a tick 0 is processed: marks the row that starts in `state`
    // and says whether it had started before, which ends a pass of the song.
    bool starts_again(const PlayerState& state);

  private:
    uint64_t started_[ORDER_POSITIONS * ROWS_PER_PATTERN / 64] = {};
};

// The most row starts that one mixer call can reach: one per tick, and the shortest
// tick, at 255 BPM and the lowest rate, is 78 frames long.
constexpr int32_t ROW_STARTS_PER_CALL = MIX_CALL_FRAMES / (5 * LOWEST_OUTPUT_RATE / (2 * 255)) + 1;

struct modplayer {
  public:
    // Takes `block`, a file's bytes and IMAGE_PADDING zero bytes, allocated with malloc.
    modplayer(uint8_t* block, size_t block_size, const SongSettings& settings);
    ~modplayer();
    modplayer(const modplayer&) = delete;
    modplayer& operator=(const modplayer&) = delete;

    // Each as its public function says; render and render_channels are false when they
    // render nothing: no memory, or a call from the row callback.
    bool render(int16_t* frames, size_t frame_count);
    bool render_channels(int16_t* frames, int16_t* const* channels, size_t frame_count);
    void set_mute_mask(uint32_t mask) { mute_mask_ = mask; }
    void set_interpolation(bool on) { interpolate_ = on ? 1 : 0; }
    void get_position(int& order, int& row) const {
        order = order_;
        row = row_;
    }
    bool song_ended() const { return ended_; }
    int info(struct modplayer_info& info) const;
    int sample_line(int number, char* text, size_t size) const;
    void set_row_callback(modplayer_row_callback callback, void* context) {
        callback_ = callback;
        callback_context_ = context;
    }

  private:
    template <typename Store>
    void deliver(size_t frame_count, Store store);
    void mix_ahead();
    void mix_block_again();
    static void on_tick(void* context, const PlayerState& state, int32_t frames_written);
    void deliver_row_starts();

    uint8_t* block_;
    PlayerState state_;
    PlayerState loaded_;  // as loaded, for what info tells
    uint32_t mute_mask_ = 0;
    int32_t interpolate_ = 0;

    uint32_t mixed_[MIX_CALL_FRAMES];
    int32_t mixed_left_ = 0;  // the last frames of mixed_, not delivered yet
    // Each channel's own frames of the block, once the caller has asked for them.
    uint32_t* channel_block_ = nullptr;
    uint32_t* channel_mixed_[MAX_CHANNELS] = {};
    bool mix_channels_ = false;       // the caller takes each channel's frames
    bool channels_in_block_ = false;  // channel_mixed_ holds the block of mixed_
    PlayerState block_start_;         // the state the block of mixed_ started from
    uint32_t block_mute_mask_ = 0;
    int32_t block_interpolate_ = 0;
    int64_t frames_mixed_ = 0;
    int64_t frames_delivered_ = 0;

    PlayedRows played_;
    modplayer_row_start pending_[ROW_STARTS_PER_CALL];  // mixed, not reached by the delivered frames
    int32_t pending_count_ = 0;
    int order_ = 0;
    int row_ = 0;
    bool ended_ = false;
    modplayer_row_callback callback_ = nullptr;
    void* callback_context_ = nullptr;
    bool in_callback_ = false;  // the callback runs: a render from it renders nothing
};

// modplayer_open_with for bytes that are there and settings already checked, with the
// error in `error`; check_song is modplayer_check_with for bytes that are there, and
// error_text is modplayer_error_text.
modplayer* open_song(const uint8_t* data, size_t size, const SongSettings& settings, int& error);
int check_song(const uint8_t* data, size_t size, const SongSettings& settings, char* text, size_t text_size);
const char* error_text(int error);
