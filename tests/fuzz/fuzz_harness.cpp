// SPDX-License-Identifier: MIT
#include "fuzz_harness.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "mixer.h"
#include "modplayer/modplayer.h"
#include "module_loader.h"

namespace {

// Loads bytes as a module, renders them and reports the first broken rule as text; an empty string
// means no fault was found. The core path copies the bytes into a ModuleBlock, loads a PlayerState
// from it and renders in calls of 960 frames, with state_fault run after the load and after each
// call. The library path renders the same plan a second time through the public functions and
// compares the result with the core's frames. The sequencer path first repairs the bytes into a
// valid module, so that the input reaches the pattern playback instead of being refused.
constexpr const char* SIGNATURES[] = {"M.K.", "FLT4", "FLT6", "FLT8", "6CHN", "8CHN", "10CH", "14CH", "16CH"};
// Paired by index with SIGNATURES: channels_of and valid_module_around use one index for both, so
// an entry added to one table needs its partner at the same place in the other.
constexpr int32_t SIGNATURE_CHANNELS[] = {4, 4, 6, 8, 6, 8, 10, 14, 16};

// Frame counts of the library's render calls, around the mixer's 960.
constexpr size_t LIBRARY_CALL_FRAMES[] = {1, 7, 64, 959, 960, 961, 4801, 10000};

// The file load renders at most this many calls, the sequencer target up to 256.
constexpr int32_t FILE_LOAD_MAX_CALLS = 64;
constexpr int32_t SEQUENCER_MIN_CALLS = 64;
// The most mixing that one input of the sequencer target does, in calls of one channel:
// 256 calls of up to 8 channels, 128 of 16. The channels take the time, whatever they play;
// so many calls of more channels reach no further in the sequencer or the mixer.
constexpr int32_t MOST_CHANNEL_CALLS = 2048;

std::string fault(const std::string& what, int64_t value) { return what + " " + std::to_string(value); }

// The title's 20 bytes are never played, so they carry the render settings: byte 0
// holds the interpolation flag (bit 0) and whether to mute (bit 1), bytes 1 and 2
// the mute mask, byte 3 the length.
RenderPlan plan_from_title(const uint8_t* data, size_t size, int32_t min_calls, int32_t spread) {
    // Bytes past the end read as 0, so an input shorter than four bytes still gives a plan: no
    // interpolation, no mask taken from the data, and min_calls calls.
    auto byte = [&](size_t at) { return at < size ? data[at] : uint8_t(0); };
    RenderPlan plan;
    plan.interpolate = byte(0) & 1;
    if (byte(0) & 2) plan.mute_mask = uint32_t(byte(1)) | uint32_t(byte(2)) << 8;
    // The result lies in min_calls to min_calls + spread - 1. With 64 and 193, a byte of 200 gives
    // 64 + 7 = 71 calls and a byte of 192 gives the most, 256.
    plan.calls = min_calls + byte(3) % spread;
    return plan;
}

bool inside(const PlayerState& state, const void* reference) {
    const auto* at = static_cast<const uint8_t*>(reference);
    // The address just past the last byte counts as inside, because data of length zero may begin
    // there. Only the start is tested, not how far the data runs.
    return at >= state.image_bytes && at <= state.image_bytes + state.image_size;
}

// The first of the channels of `outside` (a bit for each) that does not render a silent
// frame of its own from where it stands, on both mixer paths, or -1. One render a path
// gives each channel's frame apart; it works on a copy, so `state` does not move.
int sounding_channel(const PlayerState& state, uint32_t outside) {
    uint32_t frames[MAX_CHANNELS] = {};
    uint32_t* channel_frames[MAX_CHANNELS];
    for (int n = 0; n < MAX_CHANNELS; ++n) channel_frames[n] = &frames[n];
    for (int32_t interpolate : {0, 1}) {
        PlayerState copy = state;
        uint32_t mix = 0;
        render_frames_channels(&mix, channel_frames, copy, ~outside, 1, interpolate, nullptr, nullptr);
        for (int n = 0; n < state.channel_count; ++n) {
            if ((outside >> n & 1) != 0 && frames[n] != 0) return n;
        }
    }
    return -1;
}

// What is wrong with channel `n`, or an empty text. Sets `outside` when it plays from
// outside the block, where it must render silence.
std::string channel_fault(const PlayerState& state, int n, bool& outside) {
    const ChannelState& channel = state.channels[n];
    outside = false;
    if (channel.active != 0 && channel.active != 1) return fault("active is", channel.active);
    if (channel.in_loop != 0 && channel.in_loop != 1) return fault("in_loop is", channel.in_loop);
    if (channel.sample < 1 || channel.sample > state.sample_count) return fault("sample is", channel.sample);
    if (channel.data != state.sample_data[channel.sample]) return "data is not the selected sample's";
    if (channel.pan < 0 || channel.pan > 15) return fault("pan is", channel.pan);
    if (channel.volume < 0 || channel.volume > 255) return fault("volume is", channel.volume);
    if (channel.out_volume < -59 || channel.out_volume > 314) return fault("out_volume is", channel.out_volume);
    if (channel.vibrato_pos < -32 || channel.vibrato_pos > 31) return fault("vibrato_pos is", channel.vibrato_pos);
    if (channel.tremolo_pos < -32 || channel.tremolo_pos > 31) return fault("tremolo_pos is", channel.tremolo_pos);
    if (channel.active == 0) return {};
    const int64_t data_offset = reinterpret_cast<const uint8_t*>(channel.data) - state.image_bytes;
    const int64_t at = data_offset + (channel.position >> POSITION_FRACTION_BITS);
    outside = at < 0 || at >= int64_t(state.image_size);
    return {};
}

// Follows the row starts that the library reports: in order, each in the call that
// delivers its frame.
struct RowStartCheck {
    // The two bounds enclose the frames of the current call, and render_through moves them around
    // each render. They outlive the call because the callback runs inside the library and can
    // reach the check only through its context pointer.
    int64_t delivered_before = 0;
    int64_t delivered_after = 0;
    int64_t last_frame = -1;
    std::string problem;

