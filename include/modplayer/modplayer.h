/* SPDX-License-Identifier: MIT */
/* libmodplayer: plays tracker modules of the MOD family (15 or 31 samples of 8-bit PCM,
 * 4 to 16 channels, patterns of 64 rows) into 16-bit stereo frames, with integer
 * arithmetic only, bit for bit as the modplayer programs play them on every machine;
 * or, by the trackers' rules (MODPLAYER_RULES_TRACKER), as the trackers that wrote them
 * play them, with their forms of 1 to 32 channels.
 *
 * A handle holds one module and where its song stands. Handles are independent: the
 * library has no global state, any number of them may be open at once, and each may
 * be used from any thread, by one thread at a time. No function prints anything, and
 * none writes or keeps the memory that the caller passes beyond what it says.
 *
 * Errors are negative numbers (MODPLAYER_ERROR_...); functions that return an int
 * return 0 (MODPLAYER_OK) or a result of 0 or more when they succeed. No function
 * throws. Plain C99; it compiles as C++ as well. */
/* A classic include guard, not #pragma once: programs built with any C compiler include
 * this header, and the guard is standard C where the pragma is an extension. */
#ifndef MODPLAYER_MODPLAYER_H
#define MODPLAYER_MODPLAYER_H

#include <stddef.h>
#include <stdint.h>

#define MODPLAYER_VERSION_MAJOR 1
#define MODPLAYER_VERSION_MINOR 1
#define MODPLAYER_VERSION_PATCH 0
/* The version of this header as one number, as modplayer_version() gives the library's. */
#define MODPLAYER_VERSION ((MODPLAYER_VERSION_MAJOR << 16) | (MODPLAYER_VERSION_MINOR << 8) | MODPLAYER_VERSION_PATCH)

/* On Windows the DLL's exports are listed in its definition file, and a program links
 * them through the import library, so the declarations need no attribute there. */
#if (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define MODPLAYER_API __attribute__((visibility("default")))
#else
#define MODPLAYER_API
#endif

/* noexcept from C++11 on (Visual C++ has it from 2015 while it reports C++98 in
 * __cplusplus); throw(), its C++98 form, before. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1900))
#define MODPLAYER_NOEXCEPT noexcept
#elif defined(__cplusplus)
#define MODPLAYER_NOEXCEPT throw()
#else
#define MODPLAYER_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library that runs, as MODPLAYER_VERSION gives the header's:
 * major << 16 | minor << 8 | patch. A program built with this header runs on every
 * library of the same major version and at least this minor version. */
MODPLAYER_API unsigned modplayer_version(void) MODPLAYER_NOEXCEPT;

/* The same as text, "1.1.0"; never null. */
MODPLAYER_API const char* modplayer_version_text(void) MODPLAYER_NOEXCEPT;

enum modplayer_error {
    MODPLAYER_OK = 0,
    MODPLAYER_ERROR_ARGUMENT = -1,      /* a null handle or pointer, or a value out of range */
    MODPLAYER_ERROR_RATE = -2,          /* a rate outside MODPLAYER_LOWEST_RATE to MODPLAYER_HIGHEST_RATE */
    MODPLAYER_ERROR_MEMORY = -3,        /* not enough memory */
    MODPLAYER_ERROR_TOO_LARGE = -4,     /* more bytes than a module image holds */
    MODPLAYER_ERROR_TOO_SHORT = -5,     /* fewer bytes than the module header */
    MODPLAYER_ERROR_NO_SONG = -6,       /* a song length of 0 */
    MODPLAYER_ERROR_SONG_TOO_LONG = -7, /* a song length above 128 */
    MODPLAYER_ERROR_PATTERN = -8,       /* an order entry of the song above 127 */
    /* Found only in a file without a known signature, read as 15 samples: */
    MODPLAYER_ERROR_SAMPLE_VOLUME = -9,    /* a sample's volume above 64 */
    MODPLAYER_ERROR_SAMPLE_FINETUNE = -10, /* a sample's finetune above 15 */
    MODPLAYER_ERROR_SAMPLE_DATA = -11,     /* sample data ending far beyond the end of the bytes */
    MODPLAYER_ERROR_CUT_SHORT = -12        /* samples, but the bytes end before their data begin */
};

