// SPDX-License-Identifier: MIT
// Seeking and the end of the song: after a seek the stream is that of a new handle that
// has rendered as many frames (its frames, position, end and row starts), and a repeat
// count ends the song at the start of the loop's row after so many passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "handles.h"
#include "module_builder.h"

namespace {

// Checks seeking and repeat counts by comparing two handles opened on the same module: one renders
// straight through as the reference, the other seeks or has its repeat count changed. Frames are
// compared sample by sample, together with the frame counter, the position and the row starts
// gathered through a callback. A small hand-built song with known row frames gives exact numbers
// to check against, while the built-in and busy modules are only compared with themselves. Call
// sizes differ between reference and tested handle, so a result that depended on how the frames
// are split into calls would show up too.
std::vector<uint8_t> builtin_file() { return file_bytes(BUILTIN_MODULE); }

// Row 0 starts a note, row 1 breaks to the next position; there row 1 jumps back to
// position 1. Rows start at 960, 6720, 12480, 18240 and again at 24000, where (1, 0)
// starts again: one pass is 24,000 frames, and every further pass 11,520.
std::vector<uint8_t> looping_song() {
    // The second note has half the period of the first and so runs through its sample twice as
    // fast, which makes the frames of the two positions differ.
    return ModuleBuilder("M.K.")
        .orders({0, 1})
        .sample(1, {.volume = 64, .loop_start = 0, .loop_length = 50, .data = ramp_data(100)})
        .cell(0, 0, 0, {.period = 428, .sample = 1})
        .cell(0, 1, 1, {.effect = 0xD, .param = 0})
        .cell(1, 0, 0, {.period = 214, .sample = 1})
        .cell(1, 1, 1, {.effect = 0xB, .param = 1})
        .file();
}

// Collects row starts through the C callback: the context pointer is the RowStarts itself, so it
// has to outlive the rendering. The whole struct is copied, as the frame, order, row and again
// fields are compared after the calls have returned.
struct RowStarts {
    std::vector<modplayer_row_start> starts;
    static void record(void* context, const modplayer_row_start* start) {
        static_cast<RowStarts*>(context)->starts.push_back(*start);
    }
};

// One seek to try. A target below the frames rendered before makes it a seek backwards, as from
// 5000 to 0, and 0 frames before means seeking on a handle that has not played yet.
struct SeekCase {
    std::string name;
    std::vector<uint8_t> file;
    modplayer_options options;
    size_t before;  // frames rendered before the seek, in calls of 777
    int64_t target;
};

// Takes the options by value, so the result is a changed copy and the rate and other fields set by
// options_at stay as they were.
modplayer_options with(modplayer_options options, int interpolation, uint32_t mute_mask, int mono = 0) {
    options.interpolation = interpolation;
    options.mute_mask = mute_mask;
    options.mono = mono;
    return options;
}

TEST(Seek, GivesTheStreamOfANewHandleThatRenderedAsManyFrames) {
    const std::vector<uint8_t> builtin = builtin_file();
    const SeekCase cases[] = {
        {"back to the start", builtin, options_at(48000), 5000, 0},
        {"to the first frame", builtin, options_at(48000), 0, 1},
        {"before a block's end", builtin, with(options_at(44100), 1, 0), 100000, 959},
        {"to a block's end", builtin, with(options_at(44100), 1, 0), 0, 960},
        {"after a block's end", builtin, with(options_at(44100), 1, 0), 3000, 961},
        {"muted channels stand still", builtin, with(options_at(48000), 0, 0x5), 0, 123457},
        {"into the second pass, backwards", builtin, options_at(22050), 1000000, 700001},
        {"mono", builtin, with(options_at(8000), 0, 0, 1), 0, 99999},
        {"a busy module", busy_module("8CHN", 11), with(options_at(96000), 1, 0), 20000, 50001},
        {"a looping song in its third pass", looping_song(), options_at(48000), 0, 48001},
    };
    // Frames compared after the target: more than four steps of 960, so the comparison runs well
    // past the step the seek lands in.
    constexpr size_t AFTER = 4000;
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int samples = c.options.mono ? 1 : 2;
        // The new handle: its frames, position, end and row starts.
        const Handle fresh = open_with(c.file, c.options);
        RowStarts fresh_starts;
        // Set before the first frame, so the list also holds the rows before the target; their
        // count, taken at the target, is the index where the seeker's list has to begin.
        modplayer_set_row_callback(fresh.get(), &RowStarts::record, &fresh_starts);
        render(fresh.get(), size_t(c.target), 960, samples);
        int fresh_order = -1, fresh_row = -1;
        // Position and end are read here, before the next render moves the fresh handle past the
        // target.
        modplayer_get_position(fresh.get(), &fresh_order, &fresh_row);
        const int fresh_ended = modplayer_song_ended(fresh.get());
        const size_t starts_before = fresh_starts.starts.size();
        const Frames expected = render(fresh.get(), AFTER, 960, samples);

        const Handle seeker = open_with(c.file, c.options);
        render(seeker.get(), c.before, 777, samples);
        RowStarts seeker_starts;
        // Set only after the frames before the seek, so a start found in the list right after the
        // seek could only have come from the seek itself.
        modplayer_set_row_callback(seeker.get(), &RowStarts::record, &seeker_starts);
        ASSERT_EQ(modplayer_seek(seeker.get(), c.target), MODPLAYER_OK);
        EXPECT_EQ(modplayer_get_frame(seeker.get()), c.target);
        EXPECT_TRUE(seeker_starts.starts.empty()) << "the rows passed over are not reported";
        int order = -1, row = -1;
        modplayer_get_position(seeker.get(), &order, &row);
        // Order and row become one number, as order 1, row 2 gives 102; rows stay below 100, so
        // two different positions don't collide.
        EXPECT_EQ(order * 100 + row, fresh_order * 100 + fresh_row);
        EXPECT_EQ(modplayer_song_ended(seeker.get()), fresh_ended);
        EXPECT_EQ(render(seeker.get(), AFTER, 1000, samples), expected);
        EXPECT_EQ(modplayer_get_frame(seeker.get()), c.target + int64_t(AFTER));

        // An assertion, as the loop below indexes the fresh list by the seeker's count and would
        // run past its end if the seeker had reported more.
        ASSERT_EQ(seeker_starts.starts.size(), fresh_starts.starts.size() - starts_before);
        for (size_t k = 0; k < seeker_starts.starts.size(); ++k) {
            const modplayer_row_start& a = seeker_starts.starts[k];
            const modplayer_row_start& b = fresh_starts.starts[starts_before + k];
            EXPECT_EQ(a.frame, b.frame);
            EXPECT_EQ(a.order * 100 + a.row, b.order * 100 + b.row);
            EXPECT_EQ(a.again, b.again) << "the rows passed over count as played";
        }
    }
}