    static void on_row_start(void* context, const modplayer_row_start* start) {
        auto& check = *static_cast<RowStartCheck*>(context);
        // The callback cannot return an error, so it stores the problem for render_through to read
        // after the call. Later row starts are then ignored, which keeps the earlier report.
        if (!check.problem.empty()) return;
        if (start->frame <= check.last_frame) check.problem = fault("a row start comes again at frame", start->frame);
        // The lower bound is exclusive and the upper one inclusive. A first call of 960 frames
        // accepts 1 to 960, and the next call of the same size accepts 961 to 1920.
        if (start->frame <= check.delivered_before || start->frame > check.delivered_after) {
            check.problem = fault("a row start outside the frames of its call, at frame", start->frame);
        }
        check.last_frame = start->frame;
    }
};

// Whether the library's interleaved samples are the core's frames. Where a frame's word
// holds its left sample first in memory, as the library's samples do, the two compare
// as bytes at once.
bool same_frames(const std::vector<int16_t>& samples, const std::vector<uint32_t>& frames, size_t& first_difference) {
    if constexpr (std::endian::native == std::endian::little) {
        if (std::memcmp(samples.data(), frames.data(), frames.size() * sizeof(uint32_t)) == 0) return true;
    }
    for (size_t k = 0; k < frames.size(); ++k) {
        if (uint16_t(samples[2 * k]) != (frames[k] & 0xFFFF) || uint16_t(samples[2 * k + 1]) != frames[k] >> 16) {
            first_difference = k;
            return false;
        }
    }
    return true;
}

std::string render_through(modplayer* player, const RenderPlan& plan, const std::vector<uint8_t>& counts,
                           const std::vector<uint32_t>& expected) {
    modplayer_set_mute_mask(player, plan.mute_mask);
    modplayer_set_interpolation(player, plan.interpolate);
    RowStartCheck rows;
    modplayer_set_row_callback(player, &RowStartCheck::on_row_start, &rows);
    // Kept from input to input, as is each channel's buffer, and filled anew with a value
    // that no render gives throughout, so that a sample that the library leaves unwritten
    // shows as a difference.
    static std::vector<int16_t> samples;
    samples.resize(2 * expected.size());
    std::memset(samples.data(), 0x55, samples.size() * sizeof samples[0]);
    // Each channel's frames of a call of modplayer_render_channels, which must give the
    // same mix as modplayer_render.
    static std::vector<std::vector<int16_t>> channel_samples(MAX_CHANNELS,
                                                             std::vector<int16_t>(2 * LIBRARY_CALL_FRAMES[7]));
    size_t done = 0;
    for (size_t call = 0; done < expected.size(); ++call) {
        const uint8_t choice = counts.empty() ? 0 : counts[call % counts.size()];
        const size_t pick = counts.empty() ? 960 : LIBRARY_CALL_FRAMES[choice % 8];
        const size_t count = std::min(pick, expected.size() - done);
        rows.delivered_after = int64_t(done + count);
        if ((choice & 0x80) != 0) {
            int16_t* channels[MAX_CHANNELS];
            for (int32_t n = 0; n < MAX_CHANNELS; ++n) channels[n] = channel_samples[size_t(n)].data();
            if (modplayer_render_channels(player, samples.data() + 2 * done, channels, count) != count)
                return "modplayer_render_channels fell short";
        } else if (modplayer_render(player, samples.data() + 2 * done, count) != count) {
            return "modplayer_render fell short";
        }
        rows.delivered_before = rows.delivered_after;
        done += count;
        if (!rows.problem.empty()) return rows.problem;
    }
    size_t difference = 0;
    if (!same_frames(samples, expected, difference)) return fault("the library's frames differ from frame", difference);
    return {};
}

// Words are stored high byte first. Neither this nor put_word checks bounds, so `at + 1` must lie
// inside the file.
uint16_t word_at(const std::vector<uint8_t>& file, size_t at) { return uint16_t(file[at] << 8 | file[at + 1]); }

void put_word(std::vector<uint8_t>& file, size_t at, uint32_t value) {
    file[at] = uint8_t(value >> 8);
    file[at + 1] = uint8_t(value);
}

// Channel count of the signature at offset 1080, or 0 for the short form.
int32_t channels_of(const std::vector<uint8_t>& file) {
    // Reads four bytes at SIGNATURE_OFFSET, so the caller must first make the file long enough, as
    // valid_module_around does.
    for (size_t i = 0; i < std::size(SIGNATURES); ++i) {
        if (std::memcmp(&file[SIGNATURE_OFFSET], SIGNATURES[i], 4) == 0) return SIGNATURE_CHANNELS[i];
    }
    return 0;
}

}  // namespace