/* The output rates that a handle plays at, in frames per second. */
#define MODPLAYER_LOWEST_RATE 8000
#define MODPLAYER_HIGHEST_RATE 192000

/* The rules that a module plays by. */
enum modplayer_rules {
    MODPLAYER_RULES_PLAYER = 0, /* the modplayer programs' own rules: their frames, bit for bit */
    MODPLAYER_RULES_TRACKER = 1 /* as the trackers that wrote the module play it */
};

/* One pass of a song ends where a row starts that has started before; the search for
 * it gives up after this many seconds. */
#define MODPLAYER_PASS_LIMIT_SECONDS 1800

#define MODPLAYER_MAX_SAMPLES 31

typedef struct modplayer modplayer;

/* A sample as the module's header describes it. Lengths and loop points in bytes. */
typedef struct modplayer_sample {
    char name[23];   /* up to 22 bytes and a zero; control bytes shown as '?' */
    uint32_t length; /* 0: no data */
    int finetune;    /* -8 to 7 */
    int volume;      /* the default volume byte; 64 is full volume */
    uint32_t loop_start;
    uint32_t loop_length; /* 2 or less: no loop */
} modplayer_sample;

/* What modplayer_info tells about a module; a struct that shares the function's name,
 * as struct stat does. Set `size` to sizeof(struct modplayer_info) before the call:
 * later versions of the library only add fields at the end and fill as many bytes as
 * `size` says, so a program built with this header keeps working. */
struct modplayer_info {
    size_t size;
    int rate;            /* frames per second of the handle's output */
    char title[21];      /* up to 20 bytes and a zero; control bytes shown as '?' */
    char signature[5];   /* the four signature bytes in the 31-sample form, "" in the 15-sample form */
    int sample_count;    /* 31 or 15 */
    int channel_count;   /* 4, 6, 8, 10, 14 or 16; 1 to 32 by the trackers' rules */
    int song_length;     /* order positions that the song plays, 1 to 128 */
    int pattern_count;   /* patterns that the song plays from: its highest order entry + 1 */
    int64_t pass_frames; /* the frames of one pass of the song from its start */
    int pass_limited;    /* 1 when MODPLAYER_PASS_LIMIT_SECONDS ended the pass */
    modplayer_sample samples[MODPLAYER_MAX_SAMPLES]; /* samples[n - 1] is sample n; zero above sample_count */
    /* Where the song goes on after one pass, for a player that loops it: the row that
     * starts again at pass_frames, and the frame where it started first. All three -1
     * when pass_limited. */
    int loop_order;
    int loop_row;
    int64_t loop_frame;
    /* From version 1.1 on: */
    int rules;       /* enum modplayer_rules: the rules that the handle plays by */
    char format[32]; /* the form recognised, as "ProTracker M.K.", "Octalyser CD81", "Startrekker FLT8",
                      * "Soundtracker" (15 samples); the trackers' rules know more forms than the players' */
};

/* A row of the song starting in the output: the frame of the stream where its first
 * tick begins (the handle's frames are counted from 0 at open), and where it stands. */
typedef struct modplayer_row_start {
    int64_t frame;
    int order; /* order position, 0 to song length - 1 */
    int row;   /* 0 to 63 */
    int again; /* 1 when this row has started before: one pass of the song ends at `frame` */
} modplayer_row_start;

/* Called by modplayer_render for each row start that the frames it delivers reach
 * (frame <= the frames delivered so far), in order, before it returns. It must not
 * close the handle; a render of the handle from it renders nothing and returns 0.
 * Later versions may add fields at the end of *start, which the library owns. */
typedef void (*modplayer_row_callback)(void* context, const modplayer_row_start* start);

/* How modplayer_open_with opens a module. Set it up with modplayer_init_options, then
 * change what you need: later versions of the library only add fields at the end, and
 * fields beyond `size` take their defaults, so a program built with this header keeps
 * working. */
