// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "module_builder.h"
#include "state_compare.h"

namespace {

// Sample 1: plain, 1,000 bytes. Sample 2: finetune -8 (byte 8), volume 32, looped.
// Sample 3: empty. Sample 4: finetune byte 0x10, whose low bits are 0.
ModuleBuilder song(const std::string& signature = "M.K.") {
    ModuleBuilder builder(signature);
    // The four volumes and the four lengths all differ, so a check of volume or clamped position
    // also tells which sample a channel took. Changing them breaks expected values further down:
    // 32 is sample 2's volume, 199 its last byte, 999 the last byte of sample 1.
    builder.sample(1, {.name = "plain", .volume = 64, .data = ramp_data(1000)})
        .sample(
            2,
            {.name = "tuned", .finetune = 8, .volume = 32, .loop_start = 10, .loop_length = 40, .data = ramp_data(200)})
        .sample(3, {.name = "empty", .volume = 50})
        .sample(4, {.name = "high bits", .finetune = 0x10, .volume = 20, .data = ramp_data(100)});
    return builder;
}

// A row lasts six ticks at the starting speed, so six ticks play row 0 to its end and the seventh
// reads row 1.
TEST(RowStart, EmptyCellChangesNothing) {
    LoadedModule module(song().cell(0, 0, 0, {.period = 428, .sample = 2}).file());
    module.ticks(6);
    // This has to be a copy: a reference would compare the channel with itself after the next
    // tick.
    const ChannelState before = module.channel(0);
    module.ticks(1);  // row 1 is empty
    EXPECT_PRED_FORMAT2(same_channel, before, module.channel(0));
}

// Position, loop flag and both oscillator positions get odd values first, because on a fresh
// channel a missing reset could go unnoticed. The cell is in row 0, so the very first tick reads
// it.
TEST(RowStart, NoteWithSampleStartsThatSample) {
    LoadedModule module(song().cell(0, 0, 1, {.period = 428, .sample = 2}).file());
    module.channel(1).position = 12345;
    module.channel(1).in_loop = 1;
    module.channel(1).vibrato_pos = 7;
    module.channel(1).tremolo_pos = -3;
    module.ticks(1);
    const ChannelState& channel = module.channel(1);
    EXPECT_EQ(channel.active, 1);
    // The finetune comes from sample 1 (selected before this cell): 0, so no lookup.
    EXPECT_EQ(channel.note_period, 428);
    EXPECT_EQ(channel.period, 428);
    EXPECT_EQ(channel.position, 0);
    EXPECT_EQ(channel.in_loop, 0);
    EXPECT_EQ(channel.vibrato_pos, 0);
    EXPECT_EQ(channel.tremolo_pos, 0);
    EXPECT_EQ(channel.sample, 2);
    EXPECT_EQ(channel.data, module.state.sample_data[2]);
    EXPECT_EQ(channel.volume, 32);
    EXPECT_EQ(channel.out_volume, 32);
}

// Each cell is tuned before its own sample number takes effect, so a sample number changes the
// tuning from the next note on. A finetune byte of 0 skips the table and keeps the period as
// written. Any other byte goes through the lookup, which gives 524287 for a period that the table
// does not hold, such as 427.
TEST(RowStart, FinetuneComesFromTheSampleSelectedBefore) {
    LoadedModule module(song()
                            .cell(0, 0, 0, {.sample = 2})
                            .cell(0, 1, 0, {.period = 428, .sample = 1})  // tuned by sample 2: -8
                            .cell(0, 2, 0, {.period = 427})               // sample 1 now: 0, kept as is
                            .cell(0, 3, 0, {.period = 428, .sample = 4})
                            .cell(0, 4, 0, {.period = 427})  // sample 4: byte 0x10, looked up with 0
                            .cell(0, 5, 0, {.sample = 2})
                            .cell(0, 6, 0, {.period = 427})  // sample 2: lookup fails
                            .file());
    // Row 0 has no note and shows the 428 of a fresh channel. Row 1 gives 441, which is 428 at
    // finetune -8. Row 3 is still tuned by sample 1 and stays 428, although it names sample 4. Row
    // 5 has no note, so the failed lookup of row 4 stays.
    const int32_t expected[] = {428, 441, 427, 428, 524287, 524287, 524287};
    for (int row = 0; row < 7; ++row) {
        module.ticks(6);
        EXPECT_EQ(module.channel(0).note_period, expected[row]) << "row " << row;
    }
    // Row 5 set this volume with its sample number; the failed lookup in row 6 leaves it alone.
    EXPECT_EQ(module.channel(0).volume, 32);
}

struct SuppressedCase {
    const char* what;
    Cell cell;
};

// With these effects the cell's period goes to note_period, but the sounding period, the position
// and the oscillators go on as they were.
TEST(RowStart, PortamentoAndNoteDelayDoNotRestartTheNote) {
    const SuppressedCase cases[] = {
        {"3xx", {.period = 214, .sample = 2, .effect = 0x3, .param = 0x10}},
        {"5xy", {.period = 214, .sample = 2, .effect = 0x5, .param = 0x01}},
        {"EDy", {.period = 214, .sample = 2, .effect = 0xE, .param = 0xD3}},
    };
    for (const SuppressedCase& c : cases) {
        LoadedModule module(song().cell(0, 0, 0, {.period = 428, .sample = 1}).cell(0, 1, 0, c.cell).file());
        module.ticks(6);
        // 5000 is a little over one byte at 4096 units a byte, well inside the 200 bytes of sample
        // 2, so the clamp on a sample change does not touch it.
        module.channel(0).position = 5000;
        module.channel(0).vibrato_pos = 9;
        module.channel(0).tremolo_pos = 4;
        // 430 is neither the old note (428) nor the new one (214), so a reset to either would
        // show.
        module.channel(0).period = 430;
        module.ticks(1);
        const ChannelState& channel = module.channel(0);
        EXPECT_EQ(channel.active, 1) << c.what;
        EXPECT_EQ(channel.note_period, 214) << c.what;
        EXPECT_EQ(channel.period, 430) << c.what;
        EXPECT_EQ(channel.position, 5000) << c.what;
        EXPECT_EQ(channel.vibrato_pos, 9) << c.what;
        EXPECT_EQ(channel.tremolo_pos, 4) << c.what;
        // The sample number still switches sample, data and volume.
        EXPECT_EQ(channel.sample, 2) << c.what;
        EXPECT_EQ(channel.data, module.state.sample_data[2]) << c.what;
        EXPECT_EQ(channel.volume, 32) << c.what;
    }
}

// The delay of two ticks would end inside the row, so every one of its six ticks is checked. The
// new period is stored in note_period and never reaches the sounding period in this row.
TEST(RowStart, NoteDelayNeverRetriggersLaterInTheRow) {
    LoadedModule module(song()
                            .cell(0, 0, 0, {.period = 428, .sample = 1})
                            .cell(0, 1, 0, {.period = 214, .effect = 0xE, .param = 0xD2})
                            .file());
    module.ticks(6);
    for (int tick = 0; tick < 6; ++tick) {
        module.ticks(1);
        EXPECT_EQ(module.channel(0).period, 428) << "tick " << tick;
    }
    EXPECT_EQ(module.channel(0).note_period, 214);
}

TEST(RowStart, SampleNumberAloneResetsPitchAndVolume) {
    LoadedModule module(song()
                            .cell(0, 0, 0, {.period = 428, .sample = 1, .effect = 0x1, .param = 4})
                            .cell(0, 1, 0, {.sample = 2})
                            .file());
    module.ticks(6);
    // The slide skips the row's first tick: five steps of 4 take 428 down to 408.
    EXPECT_EQ(module.channel(0).period, 428 - 5 * 4);
    module.channel(0).position = 150 * 4096 + 17;  // inside sample 2 (200 bytes)
    module.ticks(1);
    // The sample number copies note_period, which the slide did not change, back to the sounding
    // period.
    EXPECT_EQ(module.channel(0).period, 428);
    EXPECT_EQ(module.channel(0).volume, 32);
    EXPECT_EQ(module.channel(0).position, 150 * 4096 + 17);
    EXPECT_EQ(module.channel(0).data, module.state.sample_data[2]);
}

struct ClampCase {
    int32_t position;
    int sample;
    int32_t expected;
};

// Positions count 4096 units to a byte. One at or past the end moves to the start of the last
// byte, (length - 1) * 4096, and loses its fraction: 900 * 4096 + 5 becomes 199 * 4096. With
// length 0 the same formula gives -4096, even from position 0.
TEST(RowStart, SampleChangeKeepsThePositionInsideTheNewSample) {
    const ClampCase cases[] = {
        {199 * 4096 + 4095, 2, 199 * 4096 + 4095},  // last byte of sample 2: kept
        {200 * 4096, 2, 199 * 4096},                // at its end: its last byte
        {900 * 4096 + 5, 2, 199 * 4096},
        {0, 3, -4096},  // an empty sample: one byte before its data
    };
    for (const ClampCase& c : cases) {
        // The cell has no note, which would set the position to 0 and hide the clamp.
        LoadedModule module(song().cell(0, 0, 0, {.sample = c.sample}).file());
        module.channel(0).position = c.position;
        module.channel(0).in_loop = 1;
        module.ticks(1);
        EXPECT_EQ(module.channel(0).position, c.expected) << c.position;
        // A sample change keeps the loop flag, while a note clears it.
        EXPECT_EQ(module.channel(0).in_loop, 1);
    }
}

// An empty signature gives a module of 15 samples, so number 16 is the first one out of range. The
// number is ignored but the note still plays. The volume stays 0 because a fresh channel has
// sample 1 selected without having taken its volume of 64.
TEST(RowStart, IgnoresSampleNumbersAboveTheSampleCount) {
    LoadedModule module(song("").cell(0, 0, 0, {.period = 300, .sample = 16}).file());
    module.ticks(1);
    EXPECT_EQ(module.state.sample_count, 15);
    EXPECT_EQ(module.channel(0).sample, 1);
    EXPECT_EQ(module.channel(0).volume, 0);
    EXPECT_EQ(module.channel(0).period, 300);
    EXPECT_EQ(module.channel(0).active, 1);
}

// The parameter counts blocks of 256 bytes: 2 gives byte 512, and 4 gives byte 1024, which is
// clamped to 999 in sample 1. Parameter 0 repeats the last offset, so row 2 depends on row 1.
TEST(RowStart, SampleOffsetRemembersAndClamps) {
    LoadedModule module(song()
                            .cell(0, 0, 0, {.period = 428, .sample = 1, .effect = 0x9, .param = 0})
                            .cell(0, 1, 0, {.period = 428, .effect = 0x9, .param = 2})
                            .cell(0, 2, 0, {.period = 428, .effect = 0x9, .param = 0})
                            .cell(0, 3, 0, {.period = 428, .effect = 0x9, .param = 4})
                            .cell(0, 4, 0, {.period = 428, .sample = 3, .effect = 0x9, .param = 1})
                            .file());
    // None before: 0. Then 512, 512 again, beyond the 1,000-byte sample, and on an empty sample.
    const int32_t expected[] = {0, 512 * 4096, 512 * 4096, 999 * 4096, -4096};
    for (int row = 0; row < 5; ++row) {
        // The first tick reads the row and is where the offset acts; the other five lead to the
        // next row.
        module.ticks(1);
        EXPECT_EQ(module.channel(0).position, expected[row]) << "row " << row;
        module.ticks(5);
    }
}

struct EffectCase {
    const char* what;
    Cell cell;
    // A pointer to a member lets one table check a different field in each case; it fits fields of
    // type int32_t.
    int32_t ChannelState::*field;
    int32_t expected;
};

// The cases start from a fresh channel with period 428 and volume 0. So E13 gives 428 - 3 = 425,
// E2F gives 428 + 15 = 443, and EB5 stops at 0. 8xx doubles its parameter and stops at 15: 7 gives
// 14, 8 would give 16. E8y takes its digit as it is, and C7F is not limited to 64.
TEST(RowStart, EffectActions) {
    const EffectCase cases[] = {
        {"87 pan", {.effect = 0x8, .param = 0x07}, &ChannelState::pan, 14},
        {"88 pan", {.effect = 0x8, .param = 0x08}, &ChannelState::pan, 15},
        {"8FF pan", {.effect = 0x8, .param = 0xFF}, &ChannelState::pan, 15},
        {"80 pan", {.effect = 0x8, .param = 0x00}, &ChannelState::pan, 0},
        {"E8y pan", {.effect = 0xE, .param = 0x8C}, &ChannelState::pan, 12},
        {"C7F volume", {.effect = 0xC, .param = 0x7F}, &ChannelState::out_volume, 127},
        {"E13 period", {.effect = 0xE, .param = 0x13}, &ChannelState::period, 425},
        {"E2F period", {.effect = 0xE, .param = 0x2F}, &ChannelState::period, 443},
        {"E40 waveform", {.effect = 0xE, .param = 0x40}, &ChannelState::vibrato_wave, 0},
        {"E47 waveform", {.effect = 0xE, .param = 0x47}, &ChannelState::vibrato_wave, 7},
        {"EA5 volume", {.effect = 0xE, .param = 0xA5}, &ChannelState::volume, 5},
        {"EB5 volume", {.effect = 0xE, .param = 0xB5}, &ChannelState::volume, 0},
        {"312 speed", {.effect = 0x3, .param = 0x12}, &ChannelState::porta_speed, 0x12},
        {"300 speed", {.effect = 0x3, .param = 0x00}, &ChannelState::porta_speed, 0},
        {"4 memory", {.effect = 0x4, .param = 0x37}, &ChannelState::vibrato_param, 0x37},
        {"7 memory", {.effect = 0x7, .param = 0x4F}, &ChannelState::tremolo_param, 0x4F},
    };
    for (const EffectCase& c : cases) {
        LoadedModule module(song().cell(0, 0, 0, c.cell).file());
        module.ticks(1);
        EXPECT_EQ(module.channel(0).*c.field, c.expected) << c.what;
    }
}

// The limit applies to the sum, so a fine step up can lower the volume: 127 + 1 becomes 64.
TEST(RowStart, FineVolumeStopsAt64EvenAfterALoudCxx) {
    LoadedModule module(
        song().cell(0, 0, 0, {.effect = 0xC, .param = 0x7F}).cell(0, 1, 0, {.effect = 0xE, .param = 0xA1}).file());
    module.ticks(6);
    EXPECT_EQ(module.channel(0).volume, 127);
    module.ticks(1);
    EXPECT_EQ(module.channel(0).volume, 64);
    EXPECT_EQ(module.channel(0).out_volume, 64);
}

struct TempoCase {
    int param;
    int32_t speed;
    int32_t bpm;
    int32_t samples_per_tick;
};

// Parameters below 0x20 set the speed, the others the tempo, and each leaves the other value
// alone. A tick lasts 2.5 * OUTPUT_RATE / bpm samples, rounded down: at 48000 and 255 bpm that is
// 470.58, so 470.
TEST(RowStart, SpeedAndTempo) {
    const TempoCase cases[] = {
        {0x00, 0, 125, OUTPUT_RATE == 48000 ? 960 : 480},  {0x1F, 31, 125, OUTPUT_RATE == 48000 ? 960 : 480},
        {0x20, 6, 32, OUTPUT_RATE == 48000 ? 3750 : 1875}, {0x7D, 6, 125, OUTPUT_RATE == 48000 ? 960 : 480},
        {0xFF, 6, 255, OUTPUT_RATE == 48000 ? 470 : 235},
    };
    for (const TempoCase& c : cases) {
        LoadedModule module(song().cell(0, 0, 2, {.effect = 0xF, .param = c.param}).file());
        module.ticks(1);
        EXPECT_EQ(module.state.speed, c.speed) << c.param;
        EXPECT_EQ(module.state.bpm, c.bpm) << c.param;
        EXPECT_EQ(module.state.samples_per_tick, c.samples_per_tick) << c.param;
    }
}

// Channels are read in ascending order, so channel 3 overwrites the speed that channel 0 set in
// the same tick.
TEST(RowStart, TheHighestChannelsSpeedStands) {
    LoadedModule module(
        song().cell(0, 0, 0, {.effect = 0xF, .param = 3}).cell(0, 0, 3, {.effect = 0xF, .param = 2}).file());
    module.ticks(1);
    EXPECT_EQ(module.state.speed, 2);
    module.ticks(1);
    EXPECT_EQ(module.state.row, 1);  // the new speed counts from the tick that set it
}

struct Position {
    int32_t order_pos;
    int32_t row;
};

// Runs `ticks` ticks and returns the position that follows.
Position after(LoadedModule& module, int ticks) {
    // The position moves on within a row's last tick, so after a full row this already returns the
    // row to be played next.
    module.ticks(ticks);
    return {module.state.order_pos, module.state.row};
}

TEST(SongPosition, EndOfPatternAndEndOfSong) {
    LoadedModule module(song().orders({0, 1}).file());
    // A pattern takes 64 * 6 = 384 ticks. This stops after 383, one short of the change.
    Position p = after(module, 63 * 6 + 5);
    EXPECT_EQ(p.order_pos, 0);
    EXPECT_EQ(p.row, 63);
    p = after(module, 1);
    EXPECT_EQ(p.order_pos, 1);
    EXPECT_EQ(p.row, 0);
    p = after(module, 64 * 6);
    EXPECT_EQ(p.order_pos, 0);
    EXPECT_EQ(p.row, 0);
}

struct JumpCase {
    const char* what;
    std::vector<int> orders;
    // The order position to start from, written straight into the state.
    int at_order;
    struct Placed {
        int row;
        int channel;
        Cell cell;
    };
    std::vector<Placed> cells;  // in pattern 0; the test starts at row 5
    Position expected;
};

// A jump acts on the last tick of its row. B sets the order position and goes to row 0; a target
// past the song's end becomes 0. D goes to the next position, wrapping to 0 after the last, and
// takes its parameter as a plain number, so 0x10 is row 16; a row past 63 becomes 0.
TEST(SongPosition, JumpsAndBreaks) {
    const JumpCase cases[] = {
        {"B02", {0, 1, 1}, 0, {{5, 0, {.effect = 0xB, .param = 2}}}, {2, 0}},
        {"B beyond the song", {0, 1, 1}, 0, {{5, 0, {.effect = 0xB, .param = 3}}}, {0, 0}},
        {"D10 is row 16", {0, 1}, 0, {{5, 0, {.effect = 0xD, .param = 0x10}}}, {1, 16}},
        {"D40 is row 0", {0, 1}, 0, {{5, 0, {.effect = 0xD, .param = 0x40}}}, {1, 0}},
        {"D on the last position", {1, 0}, 1, {{5, 0, {.effect = 0xD, .param = 3}}}, {0, 3}},
        // Channel 2 reads row 0 after the first B; its B does nothing.
        {"B then B", {0, 1, 1}, 0, {{5, 0, {.effect = 0xB, .param = 1}}, {0, 2, {.effect = 0xB, .param = 2}}}, {1, 0}},
        // D does not look at the jump flag: a D read after a B moves on once more.
        {"B then D",
         {0, 1, 1, 1},
         0,
         {{5, 0, {.effect = 0xB, .param = 1}}, {0, 1, {.effect = 0xD, .param = 7}}},
         {2, 7}},
    };
    for (const JumpCase& c : cases) {
        ModuleBuilder builder = song();
        builder.orders(c.orders);
        // Cells go into pattern 0 even where the first jump leads to pattern 1: the remaining
        // channels read the new row number, but still in the pattern that was playing.
        for (const auto& placed : c.cells) builder.cell(0, placed.row, placed.channel, placed.cell);
        LoadedModule module(builder.file());
        module.state.order_pos = c.at_order;
        module.state.row = 5;
        Position p = after(module, 5);  // ticks 0 to 4 of row 5: nothing yet
        EXPECT_EQ(p.row, 5) << c.what;
        p = after(module, 1);
        EXPECT_EQ(p.order_pos, c.expected.order_pos) << c.what;
        EXPECT_EQ(p.row, c.expected.row) << c.what;
        // The tick count starts again at 0, so the target row is played in full.
        EXPECT_EQ(module.state.tick, 0) << c.what;
    }
}

TEST(SongPosition, ABreakMakesHigherChannelsReadTheNewRow) {
    // Channel 0 breaks to row 9; channel 1 then reads row 9 of the same pattern, whose D acts again.
    LoadedModule module(song()
                            .orders({0, 0, 0, 0})
                            .cell(0, 5, 0, {.effect = 0xD, .param = 9})
                            .cell(0, 9, 1, {.effect = 0xD, .param = 20})
                            .cell(0, 20, 2, {.effect = 0xB, .param = 0})
                            .file());
    // Starting at row 5 skips the rows before it. The first D leads to position 1, row 9, the
    // second to position 2, row 20. All orders name pattern 0, so order_pos is what tells two
    // breaks from one.
    module.state.row = 5;
    const Position p = after(module, 6);
    EXPECT_EQ(p.order_pos, 2);
    EXPECT_EQ(p.row, 20);  // the B that channel 2 reads in row 20 does nothing after a jump
}

// At speeds 0 and 1 each tick is a whole row, so three ticks reach row 3. The D in row 1 is passed
// over; had it acted, order_pos would be 1.
TEST(SongPosition, NoJumpsAtSpeedOneOrZero) {
    for (int speed : {0, 1}) {
        LoadedModule module(song()
                                .orders({0, 1})
                                .cell(0, 0, 0, {.effect = 0xF, .param = speed})
                                .cell(0, 1, 0, {.effect = 0xD, .param = 0})
                                .file());
        const Position p = after(module, 3);
        EXPECT_EQ(p.order_pos, 0) << speed;
        EXPECT_EQ(p.row, 3) << speed;
    }
}

TEST(SongPosition, OrderEntriesWithoutPatternsPlayAsEmptyPatterns) {
    // Entry 200 at a played position, and a song length of 0: no pattern outside
    // the loaded ones is read, and the song still moves on.
    ModuleBuilder builder = song();
    builder.orders({0, 200}).cell(0, 0, 0, {.period = 428, .sample = 1});
    std::vector<uint8_t> file = builder.file();
    LoadedModule module(file);
    // One tick more than a pattern, so that the first row of the position with entry 200 has been
    // read as well.
    module.ticks(64 * 6 + 1);
    EXPECT_EQ(module.state.order_pos, 1);
    EXPECT_EQ(module.channel(0).sample, 1);
    // The tick already spent in position 1 carries over: 769 ticks in all are two patterns and one
    // tick of position 0.
    module.ticks(64 * 6);
    EXPECT_EQ(module.state.order_pos, 0);

    // Byte 950 of the file holds the song length. With 0, each end of pattern leads back to
    // position 0, here three times.
    file[950] = 0;
    LoadedModule no_song(file);
    no_song.ticks(64 * 6 * 3);
    EXPECT_EQ(no_song.state.order_pos, 0);
}

TEST(SongPosition, PatternsPastTheEndOfTheBlockReadAsEmpty) {
    std::vector<uint8_t> file = song().orders({0, 1}).cell(1, 0, 0, {.period = 428, .sample = 1}).file();
    // The header takes 1084 bytes and a pattern 1024: 64 rows of 4 channels with 4 bytes a cell.
    // The two bytes left hold the whole period, 428 being 0x1AC, but not the low digit of the
    // sample number. A cell that is cut must read as empty, not as a note without a sample.
    file.resize(1084 + 1024 + 2);  // pattern 1 is cut after two bytes
    LoadedModule module(file, 0);
    module.ticks(64 * 6 + 1);
    EXPECT_EQ(module.state.order_pos, 1);
    // The tick just run read row 0 of pattern 1; a note taken from the two remaining bytes would
    // have set this to 1.
    EXPECT_EQ(module.channel(0).active, 0);
}

}  // namespace