// The empty parentheses zero the allocation, so the padding after the file reads as 0, and `size`
// includes that padding.
ModuleBlock::ModuleBlock(const uint8_t* file, size_t file_length, size_t padding)
    : bytes(new uint8_t[file_length + padding]()), size(file_length + padding) {
    // An empty input may come with a null pointer, which memcpy must not be given even for a
    // length of 0.
    if (file_length != 0) std::memcpy(bytes.get(), file, file_length);
}

std::string state_fault(const PlayerState& state) {
    static constexpr int32_t CHANNEL_COUNTS[] = {4, 6, 8, 10, 14, 16};
    // The trackers' forms have 1 to 32 channels, and their speeds go up to 255.
    const bool tracker = state.rules == Rules::TRACKER;
    if (tracker ? state.channel_count < 1 || state.channel_count > MAX_CHANNELS
                : std::find(std::begin(CHANNEL_COUNTS), std::end(CHANNEL_COUNTS), state.channel_count) ==
                      std::end(CHANNEL_COUNTS)) {
        return fault("channel_count is", state.channel_count);
    }
    if (state.sample_count != 15 && state.sample_count != 31) return fault("sample_count is", state.sample_count);
    if (state.song_length < 0 || state.song_length > 128) return fault("song_length is", state.song_length);
    const int32_t positions = state.song_length == 0 ? 1 : state.song_length;
    if (state.order_pos < 0 || state.order_pos >= positions || state.order_pos >= 128)
        return fault("order_pos is", state.order_pos);
    if (state.row < 0 || state.row >= 64) return fault("row is", state.row);
    if (state.speed < 0 || state.speed > (tracker ? 255 : 31)) return fault("speed is", state.speed);
    if (state.tick < 0 || (state.tick != 0 && state.tick >= state.speed)) return fault("tick is", state.tick);
    if (state.samples_per_tick < 1) return fault("samples_per_tick is", state.samples_per_tick);
    // The trackers' first tick is processed at frame 0: right after loading, the count
    // stands at the tick's end.
    if (state.tick_sample_pos < 0 || state.tick_sample_pos > state.samples_per_tick ||
        (state.tick_sample_pos == state.samples_per_tick && !tracker)) {
        return fault("tick_sample_pos is", state.tick_sample_pos);
    }
    if (state.last_pattern < 0 || state.last_pattern > 127) return fault("last_pattern is", state.last_pattern);
    for (int32_t p = 0; p <= state.last_pattern; ++p) {
        if (!inside(state, state.patterns[p])) return fault("outside the block: pattern", p);
    }
    for (int32_t n = 1; n <= state.sample_count; ++n) {
        if (!inside(state, state.sample_data[n])) return fault("outside the block: data of sample", n);
        if (state.sample_headers[n] == nullptr) return fault("no header for sample", n);
    }
    uint32_t outside = 0;
    for (int n = 0; n < state.channel_count; ++n) {
        bool channel_outside = false;
        const std::string problem = channel_fault(state, n, channel_outside);
        if (!problem.empty()) return "channel " + std::to_string(n) + ": " + problem;
        if (channel_outside) outside |= uint32_t(1) << n;
    }
    if (outside == 0) return {};
    const int sounding = sounding_channel(state, outside);
    if (sounding < 0) return {};
    const ChannelState& channel = state.channels[sounding];
    const int64_t at = reinterpret_cast<const uint8_t*>(channel.data) - state.image_bytes +
                       (channel.position >> POSITION_FRACTION_BITS);
    return "channel " + std::to_string(sounding) + ": " + fault("plays sound from outside the block at offset", at);
}