struct modplayer_options {
    size_t size; /* sizeof(struct modplayer_options) */
    int rate;    /* frames per second, MODPLAYER_LOWEST_RATE to MODPLAYER_HIGHEST_RATE; 48000 */
    int rules;   /* enum modplayer_rules; MODPLAYER_RULES_PLAYER */
    /* The defaults of the fields below give 1.0's frames. */
    int repeat_count;      /* as modplayer_set_repeat_count; -1, on forever */
    int stereo_separation; /* as modplayer_set_stereo_separation; 100 */
    int gain_millibels;    /* as modplayer_set_gain; 0 */
    int mono;              /* 1: one sample per frame, the mean of both sides; 0, stereo */
    int interpolation;     /* as modplayer_set_interpolation; 0 */
    uint32_t mute_mask;    /* as modplayer_set_mute_mask; 0 */
};

/* The stereo separation in percent, and the gain in millibels (1/100 dB), that a
 * handle takes. */
#define MODPLAYER_LOWEST_SEPARATION 0
#define MODPLAYER_HIGHEST_SEPARATION 200
#define MODPLAYER_LOWEST_GAIN (-4800)
#define MODPLAYER_HIGHEST_GAIN 2400

/* The first bytes of a file that decide whether it is a module: its header, up to and
 * with the signature of the 31-sample form. */
#define MODPLAYER_CHECK_BYTES 1084

/* Sets *options to the defaults, with its size. */
MODPLAYER_API void modplayer_init_options(struct modplayer_options* options) MODPLAYER_NOEXCEPT;

/* Opens the `size` bytes at `data` (null when size is 0) as a module, checked as the
 * renderer checks a file, for `rate` frames/s (MODPLAYER_LOWEST_RATE to
 * MODPLAYER_HIGHEST_RATE) by the players' rules; copies them, never writing or keeping
 * data. Returns the handle, or null; *error (if error is set) says why, or 0. */
MODPLAYER_API modplayer* modplayer_open(const void* data, size_t size, int rate, int* error) MODPLAYER_NOEXCEPT;

/* modplayer_open as `options` say; null options are the defaults. An option out of range
 * is MODPLAYER_ERROR_ARGUMENT, a rate out of range MODPLAYER_ERROR_RATE. */
MODPLAYER_API modplayer* modplayer_open_with(const void* data, size_t size, const struct modplayer_options* options,
                                             int* error) MODPLAYER_NOEXCEPT;

/* Checks the module of `size` bytes at `data` as modplayer_open does, without opening
 * it. Returns MODPLAYER_OK or the error that modplayer_open would give, and writes the
 * reason as the renderer prints it (naming the sample or the tag concerned) into
 * `text` of `text_size` bytes as snprintf does; text may be null when text_size is 0. */
MODPLAYER_API int modplayer_check(const void* data, size_t size, char* text, size_t text_size) MODPLAYER_NOEXCEPT;

/* modplayer_check as modplayer_open_with with `options` opens. */
MODPLAYER_API int modplayer_check_with(const void* data, size_t size, const struct modplayer_options* options,
                                       char* text, size_t text_size) MODPLAYER_NOEXCEPT;

/* Frees the handle and everything it holds. A null handle is ignored. */
MODPLAYER_API void modplayer_close(modplayer* player) MODPLAYER_NOEXCEPT;

/* A short English text for an error ("song length is 0"), worded as the renderer
 * words it. Never null: a number that is no error gets "unknown error". */
MODPLAYER_API const char* modplayer_error_text(int error) MODPLAYER_NOEXCEPT;

/* Renders the next `frame_count` frames (2 * frame_count interleaved samples, left first;
 * frame_count samples when the handle is mono) into `frames`, the same whatever counts
 * the calls ask for; the song plays on past its end as in the player, unless a repeat
 * count ends it. Returns frame_count, or fewer at the end that the repeat count sets; 0
 * for a null player, null frames, or a call from the handle's row callback. */
MODPLAYER_API size_t modplayer_render(modplayer* player, int16_t* frames, size_t frame_count) MODPLAYER_NOEXCEPT;

/* modplayer_render into `frames` (may be null), and from the same pass into channels[n], for each
 * of the module's channels whose entry is not null, channel n alone: modplayer_render's frames with
 * every other channel muted too. Returns frame_count; 0 for null player or channels, no memory, or
 * a call from the handle's row callback. */
MODPLAYER_API size_t modplayer_render_channels(modplayer* player, int16_t* frames, int16_t* const* channels,
                                               size_t frame_count) MODPLAYER_NOEXCEPT;