// The target 30001 is 31 steps of 960 frames and 241 more, so the float frames start in the middle
// of a step. The seeker has rendered 16-bit frames before, which must leave no trace in the floats
// after the seek.
TEST(Seek, FloatFramesAfterASeekAreThoseOfANewHandle) {
    const std::vector<uint8_t> file = busy_module("6CHN", 5);
    const Handle fresh = open_with(file, options_at(44100));
    std::vector<float> skipped(2 * 30001), expected(2 * 2000), got(2 * 2000);
    ASSERT_EQ(modplayer_render_float(fresh.get(), skipped.data(), 30001), 30001u);
    ASSERT_EQ(modplayer_render_float(fresh.get(), expected.data(), 2000), 2000u);
    const Handle seeker = open_with(file, options_at(44100));
    render(seeker.get(), 500);
    ASSERT_EQ(modplayer_seek(seeker.get(), 30001), MODPLAYER_OK);
    ASSERT_EQ(modplayer_render_float(seeker.get(), got.data(), 2000), 2000u);
    EXPECT_EQ(got, expected);
}

// With repeat count 0 the looping song ends at frame 24000. A seek to 23900 leaves 100 frames of
// the 1000 asked for, and targets from 24000 on land on 24000 with none left. The end is checked
// after the render, because at 23900 it is still 100 frames away.
TEST(Seek, RefusesANegativeFrameAndLandsAtTheEndOfASongThatEnds) {
    modplayer_options options = options_at(48000);
    options.repeat_count = 0;
    const Handle player = open_with(looping_song(), options);
    EXPECT_EQ(modplayer_seek(player.get(), -1), MODPLAYER_ERROR_ARGUMENT);
    EXPECT_EQ(modplayer_seek(nullptr, 0), MODPLAYER_ERROR_ARGUMENT);
    const struct {
        int64_t target;
        int64_t lands;
        size_t frames_left;
    } cases[] = {{23900, 23900, 100}, {24000, 24000, 0}, {24001, 24000, 0}, {1000000000, 24000, 0}};
    for (const auto& c : cases) {
        ASSERT_EQ(modplayer_seek(player.get(), c.target), MODPLAYER_OK);
        EXPECT_EQ(modplayer_get_frame(player.get()), c.lands) << c.target;
        Frames frames(2 * 1000);
        EXPECT_EQ(modplayer_render(player.get(), frames.data(), 1000), c.frames_left) << c.target;
        EXPECT_EQ(modplayer_song_ended(player.get()), 1) << c.target;
    }
}