std::string render_checked(PlayerState& state, const RenderPlan& plan, std::vector<uint32_t>* frames) {
    std::vector<uint32_t> out(MIX_CALL_FRAMES);
    for (int32_t call = 0; call < plan.calls; ++call) {
        render_frames(out.data(), state, plan.mute_mask, MIX_CALL_FRAMES, plan.interpolate);
        // The frames are appended before the state is checked, so after a fault they include those
        // of the failing call.
        if (frames) frames->insert(frames->end(), out.begin(), out.end());
        const std::string problem = state_fault(state);
        if (!problem.empty()) return "after call " + std::to_string(call) + ": " + problem;
    }
    return {};
}

std::string run_file_load(const uint8_t* data, size_t size) {
    char text[MODULE_PROBLEM_TEXT_SIZE];
    const char* reason = check_module(data, size, text);
    const ModuleBlock block(data, size);
    PlayerState state;
    load_module(state, block.image());
    if (reason == nullptr && (state.song_length < 1 || state.song_length > 128)) {
        return fault("accepted by check_module with song_length", state.song_length);
    }
    std::string problem = state_fault(state);
    if (problem.empty()) problem = render_checked(state, plan_from_title(data, size, 1, FILE_LOAD_MAX_CALLS));
    if (!problem.empty()) return "after loading: " + problem;

    // The same bytes by the trackers' rules, in a block of their own: the loader turns the
    // header's words in place.
    const ModuleBlock tracker_block(data, size);
    PlayerState tracker;
    load_module_quietly(tracker, tracker_block.image(), PlaySettings{OUTPUT_RATE, Rules::TRACKER});
    problem = state_fault(tracker);
    if (problem.empty()) problem = render_checked(tracker, plan_from_title(data, size, 1, FILE_LOAD_MAX_CALLS));
    return problem.empty() ? problem : "after loading by the trackers' rules: " + problem;
}

std::string check_library(const uint8_t* data, size_t size, const RenderPlan& plan,
                          const std::vector<uint8_t>& counts) {
    char text[MODULE_PROBLEM_TEXT_SIZE];
    const char* reason = check_module(data, size, text);
    int error = MODPLAYER_OK;
    modplayer* player = modplayer_open(data, size, OUTPUT_RATE, &error);
    char library_reason[MODULE_PROBLEM_TEXT_SIZE];
    const int checked = modplayer_check(data, size, library_reason, sizeof library_reason);
    if (checked != error) {
        return "modplayer_check gives " + std::to_string(checked) + ", modplayer_open " + std::to_string(error);
    }
    if (reason != nullptr) {
        modplayer_close(player);
        if (player) return std::string("modplayer_open opens what check_module refuses: ") + reason;
        // Fewer bytes than decide are too short for the library when they start like a
        // module, whatever a 15-sample reading finds.
        const bool prefix = size < MODPLAYER_CHECK_BYTES && checked == MODPLAYER_ERROR_TOO_SHORT;
        if (std::string(library_reason) != reason && !prefix) {
            return std::string("modplayer_check refuses with \"") + library_reason + "\", check_module with \"" +
                   reason + "\"";
        }
        return {};
    }
    if (!player) return std::string("modplayer_open refuses a module: ") + modplayer_error_text(error);

    const ModuleBlock block(data, size);
    PlayerState state;
    load_module_quietly(state, block.image(), PlaySettings{OUTPUT_RATE});
    // Kept from input to input, so that its memory is there already.
    static std::vector<uint32_t> expected;
    expected.clear();
    std::string problem = render_checked(state, plan, &expected);
    if (problem.empty()) problem = render_through(player, plan, counts, expected);
    modplayer_close(player);
    return problem;
}

std::string run_library(const uint8_t* data, size_t size) {
    // Bytes 4 to 19 of the title choose the calls, following the four that plan_from_title reads.
    // Both ends are clamped to the size: 10 bytes of input give six counts, and 4 or fewer give
    // none.
    const std::vector<uint8_t> counts(data + std::min<size_t>(size, 4), data + std::min<size_t>(size, 20));
    const std::string problem = check_library(data, size, plan_from_title(data, size, 1, FILE_LOAD_MAX_CALLS), counts);
    return problem.empty() ? problem : "through the library: " + problem;
}

