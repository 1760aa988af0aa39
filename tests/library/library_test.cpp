// SPDX-License-Identifier: MIT
// libmodplayer through its public header: frames that do not depend on the counts asked
// for, a position and an end that follow the frames delivered, what info tells, the
// errors, and handles that are independent of each other, also on two threads.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "modplayer/modplayer.h"
#include "module_builder.h"
#include "text_files.h"

namespace {

// The two rates that the looping tests run at. The higher is twice the lower, so expected frame
// numbers halve exactly: a row start at frame 6720 at 48000 is at 3360 at 24000.
constexpr int RATES[] = {48000, 24000};

// The size of modplayer_info in the first version, which ended with loop_frame.
constexpr size_t FIRST_INFO_SIZE = offsetof(struct modplayer_info, loop_frame) + sizeof(int64_t);

// Reads the whole file into memory. A file that cannot be opened gives an empty vector and no
// failure here; the failure then shows in open, as a module that is too short.
std::vector<uint8_t> builtin_file() {
    std::ifstream in(BUILTIN_MODULE, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Lets unique_ptr end a handle with modplayer_close, so a test that stops early at an ASSERT still
// closes its player.
struct Closer {
    void operator()(modplayer* player) const { modplayer_close(player); }
};
using Handle = std::unique_ptr<modplayer, Closer>;

// Opens a module that is expected to be good. The checks are EXPECT and not ASSERT because ASSERT
// needs a function that returns void, so after a failure the caller goes on with a null handle.
Handle open(const std::vector<uint8_t>& file, int rate) {
    // Starts at a value other than MODPLAYER_OK, so the check below also proves that a successful
    // open writes the error.
    int error = 1;
    Handle player(modplayer_open(file.data(), file.size(), rate, &error));
    EXPECT_TRUE(player) << modplayer_error_text(error);
    EXPECT_EQ(error, MODPLAYER_OK);
    return player;
}

// `frame_count` frames from `player`, asked for in calls of `count` frames.
std::vector<int16_t> render(modplayer* player, size_t frame_count, size_t count) {
    // A frame is two int16_t values, hence the factor 2 in sizes and offsets throughout these
    // tests.
    std::vector<int16_t> frames(2 * frame_count);
    // `count` must be above 0, or the loop would not end.
    for (size_t done = 0; done < frame_count; done += count) {
        // The last call asks only for what is left, so the buffer is never overrun: 19204 frames
        // in calls of 7 are 2743 full calls and one of 3.
        const size_t asked = frame_count - done < count ? frame_count - done : count;
        EXPECT_EQ(modplayer_render(player, frames.data() + 2 * done, asked), asked);
    }
    return frames;
}

// The reference that other renders are compared with: a new handle, its interpolation set before
// the first frame, read in calls of 960 frames.
std::vector<int16_t> render_fresh(const std::vector<uint8_t>& file, int rate, size_t frame_count, int interpolate = 0) {
    const Handle player = open(file, rate);
    modplayer_set_interpolation(player.get(), interpolate);
    return render(player.get(), frame_count, 960);
}

// `count` is in int16_t values, not frames: 480 frames are 960 values.
bool silent(const int16_t* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (samples[i] != 0) return false;
    }
    return true;
}

// Four rows at speed 6, the last breaking back to row 0: one pass is four rows.
std::vector<uint8_t> four_row_song() {
    // Order 0 is the only position, so the break on row 3 leads back to order 0, row 0, which the
    // player has already played. That makes the song end after four rows instead of 64.
    return ModuleBuilder("M.K.")
        .orders({0})
        .sample(1, {.volume = 64, .loop_start = 0, .loop_length = 50, .data = ramp_data(100)})
        .cell(0, 0, 0, {.period = 428, .sample = 1})
        .cell(0, 3, 0, {.effect = 0xD, .param = 0})
        .file();
}

// Renders the same 19204 frames with each call size and compares them, value by value, with the
// reference from render_fresh, at both rates and with interpolation off and on.
TEST(Render, TheFramesDoNotDependOnTheCountsAskedFor) {
    const std::vector<uint8_t> file = builtin_file();
    for (int rate : RATES) {
        for (int interpolate : {0, 1}) {
            const std::vector<int16_t> whole = render_fresh(file, rate, 4 * 4801, interpolate);
            // Without this guard, a player that delivered nothing but zeros would pass every
            // comparison below.
            ASSERT_FALSE(silent(whole.data(), whole.size()));
            // 1 and 7 split a mixer step of 960 frames over many calls. 4801 is five steps and one
            // frame, so each such call ends one frame further into a step than the last.
            for (size_t count : {1, 7, 960, 4801}) {
                const Handle player = open(file, rate);
                modplayer_set_interpolation(player.get(), interpolate);
                EXPECT_EQ(render(player.get(), 4 * 4801, count), whole)
                    << "rate " << rate << ", interpolate " << interpolate << ", calls of " << count;
            }
        }
    }
}

// The context of a row callback: it collects the row starts and checks that each belongs to the
// render call in progress. The test must set both frame counts before it renders, because the
// callback runs inside that call.
struct RowStarts {
    std::vector<modplayer_row_start> starts;
    int64_t delivered_before = 0;  // the frames delivered before the call now running
    int64_t delivered_after = 0;   // ... and after it
    bool outside_the_call = false;

    static void record(void* context, const modplayer_row_start* start) {
        auto& rows = *static_cast<RowStarts*>(context);
        // The row start is copied, so nothing relies on the pointer once the callback has
        // returned.
        rows.starts.push_back(*start);
        // A row start at frame N belongs to the call that brings the total delivered to N or
        // beyond. With 959 frames delivered before and 960 after, frame 960 is inside; 959 would
        // have belonged to the call before.
        if (start->frame <= rows.delivered_before || start->frame > rows.delivered_after) rows.outside_the_call = true;
    }
};

// Steps to one frame before each row start and then onto it, and checks that position, end flag
// and callback all change with that single frame and not earlier.
TEST(Position, FollowsTheFramesDeliveredNotTheMixerAhead) {
    struct Case {
        int rate;
        // The first row starts 960 frames in at 48000, and each further row is 6 ticks of 960
        // frames, or 5760, later: 960, 6720, 12480 and so on. At 24000 the tick is 480 frames and
        // the row 2880.
        int64_t row_starts[5];  // rows 0 to 3, then row 0 again
    } const cases[] = {
        {48000, {960, 6720, 12480, 18240, 24000}},
        {24000, {480, 3360, 6240, 9120, 12000}},
    };
    const int rows[] = {0, 1, 2, 3, 0};
    for (const Case& c : cases) {
        const Handle player = open(four_row_song(), c.rate);
        RowStarts reported;
        ASSERT_EQ(modplayer_set_row_callback(player.get(), &RowStarts::record, &reported), MODPLAYER_OK);
        // Both start at -1, which no position has, so the check for 0 proves that the call wrote
        // them.
        int order = -1, row = -1;
        ASSERT_EQ(modplayer_get_position(player.get(), &order, &row), MODPLAYER_OK);
        // Order and row are folded into one number so that a single check covers both: order 2,
        // row 5 would read 205.
        EXPECT_EQ(order * 100 + row, 0) << "before any frame";
        int64_t delivered = 0;
        for (int k = 0; k < 5; ++k) {
            // Up to the frame before the row start in one call (the mixer has reached
            // the start by then), then that frame.
            for (const int64_t until : {c.row_starts[k] - 1, c.row_starts[k]}) {
                // For the first row at 48000 this is 959 frames and then 1; for each later row it
                // is 5759 and then 1.
                std::vector<int16_t> frames(2 * size_t(until - delivered));
                reported.delivered_before = delivered;
                reported.delivered_after = until;
                modplayer_render(player.get(), frames.data(), size_t(until - delivered));
                delivered = until;
                const bool reached = until == c.row_starts[k];
                modplayer_get_position(player.get(), &order, &row);
                // One frame before a row start the position is still the previous row: at 48000,
                // row 3 after 23999 frames and row 0 after 24000. Before the first start there is
                // no previous row, and the position reads 0.
                const int expected_row = reached ? rows[k] : k == 0 ? 0 : rows[k - 1];
                EXPECT_EQ(order, 0);
                EXPECT_EQ(row, expected_row) << "rate " << c.rate << " after " << until << " frames";
                // The song counts as ended only when row 0 starts for the second time, at frame
                // 24000 for the 48000 case, not when the break on row 3 is played.
                EXPECT_EQ(modplayer_song_ended(player.get()), reached && k == 4 ? 1 : 0)
                    << "rate " << c.rate << " after " << until << " frames";
                // The callback has run by the time the render returns: k starts before the frame
                // is delivered, k + 1 with it.
                EXPECT_EQ(reported.starts.size(), size_t(reached ? k + 1 : k)) << "after " << until << " frames";
            }
        }
        // An ASSERT, because the loop below indexes five entries.
        ASSERT_EQ(reported.starts.size(), 5u);
        for (int k = 0; k < 5; ++k) {
            const modplayer_row_start& start = reported.starts[size_t(k)];
            EXPECT_EQ(start.frame, c.row_starts[k]);
            EXPECT_EQ(start.order, 0);
            EXPECT_EQ(start.row, rows[k]);
            // Only the fifth start is of a row that was played before, so only it carries the
            // flag.
            EXPECT_EQ(start.again, k == 4 ? 1 : 0);
        }
        EXPECT_FALSE(reported.outside_the_call);
    }
}

// Checks the same rule as above on a real song with uneven calls, where a row can start anywhere
// in a call and most of the very short calls deliver no row start.
TEST(Position, RowStartsComeWithTheCallThatDeliversThem) {
    for (int rate : RATES) {
        const Handle player = open(builtin_file(), rate);
        RowStarts reported;
        modplayer_set_row_callback(player.get(), &RowStarts::record, &reported);
        std::vector<int16_t> frames(2 * 4801);
        // The 400 calls deliver 639604 frames, about 13.3 seconds at 48000 and twice that at
        // 24000, enough for more than 50 rows at both rates.
        for (int call = 0; call < 400; ++call) {
            const size_t count = call % 3 == 0 ? 7 : call % 3 == 1 ? 4801 : 1;
            reported.delivered_after = reported.delivered_before + int64_t(count);
            modplayer_render(player.get(), frames.data(), count);
            // The end of this call is the start of the next, so the ranges join without a gap and
            // every row start has exactly one call that it fits.
            reported.delivered_before = reported.delivered_after;
        }
        EXPECT_GT(reported.starts.size(), 50u);
        EXPECT_FALSE(reported.outside_the_call) << "rate " << rate;
        // A null callback takes the earlier one away. From here on the number of collected starts
        // must stay as it is.
        modplayer_set_row_callback(player.get(), nullptr, nullptr);
        const size_t seen = reported.starts.size();
        modplayer_render(player.get(), frames.data(), 4801);
        EXPECT_EQ(reported.starts.size(), seen) << "no callback once it is taken away";
    }
}

// The callback runs in the middle of a delivery: a render of the same handle from it
// renders nothing, and the stream and its position go on as a fresh handle's do.
TEST(Position, ARenderFromTheRowCallbackRendersNothing) {
    // The callback's context. The player pointer is borrowed; the test's Handle owns it.
    struct Reentry {
        modplayer* player;
        int calls = 0;
        size_t rendered = 0;  // what the renders from the callback returned, added up

        static void render_again(void* context, const modplayer_row_start*) {
            auto& reentry = *static_cast<Reentry*>(context);
            // Real buffers of the full size asked for, so the result of 0 cannot come from a
            // missing buffer or a count of 0.
            int16_t frames[2 * 1000];
            // Only the first of the 16 channel pointers is set; the rest are null.
            int16_t* channels[16] = {frames};
            reentry.rendered += modplayer_render(reentry.player, frames, 1000);
            reentry.rendered += modplayer_render_channels(reentry.player, nullptr, channels, 1000);
            ++reentry.calls;
        }
    };
    const std::vector<uint8_t> file = builtin_file();
    for (int rate : RATES) {
        const Handle player = open(file, rate);
        Reentry reentry{player.get()};
        modplayer_set_row_callback(player.get(), &Reentry::render_again, &reentry);
        // The two sides use different call sizes, 4801 and 960, which is fine because the frames
        // do not depend on them. A difference here means that the nested renders disturbed the
        // stream.
        EXPECT_EQ(render(player.get(), 100000, 4801), render_fresh(file, rate, 100000)) << "rate " << rate;
        // Proves that the callback ran. If it never did, the sum of 0 below would say nothing.
        EXPECT_GT(reentry.calls, 10);
        EXPECT_EQ(reentry.rendered, 0u);

        const Handle fresh = open(file, rate);
        render(fresh.get(), 100000, 4801);
        // The two pairs start at different values, so if neither call wrote its position the
        // comparison would still fail, with -101 against -202.
        int order = -1, row = -1, fresh_order = -2, fresh_row = -2;
        modplayer_get_position(player.get(), &order, &row);
        modplayer_get_position(fresh.get(), &fresh_order, &fresh_row);
        EXPECT_EQ(order * 100 + row, fresh_order * 100 + fresh_row) << "rate " << rate;
    }
}

// A change is heard from the next 960 frames the handle mixes: the 480 frames already
// mixed ahead play as they were.
TEST(Settings, TakeEffectAtTheNextMixerStep) {
    const std::vector<uint8_t> file = builtin_file();
    // 20 whole mixer steps and half of the next: the handle has delivered 19680 frames but mixed
    // 20160, which leaves the 480 frames that a change can no longer reach.
    constexpr size_t BEFORE = 20 * 960 + 480;
    const std::vector<int16_t> plain = render_fresh(file, 48000, BEFORE + 960);
    const std::vector<int16_t> interpolated = render_fresh(file, 48000, BEFORE + 960, 1);
    // The 480 frames already mixed must be audible, or keeping them could not be told from muting
    // them.
    ASSERT_FALSE(silent(plain.data() + 2 * BEFORE, 2 * 480));

    const Handle muted = open(file, 48000);
    render(muted.get(), BEFORE, 960);
    // All 32 bits are set, so every channel is muted, whatever the number the module has.
    ASSERT_EQ(modplayer_set_mute_mask(muted.get(), 0xFFFFFFFFu), MODPLAYER_OK);
    const std::vector<int16_t> after_mute = render(muted.get(), 960, 960);
    // 960 here counts values, the first 480 of the 960 frames rendered. They equal the unmuted
    // reference at the same place in the stream.
    EXPECT_TRUE(std::equal(after_mute.begin(), after_mute.begin() + 960, plain.begin() + 2 * BEFORE));
    EXPECT_TRUE(silent(after_mute.data() + 960, 960));

    const Handle switched = open(file, 48000);
    render(switched.get(), BEFORE, 960);
    ASSERT_EQ(modplayer_set_interpolation(switched.get(), 1), MODPLAYER_OK);
    const std::vector<int16_t> after_switch = render(switched.get(), 960, 960);
    EXPECT_TRUE(std::equal(after_switch.begin(), after_switch.begin() + 960, plain.begin() + 2 * BEFORE));
    // From the next step on, the output equals that of a handle that interpolated from its first
    // frame. The switch therefore changes neither the place in the song nor leaves a trace of the
    // earlier mixing.
    EXPECT_TRUE(std::equal(after_switch.begin() + 960, after_switch.end(), interpolated.begin() + 2 * (BEFORE + 480)));
    // Shows that the two modes differ at this place; otherwise the check above would pass even if
    // the switch did nothing.
    EXPECT_FALSE(std::equal(after_switch.begin() + 960, after_switch.end(), plain.begin() + 2 * (BEFORE + 480)));
}

// Calls modplayer_info in the middle of a stream, after 5000 frames, which is five mixer steps and
// 200 frames. Any effect on the handle would show in the frames that follow.
TEST(Info, DescribesTheBuiltInModuleWithoutMovingTheStream) {
    const std::vector<uint8_t> file = builtin_file();
    for (int rate : RATES) {
        const Handle player = open(file, rate);
        const std::vector<int16_t> first = render(player.get(), 5000, 960);
        // The keyword `struct` is needed: the function modplayer_info has the same name and hides
        // the type in C++.
        struct modplayer_info info;
        // Filled with a value that is not zero, so fields expected to be 0 or empty pass only if
        // the library wrote them. The size has to be set after this and before the call, which
        // reads it.
        std::memset(&info, 0x55, sizeof info);
        info.size = sizeof info;
        ASSERT_EQ(modplayer_info(player.get(), &info), MODPLAYER_OK);
        EXPECT_EQ(info.size, sizeof info);
        EXPECT_EQ(info.rate, rate);
        EXPECT_STREQ(info.title, "lantern run");
        EXPECT_STREQ(info.signature, "8CHN");
        EXPECT_EQ(info.sample_count, 31);
        EXPECT_EQ(info.channel_count, 8);
        EXPECT_EQ(info.song_length, 6);
        EXPECT_EQ(info.pattern_count, 4);
        // 36.02 seconds at either rate: 1728960 / 48000 and 864480 / 24000.
        EXPECT_EQ(info.pass_frames, rate == 48000 ? 1728960 : 864480);
        EXPECT_EQ(info.pass_limited, 0);
        // The array counts from 0 and samples from 1, so this is sample 1, and samples[30] is
        // sample 31.
        const modplayer_sample& kick = info.samples[0];
        EXPECT_STREQ(kick.name, "lantern kick");
        EXPECT_EQ(kick.length, 1600u);
        EXPECT_EQ(kick.finetune, 0);
        EXPECT_EQ(kick.volume, 64);
        EXPECT_EQ(kick.loop_length, 2u) << "one word: no loop";
        const modplayer_sample& hat = info.samples[3];
        EXPECT_STREQ(hat.name, "open hat");
        EXPECT_EQ(hat.length, 896u);
        EXPECT_EQ(hat.volume, 44);
        EXPECT_EQ(hat.loop_start, 384u);
        // The loop reaches exactly to the end of the sample: 384 + 512 = 896.
        EXPECT_EQ(hat.loop_length, 512u);
        EXPECT_EQ(info.samples[30].length, 0u);
        EXPECT_STREQ(info.samples[30].name, "");

        // The pass ran on a copy: the stream goes on as a fresh handle's does.
        const std::vector<int16_t> whole = render_fresh(file, rate, 10000);
        // The second 5000 frames begin at value 10000 of the reference, two values a frame.
        EXPECT_EQ(render(player.get(), 5000, 960), std::vector<int16_t>(whole.begin() + 10000, whole.end()));
        EXPECT_TRUE(std::equal(first.begin(), first.end(), whole.begin()));
    }
}

TEST(Info, ShowsControlBytesAsQuestionMarksAndTheShortForm) {
    // An empty tag makes the builder write the 15-sample form. In "\x01last" the escape ends at
    // the l, which is no hex digit; a name that went on with a letter from a to f would be read as
    // part of it.
    const std::vector<uint8_t> file = ModuleBuilder("")
                                          .title("tab\there")
                                          .sample(1, {.name = "bell\x7f", .finetune = 15, .data = ramp_data(64)})
                                          .sample(15, {.name = "\x01last", .volume = 40, .data = ramp_data(8)})
                                          .file();
    const Handle player = open(file, 24000);
    struct modplayer_info info;
    info.size = sizeof info;
    ASSERT_EQ(modplayer_info(player.get(), &info), MODPLAYER_OK);
    EXPECT_STREQ(info.title, "tab?here");
    EXPECT_STREQ(info.signature, "");
    EXPECT_EQ(info.sample_count, 15);
    EXPECT_EQ(info.channel_count, 4);
    EXPECT_STREQ(info.samples[0].name, "bell?");
    // The finetune is a signed 4-bit number: values from 8 up stand for value - 16, so 15 gives
    // -1.
    EXPECT_EQ(info.samples[0].finetune, -1);
    EXPECT_STREQ(info.samples[14].name, "?last");
    EXPECT_EQ(info.samples[14].volume, 40);
    // The array keeps its 31 entries in the short form too; those after the 15th are empty.
    EXPECT_STREQ(info.samples[15].name, "");
    EXPECT_EQ(info.samples[15].length, 0u);

    char line[64];
    EXPECT_EQ(modplayer_sample_line(player.get(), 1, line, sizeof line), 26);
    // Number and length are in hex: 64 bytes print as 40, and sample 15 below as f, padded to two
    // places.
    EXPECT_STREQ(line, "sample[ 1] = bell?\t\tlen=40");
    EXPECT_EQ(modplayer_sample_line(player.get(), 15, line, sizeof line), 25);
    EXPECT_STREQ(line, "sample[ f] = ?last\t\tlen=8");
    // Sample 16 has an empty entry in info, but here a number beyond the module's own sample count
    // is an error.
    EXPECT_EQ(modplayer_sample_line(player.get(), 16, line, sizeof line), MODPLAYER_ERROR_ARGUMENT);
}

// A song that would play for hours: 128 positions of 64 rows at 2.4 seconds each are over five
// hours. The pass has to stop on its own and say that it did.
TEST(Info, StopsThePassAtItsLimit) {
    // Speed 31 and 32 BPM: a row lasts 2.4 s, and 128 order positions never come
    // back to a row they played.
    ModuleBuilder builder("M.K.");
    builder.sample(1, {.data = constant_data(100, 50)});
    // The same effect sets both values: a parameter below 0x20 is the speed, one from 0x20 up the
    // tempo. They need two cells, so they stand in two channels of the first row.
    builder.cell(0, 0, 0, {.effect = 0xF, .param = 0x1F}).cell(0, 0, 1, {.effect = 0xF, .param = 0x20});
    // Every position names pattern 0, yet no row counts as played before, because a row is known
    // by its order position and not by its pattern.
    builder.orders(std::vector<int>(128, 0));
    const Handle player = open(builder.file(), 24000);
    struct modplayer_info info;
    info.size = sizeof info;
    ASSERT_EQ(modplayer_info(player.get(), &info), MODPLAYER_OK);
    // The limit is 30 minutes: 1800 seconds of 24000 frames.
    EXPECT_EQ(info.pass_frames, 43200000);
    EXPECT_EQ(info.pass_limited, 1);
}

// The return value is the length of the whole line, whatever the buffer holds, so a caller can
// measure first and then write.
TEST(SampleLine, IsTheLoadersLineWrittenAsSnprintfWrites) {
    const Handle player = open(builtin_file(), 48000);
    char line[64];
    EXPECT_EQ(modplayer_sample_line(player.get(), 1, line, sizeof line), 34);
    EXPECT_STREQ(line, "sample[ 1] = lantern kick\t\tlen=640");
    EXPECT_EQ(modplayer_sample_line(player.get(), 31, line, sizeof line), 20);
    EXPECT_STREQ(line, "sample[1f] = \t\tlen=0");
    std::memset(line, 'x', sizeof line);
    // A buffer of 8 takes 7 characters and the terminating zero, while the result stays 34. The x
    // at index 8 shows that nothing was written past the given size.
    EXPECT_EQ(modplayer_sample_line(player.get(), 1, line, 8), 34);
    EXPECT_STREQ(line, "sample[");
    EXPECT_EQ(line[8], 'x');
    // A null buffer is allowed with size 0, as a way to ask for the length alone.
    EXPECT_EQ(modplayer_sample_line(player.get(), 1, nullptr, 0), 34);
    for (int number : {0, 32, -1}) {
        EXPECT_EQ(modplayer_sample_line(player.get(), number, line, sizeof line), MODPLAYER_ERROR_ARGUMENT) << number;
    }
}

// Each case must give a null handle, its own error and the text for that error, and must do the
// same when the caller passes no place for the error.
TEST(Open, RefusesWhatIsNoModuleWithTheRenderersReasons) {
    const std::vector<uint8_t> builtin = builtin_file();
    // Returns a changed copy, so each case differs from a good module in one byte. Byte 950, after
    // the 20-byte title and 31 sample headers of 30 bytes, is the song length; the order table
    // starts at 952.
    const auto with_byte = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> file = builtin;
        file[at] = value;
        return file;
    };
    struct Case {
        const char* name;
        const void* data;
        size_t size;
        int rate;
        int error;
        const char* text;
    };
    // These vectors are named because the cases keep plain pointers into them; temporaries would
    // be gone before the loop reads them.
    const std::vector<uint8_t> no_song = with_byte(950, 0);
    const std::vector<uint8_t> long_song = with_byte(950, 129);
    const std::vector<uint8_t> high_pattern = with_byte(952, 128);
    const Case cases[] = {
        {"no data", nullptr, 100, 48000, MODPLAYER_ERROR_ARGUMENT, "invalid argument"},
        {"no bytes", builtin.data(), 0, 48000, MODPLAYER_ERROR_TOO_SHORT, "too short for a module header"},
        {"no bytes and no data", nullptr, 0, 24000, MODPLAYER_ERROR_TOO_SHORT, "too short for a module header"},
        {"a byte short of the short form's header", builtin.data(), 599, 24000, MODPLAYER_ERROR_TOO_SHORT,
         "too short for a module header"},
        {"7999 frames/s", builtin.data(), builtin.size(), 7999, MODPLAYER_ERROR_RATE,
         "the rate is outside 8000 to 192000 frames/s"},
        {"192001 frames/s", builtin.data(), builtin.size(), 192001, MODPLAYER_ERROR_RATE,
         "the rate is outside 8000 to 192000 frames/s"},
        {"0 frames/s", builtin.data(), builtin.size(), 0, MODPLAYER_ERROR_RATE,
         "the rate is outside 8000 to 192000 frames/s"},
        {"song length 0", no_song.data(), no_song.size(), 48000, MODPLAYER_ERROR_NO_SONG, "song length is 0"},
        {"song length 129", long_song.data(), long_song.size(), 24000, MODPLAYER_ERROR_SONG_TOO_LONG,
         "song length is above 128"},
        {"order entry 128", high_pattern.data(), high_pattern.size(), 48000, MODPLAYER_ERROR_PATTERN,
         "order table names a pattern above 127"},
        // The size is refused before a byte is read.
        {"one byte beyond the longest file", builtin.data(), size_t(INT32_MAX) + 1, 48000, MODPLAYER_ERROR_TOO_LARGE,
         "too large for a module image"},
        {"the largest size", builtin.data(), SIZE_MAX, 24000, MODPLAYER_ERROR_TOO_LARGE,
         "too large for a module image"},
    };
    for (const Case& c : cases) {
        // Not an error code, so a refusal that left the variable unwritten would be noticed.
        int error = 12345;
        EXPECT_EQ(modplayer_open(c.data, c.size, c.rate, &error), nullptr) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_STREQ(modplayer_error_text(error), c.text) << c.name;
        EXPECT_EQ(modplayer_open(c.data, c.size, c.rate, nullptr), nullptr) << c.name << ", no error asked for";
    }
    // Texts for codes that the table above does not reach, and for two numbers that are no code at
    // all.
    EXPECT_STREQ(modplayer_error_text(MODPLAYER_OK), "no error");
    EXPECT_STREQ(modplayer_error_text(MODPLAYER_ERROR_MEMORY), "not enough memory");
    EXPECT_STREQ(modplayer_error_text(1), "unknown error");
    EXPECT_STREQ(modplayer_error_text(MODPLAYER_ERROR_SAMPLE_VOLUME), "a sample's volume is above 64");
    EXPECT_STREQ(modplayer_error_text(MODPLAYER_ERROR_SAMPLE_FINETUNE), "a sample's finetune is above 15");
    EXPECT_STREQ(modplayer_error_text(MODPLAYER_ERROR_SAMPLE_DATA), "sample data end far beyond the end of the file");
    EXPECT_STREQ(modplayer_error_text(MODPLAYER_ERROR_CUT_SHORT), "the file ends before its sample data");
    EXPECT_STREQ(modplayer_error_text(-13), "unknown error");
}

// The longest input that a module image takes, 2,147,483,647 bytes, is a module when its
// start is one: only what a module can reach of it is read. The memory is reserved, not
// used: pages never written read as zero without being made.
TEST(Open, TakesTheLongestInput) {
    const std::vector<uint8_t> builtin = builtin_file();
    const size_t longest = size_t(INT32_MAX);
    void* memory = mmap(nullptr, longest, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    // Only the pages under the module are written. The rest of the input reads as zeros after the
    // sample data.
    std::memcpy(memory, builtin.data(), builtin.size());
    char text[256] = "untouched";
    EXPECT_EQ(modplayer_check(memory, longest, text, sizeof text), MODPLAYER_OK) << text;
    int error = 12345;
    const Handle player(modplayer_open(memory, longest, 24000, &error));
    EXPECT_EQ(error, MODPLAYER_OK) << modplayer_error_text(error);
    // Unmapped before anything is rendered, so the handle must live on its own copy. It also comes
    // before the ASSERT, which would otherwise leave the mapping behind when it fails.
    munmap(memory, longest);
    ASSERT_TRUE(player);
    EXPECT_EQ(render(player.get(), 20000, 960), render_fresh(builtin, 24000, 20000));
}

// modplayer_check gives modplayer_open's error and the reason in the renderer's words,
// with the sample or the tag that it names.
TEST(Check, GivesOpensErrorAndTheRenderersWholeReason) {
    const std::vector<uint8_t> builtin = builtin_file();
    // A 31-sample module under a tag that we do not know: its 15-sample reading takes
    // the song length from the first byte of sample 16's name.
    std::vector<uint8_t> unknown_tag = ModuleBuilder("M.K.").orders({0, 1}).file();
    // The tag lies at byte 1080: the song length at 950, one more byte, and 128 order entries come
    // before it.
    std::copy_n("M&K!", 4, unknown_tag.begin() + 1080);
    // `bytes` owns its content because many cases are built from temporaries. `name` and `text`
    // are only pointers, to literals or to strings in the lists of text files, which must outlive
    // the cases.
    struct Case {
        const char* name;
        std::string bytes;
        int error;  // 1: any error
        const char* text;
    };
    const auto bytes = [](const std::vector<uint8_t>& file) { return std::string(file.begin(), file.end()); };
    // Each reason of the 15-sample reading has its own error.
    const ModuleBuilder short_form = ModuleBuilder("").orders({0});
    // Sample 1 of 65,535 words and sample 2 of one, none of them in the file.
    std::vector<uint8_t> data_beyond = ModuleBuilder(short_form).file();
    // Lengths are big-endian words in bytes 22 and 23 of a sample header: 42 and 43 for sample 1,
    // 72 and 73 for sample 2. Together they ask for 65536 words, the 131072 bytes in the expected
    // reason.
    data_beyond[42] = data_beyond[43] = 0xFF;
    data_beyond[73] = 1;
    // Cut after its patterns: samples, but none of their bytes.
    std::vector<uint8_t> cut_short = ModuleBuilder("M.K.").orders({0}).sample(2, {.data = ramp_data(10)}).file();
    // 2108 is the header of 1084 bytes and one pattern of 64 rows, 4 channels and 4 bytes a cell,
    // 1024 bytes.
    cut_short.resize(2108);
    std::vector<Case> cases = {
        {"the built-in module", bytes(builtin), MODPLAYER_OK, ""},
        {"an unknown tag", bytes(unknown_tag), MODPLAYER_ERROR_NO_SONG,
         "not a module that this player reads (unknown signature \"M&K!\"; read as 15 samples: song length is 0)"},
        {"a volume of 65", bytes(ModuleBuilder(short_form).sample(4, {.volume = 65}).file()),
         MODPLAYER_ERROR_SAMPLE_VOLUME, "not a module (sample 4's volume is above 64)"},
        {"a finetune of 16", bytes(ModuleBuilder(short_form).sample(9, {.finetune = 16}).file()),
         MODPLAYER_ERROR_SAMPLE_FINETUNE, "not a module (sample 9's finetune is above 15)"},
        {"sample data beyond the end", bytes(data_beyond), MODPLAYER_ERROR_SAMPLE_DATA,
         "not a module (sample data end 131072 bytes beyond the end of the file)"},
        {"a module cut short", bytes(cut_short), MODPLAYER_ERROR_CUT_SHORT,
         "a module cut short (the file ends at byte 2108, before its sample data at byte 2108)"},
    };
    for (const std::vector<TextFile>* files : {&text_files(), &other_files()}) {
        // The text files give their expected reason but no particular code, so 1 asks only for
        // some error, which is below 0.
        for (const TextFile& file : *files) cases.push_back({file.name.c_str(), file.text, 1, file.reason.c_str()});
    }
    // Fewer bytes than decide (MODPLAYER_CHECK_BYTES) that start as a module's do, and
    // that a 15-sample reading refuses, are too short; with the signature they decide.
    const std::vector<uint8_t> module = ModuleBuilder("M.K.").orders({0, 1}).file();
    for (size_t size : {size_t(600), size_t(1000), size_t(MODPLAYER_CHECK_BYTES - 1)}) {
        cases.push_back({"the start of a module", std::string(module.begin(), module.begin() + std::ptrdiff_t(size)),
                         MODPLAYER_ERROR_TOO_SHORT, "too short for a module header"});
    }
    cases.push_back({"a module's header",
                     std::string(module.begin(), module.begin() + std::ptrdiff_t(MODPLAYER_CHECK_BYTES)), MODPLAYER_OK,
                     ""});
    for (const Case& c : cases) {
        // Filled beforehand, so the empty text expected of a good module proves that the check
        // writes on success too.
        char text[256] = "untouched";
        const int checked = modplayer_check(c.bytes.data(), c.bytes.size(), text, sizeof text);
        int error = 12345;
        modplayer* player = modplayer_open(c.bytes.data(), c.bytes.size(), 48000, &error);
        modplayer_close(player);
        // Whatever the case expects, the two functions must agree with each other on the same
        // bytes.
        EXPECT_EQ(checked, error) << c.name;
        if (c.error == 1) {
            EXPECT_LT(checked, 0) << c.name;
        } else {
            EXPECT_EQ(checked, c.error) << c.name;
        }
        EXPECT_STREQ(text, c.text) << c.name;
        EXPECT_EQ(player != nullptr, checked == MODPLAYER_OK) << c.name;
    }
    // The length that snprintf gives, and no text asked for.
    char small[8];
    EXPECT_EQ(modplayer_check(unknown_tag.data(), unknown_tag.size(), small, sizeof small), MODPLAYER_ERROR_NO_SONG);
    // Seven characters and the terminating zero. The result is the error code even when the text
    // is cut.
    EXPECT_STREQ(small, "not a m");
    EXPECT_EQ(modplayer_check(unknown_tag.data(), unknown_tag.size(), nullptr, 0), MODPLAYER_ERROR_NO_SONG);
    // No bytes to check: the reason is written all the same, for a caller that prints it.
    char reason[32] = "untouched";
    EXPECT_EQ(modplayer_check(nullptr, 10, reason, sizeof reason), MODPLAYER_ERROR_ARGUMENT);
    EXPECT_STREQ(reason, "invalid argument");
    // The bytes are a good module; the error comes from a null text with a size above 0. With size
    // 0, as above, null is accepted.
    EXPECT_EQ(modplayer_check(builtin.data(), builtin.size(), nullptr, 10), MODPLAYER_ERROR_ARGUMENT);
}

TEST(Open, CopiesTheBytesAndNeverWritesThem) {
    const std::vector<uint8_t> builtin = builtin_file();
    std::vector<uint8_t> file = builtin;
    const Handle player = open(file, 48000);
    EXPECT_EQ(file, builtin) << "the loader turns header words in place, in a copy of its own";
    // Overwrites the caller's bytes after the open. If the handle still read from them, the frames
    // below would differ.
    std::fill(file.begin(), file.end(), uint8_t(0xAA));
    EXPECT_EQ(render(player.get(), 20000, 960), render_fresh(builtin, 48000, 20000));
}

// Passes each function a null or a bad argument in turn. Render reports these as 0 frames, the
// others as an error code.
TEST(Arguments, NullHandlesAndPointersAreErrors) {
    const Handle player = open(builtin_file(), 48000);
    int16_t frames[2 * 16];
    int order = 0, row = 0;
    char text[64];
    struct modplayer_info info;
    info.size = sizeof info;
    EXPECT_EQ(modplayer_render(nullptr, frames, 16), 0u);
    EXPECT_EQ(modplayer_render(player.get(), nullptr, 16), 0u);
    EXPECT_EQ(modplayer_render(player.get(), nullptr, 0), 0u);
    EXPECT_EQ(modplayer_render(player.get(), frames, 0), 0u);
    EXPECT_EQ(modplayer_set_mute_mask(nullptr, 1), MODPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(modplayer_set_interpolation(nullptr, 1), MODPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(modplayer_get_position(nullptr, &order, &row), MODPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(modplayer_get_position(player.get(), nullptr, &row), MODPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(modplayer_get_position(player.get(), &order, nullptr), MODPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(modplayer_song_ended(nullptr), MODPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(modplayer_info(nullptr, &info), MODPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(modplayer_info(player.get(), nullptr), MODPLAYER_ERROR_ARGUMENT);
    // The smallest size accepted is that of the first version of the struct, so callers built
    // against it keep working; one byte less is refused.
    info.size = FIRST_INFO_SIZE - 1;
    EXPECT_EQ(modplayer_info(player.get(), &info), MODPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(modplayer_sample_line(nullptr, 1, text, sizeof text), MODPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(modplayer_sample_line(player.get(), 1, nullptr, sizeof text), MODPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(modplayer_set_row_callback(nullptr, nullptr, nullptr), MODPLAYER_ERROR_ARGUMENT);
    modplayer_close(nullptr);
    // None of it moved the stream.
    EXPECT_EQ(render(player.get(), 3000, 960), render_fresh(builtin_file(), 48000, 3000));
}

// Handles on different modules, rendered in turns of different counts, and two of
// them each on a thread of its own. The first two play at the same rate, so that
// they would meet in any state of that rate's core.
struct ThreeSongs {
    // 144000 frames for each song: three seconds at 48000 and six at 24000.
    static constexpr size_t FRAMES = 3 * 48000;
    const std::vector<uint8_t> files[3] = {builtin_file(), busy_module("16CH", 7), busy_module("6CHN", 3)};
    const int rates[3] = {48000, 48000, 24000};
    // The first two share a rate but not this setting, so a setting shared between handles would
    // change one of them.
    const int interpolate[3] = {1, 0, 0};
    std::vector<int16_t> alone[3];

    ThreeSongs() {
        // The references are made one after another, each handle closed before the next is opened,
        // so no other handle of this fixture can influence them. The constructor body runs after
        // files, rates and settings are initialised.
        for (int k = 0; k < 3; ++k) alone[k] = render_fresh(files[k], rates[k], FRAMES, interpolate[k]);
    }
    Handle open_song(int k) const {
        Handle player = open(files[k], rates[k]);
        modplayer_set_interpolation(player.get(), interpolate[k]);
        return player;
    }
};

// One thread, three open handles: any state shared between them would be overwritten between two
// calls for the same song.
TEST(Handles, InterleavedRenderAsEachAlone) {
    const ThreeSongs songs;
    Handle players[3] = {songs.open_song(0), songs.open_song(1), songs.open_song(2)};
    std::vector<int16_t> frames[3];
    size_t done[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) frames[k].resize(2 * ThreeSongs::FRAMES);
    const size_t counts[] = {1, 7, 960, 4801};
    // Runs until all three songs are complete. They finish in different turns, song 2 in turn 97
    // and song 0 in turn 99.
    for (int turn = 0; done[0] + done[1] + done[2] < 3 * ThreeSongs::FRAMES; ++turn) {
        for (int k = 0; k < 3; ++k) {
            // The call sizes shift by one from song to song and from turn to turn: 1, 7, 960, then
            // 7, 960, 4801. A song that is complete asks for 0 frames.
            const size_t count = std::min(counts[(turn + k) % 4], ThreeSongs::FRAMES - done[k]);
            modplayer_render(players[k].get(), frames[k].data() + 2 * done[k], count);
            done[k] += count;
        }
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(frames[k], songs.alone[k]) << "song " << k;
}

TEST(Handles, OnTwoThreadsRenderAsEachAlone) {
    const ThreeSongs songs;
    std::vector<int16_t> frames[2];
    std::thread threads[2];
    for (int k = 0; k < 2; ++k) {
        // `k` is captured by value because the loop changes it while the thread runs. Each thread
        // opens, renders and closes its own handle and writes only its own vector; `songs` is only
        // read.
        threads[k] = std::thread([&, k] {
            const Handle player = songs.open_song(k);
            frames[k] = render(player.get(), ThreeSongs::FRAMES, k == 0 ? 7 : 4801);
        });
    }
    // Both threads must be joined before their frames are read below, and before `songs` and
    // `frames` go out of scope.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(frames[0], songs.alone[0]);
    EXPECT_EQ(frames[1], songs.alone[1]);
}

}  // namespace
