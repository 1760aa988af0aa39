/* SPDX-License-Identifier: MIT */
/* render.c: one pass of a module's song as raw PCM, 48,000 frames/s. */
#include <modplayer/modplayer.h>
#include <stdio.h>

int main(int argc, char **argv) {
    static unsigned char data[1 << 24]; /* far more than a module needs */
    FILE *in = argc == 3 ? fopen(argv[1], "rb") : NULL;
    if (!in) {
        fputs("usage: render IN.mod OUT.raw\n", stderr);
        return 2;
    }
    size_t size = fread(data, 1, sizeof data, in);
    fclose(in);
    int error;
    modplayer *player = modplayer_open(data, size, 48000, &error);
    if (!player) {
        fprintf(stderr, "%s: %s\n", argv[1], modplayer_error_text(error));
        return 1;
    }
    FILE *out = fopen(argv[2], "wb");
    int16_t frames[2 * 960]; /* stereo: left, right, left, ... */
    /* Until a row starts again (the last call may run past it), at most
       ten minutes. */
    for (long done = 0; out && !modplayer_song_ended(player) &&
                        done < 600L * 48000; done += 960) {
        size_t count = modplayer_render(player, frames, 960);
        fwrite(frames, 2 * sizeof frames[0], count, out);
    }
    modplayer_close(player);
    return out && fclose(out) == 0 ? 0 : 1;
}