// Position 1 starts again in every pass, (1, 0) at 12480 and then at 24000, and the earlier frame
// is the one expected. The position must name the row right after the seek, before a frame of it
// is rendered.
TEST(SeekOrder, GoesToTheRowsFirstStartInTheFirstPass) {
    const std::vector<uint8_t> file = looping_song();
    const Frames plain = render(open_with(file, options_at(48000)).get(), 30000);
    const Handle player = open_with(file, options_at(48000));
    const struct {
        int order;
        int row;
        int64_t frame;
    } rows[] = {{0, 0, 960}, {0, 1, 6720}, {1, 0, 12480}, {1, 1, 18240}};
    for (const auto& r : rows) {
        ASSERT_EQ(modplayer_seek_order(player.get(), r.order, r.row), MODPLAYER_OK);
        EXPECT_EQ(modplayer_get_frame(player.get()), r.frame);
        int order = -1, row = -1;
        modplayer_get_position(player.get(), &order, &row);
        EXPECT_EQ(order * 100 + row, r.order * 100 + r.row);
        EXPECT_EQ(render(player.get(), 2000, 500), slice(plain, size_t(r.frame), 2000));
    }
    // Rows that the first pass never starts, and rows that are none.
    for (const auto& r : {std::pair{0, 2}, {1, 2}, {2, 0}, {-1, 0}, {0, 64}, {128, 0}}) {
        // The break and the jump on row 1 leave before (0, 2) and (1, 2) are reached; order 2 is
        // past the two positions of the song, and row 64 is past the last row, 63.
        EXPECT_EQ(modplayer_seek_order(player.get(), r.first, r.second), MODPLAYER_ERROR_ARGUMENT)
            << r.first << ", " << r.second;
    }
}

