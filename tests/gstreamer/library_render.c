/* SPDX-License-Identifier: MIT */
/* The library's own frames of one pass of a module's song, as raw 16-bit stereo, at a
 * rate and by rules that the renderer does not take: what the element must give there.
 *
 *   library_render RATE player|tracker IN OUT */
#include <modplayer/modplayer.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 5 || (strcmp(argv[2], "player") != 0 && strcmp(argv[2], "tracker") != 0)) {
        fputs("usage: library_render RATE player|tracker IN OUT\n", stderr);
        return 2;
    }
    FILE* in = fopen(argv[3], "rb");
    if (!in) {
        perror(argv[3]);
        return 1;
    }
    static unsigned char data[1 << 24];
    size_t size = fread(data, 1, sizeof data, in);
    fclose(in);

    struct modplayer_options options;
    modplayer_init_options(&options);
    options.rate = atoi(argv[1]);
    options.rules = strcmp(argv[2], "tracker") == 0 ? MODPLAYER_RULES_TRACKER : MODPLAYER_RULES_PLAYER;
    options.repeat_count = 0;
    int error;
    modplayer* player = modplayer_open_with(data, size, &options, &error);
    if (!player) {
        fprintf(stderr, "%s: %s\n", argv[3], modplayer_error_text(error));
        return 1;
    }
    FILE* out = fopen(argv[4], "wb");
    if (!out) {
        perror(argv[4]);
        modplayer_close(player);
        return 1;
    }
    int16_t frames[2 * 4096];
    size_t count;
    while ((count = modplayer_render(player, frames, 4096)) > 0) fwrite(frames, 2 * sizeof frames[0], count, out);
    modplayer_close(player);
    return fclose(out) == 0 ? 0 : 1;
}
