/* SPDX-License-Identifier: MIT */
/* render.c: one pass of a module's song as raw PCM, 48,000 frames/s. */
#include <modplayer/modplayer.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    FILE *in = argc == 3 ? fopen(argv[1], "rb") : NULL;
    if (!in) {
        fputs("usage: render IN.mod OUT.raw\n", stderr);
        return 2;
    }
    /* The whole file, whatever its size. */
    unsigned char *data = NULL;
    size_t size = 0, got = 0;
    do {
        unsigned char *more = realloc(data, size + 65536);
        if (!more) {
            free(data);
            data = NULL;
            break;
        }
        data = more;
        got = fread(data + size, 1, 65536, in);
        size += got;
    } while (got == 65536);
    fclose(in);
    struct modplayer_options options;
    modplayer_init_options(&options); /* 48,000 frames/s */
    options.repeat_count = 0;         /* the song ends after one pass */
    int error = MODPLAYER_ERROR_MEMORY;
    modplayer *player = data ? modplayer_open_with(data, size, &options, &error) : NULL;
    free(data);
    if (!player) {
        fprintf(stderr, "%s: %s\n", argv[1], modplayer_error_text(error));
        return 1;
    }
    FILE *out = fopen(argv[2], "wb");
    int16_t frames[2 * 960]; /* stereo: left, right, left, ... */
    size_t count;
    /* To the end of the pass: the last call gives fewer frames, then 0. */
    while (out && (count = modplayer_render(player, frames, 960)) > 0)
        fwrite(frames, 2 * sizeof frames[0], count, out);
    modplayer_close(player);
    return out && fclose(out) == 0 ? 0 : 1;
}