TEST(RepeatCount, EndsWhereTheLoopsRowStartsAfterSoManyPasses) {
    const std::vector<uint8_t> file = looping_song();
    const Frames plain = render(open_with(file, options_at(48000)).get(), 60000);
    // The end is 24000 + count * 11520, so count 2 gives 24000 + 23040 = 47040. All three ends are
    // multiples of 960; calls of 7 frames divide none of them, so the last call has to come back
    // short.
    const struct {
        int count;
        size_t end;
    } counts[] = {{0, 24000}, {1, 35520}, {2, 47040}};
    for (const auto& c : counts) {
        for (size_t call : {960, 1000, 7}) {
            SCOPED_TRACE("repeat count " + std::to_string(c.count) + ", calls of " + std::to_string(call));
            modplayer_options options = options_at(48000);
            options.repeat_count = c.count;
            const Handle player = open_with(file, options);
            const Frames frames = render_to_end(player.get(), call);
            // Two samples per frame; the length is settled first, so a mismatch in the next check
            // is one of content.
            ASSERT_EQ(frames.size(), 2 * c.end);
            EXPECT_EQ(frames, slice(plain, 0, c.end));
            EXPECT_EQ(modplayer_song_ended(player.get()), 1);
            int16_t more[2];
            EXPECT_EQ(modplayer_render(player.get(), more, 1), 0u) << "nothing after the end";
            EXPECT_EQ(modplayer_get_frame(player.get()), int64_t(c.end));
        }
    }
}

// One handle goes through the changes in turn, each starting at the frame where the last one
// stopped. At 30000 it is in the second pass, so count 1 leaves 35520 - 30000 = 5520 frames.
TEST(RepeatCount, TakesEffectAtOnceAndOnForeverAgain) {
    const std::vector<uint8_t> file = looping_song();
    const Frames plain = render(open_with(file, options_at(48000)).get(), 60000);
    const Handle player = open_with(file, options_at(48000));
    render(player.get(), 30000);
    ASSERT_EQ(modplayer_set_repeat_count(player.get(), 1), MODPLAYER_OK);
    Frames frames(2 * 10000);
    EXPECT_EQ(modplayer_render(player.get(), frames.data(), 10000), 5520u) << "the second pass ends at 35,520";
    EXPECT_EQ(slice(frames, 0, 5520), slice(plain, 30000, 5520));
    ASSERT_EQ(modplayer_set_repeat_count(player.get(), 0), MODPLAYER_OK);
    EXPECT_EQ(modplayer_render(player.get(), frames.data(), 10000), 0u) << "the first pass has ended long ago";
    ASSERT_EQ(modplayer_set_repeat_count(player.get(), -1), MODPLAYER_OK);
    // The song goes on at 35520, where it had stopped: the call that returned 0 frames has neither
    // moved the stream nor lost any of it.
    EXPECT_EQ(render(player.get(), 10000, 333), slice(plain, 35520, 10000));
    EXPECT_EQ(modplayer_set_repeat_count(player.get(), -2), MODPLAYER_ERROR_ARGUMENT);
}

TEST(RepeatCount, ASongWithoutALoopEndsAtItsPassLimit) {
    // Speed 31 and 32 BPM: a row lasts 2.4 s, and 128 order positions never come back to
    // a row they played.
    ModuleBuilder builder("M.K.");
    builder.sample(1, {.data = constant_data(100, 50)});
    // Both effects stand on row 0 of the one pattern that all 128 positions play. A tick is 5 *
    // 24000 / 64 = 1875 frames and a row 31 * 1875 = 58125, so the 8192 rows would take far more
    // than the limit.
    builder.cell(0, 0, 0, {.effect = 0xF, .param = 0x1F}).cell(0, 0, 1, {.effect = 0xF, .param = 0x20});
    builder.orders(std::vector<int>(128, 0));
    modplayer_options options = options_at(24000);
    options.repeat_count = 3;
    const Handle player = open_with(builder.file(), options);
    // The limit is 30 minutes, 1800 * 24000 = 43200000 frames. Landing 10 frames before it leaves
    // 10 of the 100 asked for, and the repeat count of 3 adds nothing, as there is no loop to
    // repeat.
    ASSERT_EQ(modplayer_seek(player.get(), 43200000 - 10), MODPLAYER_OK);
    Frames frames(2 * 100);
    EXPECT_EQ(modplayer_render(player.get(), frames.data(), 100), 10u);
    EXPECT_EQ(modplayer_get_frame(player.get()), 43200000);
}

}  // namespace
