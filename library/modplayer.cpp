// SPDX-License-Identifier: MIT
// The public functions: each checks its arguments and hands the call to the handle,
// which the core of the handle's rate implements.
#include "modplayer/modplayer.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "song.h"

namespace {

// The size of modplayer_info in version 1.0, the first: the smallest struct a caller has.
// A caller built with a later header passes a larger one, filled as far as this one reaches.
constexpr size_t FIRST_INFO_SIZE = sizeof(struct modplayer_info);

}  // namespace

modplayer* modplayer_open(const void* data, size_t size, int rate, int* error) noexcept {
    int status = MODPLAYER_OK;
    modplayer* player = nullptr;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // No bytes at all are a file too short, as an empty file is.
    if (!data && size != 0) {
        status = MODPLAYER_ERROR_ARGUMENT;
    } else if (rate == 48000) {
        player = player_48000::open_song(bytes, size, status);
    } else if (rate == 24000) {
        player = player_24000::open_song(bytes, size, status);
    } else {
        status = MODPLAYER_ERROR_RATE;
    }
    if (error) *error = status;
    return player;
}

int modplayer_check(const void* data, size_t size, char* text, size_t text_size) noexcept {
    if (!text && text_size != 0) return MODPLAYER_ERROR_ARGUMENT;
    if (!data && size != 0) {
        // The reason is written as for every other error, so that a caller can print it.
        if (text_size != 0) std::snprintf(text, text_size, "%s", modplayer_error_text(MODPLAYER_ERROR_ARGUMENT));
        return MODPLAYER_ERROR_ARGUMENT;
    }
    // The check is the same in the cores of both rates.
    return player_48000::check_song(static_cast<const uint8_t*>(data), size, text, text_size);
}

void modplayer_close(modplayer* player) noexcept {
    if (player) player->functions->close(player);
}

const char* modplayer_error_text(int error) noexcept {
    // The texts are the same in the cores of both rates.
    return player_48000::error_text(error);
}

size_t modplayer_render(modplayer* player, int16_t* frames, size_t frame_count) noexcept {
    if (!player || (!frames && frame_count != 0)) return 0;
    return player->functions->render(player, frames, frame_count) ? frame_count : 0;
}

size_t modplayer_render_channels(modplayer* player, int16_t* frames, int16_t* const* channels,
                                 size_t frame_count) noexcept {
    if (!player || !channels) return 0;
    return player->functions->render_channels(player, frames, channels, frame_count) ? frame_count : 0;
}

int modplayer_set_mute_mask(modplayer* player, uint32_t mask) noexcept {
    if (!player) return MODPLAYER_ERROR_ARGUMENT;
    player->functions->set_mute_mask(player, mask);
    return MODPLAYER_OK;
}

int modplayer_set_interpolation(modplayer* player, int on) noexcept {
    if (!player) return MODPLAYER_ERROR_ARGUMENT;
    player->functions->set_interpolation(player, on != 0);
    return MODPLAYER_OK;
}

int modplayer_get_position(const modplayer* player, int* order, int* row) noexcept {
    if (!player || !order || !row) return MODPLAYER_ERROR_ARGUMENT;
    player->functions->get_position(player, *order, *row);
    return MODPLAYER_OK;
}

int modplayer_song_ended(const modplayer* player) noexcept {
    if (!player) return MODPLAYER_ERROR_ARGUMENT;
    return player->functions->song_ended(player) ? 1 : 0;
}

int modplayer_info(const modplayer* player, struct modplayer_info* info) noexcept {
    if (!player || !info || info->size < FIRST_INFO_SIZE) return MODPLAYER_ERROR_ARGUMENT;
    // Filled whole here, and handed over as far as both this struct and the caller's reach.
    struct modplayer_info whole;
    const int error = player->functions->info(player, whole);
    if (error != MODPLAYER_OK) return error;
    const size_t size = info->size < sizeof whole ? info->size : sizeof whole;
    whole.size = info->size;
    std::memcpy(info, &whole, size);
    return MODPLAYER_OK;
}

int modplayer_sample_line(const modplayer* player, int number, char* text, size_t size) noexcept {
    if (!player || (!text && size != 0)) return MODPLAYER_ERROR_ARGUMENT;
    return player->functions->sample_line(player, number, text, size);
}

int modplayer_set_row_callback(modplayer* player, modplayer_row_callback callback, void* context) noexcept {
    if (!player) return MODPLAYER_ERROR_ARGUMENT;
    player->functions->set_row_callback(player, callback, context);
    return MODPLAYER_OK;
}
