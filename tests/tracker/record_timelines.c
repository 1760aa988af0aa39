/* SPDX-License-Identifier: MIT */
/* Records, for each module file given, the first pass of its song as two other
 * module players play it: the rows that start, in order, with the frame at 48,000
 * frames/s where each run of consecutive rows begins, and the playing time. The
 * tracker-rule tests read what it writes and never need these players: this program
 * is not part of the build, and is built and run by hand on a machine that has them:
 *
 *   cc -O2 -o /tmp/record_timelines tests/tracker/record_timelines.c -lopenmpt -lxmp
 *   /tmp/record_timelines OUT_FOLDER CORPUS_FOLDER RELATIVE_PATH...
 *
 * It writes OUT_FOLDER/openmpt/RELATIVE_PATH.txt and OUT_FOLDER/xmp/RELATIVE_PATH.txt:
 *
 *   # player <name> <version>
 *   # format <what the player calls the module's form>
 *   # channels <count>
 *   # time <seconds of one pass, as the player computes it>
 *   # frames <frames of one pass at 48,000 frames/s, as rendered: where the end row starts>
 *   <order> <first row> <rows> <frame>      one line per run of rows r, r + 1, ...
 *   # end <order> <row>                     the row whose start again ends the pass
 *
 * or "# refused <reason>" for a file that the player does not open. One player tells the
 * tick on which each row starts, so its frames are exact and a row that starts again at
 * once (a pattern loop of one row) is seen; the other tells only the row now playing, so
 * its frames lie up to PROBE_FRAMES after the start and such a repeat is not seen.
 * Each player reads each file in a process of its own: a player that crashes on a
 * damaged file leaves "# crashed signal N" there. */
#include <errno.h>
#include <libopenmpt/libopenmpt.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmp.h>

#define RATE 48000
/* Shorter than any tick (at 255 BPM a tick is 470 frames at 48,000 frames/s). */
#define PROBE_FRAMES 16
/* A pass longer than this is cut: the longest song of the corpus plays about 30 minutes. */
#define MOST_FRAMES ((int64_t)RATE * 3600)

struct Run {
    int order, row, rows;
    int64_t frame;
};

struct Timeline {
    struct Run* runs;
    size_t count, capacity;
};

static void add_row(struct Timeline* t, int order, int row, int64_t frame) {
    if (t->count > 0) {
        struct Run* last = &t->runs[t->count - 1];
        if (last->order == order && last->row + last->rows == row) {
            last->rows += 1;
            return;
        }
    }
    if (t->count == t->capacity) {
        t->capacity = t->capacity ? 2 * t->capacity : 256;
        t->runs = realloc(t->runs, t->capacity * sizeof *t->runs);
        if (!t->runs) exit(3);
    }
    t->runs[t->count++] = (struct Run){order, row, 1, frame};
}

static void make_folders(const char* path) {
    char copy[4096];
    snprintf(copy, sizeof copy, "%s", path);
    for (char* p = copy + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        mkdir(copy, 0755);
        *p = '/';
    }
}

static FILE* open_out(const char* out, const char* player, const char* relative) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s/%s.txt", out, player, relative);
    make_folders(path);
    FILE* f = fopen(path, "w");
    if (!f) {
        perror(path);
        exit(3);
    }
    return f;
}

static void write_runs(FILE* f, const struct Timeline* t) {
    for (size_t i = 0; i < t->count; ++i)
        fprintf(f, "%d %d %d %lld\n", t->runs[i].order, t->runs[i].row, t->runs[i].rows, (long long)t->runs[i].frame);
}

