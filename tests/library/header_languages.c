/* SPDX-License-Identifier: MIT */
/* Every declaration of the installed header, used from one program that is C89 and
 * C++98 alike, so that it compiles and links as each language and standard that
 * programs are written in. */
#include <modplayer/modplayer.h>

static void on_row(void* context, const modplayer_row_start* start) { *(int*)context = start->row; }

int main(void) {
    static const unsigned char nothing[1] = {0};
    int16_t frames[2];
    float values[2];
    int16_t* channels[1];
    struct modplayer_info info;
    struct modplayer_options options;
    modplayer_channel_state states[1];
    modplayer_cell cell;
    char text[64];
    int error = MODPLAYER_OK;
    int order = 0;
    int row = 0;
    modplayer* player = modplayer_open(nothing, sizeof nothing, 48000, &error);
    modplayer* other;
    modplayer_init_options(&options);
    options.rate = 44100;
    options.rules = MODPLAYER_RULES_TRACKER;
    options.repeat_count = 0;
    options.stereo_separation = MODPLAYER_HIGHEST_SEPARATION;
    options.gain_millibels = MODPLAYER_LOWEST_GAIN;
    options.mono = 1;
    options.interpolation = 1;
    options.mute_mask = 1;
    other = modplayer_open_with(nothing, sizeof nothing, &options, NULL);
    modplayer_check_with(nothing, sizeof nothing, &options, text, sizeof text);
    modplayer_render_float(other, values, 1);
    modplayer_set_stereo_separation(other, 100);
    modplayer_set_gain(other, 0);
    modplayer_set_repeat_count(other, -1);
    modplayer_seek(other, 0);
    modplayer_seek_order(other, 0, 0);
    modplayer_get_channel_states(other, states, 1);
    modplayer_get_cell(other, 0, 0, 0, &cell);
    modplayer_get_order(other, 0);
    modplayer_close(other);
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
    return modplayer_version() == MODPLAYER_VERSION && modplayer_version_text()[0] != '\0' && player == NULL &&
                   other == NULL && modplayer_get_frame(other) < 0 && MODPLAYER_CHECK_BYTES == 1084 &&
                   error == MODPLAYER_ERROR_TOO_SHORT && modplayer_song_ended(player) < 0 &&
                   modplayer_error_text(error)[0] != '\0'
               ? 0
               : 1;
}
