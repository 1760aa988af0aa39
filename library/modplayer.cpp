// SPDX-License-Identifier: MIT
// The public functions: each checks its arguments and hands the call to the handle.
#include "modplayer/modplayer.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "song.h"

namespace {

// The size of modplayer_info in version 1.0, the first: the smallest struct a caller has.
// A caller built with a later header passes a larger one, filled as far as this one reaches.
constexpr size_t FIRST_INFO_SIZE = offsetof(struct modplayer_info, loop_frame) + sizeof(int64_t);

// The size of modplayer_options in version 1.1, the first. Fields that a caller's struct
// does not reach take their defaults.
constexpr size_t FIRST_OPTIONS_SIZE = offsetof(struct modplayer_options, rules) + sizeof(int);

constexpr int DEFAULT_RATE = 48000;

// The struct is cleared first, so a field that is added to it later stands at 0 until it gets a
// default here.
struct modplayer_options default_options() {
    struct modplayer_options options;
    std::memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.rate = DEFAULT_RATE;
    options.rules = MODPLAYER_RULES_PLAYER;
    // With -1 no end is set: the song goes on through its loop for as long as frames are asked
    // for.
    options.repeat_count = -1;
    options.stereo_separation = 100;
    options.gain_millibels = 0;
    options.mono = 0;
    options.interpolation = 0;
    options.mute_mask = 0;
    return options;
}

// Shared by settings_for and the setter, so that an open handle takes the same range as a new one.
bool separation_in_range(int percent) {
    return percent >= MODPLAYER_LOWEST_SEPARATION && percent <= MODPLAYER_HIGHEST_SEPARATION;
}

// Also guards gain_for, whose 16.16 result has 32 bits: 8000 millibels give 655360000, which fits,
// but 10000 would give 6553600000, which does not.
bool gain_in_range(int millibels) { return millibels >= MODPLAYER_LOWEST_GAIN && millibels <= MODPLAYER_HIGHEST_GAIN; }

// The settings that `options` ask for, or the error that they give. Null options are the
// defaults, and so is every field that the caller's struct does not reach.
int settings_for(const struct modplayer_options* given, SongSettings& settings) {
    // Starts from the defaults and lays the caller's bytes over them, so the checks below see one
    // full struct. `settings` is written only after all of them pass.
    struct modplayer_options options = default_options();
    if (given) {
        if (given->size < FIRST_OPTIONS_SIZE) return MODPLAYER_ERROR_ARGUMENT;
        // The smaller size counts: a shorter struct leaves the later defaults standing, and what a
        // longer one holds past this version is ignored without an error.
        std::memcpy(&options, given, given->size < sizeof options ? given->size : sizeof options);
    }
    if (options.rate < MODPLAYER_LOWEST_RATE || options.rate > MODPLAYER_HIGHEST_RATE) return MODPLAYER_ERROR_RATE;
    if (options.rules != MODPLAYER_RULES_PLAYER && options.rules != MODPLAYER_RULES_TRACKER)
        return MODPLAYER_ERROR_ARGUMENT;
    if (options.repeat_count < -1 || !separation_in_range(options.stereo_separation) ||
        !gain_in_range(options.gain_millibels) || (options.mono != 0 && options.mono != 1) ||
        (options.interpolation != 0 && options.interpolation != 1))
        return MODPLAYER_ERROR_ARGUMENT;
    settings.play.output_rate = options.rate;
    settings.play.rules = options.rules == MODPLAYER_RULES_TRACKER ? Rules::TRACKER : Rules::PLAYER;
    settings.repeat_count = options.repeat_count;
    settings.mono = options.mono != 0;
    settings.mix.mute_mask = options.mute_mask;
    settings.mix.interpolate = options.interpolation;
    settings.mix.settings.stereo_separation = options.stereo_separation;
    // A factor in 16.16 fixed point: 0 millibels give 65536, 2000 give 655360 (ten times), and
    // -2000 give 6554 (a tenth, rounded).
    settings.mix.settings.gain = gain_for(options.gain_millibels);
    return MODPLAYER_OK;
}

}  // namespace

void modplayer_init_options(struct modplayer_options* options) noexcept {
    if (options) *options = default_options();
}

// Only the rate is the caller's. It is not checked here, since settings_for refuses one out of
// range.
modplayer* modplayer_open(const void* data, size_t size, int rate, int* error) noexcept {
    struct modplayer_options options = default_options();
    options.rate = rate;
    return modplayer_open_with(data, size, &options, error);
}