static void record_openmpt(const char* out, const char* relative, void* bytes, size_t size) {
    FILE* f = open_out(out, "openmpt", relative);
    uint32_t version = openmpt_get_library_version();
    fprintf(f, "# player libopenmpt %u.%u.%u\n", version >> 24, (version >> 16) & 0xFF, version & 0xFFFF);
    int error = 0;
    const char* message = NULL;
    openmpt_module* mod =
        openmpt_module_create_from_memory2(bytes, size, NULL, NULL, NULL, NULL, &error, &message, NULL);
    if (!mod) {
        fprintf(f, "# refused %s\n", message ? message : "not opened");
        openmpt_free_string(message);
        fclose(f);
        return;
    }
    openmpt_free_string(message);
    openmpt_module_select_subsong(mod, 0);
    const char* type = openmpt_module_get_metadata(mod, "type_long");
    fprintf(f, "# format %s\n", type);
    openmpt_free_string(type);
    fprintf(f, "# channels %d\n", openmpt_module_get_num_channels(mod));
    fprintf(f, "# time %.3f\n", openmpt_module_get_duration_seconds(mod));

    struct Timeline t = {0};
    int16_t frames[2 * PROBE_FRAMES];
    int64_t rendered = 0;
    int order = -1, row = -1;
    int64_t last_change = 0;
    while (rendered < MOST_FRAMES) {
        const size_t got = openmpt_module_read_interleaved_stereo(mod, RATE, PROBE_FRAMES, frames);
        if (got == 0) break;
        const int now_order = openmpt_module_get_current_order(mod);
        const int now_row = openmpt_module_get_current_row(mod);
        /* The row changed somewhere in these frames: at their first at the earliest. */
        if (now_order != order || now_row != row) {
            add_row(&t, now_order, now_row, rendered);
            last_change = rendered;
        }
        order = now_order;
        row = now_row;
        rendered += (int64_t)got;
    }
    /* The player stops once it has started a row again that ends the pass: that row
     * start is the end of the pass, and no row of it. */
    int64_t end_frame = rendered;
    int end_order = -1, end_row = -1;
    if (t.count > 0) {
        struct Run* last = &t.runs[t.count - 1];
        const int64_t last_frame = last_change;
        const int order_now = last->order, row_now = last->row + last->rows - 1;
        int seen = 0;
        for (size_t i = 0; i < t.count && !seen; ++i) {
            const struct Run* run = &t.runs[i];
            const int rows = i + 1 == t.count ? run->rows - 1 : run->rows;
            seen = run->order == order_now && row_now >= run->row && row_now < run->row + rows;
        }
        if (seen) {
            end_frame = last_frame;
            end_order = order_now;
            end_row = row_now;
            if (--last->rows == 0) t.count -= 1;
        }
    }
    fprintf(f, "# frames %lld\n", (long long)end_frame);
    write_runs(f, &t);
    if (end_order >= 0) fprintf(f, "# end %d %d\n", end_order, end_row);
    free(t.runs);
    openmpt_module_destroy(mod);
    fclose(f);
}

static void record_xmp(const char* out, const char* relative, void* bytes, size_t size) {
    FILE* f = open_out(out, "xmp", relative);
    fprintf(f, "# player libxmp %s\n", xmp_version);
    xmp_context ctx = xmp_create_context();
    const int loaded = xmp_load_module_from_memory(ctx, bytes, (long)size);
    if (loaded != 0) {
        fprintf(f, "# refused error %d\n", -loaded);
        xmp_free_context(ctx);
        fclose(f);
        return;
    }
    struct xmp_module_info mi;
    xmp_get_module_info(ctx, &mi);
    fprintf(f, "# format %s\n", mi.mod->type);
    fprintf(f, "# channels %d\n", mi.mod->chn);
    xmp_start_player(ctx, RATE, 0);
    struct xmp_frame_info fi;
    xmp_get_frame_info(ctx, &fi);
    fprintf(f, "# time %.3f\n", fi.total_time / 1000.0);

    struct Timeline t = {0};
    int64_t rendered = 0;
    int end_order = -1, end_row = -1;
    while (rendered < MOST_FRAMES) {
        if (xmp_play_frame(ctx) != 0) break;
        xmp_get_frame_info(ctx, &fi);
        if (fi.loop_count > 0) {
            end_order = fi.pos;
            end_row = fi.row;
            break;
        }
        if (fi.frame == 0) add_row(&t, fi.pos, fi.row, rendered);
        rendered += fi.buffer_size / 4;
    }
    fprintf(f, "# frames %lld\n", (long long)rendered);
    write_runs(f, &t);
    if (end_order >= 0) fprintf(f, "# end %d %d\n", end_order, end_row);
    free(t.runs);
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    fclose(f);
}

/* Runs `record` in a child process, and notes a crash of the player in its file. */
static void record_apart(void (*record)(const char*, const char*, void*, size_t), const char* player, const char* out,
                         const char* relative, void* bytes, size_t size) {
    fflush(NULL);
    const pid_t child = fork();
    if (child == 0) {
        record(out, relative, bytes, size);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) exit(3);
    if (!WIFSIGNALED(status)) return;
    FILE* f = open_out(out, player, relative);
    fprintf(f, "# crashed signal %d\n", WTERMSIG(status));
    fclose(f);
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s OUT_FOLDER CORPUS_FOLDER RELATIVE_PATH...\n", argv[0]);
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", argv[2], argv[i]);
        FILE* in = fopen(path, "rb");
        if (!in) {
            perror(path);
            return 1;
        }
        fseek(in, 0, SEEK_END);
        const long size = ftell(in);
        fseek(in, 0, SEEK_SET);
        void* bytes = malloc((size_t)size + 1);
        if (!bytes || fread(bytes, 1, (size_t)size, in) != (size_t)size) return 1;
        fclose(in);
        record_apart(record_openmpt, "openmpt", argv[1], argv[i], bytes, (size_t)size);
        record_apart(record_xmp, "xmp", argv[1], argv[i], bytes, (size_t)size);
        free(bytes);
    }
    return 0;
}