/* modplayer_render, the frames as float values: each the 16-bit sample before the clip,
 * divided by 32768, so a loud passage goes beyond -1 to 1 instead of clipping (exactly:
 * value * 32768 is that integer). Takes its frames from the same stream. */
MODPLAYER_API size_t modplayer_render_float(modplayer* player, float* frames, size_t frame_count) MODPLAYER_NOEXCEPT;

/* How the song ends: `count` -1 plays it on forever (the default); 0 ends it after one
 * pass, and n after n more passes from the loop point (modplayer_info's loop fields),
 * each ending where the loop's row starts again. From the end on, modplayer_render
 * returns fewer frames than asked, exactly up to it, and then 0. A song without a loop
 * (pass_limited) ends at the end of its one pass. Takes effect at once; the frames
 * already delivered stay as they are. MODPLAYER_ERROR_ARGUMENT below -1. */
MODPLAYER_API int modplayer_set_repeat_count(modplayer* player, int count) MODPLAYER_NOEXCEPT;

/* Moves the stream to `frame` (0 is the start): the frames from there on, the position,
 * modplayer_song_ended and the rows that count as played are those of a new handle of
 * the same settings (rate, rules, mute mask, interpolation, separation, gain, mono)
 * that has rendered `frame` frames. The rows started before `frame` are not reported to
 * the row callback. Past the end of a song with a repeat count of 0 or more, the stream
 * stands at that end. Seeking skips the mixing, so it takes a small part of the time
 * that rendering those frames would. MODPLAYER_ERROR_ARGUMENT for a negative frame. */
MODPLAYER_API int modplayer_seek(modplayer* player, int64_t frame) MODPLAYER_NOEXCEPT;

/* modplayer_seek to the frame where `row` (0 to 63) of order position `order` first
 * starts in the song's first pass; MODPLAYER_ERROR_ARGUMENT when it never starts there. */
MODPLAYER_API int modplayer_seek_order(modplayer* player, int order, int row) MODPLAYER_NOEXCEPT;

/* The frames of the stream delivered so far, counted from 0 at open (or the frame that
 * the last seek went to, and on from there). Negative: an error. */
MODPLAYER_API int64_t modplayer_get_frame(const modplayer* player) MODPLAYER_NOEXCEPT;

/* The stereo separation in percent, MODPLAYER_LOWEST_SEPARATION to
 * MODPLAYER_HIGHEST_SEPARATION: 100 as the players (the start); 0 gives both sides the
 * same; above 100 each side takes away part of what a channel gives the other. Takes
 * effect as modplayer_set_mute_mask's mask does. */
MODPLAYER_API int modplayer_set_stereo_separation(modplayer* player, int percent) MODPLAYER_NOEXCEPT;

/* A gain of `millibels` / 100 dB, MODPLAYER_LOWEST_GAIN to MODPLAYER_HIGHEST_GAIN; 0 at
 * the start. Integer arithmetic: the frames are the same on every machine. Takes effect
 * as modplayer_set_mute_mask's mask does. */
MODPLAYER_API int modplayer_set_gain(modplayer* player, int millibels) MODPLAYER_NOEXCEPT;

/* What a channel plays, for a visualiser; modplayer_get_channel_states fills it. */
typedef struct modplayer_channel_state {
    int active; /* 1 while the song sounds on the channel (also when it is muted) */
    int sample; /* 1 to the sample count: the sample selected */
    int period; /* the period sounding, in the units of the pattern cells */
    int note;   /* semitones above the period 1712, 0 to 70, nearest to `period`; -1 when not active */
    int volume; /* 0 to 64, the volume that the mixer applies, clamped */
    int pan;    /* 0 (right) to 15 (left), as the mixer weighs the channel */
    int level;  /* 0 to 32767: the peak of the channel's own output (as modplayer_render_channels
                   gives it) in its last step of 960 frames; 0 when muted */
} modplayer_channel_state;

/* Fills states[0 .. min(count, channel count) - 1] with the channels as the frames
 * delivered so far reach them (the state of the tick that the last frame delivered lies
 * in, and the level of its step of 960 frames), and returns the channel count. The
 * levels come from the same pass as the frames: the first call starts measuring them,
 * and a render then costs a few percent more. */
