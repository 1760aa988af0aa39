// Inside the library: an open module, the same interface at both output rates. The
// public functions check their arguments and call these; the core built for each
// rate implements them (song.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "modplayer/modplayer.h"

// The handle of the public interface. Each function's contract is its public one's.
struct modplayer {
    virtual ~modplayer() = default;
    virtual void render(int16_t* frames, size_t frame_count) = 0;
    virtual bool render_channels(int16_t* frames, int16_t* const* channels, size_t frame_count) = 0;
    virtual void set_mute_mask(uint32_t mask) = 0;
    virtual void set_interpolation(bool on) = 0;
    virtual void get_position(int& order, int& row) const = 0;
    virtual bool song_ended() const = 0;
    virtual int info(struct modplayer_info& info) const = 0;
    virtual int sample_line(int number, char* text, size_t size) const = 0;
    virtual void set_row_callback(modplayer_row_callback callback, void* context) = 0;
};

// Each defined by the core of its rate. open_song is modplayer_open at that rate for
// bytes that are there, with the error in `error`; error_text is modplayer_error_text.
inline namespace player_48000 {
modplayer* open_song(const uint8_t* data, size_t size, int& error);
const char* error_text(int error);
}  // namespace player_48000

inline namespace player_24000 {
modplayer* open_song(const uint8_t* data, size_t size, int& error);
const char* error_text(int error);
}  // namespace player_24000