modplayer* modplayer_open_with(const void* data, size_t size, const struct modplayer_options* options,
                               int* error) noexcept {
    SongSettings settings;
    int status = settings_for(options, settings);
    modplayer* player = nullptr;
    // No bytes at all are a file too short, as an empty file is.
    if (status == MODPLAYER_OK && !data && size != 0) status = MODPLAYER_ERROR_ARGUMENT;
    // open_song puts its own result in `status`, so a null player goes with every status but
    // MODPLAYER_OK. It copies the bytes, and the caller may free `data` once this returns.
    if (status == MODPLAYER_OK) player = open_song(static_cast<const uint8_t*>(data), size, settings, status);
    if (error) *error = status;
    return player;
}

int modplayer_check(const void* data, size_t size, char* text, size_t text_size) noexcept {
    return modplayer_check_with(data, size, nullptr, text, text_size);
}

int modplayer_check_with(const void* data, size_t size, const struct modplayer_options* options, char* text,
                         size_t text_size) noexcept {
    // Comes before the other checks, because their errors are written into `text`.
    if (!text && text_size != 0) return MODPLAYER_ERROR_ARGUMENT;
    SongSettings settings;
    int status = settings_for(options, settings);
    if (status == MODPLAYER_OK && !data && size != 0) status = MODPLAYER_ERROR_ARGUMENT;
    if (status != MODPLAYER_OK) {
        // The reason is written as for every other error, so that a caller can print it.
        if (text_size != 0) std::snprintf(text, text_size, "%s", modplayer_error_text(status));
        return status;
    }
    // check_song uses only the rules of these settings, but the others had to be in range too: a
    // bad rate gives the same error here as when opening.
    return check_song(static_cast<const uint8_t*>(data), size, settings, text, text_size);
}

void modplayer_close(modplayer* player) noexcept {
    if (!player) return;
    // open_song builds the handle with placement new in memory from malloc, so it is destroyed by
    // hand and then freed. The destructor must run first, as it frees the blocks that the handle
    // points to.
    player->~modplayer();
    std::free(player);
}

const char* modplayer_error_text(int error) noexcept { return error_text(error); }

namespace {

// What a public render returns for the handle's count: the frames, or 0 for none.
size_t rendered(int64_t frames) { return frames < 0 ? 0 : size_t(frames); }

}  // namespace

// `frames` needs room for two samples per frame, or one for a mono handle. Fewer frames than asked
// come back at the end that the repeat count sets, and 0 for a call from inside the row callback,
// which the handle refuses.
size_t modplayer_render(modplayer* player, int16_t* frames, size_t frame_count) noexcept {
    if (!player || (!frames && frame_count != 0)) return 0;
    return rendered(player->render(frames, frame_count));
}

// Scales by 1/32768 without clipping, unlike the 16-bit render: a mixed value of 49152 comes out
// as 1.5.
size_t modplayer_render_float(modplayer* player, float* frames, size_t frame_count) noexcept {
    if (!player || (!frames && frame_count != 0)) return 0;
    return rendered(player->render_float(frames, frame_count));
}

// `frames` may be null when the mix itself is not wanted, and so may single entries of `channels`.
// The array must still have an entry for each of the song's channels, as every one is read.
size_t modplayer_render_channels(modplayer* player, int16_t* frames, int16_t* const* channels,
                                 size_t frame_count) noexcept {
    if (!player || !channels) return 0;
    return rendered(player->render_channels(frames, channels, frame_count));
}

// A count of 0 ends the stream where the loop's row first starts again, 2 at the third time. Any
// count from 0 up needs the song's pass, and the search for it can run out of memory.
int modplayer_set_repeat_count(modplayer* player, int count) noexcept {
    if (!player || count < -1) return MODPLAYER_ERROR_ARGUMENT;
    return player->set_repeat_count(count);
}

// Runs the song again from its start, without mixing until the block that holds the target, so a
// far frame costs more. A frame past the end that the repeat count sets becomes that end, and rows
// passed on the way are not reported to the callback.
int modplayer_seek(modplayer* player, int64_t frame) noexcept {
    if (!player || frame < 0) return MODPLAYER_ERROR_ARGUMENT;
    return player->seek(frame);
}

// Goes to the first time that the row starts in the song's pass. The handle checks the ranges, and
// refuses a row that the pass never starts with the same argument error.
int modplayer_seek_order(modplayer* player, int order, int row) noexcept {
    if (!player) return MODPLAYER_ERROR_ARGUMENT;
    return player->seek_order(order, row);
}

