// SPDX-License-Identifier: MIT
// The trackers' rules in the core: the forms they read, the song position and timing of
// their replay, and the row start and ticks of ProTracker's.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mixer.h"
#include "module_builder.h"
#include "played_rows.h"
#include "sequencer.h"

namespace {

using Rows = std::vector<std::pair<int, int>>;

// Frames of a tick at 125 BPM, and at 50 BPM.
constexpr int64_t TICK = OUTPUT_RATE / 50;
constexpr int64_t TICK_AT_50_BPM = OUTPUT_RATE / 20;

// The rows that start in the first pass of `file` played by `rules`, at most `most`, with
// the frame of each start, and whether the pass ended with a row that starts again.
struct Pass {
    Rows rows;
    std::vector<int64_t> frames;
    bool ended = false;
};

Pass first_pass(const std::vector<uint8_t>& file, Rules rules, size_t most = 300) {
    LoadedModule module(file, IMAGE_PADDING, rules);
    struct Watch {
        PlayedRows played;
        Pass pass;
        int64_t before_call = 0;
    } watch;
    const TickObserver observe = [](void* context, const PlayerState& state, int32_t written) {
        auto& watch = *static_cast<Watch*>(context);
        if (!starts_row(state) || watch.pass.ended) return;
        if (watch.played.starts_again(state)) {
            watch.pass.ended = true;
            return;
        }
        watch.pass.rows.emplace_back(state.order_pos, state.row);
        watch.pass.frames.push_back(watch.before_call + written);
    };
    uint32_t frames[MIX_CALL_FRAMES];
    while (!watch.pass.ended && watch.pass.rows.size() < most) {
        render_frames_observed(frames, module.state, 0xFFFFFFFFu, MIX_CALL_FRAMES, 0, observe, &watch);
        watch.before_call += MIX_CALL_FRAMES;
    }
    return watch.pass;
}

Rows rows_from(int order, int first, int last) {
    Rows rows;
    for (int row = first; row <= last; ++row) rows.emplace_back(order, row);
    return rows;
}

Rows joined(std::initializer_list<Rows> parts) {
    Rows all;
    for (const Rows& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A tone of 64 bytes, looped whole, and a one-shot one of 2,000 bytes.
ModuleBuilder with_samples(ModuleBuilder builder) {
    return builder.sample(1, {.name = "loop", .volume = 40, .loop_start = 0, .loop_length = 32, .data = ramp_data(64)})
        .sample(2, {.name = "shot", .volume = 20, .data = constant_data(2000, 50)})
        .sample(3, {.name = "long loop", .volume = 64, .loop_start = 100, .loop_length = 100, .data = ramp_data(400)});
}

struct FormCase {
    const char* signature;
    int channels;  // of the file's rows
    int channel_count;
    const char* name;
};

TEST(TrackerForms, EveryTagTheTrackersWroteOpensWithItsChannels) {
    const FormCase forms[] = {
        {"M.K.", 4, 4, "ProTracker M.K."},         {"M!K!", 4, 4, "ProTracker M!K!"},
        {"M&K!", 4, 4, "NoiseTracker M&K!"},       {"N.T.", 4, 4, "NoiseTracker N.T."},
        {"FEST", 4, 4, "His Master's Noise FEST"}, {"NSMS", 4, 4, "Unknown tracker NSMS"},
        {"1CHN", 1, 1, "FastTracker 1CHN"},        {"2CHN", 2, 2, "FastTracker 2CHN"},
        {"4CHN", 4, 4, "FastTracker 4CHN"},        {"9CHN", 9, 9, "FastTracker 9CHN"},
        {"12CH", 12, 12, "FastTracker 12CH"},      {"32CH", 32, 32, "FastTracker 32CH"},
        {"20CN", 20, 20, "FastTracker 20CN"},      {"TDZ1", 1, 1, "TakeTracker TDZ1"},
        {"TDZ3", 3, 3, "TakeTracker TDZ3"},        {"CD61", 6, 6, "Octalyser CD61"},
        {"CD81", 8, 8, "Octalyser CD81"},          {"FA04", 4, 4, "Digital Tracker FA04"},
        {"FA08", 8, 8, "Digital Tracker FA08"},    {"OKTA", 8, 8, "Oktalyzer OKTA"},
        {"FLT4", 4, 4, "Startrekker FLT4"},
    };
    for (const FormCase& form : forms) {
        SCOPED_TRACE(form.signature);
        const auto file = with_samples(ModuleBuilder(form.signature, form.channels)).orders({0}).file();
        LoadedModule module(file, IMAGE_PADDING, Rules::TRACKER);
        EXPECT_EQ(module.state.sample_count, 31);
        EXPECT_EQ(module.state.channel_count, form.channel_count);
        EXPECT_STREQ(module.state.form.name, form.name);
        // Where the samples are found says that the patterns were sized by those channels.
        EXPECT_EQ(module.state.sample_data[1] - reinterpret_cast<const int8_t*>(module.block.data()),
                  1084 + 256 * form.channel_count);
        char reason[MODULE_PROBLEM_TEXT_SIZE];
        EXPECT_EQ(check_module(file.data(), file.size(), reason, Rules::TRACKER), nullptr);
    }
}

TEST(TrackerForms, TheTrackersTagsAreNoSignaturesOfThePlayers) {
    const auto file = with_samples(ModuleBuilder("M!K!")).orders({0}).file();
    LoadedModule module(file);
    EXPECT_EQ(module.state.sample_count, 15);
    EXPECT_STREQ(module.state.form.name, "Soundtracker");
    // More channels than a mute mask has bits, or none, are no form.
    for (const char* tag : {"33CH", "0CHN", "00CH", "FA09", "TDZ0"}) {
        LoadedModule tracker(with_samples(ModuleBuilder(tag)).orders({0}).file(), IMAGE_PADDING, Rules::TRACKER);
        EXPECT_EQ(tracker.state.sample_count, 15) << tag;
    }
}

TEST(TrackerForms, StartrekkersEightChannelsLieInTwoPatternsOfFour) {
    // Pattern 0 of the order table is the stored patterns 0 (channels 1 to 4) and 1
    // (channels 5 to 8).
    auto file = with_samples(ModuleBuilder("FLT4"))
                    .orders({0})
                    .pattern_count(2)
                    .cell(0, 0, 0, {.effect = 0xC, .param = 0x20})
                    .cell(1, 0, 0, {.effect = 0xF, .param = 0x03})
                    .file();
    std::memcpy(&file[1080], "FLT8", 4);
    LoadedModule tracker(file, IMAGE_PADDING, Rules::TRACKER);
    EXPECT_EQ(tracker.state.channel_count, 8);
    EXPECT_STREQ(tracker.state.form.name, "Startrekker FLT8");
    // The samples follow both stored patterns.
    EXPECT_EQ(tracker.state.sample_data[1] - reinterpret_cast<const int8_t*>(tracker.block.data()), 1084 + 2048);
    tracker.ticks(1);
    EXPECT_EQ(tracker.channel(0).volume, 0x20);
    EXPECT_EQ(tracker.state.speed, 3);

    // The players read the 8 channels of a row side by side: channel 5 of row 0 is
    // channel 1 of row 1 in the file, which is empty.
    LoadedModule player(file);
    player.ticks(1);
    EXPECT_EQ(player.state.speed, 6);
}

TEST(TrackerForms, EightChannelsBehindMKWhereTheLengthSaysSo) {
    // An 8-channel module saved with M.K.: its length fits 8 channels, and the bytes where
    // the samples of a 4-channel reading would begin read as pattern cells.
    auto eight = with_samples(ModuleBuilder("8CHN")).orders({0}).cell(0, 0, 5, {.effect = 0xF, .param = 0x04}).file();
    std::memcpy(&eight[1080], "M.K.", 4);
    LoadedModule grave(eight, IMAGE_PADDING, Rules::TRACKER);
    EXPECT_EQ(grave.state.channel_count, 8);
    EXPECT_STREQ(grave.state.form.name, "Mod's Grave M.K.");
    grave.ticks(1);
    EXPECT_EQ(grave.state.speed, 4);
    // A file of odd length has a byte too many at its end.
    eight.push_back(0);
    EXPECT_EQ(LoadedModule(eight, IMAGE_PADDING, Rules::TRACKER).state.channel_count, 8);

    // A 4-channel module with as many bytes of something else after its samples (a second
    // file kept in the same one): the bytes after its patterns are its samples, no cells.
    auto four = ModuleBuilder("M.K.").sample(1, {.name = "noise", .data = constant_data(1024, -1)}).orders({0}).file();
    four.insert(four.end(), 1024, 0x55);
    LoadedModule kept(four, IMAGE_PADDING, Rules::TRACKER);
    EXPECT_EQ(kept.state.channel_count, 4);
    EXPECT_STREQ(kept.state.form.name, "ProTracker M.K.");
}

TEST(TrackerForms, TheWholeOrderTableCountsThePatternsStored) {
    // The song plays pattern 0; the order table names pattern 2 beyond the song's end, and
    // the trackers store every pattern it names, so the samples follow pattern 2, unless
    // the file's length fits the played patterns alone.
    const auto sample_start = [](const LoadedModule& module) {
        return module.state.sample_data[1] - reinterpret_cast<const int8_t*>(module.block.data());
    };
    const auto all = with_samples(ModuleBuilder("M.K.")).orders({0}).order(5, 2).pattern_count(3).file();
    EXPECT_EQ(sample_start(LoadedModule(all, IMAGE_PADDING, Rules::TRACKER)), 1084 + 3 * 1024);
    EXPECT_EQ(sample_start(LoadedModule(all)), 1084 + 1024);
    const auto played = with_samples(ModuleBuilder("M.K.")).orders({0}).order(5, 2).pattern_count(1).file();
    EXPECT_EQ(sample_start(LoadedModule(played, IMAGE_PADDING, Rules::TRACKER)), 1084 + 1024);
}

TEST(TrackerForms, ASongLengthOfZeroPlaysTheOrderTableToItsLastEntry) {
    auto file = with_samples(ModuleBuilder("M.K.")).orders({0, 1, 0}).pattern_count(2).file();
    file[950] = 0;
    char reason[MODULE_PROBLEM_TEXT_SIZE];
    EXPECT_EQ(check_module(file.data(), file.size(), reason, Rules::TRACKER), nullptr);
    EXPECT_NE(check_module(file.data(), file.size(), reason), nullptr);
    EXPECT_EQ(LoadedModule(file, IMAGE_PADDING, Rules::TRACKER).state.song_length, 2);
}

TEST(TrackerPanning, ChannelsSitOnTheAmigasSidesInFours) {
    LoadedModule module(with_samples(ModuleBuilder("8CHN")).orders({0}).file(), IMAGE_PADDING, Rules::TRACKER);
    const int expected[] = {15, 0, 0, 15, 15, 0, 0, 15};
    for (int c = 0; c < 8; ++c) EXPECT_EQ(module.channel(c).pan, expected[c]) << c;
}

struct SongCase {
    const char* name;
    std::vector<std::pair<std::pair<int, int>, Cell>> cells;  // {{row, channel}, cell} of pattern 0
    const char* signature;
    Rows expected;  // the first row starts
};

TEST(TrackerSongPosition, BreaksJumpsLoopsAndDelays) {
    const SongCase cases[] = {
        {"D16 breaks to row 16: two decimal digits",
         {{{0, 0}, {.effect = 0xD, .param = 0x16}}},
         "M.K.",
         joined({{{0, 0}}, rows_from(1, 16, 18)})},
        {"D1F is row 25", {{{0, 0}, {.effect = 0xD, .param = 0x1F}}}, "M.K.", joined({{{0, 0}}, rows_from(1, 25, 26)})},
        {"past row 63 is row 0",
         {{{0, 0}, {.effect = 0xD, .param = 0x64}}},
         "M.K.",
         joined({{{0, 0}}, rows_from(1, 0, 1)})},
        {"B and then D: B's order with D's row",
         {{{0, 0}, {.effect = 0xB, .param = 2}}, {{0, 1}, {.effect = 0xD, .param = 0x05}}},
         "M.K.",
         joined({{{0, 0}}, rows_from(2, 5, 6)})},
        {"D and then B: B breaks to row 0",
         {{{0, 0}, {.effect = 0xD, .param = 0x05}}, {{0, 1}, {.effect = 0xB, .param = 2}}},
         "M.K.",
         joined({{{0, 0}}, rows_from(2, 0, 1)})},
        {"two Ds: one order on, the later's row",
         {{{0, 0}, {.effect = 0xD, .param = 0x05}}, {{0, 1}, {.effect = 0xD, .param = 0x07}}},
         "M.K.",
         joined({{{0, 0}}, rows_from(1, 7, 8)})},
        {"E60 and E62 play rows 2 to 4 three times",
         {{{2, 0}, {.effect = 0xE, .param = 0x60}}, {{4, 0}, {.effect = 0xE, .param = 0x62}}},
         "M.K.",
         joined({rows_from(0, 0, 4), rows_from(0, 2, 4), rows_from(0, 2, 5)})},
        {"a loop and a break on one row: the break goes on at row 0 of the next order",
         {{{2, 0}, {.effect = 0xE, .param = 0x60}},
          {{4, 0}, {.effect = 0xE, .param = 0x61}},
          {{4, 1}, {.effect = 0xD, .param = 0x10}}},
         "M.K.",
         joined({rows_from(0, 0, 4), rows_from(1, 0, 1)})},
        {"a break from a delayed row lands on the row after its target",
         {{{0, 0}, {.effect = 0xE, .param = 0xE1}}, {{0, 1}, {.effect = 0xD, .param = 0x05}}},
         "M.K.",
         joined({{{0, 0}}, rows_from(1, 6, 7)})},
        {"NoiseTracker breaks to row 0",
         {{{0, 0}, {.effect = 0xD, .param = 0x05}}},
         "M&K!",
         joined({{{0, 0}}, rows_from(1, 0, 1)})},
        {"Soundtracker breaks to row 0",
         {{{0, 0}, {.effect = 0xD, .param = 0x05}}},
         "",
         joined({{{0, 0}}, rows_from(1, 0, 1)})},
    };
    for (const SongCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cells are in pattern 0, which order 0 plays; the orders after play pattern 1.
        ModuleBuilder builder = with_samples(ModuleBuilder(c.signature)).orders({0, 1, 1}).pattern_count(2);
        for (const auto& [at, cell] : c.cells) builder.cell(0, at.first, at.second, cell);
        const Pass pass = first_pass(builder.file(), Rules::TRACKER);
        ASSERT_GE(pass.rows.size(), c.expected.size());
        EXPECT_EQ(Rows(pass.rows.begin(), pass.rows.begin() + ptrdiff_t(c.expected.size())), c.expected);
    }
}

TEST(TrackerSongPosition, ThePlayersReadDxxAsAPlainNumber) {
    const auto file =
        with_samples(ModuleBuilder("M.K.")).orders({0, 0}).cell(0, 0, 0, {.effect = 0xD, .param = 0x16}).file();
    const Pass pass = first_pass(file, Rules::PLAYER, 2);
    EXPECT_EQ(pass.rows, (Rows{{0, 0}, {1, 22}}));
}

TEST(TrackerTiming, TheFirstRowStartsAtFrameZero) {
    const auto file = with_samples(ModuleBuilder("M.K.")).orders({0}).file();
    EXPECT_EQ(first_pass(file, Rules::TRACKER, 2).frames, (std::vector<int64_t>{0, 6 * TICK}));
    EXPECT_EQ(first_pass(file, Rules::PLAYER, 2).frames, (std::vector<int64_t>{TICK, 7 * TICK}));
}

TEST(TrackerTiming, ARowDelayPlaysTheRowAgainAsOneRowStart) {
    const auto file =
        with_samples(ModuleBuilder("M.K.")).orders({0}).cell(0, 1, 2, {.effect = 0xE, .param = 0xE2}).file();
    EXPECT_EQ(first_pass(file, Rules::TRACKER, 3).frames, (std::vector<int64_t>{0, 6 * TICK, (6 + 18) * TICK}));
}

TEST(TrackerTiming, SpeedTempoAndF00) {
    // F00 is ignored; a tempo takes effect from the tick after the row's first on the
    // Amiga's trackers, at once on the multichannel ones.
    const auto ignored =
        with_samples(ModuleBuilder("M.K.")).orders({0}).cell(0, 0, 0, {.effect = 0xF, .param = 0}).file();
    EXPECT_EQ(first_pass(ignored, Rules::TRACKER, 2).frames, (std::vector<int64_t>{0, 6 * TICK}));
    for (const auto& [signature, second_row] : {std::pair{"M.K.", TICK}, std::pair{"6CHN", TICK_AT_50_BPM}}) {
        SCOPED_TRACE(signature);
        const auto file = with_samples(ModuleBuilder(signature))
                              .orders({0})
                              .cell(0, 0, 0, {.effect = 0xF, .param = 0x01})
                              .cell(0, 0, 1, {.effect = 0xF, .param = 0x32})
                              .file();
        EXPECT_EQ(first_pass(file, Rules::TRACKER, 3).frames,
                  (std::vector<int64_t>{0, second_row, second_row + TICK_AT_50_BPM}));
    }
}

TEST(TrackerTiming, LongModulesOfTheVerticalBlankEraAreTimedBySpeed) {
    // Speed 31, then F20 on a later row: read as 32 BPM, four patterns last 620 s; read as
    // speed 32, 164 s.
    const auto module = [](const char* signature, bool same_row) {
        return with_samples(ModuleBuilder(signature))
            .orders({0, 0, 0, 0})
            .cell(0, 0, 0, {.effect = 0xF, .param = 0x1F})
            .cell(0, same_row ? 0 : 1, same_row ? 1 : 0, {.effect = 0xF, .param = 0x20})
            .file();
    };
    LoadedModule speed_only(module("M.K.", false), IMAGE_PADDING, Rules::TRACKER);
    EXPECT_TRUE(speed_only.state.speed_only);
    EXPECT_EQ(first_pass(module("M.K.", false), Rules::TRACKER, 3).frames,
              (std::vector<int64_t>{0, 31 * TICK, 63 * TICK}));
    // A speed and a tempo on one row, or another tag than M.K.: timed by tempo.
    EXPECT_FALSE(LoadedModule(module("M.K.", true), IMAGE_PADDING, Rules::TRACKER).state.speed_only);
    EXPECT_FALSE(LoadedModule(module("M!K!", false), IMAGE_PADDING, Rules::TRACKER).state.speed_only);
    // A short song: timed by tempo.
    const auto short_song =
        with_samples(ModuleBuilder("M.K.")).orders({0}).cell(0, 1, 0, {.effect = 0xF, .param = 0x20}).file();
    EXPECT_FALSE(LoadedModule(short_song, IMAGE_PADDING, Rules::TRACKER).state.speed_only);
}

TEST(TrackerPass, APassEndsWhereARowStartsAgainWithTheSameLoopCounters) {
    // Two loops back to row 0 on one channel share its counter, so the song loops forever
    // through rows 0 to 3: the pass ends where row 0 starts with the counter it had before.
    const auto file = with_samples(ModuleBuilder("M.K."))
                          .orders({0})
                          .cell(0, 1, 0, {.effect = 0xE, .param = 0x61})
                          .cell(0, 3, 0, {.effect = 0xE, .param = 0x61})
                          .file();
    const Pass pass = first_pass(file, Rules::TRACKER);
    EXPECT_TRUE(pass.ended);
    EXPECT_EQ(pass.rows, joined({rows_from(0, 0, 1), rows_from(0, 0, 3)}));
}

// The channel after the row start and the ticks of `cells` (row 0, channel 0, then row 1 ...).
struct ChannelCase {
    const char* name;
    std::vector<Cell> rows;  // rows 0, 1, ... of channel 0
    int ticks;               // ticks to play from the start
    int period;
    int volume;
    int sample;
    int active;
};

TEST(TrackerRowStart, NotesSamplesAndEffectsAsProTrackerHasThem) {
    const ChannelCase cases[] = {
        {"Cxx stops at 64", {{.period = 428, .sample = 1, .effect = 0xC, .param = 0x7F}}, 1, 428, 64, 1, 1},
        {"a volume slide with both halves slides up",
         {{.period = 428, .sample = 1, .effect = 0xA, .param = 0x84}},
         3,
         428,
         56,
         1,
         1},
        {"1xx stops at 113", {{.period = 120, .sample = 1, .effect = 0x1, .param = 0x10}}, 3, 113, 40, 1, 1},
        {"2xx stops at 856", {{.period = 856, .sample = 1, .effect = 0x2, .param = 0x10}}, 3, 856, 40, 1, 1},
        {"a note between the table's takes the next one up in pitch", {{.period = 850, .sample = 1}}, 1, 808, 40, 1, 1},
        {"EC0 cuts at once", {{.period = 428, .sample = 1, .effect = 0xE, .param = 0xC0}}, 1, 428, 0, 1, 1},
        {"a sample number alone takes its volume at once and sounds on",
         {{.period = 428, .sample = 1}, {.sample = 2}},
         7,
         428,
         20,
         1,
         1},
        {"an arpeggio past B-3 plays period 0",
         {{.period = 113, .sample = 1, .effect = 0x0, .param = 0x10}},
         2,
         0,
         40,
         1,
         1},
        {"and two past it the next table's C-1",
         {{.period = 113, .sample = 1, .effect = 0x0, .param = 0x02}},
         3,
         850,
         40,
         1,
         1},
        {"E5x sets the finetune of the note beside it",
         {{.period = 428, .sample = 1, .effect = 0xE, .param = 0x57}},
         1,
         407,
         40,
         1,
         1},
    };
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleBuilder builder = with_samples(ModuleBuilder("M.K.")).orders({0});
        for (size_t row = 0; row < c.rows.size(); ++row) builder.cell(0, int(row), 0, c.rows[row]);
        LoadedModule module(builder.file(), IMAGE_PADDING, Rules::TRACKER);
        module.ticks(c.ticks);
        EXPECT_EQ(module.channel(0).period, c.period);
        EXPECT_EQ(module.channel(0).out_volume, c.volume);
        EXPECT_EQ(module.channel(0).sample, c.sample);
        EXPECT_EQ(module.channel(0).active, c.active);
    }
}

TEST(TrackerRowStart, TheFinetuneComesFromTheCellsOwnSample) {
    // Sample 4 has finetune 7: C-2 plays at 407 from its own cell, where the players take
    // the finetune of the sample selected before.
    const auto file = with_samples(ModuleBuilder("M.K."))
                          .sample(4, {.name = "fine", .finetune = 7, .data = ramp_data(64)})
                          .orders({0})
                          .cell(0, 0, 0, {.period = 428, .sample = 4})
                          .file();
    LoadedModule tracker(file, IMAGE_PADDING, Rules::TRACKER);
    tracker.ticks(1);
    EXPECT_EQ(tracker.channel(0).period, 407);
    LoadedModule player(file);
    player.ticks(1);
    EXPECT_EQ(player.channel(0).period, 428);
}

TEST(TrackerRowStart, TonePortamentoForgetsItsTargetOnceThere) {
    // Slide from 428 to 404 at 8 a tick: there after three ticks; a 1xx then moves the
    // note, and a later 3xx without a note does not slide back.
    const auto file = with_samples(ModuleBuilder("M.K."))
                          .orders({0})
                          .cell(0, 0, 0, {.period = 428, .sample = 1})
                          .cell(0, 1, 0, {.period = 404, .effect = 0x3, .param = 0x08})
                          .cell(0, 2, 0, {.effect = 0x1, .param = 0x02})
                          .cell(0, 3, 0, {.effect = 0x3, .param = 0x08})
                          .file();
    LoadedModule module(file, IMAGE_PADDING, Rules::TRACKER);
    module.ticks(6 + 4);
    EXPECT_EQ(module.channel(0).period, 404);
    EXPECT_EQ(module.channel(0).porta_target, 0);
    module.ticks(2 + 6);
    EXPECT_EQ(module.channel(0).period, 404 - 2 * 5);
    module.ticks(6);
    EXPECT_EQ(module.channel(0).period, 404 - 2 * 5);
}

TEST(TrackerRowStart, AVibratosOffsetEndsWithItsRow) {
    // 4F8 from position 0: no offset on the first tick of a row, the offset of the position
    // it stands at on each later one, then the position moves on by 15.
    const auto file = with_samples(ModuleBuilder("M.K."))
                          .orders({0})
                          .cell(0, 0, 0, {.period = 428, .sample = 1, .effect = 0x4, .param = 0xF8})
                          .cell(0, 1, 0, {.effect = 0x4, .param = 0x00})
                          .file();
    LoadedModule module(file, IMAGE_PADDING, Rules::TRACKER);
    const int expected[] = {428, 428, 428 + 15, 428 + 3, 428 - 15, 428 - 6, 428, 428 + 14};
    for (int tick = 0; tick < 8; ++tick) {
        module.ticks(1);
        EXPECT_EQ(module.channel(0).period, expected[tick]) << "tick " << tick;
    }
}

TEST(TrackerRowStart, RetriggerAndDelayOnTheirTicks) {
    const auto module_with = [](Cell cell) {
        return with_samples(ModuleBuilder("M.K.")).orders({0}).cell(0, 0, 0, cell).file();
    };
    // E92 with a note: the note starts on tick 0, and again on tick 2 but not on tick 1.
    LoadedModule retrigger(module_with({.period = 428, .sample = 2, .effect = 0xE, .param = 0x92}), IMAGE_PADDING,
                           Rules::TRACKER);
    retrigger.ticks(1);
    EXPECT_EQ(retrigger.channel(0).position, 0);
    retrigger.channel(0).position = 99 * POSITION_ONE;
    retrigger.ticks(1);
    EXPECT_EQ(retrigger.channel(0).position, 99 * POSITION_ONE);
    retrigger.ticks(1);
    EXPECT_EQ(retrigger.channel(0).position, 0);

    // ED3: the note starts on tick 3, and sounds its period from then.
    LoadedModule delayed(module_with({.period = 404, .sample = 2, .effect = 0xE, .param = 0xD3}), IMAGE_PADDING,
                         Rules::TRACKER);
    delayed.ticks(3);
    EXPECT_EQ(delayed.channel(0).active, 0);
    EXPECT_EQ(delayed.channel(0).period, 428);
    delayed.ticks(1);
    EXPECT_EQ(delayed.channel(0).active, 1);
    EXPECT_EQ(delayed.channel(0).period, 404);
}

TEST(TrackerSamples, ASampleNumberAloneTakesOverWhereTheSampleSoundingEnds) {
    // Sample 3 loops bytes 200 to 400; sample 1 is given alone on row 1 and sounds once
    // sample 3 reaches its loop's end.
    const auto file = with_samples(ModuleBuilder("M.K."))
                          .orders({0})
                          .cell(0, 0, 0, {.period = 428, .sample = 3})
                          .cell(0, 1, 0, {.sample = 1})
                          .file();
    LoadedModule module(file, IMAGE_PADDING, Rules::TRACKER);
    std::vector<uint32_t> frames(8 * TICK);
    render_frames(frames.data(), module.state, 0, int32_t(7 * TICK), 0);
    EXPECT_EQ(module.channel(0).sample, 3);
    EXPECT_EQ(module.channel(0).swap_sample, 1);
    EXPECT_EQ(module.channel(0).out_volume, 40);
    // At 428 the sample moves 167 bytes a tick: the loop's end at byte 400 comes within
    // three more ticks.
    render_frames(frames.data(), module.state, 0, int32_t(3 * TICK), 0);
    EXPECT_EQ(module.channel(0).sample, 1);
    EXPECT_EQ(module.channel(0).swap_sample, 0);
    EXPECT_EQ(module.channel(0).active, 1);
}

TEST(TrackerSamples, SwapsToAOneShotStopAndAStoppedChannelTakesALoopAtOnce) {
    const auto file = with_samples(ModuleBuilder("M.K."))
                          .orders({0})
                          .cell(0, 0, 0, {.period = 113, .sample = 1})
                          .cell(0, 1, 0, {.sample = 2})
                          .cell(0, 2, 0, {.sample = 1})
                          .file();
    LoadedModule module(file, IMAGE_PADDING, Rules::TRACKER);
    std::vector<uint32_t> frames(8 * TICK);
    // Row 1: at the end of sample 1's 64 bytes, sample 2 takes over without a loop: silence.
    render_frames(frames.data(), module.state, 0, int32_t(7 * TICK), 0);
    EXPECT_EQ(module.channel(0).active, 0);
    EXPECT_EQ(module.channel(0).sample, 2);
    // Row 2: sample 1 given alone to the stopped channel sounds its loop at once.
    render_frames(frames.data(), module.state, 0, int32_t(6 * TICK), 0);
    EXPECT_EQ(module.channel(0).active, 1);
    EXPECT_EQ(module.channel(0).sample, 1);
}

TEST(TrackerSamples, SampleOffsetsAddUpAsProTrackerAddsThem) {
    // 902 with a note starts it at byte 512 and adds 512 once more: the next note without
    // a sample number starts at byte 1,024. A sample number starts it at 0 again.
    const auto file = with_samples(ModuleBuilder("M.K."))
                          .orders({0})
                          .cell(0, 0, 0, {.period = 428, .sample = 2, .effect = 0x9, .param = 0x02})
                          .cell(0, 1, 0, {.period = 428})
                          .cell(0, 2, 0, {.period = 428, .sample = 2})
                          .cell(0, 3, 0, {.period = 428, .effect = 0x9, .param = 0x10})
                          .file();
    LoadedModule module(file, IMAGE_PADDING, Rules::TRACKER);
    module.ticks(1);
    EXPECT_EQ(module.channel(0).position, 512 * POSITION_ONE);
    module.ticks(6);
    EXPECT_EQ(module.channel(0).position, 1024 * POSITION_ONE);
    module.ticks(6);
    EXPECT_EQ(module.channel(0).position, 0);
    // Past the sample's 2,000 bytes: the note starts at its end.
    module.ticks(6);
    EXPECT_EQ(module.channel(0).position, 2000 * POSITION_ONE);
}

// A sample of 24 bytes whose loop is bytes 4 to 11: the invert loop walks it.
const std::vector<int8_t> LOOPED = ramp_data(24);

ModuleBuilder with_invert_samples(ModuleBuilder builder) {
    return builder.sample(1, {.name = "looped", .loop_start = 2, .loop_length = 4, .data = LOOPED})
        .sample(2, {.name = "one shot", .loop_length = 1, .data = LOOPED})
        .sample(4, {.name = "after an empty one", .loop_length = 1, .data = LOOPED});
}

// The bytes of sample `number` that differ from `original`, by their index in the sample.
std::vector<int> inverted_bytes(const PlayerState& state, int number, const std::vector<int8_t>& original) {
    std::vector<int> inverted;
    for (size_t k = 0; k < original.size(); ++k) {
        const int8_t byte = state.sample_data[number][k];
        if (byte == original[k]) continue;
        EXPECT_EQ(byte, int8_t(~original[k])) << "byte " << k << " is inverted, not changed otherwise";
        inverted.push_back(int(k));
    }
    return inverted;
}

struct InvertCase {
    const char* name;
    std::vector<std::vector<Cell>> rows;  // rows 0, 1, ... of channels 0, 1, ...
    int ticks;                            // ticks to play from the start, at speed 6 unless a row sets one
    int sample;                           // whose bytes are looked at
    std::vector<int> inverted;            // their indices in the sample
};

TEST(TrackerInvertLoop, InvertsTheBytesOfTheLoopOnTheTicksThatProTrackerDoes) {
    const Cell start = {.period = 428, .sample = 1, .effect = 0xE, .param = 0xFF};
    const InvertCase cases[] = {
        {"EFF: a byte each tick, from the loop's second on", {{start}}, 3, 1, {5, 6, 7}},
        {"after the loop's last byte its first; a row's first tick does not step, and the byte after "
         "comes back",
         {{start}},
         6 + 4,
         1,
         {4, 6, 7, 8, 9, 10, 11}},
        {"EF1 steps by 5: not in 25 steps", {{{.period = 428, .sample = 1, .effect = 0xE, .param = 0xF1}}}, 29, 1, {}},
        {"but in the 26th", {{{.period = 428, .sample = 1, .effect = 0xE, .param = 0xF1}}}, 30, 1, {5}},
        {"EFD steps by 43: every third tick",
         {{{.period = 428, .sample = 1, .effect = 0xE, .param = 0xFD}}},
         6,
         1,
         {5, 6}},
        {"EF0 stops it", {{start}, {{.effect = 0xE, .param = 0xF0}}}, 12, 1, {5, 6, 7, 8, 9, 10}},
        {"a sample number alone starts the walk again at the loop's start", {{start}, {{.sample = 1}}}, 12, 1, {10}},
        {"a delayed row steps twice on the first tick of each further play",
         {{start, {.effect = 0xE, .param = 0xE1}, {.effect = 0xF, .param = 0x02}}},
         4,
         1,
         {5, 6, 7, 8, 9}},
        {"a sample without a loop: its first two bytes in turn",
         {{{.period = 428, .sample = 2, .effect = 0xE, .param = 0xFF}}},
         2,
         2,
         {0, 1}},
        {"no sample number yet: nothing", {{{.period = 428, .effect = 0xE, .param = 0xFF}}}, 6, 1, {}},
        {"an empty sample, whose data would be the next one's: nothing",
         {{{.period = 428, .sample = 3, .effect = 0xE, .param = 0xFF}}},
         6,
         4,
         {}},
        {"two channels on one sample walk it each on their own: EFE inverts every second tick",
         {{start, {.period = 428, .sample = 1, .effect = 0xE, .param = 0xFE}}},
         4,
         1,
         {7, 8}},
    };
    for (const InvertCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleBuilder builder = with_invert_samples(ModuleBuilder("M.K.")).orders({0});
        for (size_t row = 0; row < c.rows.size(); ++row) {
            for (size_t channel = 0; channel < c.rows[row].size(); ++channel) {
                builder.cell(0, int(row), int(channel), c.rows[row][channel]);
            }
        }
        LoadedModule module(builder.file(), IMAGE_PADDING, Rules::TRACKER);
        module.ticks(c.ticks);
        EXPECT_EQ(inverted_bytes(module.state, c.sample, LOOPED), c.inverted);
    }
}

TEST(TrackerInvertLoop, WalksTheLoopOfTheSampleNumberGivenLastWhileAnotherStillSounds) {
    // Sample 1 sounds on from row 1, where sample 4 given alone waits for its loop's end:
    // the inversions are in sample 4's two bytes from then on.
    const auto file = with_invert_samples(ModuleBuilder("M.K."))
                          .orders({0})
                          .cell(0, 0, 0, {.period = 428, .sample = 1, .effect = 0xE, .param = 0xFF})
                          .cell(0, 1, 0, {.sample = 4})
                          .file();
    LoadedModule module(file, IMAGE_PADDING, Rules::TRACKER);
    module.ticks(6 + 2);
    EXPECT_EQ(module.channel(0).sample, 1);
    EXPECT_EQ(inverted_bytes(module.state, 1, LOOPED), (std::vector<int>{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(inverted_bytes(module.state, 4, LOOPED), (std::vector<int>{1}));
}

TEST(TrackerInvertLoop, EveryChannelThatPlaysTheSampleHearsTheBytesInverted) {
    // Channel 0, muted, inverts the loop of the sample that channel 1 plays: 64 becomes -65.
    // Channel 1 sits on the right at full volume: a byte sounds as 128 times its value there.
    const auto file = ModuleBuilder("M.K.")
                          .sample(1, {.loop_start = 0, .loop_length = 8, .data = constant_data(16, 64)})
                          .orders({0})
                          .cell(0, 0, 0, {.period = 428, .sample = 1, .effect = 0xE, .param = 0xFF})
                          .cell(0, 0, 1, {.period = 428, .sample = 1})
                          .file();
    LoadedModule module(file, IMAGE_PADDING, Rules::TRACKER);
    std::vector<uint32_t> frames(6 * TICK);
    render_frames(frames.data(), module.state, 0x1, int32_t(frames.size()), 0);
    const auto right = [&](size_t frame) { return int16_t(frames[frame] >> 16); };
    // Byte 1 is inverted on tick 0, before the first frame; byte 0 only on tick 15. At 713
    // (1,427 at 24,000 frames/s) / 4,096 bytes a frame, frame 6 (3) is the first on byte 1.
    const size_t on_byte_1 = OUTPUT_RATE == 48000 ? 6 : 3;
    EXPECT_EQ(right(on_byte_1 - 1), 64 * 128);
    EXPECT_EQ(right(on_byte_1), -65 * 128);
    // The players' rules play EFx as nothing.
    LoadedModule player(file);
    player.ticks(6);
    EXPECT_EQ(player.state.written_image, nullptr);
    EXPECT_EQ(inverted_bytes(player.state, 1, constant_data(16, 64)), std::vector<int>{});
}

TEST(TrackerInvertLoop, WritesOnlyInsideTheBlock) {
    // The last sample's loop of 16 bytes reaches 12 bytes past its 4 in the file, of which
    // the block holds the 8 bytes of padding after the file.
    const auto file = ModuleBuilder("M.K.")
                          .sample(1, {.loop_start = 0, .loop_length = 8, .data = constant_data(4, 10)})
                          .orders({0})
                          .cell(0, 0, 0, {.period = 428, .sample = 1, .effect = 0xE, .param = 0xFF})
                          .cell(0, 3, 0, {.effect = 0xE, .param = 0xF0})
                          .file();
    constexpr size_t PADDING = 8;
    const auto block = std::make_unique<uint8_t[]>(file.size() + PADDING);
    std::memcpy(block.get(), file.data(), file.size());
    PlayerState state;
    load_module_quietly(state, ModuleImage{block.get(), file.size() + PADDING},
                        PlaySettings{OUTPUT_RATE, Rules::TRACKER});
    // 16 steps on rows 0 to 2: every byte of the loop once.
    for (int tick = 0; tick < 18; ++tick) process_tick(state);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(state.sample_data[1][k], ~10) << k;
    for (size_t k = 4; k < 4 + PADDING; ++k) EXPECT_EQ(state.sample_data[1][k], -1) << k;
}

TEST(TrackerInvertLoop, TheLoadersTimingPassesWriteNothing) {
    // A module that the loader plays twice to tell whether it is timed by speed alone, with
    // an EFF that those passes reach.
    const auto file = with_invert_samples(ModuleBuilder("M.K."))
                          .orders({0, 0, 0, 0})
                          .cell(0, 0, 0, {.effect = 0xF, .param = 0x1F})
                          .cell(0, 1, 0, {.effect = 0xF, .param = 0x20})
                          .cell(0, 2, 0, {.period = 428, .sample = 1, .effect = 0xE, .param = 0xFF})
                          .file();
    LoadedModule module(file, IMAGE_PADDING, Rules::TRACKER);
    EXPECT_TRUE(module.state.speed_only);
    EXPECT_NE(module.state.written_image, nullptr);
    EXPECT_EQ(inverted_bytes(module.state, 1, LOOPED), std::vector<int>{});
    // A song without EFx gets nothing to write.
    EXPECT_EQ(LoadedModule(with_invert_samples(ModuleBuilder("M.K.")).orders({0}).file(), IMAGE_PADDING, Rules::TRACKER)
                  .state.written_image,
              nullptr);
}

}  // namespace
