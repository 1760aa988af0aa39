/* SPDX-License-Identifier: MIT */
/* A program that uses an installed libmodplayer, written in C: renders a module file
 * as the renderer does, one pass of its song (until a row starts again, at most
 * MODPLAYER_PASS_LIMIT_SECONDS), in calls of COUNT frames, and writes the frames raw.
 * MODE says how it gets them, each way giving the same frames:
 *   pass    the row callback says where the pass ends (the default)
 *   repeat  a repeat count of 0 ends the song there
 *   seek    the second half first, after a seek to it, then back to the start
 *   float   float frames, each times 32768 and clipped
 *   states  the channels' states, a cell and the order table read after every call
 *
 *   consumer MODULE RATE INTERPOLATE COUNT OUT [MODE] */
#include <modplayer/modplayer.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

/* `frames` frames into `out` from `frame` on, in calls of `count`: 0 when all came. */
static int render_into(modplayer* player, int16_t* out, int64_t frame, int64_t frames, size_t count, int floats) {
    float* values = floats ? malloc(2 * sizeof *values * count) : NULL;
    int ok = !floats || values;
    for (int64_t done = 0; ok && done < frames;) {
        const size_t asked = frames - done < (int64_t)count ? (size_t)(frames - done) : count;
        int16_t* at = out + 2 * (frame + done);
        if (floats) {
            ok = modplayer_render_float(player, values, asked) == asked;
            for (size_t k = 0; ok && k < 2 * asked; ++k) {
                const float sample = values[k] * 32768;
                at[k] = (int16_t)(sample > 32767 ? 32767 : sample < -32768 ? -32768 : sample);
            }
        } else {
            ok = modplayer_render(player, at, asked) == asked;
        }
        done += (int64_t)asked;
    }
    free(values);
    return ok ? 0 : 1;
}