MODPLAYER_API int modplayer_get_channel_states(const modplayer* player, modplayer_channel_state* states,
                                               int count) MODPLAYER_NOEXCEPT;

/* The module's title as modplayer_info gives it (up to 20 bytes, control bytes shown as
 * '?'), written into `text` of `size` bytes as snprintf does (text may be null when size
 * is 0); returns its whole length. Cheap: unlike modplayer_info, it plays nothing. */
MODPLAYER_API int modplayer_get_title(const modplayer* player, char* text, size_t size) MODPLAYER_NOEXCEPT;

/* Sets *sample to sample `number` (1 to the sample count) as modplayer_info describes it,
 * or gives MODPLAYER_ERROR_ARGUMENT. Cheap, as modplayer_get_title. */
MODPLAYER_API int modplayer_get_sample(const modplayer* player, int number, modplayer_sample* sample) MODPLAYER_NOEXCEPT;

/* One cell of a pattern, as the module holds it. */
typedef struct modplayer_cell {
    int period; /* 0: no note */
    int sample; /* 0: no sample number */
    int effect; /* 0 to 15 */
    int param;  /* 0 to 255 */
} modplayer_cell;

/* Sets *cell to the cell of `row` (0 to 63) and `channel` of `pattern` (0 to the
 * pattern count - 1, modplayer_info). MODPLAYER_ERROR_ARGUMENT for one out of range. */
MODPLAYER_API int modplayer_get_cell(const modplayer* player, int pattern, int row, int channel,
                                     modplayer_cell* cell) MODPLAYER_NOEXCEPT;

/* The pattern at order position `position` (0 to the song length - 1), or
 * MODPLAYER_ERROR_ARGUMENT. */
MODPLAYER_API int modplayer_get_order(const modplayer* player, int position) MODPLAYER_NOEXCEPT;

/* Leaves channel n out of the mix when bit n of `mask` is set. The song mixes ahead in
 * steps of 960 frames: a change is heard from the next step that it has not mixed. */
MODPLAYER_API int modplayer_set_mute_mask(modplayer* player, uint32_t mask) MODPLAYER_NOEXCEPT;

/* Linear interpolation between sample points when `on` is not 0, off when it is 0
 * (the start). Takes effect as modplayer_set_mute_mask's mask does. */
MODPLAYER_API int modplayer_set_interpolation(modplayer* player, int on) MODPLAYER_NOEXCEPT;

/* Sets *order and *row to the row that the frames delivered so far have reached: the
 * row that started last at or before their end, order 0 and row 0 before the first. */
MODPLAYER_API int modplayer_get_position(const modplayer* player, int* order, int* row) MODPLAYER_NOEXCEPT;

/* 1 once the frames delivered have reached a row start that is a row's second start:
 * the end of one pass of the song, where the renderer ends by default; else 0. */
MODPLAYER_API int modplayer_song_ended(const modplayer* player) MODPLAYER_NOEXCEPT;

/* Fills *info (whose `size` the caller has set, at least to this header's sizeof) from the
 * module as loaded. Finding pass_frames and the loop plays the song silently once, at
 * most MODPLAYER_PASS_LIMIT_SECONDS of it; the handle's stream does not move. */
#if defined(__cplusplus) && defined(__GNUC__) && !defined(__clang__)
/* g++ -Wshadow says that the function hides the struct's constructor: the name is shared
 * on purpose, and `struct modplayer_info` names the struct. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#endif
MODPLAYER_API int modplayer_info(const modplayer* player, struct modplayer_info* info) MODPLAYER_NOEXCEPT;
#if defined(__cplusplus) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

/* The line that the players print for sample `number` (1 to sample_count) when they
 * load the module, without its line end, as snprintf writes it into `text` of `size`
 * bytes (text may be null when size is 0). Returns the line's whole length. */
MODPLAYER_API int modplayer_sample_line(const modplayer* player, int number, char* text,
                                        size_t size) MODPLAYER_NOEXCEPT;

/* Sets the function that modplayer_render calls for each row start, with `context`;
 * a null callback calls none (the start). */
MODPLAYER_API int modplayer_set_row_callback(modplayer* player, modplayer_row_callback callback,
                                             void* context) MODPLAYER_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
