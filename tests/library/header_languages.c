/* SPDX-License-Identifier: MIT */
/* Every declaration of the installed header, used from one program that is C89 and
 * C++98 alike, so that it compiles and links as each language and standard that
 * programs are written in. */
#include <modplayer/modplayer.h>

static void on_row(void* context, const modplayer_row_start* start) { *(int*)context = start->row; }

int main(void) {
    static const unsigned char nothing[1] = {0};
    int16_t frames[2];
    int16_t* channels[1];
    struct modplayer_info info;
    char text[64];
    int error = MODPLAYER_OK;
    int order = 0;
    int row = 0;
    modplayer* player = modplayer_open(nothing, sizeof nothing, 48000, &error);
    channels[0] = frames;
    info.size = sizeof info;
    modplayer_check(nothing, sizeof nothing, text, sizeof text);
    modplayer_set_row_callback(player, on_row, &row);
    modplayer_set_mute_mask(player, 0);
    modplayer_set_interpolation(player, 1);
    modplayer_render(player, frames, 1);
    modplayer_render_channels(player, frames, channels, 1);
    modplayer_get_position(player, &order, &row);
    modplayer_info(player, &info);
    modplayer_sample_line(player, 1, text, sizeof text);
    modplayer_close(player);
    /* One byte is no module: the open fails, and each call after it refuses the null handle. */
    return modplayer_version() == MODPLAYER_VERSION && modplayer_version_text()[0] != '\0' && player == NULL && error == MODPLAYER_ERROR_TOO_SHORT && modplayer_song_ended(player) < 0 &&
                   modplayer_error_text(error)[0] != '\0'
               ? 0
               : 1;
}
