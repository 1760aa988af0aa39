// SPDX-License-Identifier: MIT
// Inside the library: an open module, the handle of the public interface. It holds its
// own copy of the file, the player state, and the frames mixed ahead of what the caller
// has taken. The public functions (modplayer.cpp) check their arguments and call it.
// The library needs no C++ run time: no exceptions, no run-time types, no operator new.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mixer.h"
#include "modplayer/modplayer.h"
#include "played_rows.h"
#include "player.h"
#include "sample_edits.h"

// How a handle plays, from the options of its open call, already checked.
struct SongSettings {
    PlaySettings play;
    MixControls mix;
    int repeat_count = -1;
    bool mono = false;
};

// The gain of `millibels` (MODPLAYER_LOWEST_GAIN to MODPLAYER_HIGHEST_GAIN) in the
// mixer's 16.16 fixed point, from integer arithmetic alone.
int32_t gain_for(int millibels);

// The most row starts that one mixer call can reach: one per tick, and the shortest
// tick, at 255 BPM and the lowest rate, is 78 frames long.
constexpr int32_t ROW_STARTS_PER_CALL = MIX_CALL_FRAMES / (5 * LOWEST_OUTPUT_RATE / (2 * 255)) + 1;

// One pass of a song: where it ends, where the song goes on from there, and the frame
// where each row first started.
struct SongPass {
    int64_t end_frame = 0;
    bool limited = false;  // no row started twice within the pass limit; no loop then
    int loop_order = -1;   // the row that starts again at end_frame
    int loop_row = -1;
    int64_t loop_frame = -1;  // where that row started first
    // By order position * 64 + row; NOT_STARTED for a row that the pass never starts.
    uint32_t first_frames[ORDER_POSITIONS * ROWS_PER_PATTERN];
    static constexpr uint32_t NOT_STARTED = UINT32_MAX;
};

// The periods below this one have their notes in a table; the longer ones are all the
// lowest note, 0.
constexpr int32_t NOTED_PERIODS = 1712;

// What a visualiser is shown of a channel, as the mixer has it when a tick ends.
struct TickedChannel {
    int32_t active;
    int32_t sample;
    int32_t period;
    int32_t out_volume;
    int32_t pan;
};

// The channels for a visualiser, as the mixer leaves them tick by tick in the block of
// frames mixed last, and each channel's output peak over the block.
struct ChannelTracking {
    int32_t tick_count = 0;
    int64_t tick_ends[ROW_STARTS_PER_CALL + 1];  // the frame where each tick's states stop holding
    TickedChannel ticks[ROW_STARTS_PER_CALL + 1][MAX_CHANNELS];
    int32_t levels[MAX_CHANNELS];
    ChannelExtremes extremes[MAX_CHANNELS];  // the mixer's, kept from block to block
    bool block_tracked = false;              // these describe the block mixed last
    // The nearest note to each period up to NOTED_PERIODS (a vibrato gives a channel a
    // new period at every tick), found once.
    int8_t notes[NOTED_PERIODS];
};

struct modplayer {
  public:
    // Takes `block`, a file's bytes and IMAGE_PADDING zero bytes, allocated with malloc.
    modplayer(uint8_t* block, size_t block_size, const SongSettings& settings);
    ~modplayer();
    modplayer(const modplayer&) = delete;
    modplayer& operator=(const modplayer&) = delete;

    // Whether the handle has what it needs to play: the memory for a song that rewrites
    // its sample data.
    bool ready() const { return samples_kept_; }

    // Each as its public function says. The renders return the frames delivered, or -1
    // when they render nothing: no memory, or a call from the row callback.
    int64_t render(int16_t* frames, size_t frame_count);
    int64_t render_float(float* frames, size_t frame_count);
    int64_t render_channels(int16_t* frames, int16_t* const* channels, size_t frame_count);
    void set_mute_mask(uint32_t mask) { controls_.mute_mask = mask; }
    void set_interpolation(bool on) { controls_.interpolate = on ? 1 : 0; }
    void set_stereo_separation(int percent) { controls_.settings.stereo_separation = percent; }
    void set_gain(int32_t gain) { controls_.settings.gain = gain; }
    int set_repeat_count(int count);
    int seek(int64_t frame);
    int seek_order(int order, int row);
    int64_t frame() const { return frames_delivered_; }
    void get_position(int& order, int& row) const {
        order = order_;
        row = row_;
    }
    bool song_ended() const { return ended_; }
    int info(struct modplayer_info& info) const;
    int sample_line(int number, char* text, size_t size) const;
    int title(char* text, size_t size) const;
    int sample(int number, modplayer_sample& sample) const;
    int channel_states(modplayer_channel_state* states, int count);
    int cell(int pattern, int row, int channel, modplayer_cell& cell) const;
    int order(int position) const;
    void set_row_callback(modplayer_row_callback callback, void* context) {
        callback_ = callback;
        callback_context_ = context;
    }

  private:
    // How the block of frames mixed last holds them.
    enum class Form { WORDS, VALUES };

    const SongPass* pass() const;
    template <typename Store>
    int64_t deliver(size_t frame_count, Form form, bool channels, uint8_t* direct, Store store);
    bool direct_block(size_t wanted, Form form, bool channels) const;
    void mix_block(uint8_t* words, Form form, bool channels, bool keep_start);
    void mix_block_again(Form form, bool channels);
    void take_block_from(const uint8_t* words);
    void note_end(const PlayerState& state, int64_t frame, bool again);
    void restart();
    static void on_tick(void* context, const PlayerState& state, int32_t frames_written);
    static void on_tick_again(void* context, const PlayerState& state, int32_t frames_written);
    void track_tick(const PlayerState& state, int64_t until);
    void deliver_row_starts(bool report);
    int64_t frames_to_end() const;

    uint8_t* block_;
    PlayerState state_;
    PlayerState loaded_;  // as loaded, for what info tells and for seeking; it writes no sample data
    SampleEdits edits_;   // the sample data that state_ writes, for playing a part again
    bool samples_kept_ = true;
    MixControls controls_;
    bool mono_;
    // The mixer's weight tables, kept from block to block.
    WeightTable tables_[MAX_CHANNELS];

    // The block of frames mixed last: 16-bit frames as words, or the values before the
    // clip. A block mixed straight into the caller's frames is not here.
    alignas(16) int32_t mixed_[2 * MIX_CALL_FRAMES];
    Form form_ = Form::WORDS;
    int32_t mixed_left_ = 0;  // the last frames of the block, not delivered yet
    // Each channel's own frames of the block, once the caller has asked for them.
    uint32_t* channel_block_ = nullptr;
    uint32_t* channel_mixed_[MAX_CHANNELS] = {};
    bool mix_channels_ = false;       // the caller takes each channel's frames
    bool channels_in_block_ = false;  // channel_mixed_ holds the block of mixed_
    // Where the block started, kept when its frames may be taken in another form later.
    PlayerState block_start_;
    MixControls block_controls_;
    bool block_start_kept_ = false;
    int64_t frames_mixed_ = 0;
    int64_t frames_delivered_ = 0;

    mutable SongPass* pass_ = nullptr;     // found at the first need
    ChannelTracking* tracking_ = nullptr;  // from the first call for the channels' states
    int repeat_count_ = -1;
    int loop_starts_ = 0;     // starts of the loop's row mixed so far, the first pass's end included
    int64_t end_frame_ = -1;  // where the repeat count ends the song, once mixed that far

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