int64_t modplayer_get_frame(const modplayer* player) noexcept {
    if (!player) return MODPLAYER_ERROR_ARGUMENT;
    return player->frame();
}

int modplayer_set_stereo_separation(modplayer* player, int percent) noexcept {
    if (!player || !separation_in_range(percent)) return MODPLAYER_ERROR_ARGUMENT;
    player->set_stereo_separation(percent);
    return MODPLAYER_OK;
}

int modplayer_set_gain(modplayer* player, int millibels) noexcept {
    if (!player || !gain_in_range(millibels)) return MODPLAYER_ERROR_ARGUMENT;
    player->set_gain(gain_for(millibels));
    return MODPLAYER_OK;
}

// Returns the song's channel count even when `count` is smaller and fewer states are filled, so
// null states with a count of 0 ask for the number alone.
int modplayer_get_channel_states(const modplayer* player, modplayer_channel_state* states, int count) noexcept {
    if (!player || count < 0 || (!states && count != 0)) return MODPLAYER_ERROR_ARGUMENT;
    // The first call starts measuring in the handle, which the caller owns as a whole.
    return const_cast<modplayer*>(player)->channel_states(states, count);
}

int modplayer_get_cell(const modplayer* player, int pattern, int row, int channel, modplayer_cell* cell) noexcept {
    if (!player || !cell) return MODPLAYER_ERROR_ARGUMENT;
    return player->cell(pattern, row, channel, *cell);
}

// Returns the title's whole length without the terminator, so a result of `size` or more means
// that the text was cut.
int modplayer_get_title(const modplayer* player, char* text, size_t size) noexcept {
    if (!player || (!text && size != 0)) return MODPLAYER_ERROR_ARGUMENT;
    return player->title(text, size);
}

int modplayer_get_sample(const modplayer* player, int number, modplayer_sample* sample) noexcept {
    if (!player || !sample) return MODPLAYER_ERROR_ARGUMENT;
    return player->sample(number, *sample);
}

// Positions from the song's length on are refused, even where the order table has entries for
// them.
int modplayer_get_order(const modplayer* player, int position) noexcept {
    if (!player) return MODPLAYER_ERROR_ARGUMENT;
    return player->order(position);
}

int modplayer_set_mute_mask(modplayer* player, uint32_t mask) noexcept {
    if (!player) return MODPLAYER_ERROR_ARGUMENT;
    player->set_mute_mask(mask);
    return MODPLAYER_OK;
}

// Any value but 0 turns it on, whereas the options take only 0 or 1.
int modplayer_set_interpolation(modplayer* player, int on) noexcept {
    if (!player) return MODPLAYER_ERROR_ARGUMENT;
    player->set_interpolation(on != 0);
    return MODPLAYER_OK;
}

int modplayer_get_position(const modplayer* player, int* order, int* row) noexcept {
    if (!player || !order || !row) return MODPLAYER_ERROR_ARGUMENT;
    player->get_position(*order, *row);
    return MODPLAYER_OK;
}

int modplayer_song_ended(const modplayer* player) noexcept {
    if (!player) return MODPLAYER_ERROR_ARGUMENT;
    return player->song_ended() ? 1 : 0;
}

int modplayer_info(const modplayer* player, struct modplayer_info* info) noexcept {
    if (!player || !info || info->size < FIRST_INFO_SIZE) return MODPLAYER_ERROR_ARGUMENT;
    // Filled whole here, and handed over as far as both this struct and the caller's reach.
    struct modplayer_info whole;
    std::memset(&whole, 0, sizeof whole);
    // The first call may have to search for the song's pass. If that fails, the caller's struct is
    // left untouched.
    const int error = player->info(whole);
    if (error != MODPLAYER_OK) return error;
    const size_t size = info->size < sizeof whole ? info->size : sizeof whole;
    // The copy below covers the size field too. Without this line the caller would get back 0, and
    // the next call with the same struct would be refused.
    whole.size = info->size;
    std::memcpy(info, &whole, size);
    return MODPLAYER_OK;
}

int modplayer_sample_line(const modplayer* player, int number, char* text, size_t size) noexcept {
    if (!player || (!text && size != 0)) return MODPLAYER_ERROR_ARGUMENT;
    return player->sample_line(number, text, size);
}

// A null callback is accepted and ends the reports. The callback runs in the middle of a render.
int modplayer_set_row_callback(modplayer* player, modplayer_row_callback callback, void* context) noexcept {
    if (!player) return MODPLAYER_ERROR_ARGUMENT;
    player->set_row_callback(callback, context);
    return MODPLAYER_OK;
}