/* The channels' states, a cell and the order table, as a visualiser reads them. */
static int read_states(modplayer* player, const struct modplayer_info* info) {
    modplayer_channel_state states[16];
    modplayer_cell cell;
    const int channels = modplayer_get_channel_states(player, states, 16);
    int ok = channels == info->channel_count;
    for (int n = 0; ok && n < channels; ++n) {
        ok = states[n].level >= 0 && states[n].level <= 32767 && states[n].volume >= 0 && states[n].volume <= 64 &&
             (states[n].active || states[n].note == -1);
    }
    ok = ok && modplayer_get_cell(player, info->pattern_count - 1, 63, info->channel_count - 1, &cell) == 0;
    ok = ok && cell.effect >= 0 && cell.effect <= 15 && cell.param >= 0 && cell.param <= 255;
    for (int position = 0; ok && position < info->song_length; ++position) {
        ok = modplayer_get_order(player, position) >= 0;
    }
    /* The header's texts without the pass, as modplayer_info has them. */
    char title[sizeof info->title];
    ok = ok && modplayer_get_title(player, title, sizeof title) == (int)strlen(info->title) &&
         strcmp(title, info->title) == 0;
    modplayer_sample sample;
    for (int n = 1; ok && n <= info->sample_count; ++n) {
        const modplayer_sample* described = &info->samples[n - 1];
        ok = modplayer_get_sample(player, n, &sample) == MODPLAYER_OK && strcmp(sample.name, described->name) == 0 &&
             sample.length == described->length && sample.finetune == described->finetune &&
             sample.volume == described->volume && sample.loop_start == described->loop_start &&
             sample.loop_length == described->loop_length;
    }
    ok = ok && modplayer_get_sample(player, info->sample_count + 1, &sample) == MODPLAYER_ERROR_ARGUMENT;
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: %s MODULE RATE INTERPOLATE COUNT OUT [pass|repeat|seek|float|states]\n", argv[0]);
        return 2;
    }
    const char* mode = argc == 7 ? argv[6] : "pass";
    const size_t count = (size_t)strtoul(argv[4], NULL, 10);
    size_t size = 0;
    unsigned char* bytes = read_file(argv[1], &size);
    struct modplayer_options options;
    modplayer_init_options(&options);
    options.rate = atoi(argv[2]);
    options.interpolation = atoi(argv[3]);
    int error = MODPLAYER_OK;
    modplayer* player = bytes ? modplayer_open_with(bytes, size, &options, &error) : NULL;
    free(bytes);
    if (!player) {
        fprintf(stderr, "%s: %s\n", argv[1], bytes ? modplayer_error_text(error) : "cannot read");
        return 1;
    }
    struct modplayer_info info;
    info.size = sizeof info;
    int failed = modplayer_version() < MODPLAYER_VERSION || modplayer_info(player, &info) != MODPLAYER_OK || count == 0;
    const int64_t frames = failed ? 0 : info.pass_frames;
    int16_t* pass = malloc(2 * sizeof *pass * (size_t)(frames ? frames : 1));
    failed = failed || !pass;

    if (!failed && strcmp(mode, "pass") == 0) {
        int64_t end = -1;
        modplayer_set_row_callback(player, note_the_end, &end);
        int16_t* call = malloc(2 * sizeof *call * count);
        int64_t written = 0;
        failed = !call;
        while (!failed && end < 0 && written < frames) {
            failed = modplayer_render(player, call, count) != count;
            /* The pass ends where the row that started again starts. */
            const size_t kept = end >= 0 ? (size_t)(end - written) : count;
            if (!failed) memcpy(pass + 2 * written, call, 2 * sizeof *call * kept);
            written += (int64_t)kept;
        }
        failed = failed || written != frames;
        free(call);
    } else if (!failed && strcmp(mode, "repeat") == 0) {
        int64_t written = 0;
        size_t got = count;
        failed = modplayer_set_repeat_count(player, 0) != MODPLAYER_OK;
        while (!failed && got == count) {
            const int64_t room = frames - written < (int64_t)count ? frames - written : (int64_t)count;
            int16_t* at = pass + 2 * written;
            /* The last call asks for more than the song has left, into a buffer of its own. */
            int16_t* call = room < (int64_t)count ? malloc(2 * sizeof *call * count) : at;
            got = call ? modplayer_render(player, call, count) : 0;
            failed = !call || (int64_t)got > room;
            if (call != at && call) {
                if (!failed) memcpy(at, call, 2 * sizeof *call * got);
                free(call);
            }
            written += (int64_t)got;
        }
        failed = failed || written != frames || modplayer_song_ended(player) != 1;
    } else if (!failed && strcmp(mode, "seek") == 0) {
        const int64_t half = frames / 2;
        failed = modplayer_seek(player, half) != MODPLAYER_OK || modplayer_get_frame(player) != half ||
                 render_into(player, pass, half, frames - half, count, 0) != 0 || modplayer_seek(player, 0) != 0 ||
                 render_into(player, pass, 0, half, count, 0) != 0;
    } else if (!failed && strcmp(mode, "float") == 0) {
        failed = render_into(player, pass, 0, frames, count, 1);
    } else if (!failed && strcmp(mode, "states") == 0) {
        failed = read_states(player, &info);
        for (int64_t done = 0; !failed && done < frames; done += (int64_t)count) {
            const int64_t asked = frames - done < (int64_t)count ? frames - done : (int64_t)count;
            failed = render_into(player, pass, done, asked, count, 0) || read_states(player, &info);
        }
    } else if (!failed) {
        fprintf(stderr, "%s: no mode %s\n", argv[0], mode);
        failed = 1;
    }
    modplayer_close(player);

    FILE* out = failed ? NULL : fopen(argv[5], "wb");
    failed = failed || !out || fwrite(pass, 2 * sizeof *pass, (size_t)frames, out) != (size_t)frames;
    if (out && fclose(out) != 0) failed = 1;
    free(pass);
    return failed ? 1 : 0;
}