// Repairs the input from front to back, because each step relies on the one before: the signature
// fixes the layout, the song length says which orders count, the orders say where the samples
// start, and that leaves the room for sample data.
std::vector<uint8_t> valid_module_around(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    if (file.size() < SIGNATURE_OFFSET + 4) file.resize(SIGNATURE_OFFSET + 4, 0);
    int32_t channels = channels_of(file);
    if (channels == 0) {
        // Nine choices of signature and one of the short form, which has none.
        const size_t choice = file[SIGNATURE_OFFSET] % (std::size(SIGNATURES) + 1);
        if (choice < std::size(SIGNATURES)) {
            std::memcpy(&file[SIGNATURE_OFFSET], SIGNATURES[choice], 4);
            channels = SIGNATURE_CHANNELS[choice];
        }
    }
    const size_t sample_count = channels != 0 ? 31 : 15;
    if (channels == 0) channels = 4;
    const size_t song_length_at = 20 + 30 * sample_count;
    const size_t order_table_at = song_length_at + 2;
    const size_t pattern_start = sample_count == 31 ? 1084 : 600;
    const size_t pattern_size = size_t(channels) * 256;

    // Refers into the vector, so it must not be used after the resize below, which may move the
    // bytes.
    uint8_t& song_length = file[song_length_at];
    // Brings the length into 1 to 128: 0 becomes 1, 200 becomes 73 and 255 becomes 128.
    if (song_length == 0 || song_length > 128) song_length = uint8_t(1 + song_length % 128);
    // Counts whole patterns, but at least one. With four channels, 4000 bytes hold (4000 - 1084) /
    // 1024 = 2, so an order entry of 5 becomes 1.
    const size_t patterns_held = std::clamp<size_t>((file.size() - pattern_start) / pattern_size, 1, 128);
    size_t last_pattern = 0;
    for (size_t pos = 0; pos < song_length; ++pos) {
        uint8_t& entry = file[order_table_at + pos];
        if (entry >= patterns_held) entry = uint8_t(entry % patterns_held);
        last_pattern = std::max<size_t>(last_pattern, entry);
    }
    const size_t sample_start = pattern_start + (last_pattern + 1) * pattern_size;
    // Entries stay below patterns_held, so zeros are needed only when the file lacks even one
    // whole pattern: 1084 bytes with four channels grow to 2108.
    if (file.size() < sample_start) file.resize(sample_start, 0);

    // The samples share this budget of 16-bit words in order. With 300 words left, two samples
    // that ask for 200 each get 200 and 100, and those after them get 0.
    size_t words_left = (file.size() - sample_start) / 2;
    for (size_t n = 1; n <= sample_count; ++n) {
        const size_t header = 20 + 30 * (n - 1);
        const uint32_t length = std::min<uint32_t>(word_at(file, header + 22), uint32_t(words_left));
        // The start is limited first, so the subtraction for the loop length cannot go below zero.
        // A length of 100 with a loop of 50 at 80 keeps the start and cuts the loop to 20.
        const uint32_t loop_start = std::min<uint32_t>(word_at(file, header + 26), length);
        const uint32_t loop_length = std::min<uint32_t>(word_at(file, header + 28), length - loop_start);
        put_word(file, header + 22, length);
        put_word(file, header + 26, loop_start);
        put_word(file, header + 28, loop_length);
        file[header + 25] = std::min<uint8_t>(file[header + 25], 64);
        // A file without a signature is a module only with finetunes of four bits.
        if (sample_count == 15) file[header + 24] &= 0x0F;
        words_left -= length;
    }
    return file;
}

std::string run_sequencer(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file = valid_module_around(data, size);
    char text[MODULE_PROBLEM_TEXT_SIZE];
    const char* reason = check_module(file.data(), file.size(), text);
    if (reason != nullptr) return std::string("check_module refuses a valid module: ") + reason;
    const ModuleBlock block(file.data(), file.size());
    PlayerState state;
    load_module(state, block.image());
    std::string problem = state_fault(state);
    if (problem.empty()) {
        RenderPlan plan = plan_from_title(file.data(), file.size(), SEQUENCER_MIN_CALLS, 193);
        plan.calls = std::min(plan.calls, MOST_CHANNEL_CALLS / state.channel_count);
        problem = render_checked(state, plan);
    }
    return problem.empty() ? problem : "after loading: " + problem;
}
