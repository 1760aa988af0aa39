/* SPDX-License-Identifier: MIT */
/* A program that uses an installed libmodplayer, written in C: renders a module file
 * as the renderer does, one pass of its song (until a row starts again, at most
 * MODPLAYER_PASS_LIMIT_SECONDS), in calls of COUNT frames, and writes the frames raw.
 *
 *   consumer MODULE RATE INTERPOLATE COUNT OUT */
#include <modplayer/modplayer.h>
#include <stdio.h>
#include <stdlib.h>

/* The frame where one pass of the song ends, once a row has started again. */
static void note_the_end(void* context, const modplayer_row_start* start) {
    int64_t* end = context;
    if (start->again && *end < 0) *end = start->frame;
}

static unsigned char* read_file(const char* path, size_t* size) {
    FILE* in = fopen(path, "rb");
    if (!in) return NULL;
    size_t capacity = 1 << 16;
    unsigned char* bytes = malloc(capacity);
    *size = 0;
    size_t got;
    while (bytes && (got = fread(bytes + *size, 1, capacity - *size, in)) > 0) {
        *size += got;
        if (*size == capacity) bytes = realloc(bytes, capacity *= 2);
    }
    fclose(in);
    return bytes;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s MODULE RATE INTERPOLATE COUNT OUT\n", argv[0]);
        return 2;
    }
    const int rate = atoi(argv[2]);
    const size_t count = (size_t)strtoul(argv[4], NULL, 10);
    size_t size = 0;
    unsigned char* bytes = read_file(argv[1], &size);
    int error = MODPLAYER_OK;
    modplayer* player = bytes ? modplayer_open(bytes, size, rate, &error) : NULL;
    free(bytes);
    if (!player) {
        fprintf(stderr, "%s: %s\n", argv[1], bytes ? modplayer_error_text(error) : "cannot read");
        return 1;
    }
    int64_t end = -1;
    modplayer_set_interpolation(player, atoi(argv[3]));
    modplayer_set_row_callback(player, note_the_end, &end);

    FILE* out = fopen(argv[5], "wb");
    int16_t* frames = malloc(2 * sizeof *frames * (count ? count : 1));
    const int64_t limit = (int64_t)MODPLAYER_PASS_LIMIT_SECONDS * rate;
    int64_t written = 0;
    int ok = out && frames && count > 0;
    while (ok && written < limit && end < 0) {
        const size_t asked = limit - written < (int64_t)count ? (size_t)(limit - written) : count;
        ok = modplayer_render(player, frames, asked) == asked;
        /* The pass ends where the row that started again starts. */
        const size_t kept = end >= 0 ? (size_t)(end - written) : asked;
        ok = ok && fwrite(frames, 2 * sizeof *frames, kept, out) == kept;
        written += (int64_t)kept;
    }
    modplayer_close(player);
    free(frames);
    if (out && fclose(out) != 0) ok = 0;
    return ok ? 0 : 1;
}
