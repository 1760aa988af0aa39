// SPDX-License-Identifier: MIT
// Inside the library: an open module, the same functions at both output rates. The
// public functions check their arguments and call these through the handle's table;
// the core built for each rate implements them (song.cpp). The library needs no C++
// run time: no exceptions, no run-time types, no operator new.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modplayer/modplayer.h"

// What an open module does, each function as its public one says.
struct SongFunctions {
    void (*close)(modplayer* player);
    // Both false when they render nothing: no memory, or a call from the row callback.
    bool (*render)(modplayer* player, int16_t* frames, size_t frame_count);
    bool (*render_channels)(modplayer* player, int16_t* frames, int16_t* const* channels, size_t frame_count);
    void (*set_mute_mask)(modplayer* player, uint32_t mask);
    void (*set_interpolation)(modplayer* player, bool on);
    void (*get_position)(const modplayer* player, int& order, int& row);
    bool (*song_ended)(const modplayer* player);
    int (*info)(const modplayer* player, struct modplayer_info& info);
    int (*sample_line)(const modplayer* player, int number, char* text, size_t size);
    void (*set_row_callback)(modplayer* player, modplayer_row_callback callback, void* context);
};

// The handle of the public interface: the start of the song of its rate.
struct modplayer {
    const SongFunctions* functions;
};

// Each defined by the core of its rate. open_song is modplayer_open at that rate for
// bytes that are there, with the error in `error`; check_song is modplayer_check for
// bytes that are there, and error_text is modplayer_error_text.
inline namespace player_48000 {
modplayer* open_song(const uint8_t* data, size_t size, int& error);
int check_song(const uint8_t* data, size_t size, char* text, size_t text_size);
const char* error_text(int error);
}  // namespace player_48000

inline namespace player_24000 {
modplayer* open_song(const uint8_t* data, size_t size, int& error);
int check_song(const uint8_t* data, size_t size, char* text, size_t text_size);
const char* error_text(int error);
}  // namespace player_24000
