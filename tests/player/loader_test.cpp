// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "corpus_files.h"
#include "module_builder.h"
#include "module_loader.h"
#include "state_compare.h"
#include "text_files.h"

namespace {

// Loads modules built in memory and checks the resulting PlayerState, the sample list printed on
// the way, and the reason check_module gives when it refuses a file. Files come from
// ModuleBuilder, some of them changed by helpers such as with_byte and cut. They go through
// LoadedModule or load_capturing_output to the loader, or through expect_reasons to check_module.
// Loading converts the header words inside the image itself, so a test that loads one block twice
// has to allow for the changed bytes. The state points into that block, which must outlive it.
ModuleBuilder three_sample_module() {
    return ModuleBuilder("M.K.")
        .title("loader test")
        .sample(1, {.name = "kick", .finetune = 0, .volume = 64, .data = constant_data(500, 10)})
        .sample(2, {.name = "empty"})
        .sample(3, {.name = "exactly twenty-two chr",
                    .volume = 40,
                    .loop_start = 2,
                    .loop_length = 8,
                    .data = constant_data(32, 20)})
        .sample(16, {.name = "sixteen", .data = constant_data(2, 1)})
        .orders({0, 2, 1});
}

TEST(Loader, PrintsOneLinePerSample) {
    const std::vector<uint8_t> file = three_sample_module().file();
    std::vector<uint8_t> block(file);
    block.resize(file.size() + IMAGE_PADDING);
    PlayerState state{};
    const std::string lines = load_capturing_output(state, ModuleImage{block.data(), block.size()});

    // Sample numbers and lengths are hexadecimal: 500 bytes print as 1f4, 32 as 20, and sample 16
    // as [10]. Lengths are in bytes although the header counts words. Sample 3's name fills all 22
    // bytes of its field, so no zero byte ends it there.
    const std::string expected =
        "sample[ 1] = kick\t\tlen=1f4\n"
        "sample[ 2] = empty\t\tlen=0\n"
        "sample[ 3] = exactly twenty-two chr\t\tlen=20\n" +
        empty_sample_lines(4, 15) + "sample[10] = sixteen\t\tlen=2\n" + empty_sample_lines(17, 31);
    EXPECT_EQ(lines, expected);
}

TEST(Loader, PrintsControlBytesOfNamesAsQuestionMarks) {
    using namespace std::string_literals;
    // Sample 4's name is 1 + 19 + 2 = 22 bytes, the whole field, with controls at both ends.
    // Sample 6 needs the `s` literal to keep its zero byte; what follows that byte must not be
    // printed.
    const std::vector<uint8_t> file = ModuleBuilder("M.K.")
                                          .sample(1, {.name = "\x1b]0;retitled\a"})
                                          .sample(2, {.name = "\x1b[2J\x1b[H"})
                                          .sample(3, {.name = "tab\there\nnew\rline"})
                                          .sample(4, {.name = "\x7f"
                                                              "twenty-two, no NUL \x1f\x01"})
                                          .sample(5, {.name = "caf\xc3\xa9 \xe9\x80\xff~ "})
                                          .sample(6, {.name = "cut\0\x1b[2J"s})
                                          .sample(7, {.name = "\x1b", .data = constant_data(4, 1)})
                                          .orders({0})
                                          .file();
    std::vector<uint8_t> block(file);
    block.resize(file.size() + IMAGE_PADDING);
    PlayerState state{};
    const std::string lines = load_capturing_output(state, ModuleImage{block.data(), block.size()});

    const std::string expected =
        "sample[ 1] = ?]0;retitled?\t\tlen=0\n"
        "sample[ 2] = ?[2J?[H\t\tlen=0\n"
        "sample[ 3] = tab?here?new?line\t\tlen=0\n"
        "sample[ 4] = ?twenty-two, no NUL ??\t\tlen=0\n"
        "sample[ 5] = caf\xc3\xa9 \xe9\x80\xff~ \t\tlen=0\n"
        "sample[ 6] = cut\t\tlen=0\n"
        "sample[ 7] = ?\t\tlen=4\n" +
        empty_sample_lines(8, 31);
    EXPECT_EQ(lines, expected);
    // Byte check: 31 lines, and no control byte but the two tabs and the line end of each.
    size_t tabs = 0, line_ends = 0, other_controls = 0;
    for (const char c : lines) {
        tabs += c == '\t';
        line_ends += c == '\n';
        // The cast matters where char is signed: a byte from 0x80 on would be negative and count
        // as below 0x20.
        other_controls += (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == '\x7f';
    }
    EXPECT_EQ(line_ends, 31u);
    EXPECT_EQ(tabs, 62u);
    EXPECT_EQ(other_controls, 0u);
}

// The offsets follow from the layout: 31 headers of 30 bytes from 20, the order table at 952,
// patterns from 1084. A pattern takes 64 rows x 4 channels x 4 bytes = 1024 bytes, and the highest
// order entry, 2, makes three patterns.
TEST(Loader, LocatesEverythingFromTheHeader) {
    LoadedModule module(three_sample_module().file());
    const PlayerState& state = module.state;
    const uint8_t* bytes = module.block.data();

    EXPECT_EQ(std::string(state.title, 11), "loader test");
    EXPECT_EQ(state.sample_count, 31);
    EXPECT_EQ(state.channel_count, 4);
    EXPECT_EQ(state.song_length, 3);
    EXPECT_EQ(state.last_pattern, 2);
    EXPECT_EQ(state.order_table, bytes + 952);
    for (int p = 0; p <= 2; ++p) EXPECT_EQ(state.patterns[p], bytes + 1084 + 1024 * p);
    EXPECT_EQ(state.patterns[3], nullptr);

    // Sample data follow the last pattern in header order; an empty sample shares the next one's start.
    const auto* data = reinterpret_cast<const int8_t*>(bytes);
    EXPECT_EQ(state.sample_data[1], data + 1084 + 3 * 1024);
    EXPECT_EQ(state.sample_data[2], data + 1084 + 3 * 1024 + 500);
    EXPECT_EQ(state.sample_data[3], state.sample_data[2]);
    // Samples count from 1, so index 0 stays null.
    EXPECT_EQ(state.sample_data[0], nullptr);
    EXPECT_EQ(state.sample_headers[0], nullptr);

    // Header words are now in host order, in the image itself.
    EXPECT_EQ(state.sample_headers[1], reinterpret_cast<const SampleHeader*>(bytes + 20));
    // The header counts words: 32 bytes of data are 16.
    EXPECT_EQ(state.sample_headers[3]->length, 16);
    EXPECT_EQ(state.sample_headers[3]->loop_start, 2);
    EXPECT_EQ(state.sample_headers[3]->loop_length, 8);
    EXPECT_EQ(state.sample_headers[3]->default_volume, 40);

    EXPECT_EQ(state.order_pos, 0);
    EXPECT_EQ(state.row, 0);
    EXPECT_EQ(state.tick, 0);
    EXPECT_EQ(state.speed, 6);
    EXPECT_EQ(state.bpm, 125);
    // At 125 bpm a tick lasts 2.5 / 125 = 0.02 seconds, which is 960 samples at 48000 a second and
    // 480 at half that rate.
    EXPECT_EQ(state.samples_per_tick, OUTPUT_RATE == 48000 ? 960 : 480);
    EXPECT_EQ(state.tick_sample_pos, 0);
}

// Only the module's 4 channels are prepared; those beyond stay zero except for their pan, which is
// set for all 16. `active` stays 0 on the prepared channels too.
TEST(Loader, StartsEveryChannelSilentOnSampleOne) {
    LoadedModule module(three_sample_module().file());
    const int expected_pans[16] = {6, 10, 10, 6, 6, 10, 10, 6, 6, 10, 10, 6, 6, 10, 10, 6};
    for (int c = 0; c < 16; ++c) {
        const ChannelState& channel = module.channel(c);
        EXPECT_EQ(channel.pan, expected_pans[c]) << "channel " << c;
        ChannelState rest = channel;
        rest.pan = 0;
        ChannelState expected{};
        if (c < 4) {
            expected.sample = 1;
            expected.note_period = 428;
            expected.period = 428;
            expected.data = module.state.sample_data[1];
            expected.vibrato_wave = 1;
        }
        EXPECT_PRED_FORMAT2(same_channel, expected, rest) << "channel " << c;
    }
}

TEST(Loader, LeavesNoTraceOfThePreviousModule) {
    LoadedModule first(ModuleBuilder("8CHN")
                           .cell(0, 0, 5, {.period = 300, .sample = 1, .effect = 0xF, .param = 3})
                           .sample(1, {.data = constant_data(64, 5)})
                           .file());
    first.ticks(20);
    LoadedModule second(three_sample_module().file());
    // A copy of the used state, loaded over without being cleared: whatever the loader did not
    // reset could still show speed 3, eight channels or channel 5's period.
    PlayerState reloaded = first.state;
    load_capturing_output(reloaded, ModuleImage{second.block.data(), second.block.size()});
    // Same image bytes as the freshly loaded state, except that the header words were already converted.
    EXPECT_EQ(reloaded.speed, 6);
    EXPECT_EQ(reloaded.channel_count, 4);
    EXPECT_EQ(reloaded.channels[5].active, 0);
    EXPECT_EQ(reloaded.channels[5].period, 0);
    EXPECT_EQ(reloaded.order_pos, 0);
}

TEST(Loader, QuietLoadFillsTheSameStateWithoutPrinting) {
    const std::vector<uint8_t> file = busy_module("8CHN", 7);
    std::vector<uint8_t> block = file;
    block.resize(file.size() + IMAGE_PADDING, 0);
    static PlayerState quiet;
    testing::internal::CaptureStdout();
    load_module_quietly(quiet, ModuleImage{block.data(), block.size()}, PlaySettings{OUTPUT_RATE});
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::vector<uint8_t> converted = block;

    // The same block loaded again with the console lines: same places, same values.
    std::copy(file.begin(), file.end(), block.begin());
    static PlayerState loud;
    EXPECT_NE(load_capturing_output(loud, ModuleImage{block.data(), block.size()}), "");
    EXPECT_EQ(block, converted);
    EXPECT_EQ(std::string(quiet.title, sizeof quiet.title), std::string(loud.title, sizeof loud.title));
    EXPECT_EQ(quiet.sample_count, loud.sample_count);
    EXPECT_EQ(quiet.channel_count, loud.channel_count);
    EXPECT_EQ(quiet.song_length, loud.song_length);
    EXPECT_EQ(quiet.last_pattern, loud.last_pattern);
    EXPECT_EQ(quiet.samples_per_tick, loud.samples_per_tick);
    EXPECT_EQ(quiet.order_table, loud.order_table);
    for (int n = 1; n <= MAX_SAMPLES; ++n) {
        EXPECT_EQ(quiet.sample_headers[n], loud.sample_headers[n]) << n;
        EXPECT_EQ(quiet.sample_data[n], loud.sample_data[n]) << n;
    }
    for (int p = 0; p < MAX_PATTERNS; ++p) EXPECT_EQ(quiet.patterns[p], loud.patterns[p]) << p;
    for (int c = 0; c < MAX_CHANNELS; ++c) {
        EXPECT_PRED_FORMAT2(same_channel, quiet.channels[c], loud.channels[c]) << "channel " << c;
    }
}

struct SignatureCase {
    const char* tag;
    int channels;
    int samples;
};

// A tag that is not known by its exact bytes gives 15 samples and 4 channels, even one that looks
// like a channel count, such as 12CH, or differs only in case, as m.k. does.
TEST(Loader, SignatureSelectsFormAndChannels) {
    const SignatureCase cases[] = {
        SignatureCase{"M.K.", 4, 31},  SignatureCase{"FLT4", 4, 31},    SignatureCase{"FLT6", 6, 31},
        SignatureCase{"FLT8", 8, 31},  SignatureCase{"6CHN", 6, 31},    SignatureCase{"8CHN", 8, 31},
        SignatureCase{"10CH", 10, 31}, SignatureCase{"14CH", 14, 31},   SignatureCase{"16CH", 16, 31},
        SignatureCase{"m.k.", 4, 15},  SignatureCase{"M!K!", 4, 15},    SignatureCase{"12CH", 4, 15},
        SignatureCase{"CD81", 4, 15},  SignatureCase{"\0\0\0\0", 4, 15}};
    for (const SignatureCase& c : cases) {
        // Room for one pattern of the widest case: 64 rows x 4 bytes = 256 bytes per channel,
        // times 16.
        std::vector<uint8_t> file(1084 + 16 * 256, 0);
        std::memcpy(&file[1080], c.tag, 4);
        // The song length of the long form. In the short form this byte is pattern data and the
        // length at 470 stays 0, which does not keep the file from loading.
        file[950] = 1;
        LoadedModule module(file);
        EXPECT_EQ(module.state.channel_count, c.channels) << c.tag;
        EXPECT_EQ(module.state.sample_count, c.samples) << c.tag;
        EXPECT_NE(module.state.sample_headers[c.samples], nullptr) << c.tag;
        // The header after the last one must be null. With 31 samples there is no index 32, so the
        // unused index 0 is looked at instead.
        EXPECT_EQ(module.state.sample_headers[c.samples + 1 <= 31 ? c.samples + 1 : 0], nullptr) << c.tag;
    }
}

TEST(Loader, ReadsAnUnknownSignatureAsTheShortForm) {
    // A long-form file with a tag of another program: 15 headers, song length at 470.
    std::vector<uint8_t> file = ModuleBuilder("M.K.").orders({0, 0, 0, 0}).file();
    std::memcpy(&file[1080], "XYZW", 4);
    // After 15 headers the length is at 20 + 15 x 30 = 470, the order table at 472 and the
    // patterns at 472 + 128 = 600. In the long form byte 470 is the first of sample 16's name.
    file[470] = 9;
    LoadedModule module(file);
    EXPECT_EQ(module.state.sample_count, 15);
    EXPECT_EQ(module.state.song_length, 9);
    EXPECT_EQ(module.state.order_table, module.block.data() + 472);
    EXPECT_EQ(module.state.patterns[0], module.block.data() + 600);
}

// The short file has 600 + 1024 = 1624 bytes, so offset 1080 lies in its pattern data. Four bytes
// there that match a known tag decide the form, whatever the rest holds.
TEST(Loader, ReadsAShortFormFileWithASignatureAtOffset1080AsTheLongForm) {
    std::vector<uint8_t> file = ModuleBuilder("").orders({0}).file();
    file.resize(2000, 0);
    std::memcpy(&file[1080], "FLT8", 4);
    LoadedModule module(file);
    EXPECT_EQ(module.state.sample_count, 31);
    EXPECT_EQ(module.state.channel_count, 8);
}

TEST(Loader, CountsOnlyPlayedOrderEntriesBelow128) {
    ModuleBuilder builder("M.K.");
    builder.orders({1, 200, 3, 128}).order(4, 9).order(127, 50);  // positions 4 and 127 are not played
    builder.sample(1, {.data = constant_data(10, 1)});
    std::vector<uint8_t> file = builder.file();
    LoadedModule module(file);
    // 200 and 128 are passed over, so the highest counted entry is 3 and sample data start after 4
    // patterns.
    EXPECT_EQ(module.state.last_pattern, 3);
    EXPECT_EQ(module.state.sample_data[1], reinterpret_cast<const int8_t*>(module.block.data() + 1084 + 4 * 1024));

    file[950] = 128;  // all 128 entries are examined
    LoadedModule whole_table(file);
    EXPECT_EQ(whole_table.state.last_pattern, 50);
}

// Blocks that hold less than their header or their data: every reference stays inside.
TEST(Loader, KeepsEveryReferenceInsideShortBlocks) {
    const std::vector<uint8_t> full = three_sample_module().file();
    // 1083 lacks just the last byte of the signature. The full file has 1084 + 3 x 1024 + 534 =
    // 4690 bytes, so 300 less ends inside sample 1 and 1 less inside sample 16.
    for (size_t length : {size_t(0), size_t(1), size_t(59), size_t(60), size_t(500), size_t(951), size_t(1083),
                          size_t(1084), size_t(2000), full.size() - 300, full.size() - 1}) {
        for (size_t padding : {size_t(0), IMAGE_PADDING}) {
            std::vector<uint8_t> file(full.begin(), full.begin() + long(length));
            LoadedModule module(file, padding);
            const PlayerState& state = module.state;
            const uint8_t* begin = module.block.data();
            const uint8_t* end = begin + module.block.size();
            SCOPED_TRACE("length " + std::to_string(length) + " padding " + std::to_string(padding));
            ASSERT_NE(state.order_table, nullptr);
            for (int n = 1; n <= state.sample_count; ++n) {
                ASSERT_NE(state.sample_headers[n], nullptr);
                const auto* data = reinterpret_cast<const uint8_t*>(state.sample_data[n]);
                // `end` itself is allowed: a sample with no bytes left may point just past the
                // block.
                EXPECT_TRUE(data >= begin && data <= end);
            }
            for (int p = 0; p <= state.last_pattern; ++p)
                EXPECT_TRUE(state.patterns[p] >= begin && state.patterns[p] <= end);
        }
    }
}

// check_module refuses these lengths. The loader limits them to 128, the size of the order table,
// so song positions stay within it even for a file that was not checked.
TEST(Loader, LimitsTheSongToTheOrderTable) {
    for (int length : {129, 200, 255}) {
        std::vector<uint8_t> file = ModuleBuilder("M.K.").orders({0}).file();
        file[950] = uint8_t(length);
        LoadedModule module(file);
        EXPECT_EQ(module.state.song_length, 128) << length;
    }
}

struct CheckCase {
    const char* what;
    std::vector<uint8_t> file;
    const char* reason;  // null: accepted
};

// Takes the file by value and returns the changed copy, so calls can be nested and the source
// serves the next case unchanged. `at` must lie inside the file.
std::vector<uint8_t> with_byte(std::vector<uint8_t> file, size_t at, uint8_t value) {
    file[at] = value;
    return file;
}

// The big-endian word at `at` set to `value`.
std::vector<uint8_t> with_word(std::vector<uint8_t> file, size_t at, uint16_t value) {
    file[at] = uint8_t(value >> 8);
    file[at + 1] = uint8_t(value);
    return file;
}

// Copies four bytes whatever they are, so a tag of zeros works; the file must have at least 1084
// bytes.
std::vector<uint8_t> with_tag(std::vector<uint8_t> file, const char* tag) {
    std::memcpy(&file[1080], tag, 4);
    return file;
}

// `count` bytes of 0x40 appended.
std::vector<uint8_t> with_bytes(std::vector<uint8_t> file, size_t count) {
    file.insert(file.end(), count, 0x40);
    return file;
}

std::vector<uint8_t> cut(const std::vector<uint8_t>& file, size_t length) {
    return std::vector<uint8_t>(file.begin(), file.begin() + long(length));
}

// The reason is compared while `text`, the buffer lent to check_module, is still in scope. A
// missing refusal ends the table, because ASSERT leaves the function; other mismatches let the
// next cases run.
void expect_reasons(const std::vector<CheckCase>& cases) {
    for (const CheckCase& c : cases) {
        char text[MODULE_PROBLEM_TEXT_SIZE];
        const char* reason = check_module(c.file.data(), c.file.size(), text);
        if (c.reason == nullptr) {
            EXPECT_EQ(reason, nullptr) << c.what << ": " << reason;
        } else {
            ASSERT_NE(reason, nullptr) << c.what;
            EXPECT_STREQ(reason, c.reason) << c.what;
        }
    }
}

TEST(CheckModule, RefusesWhatCannotBeAModule) {
    const std::vector<uint8_t> good = ModuleBuilder("M.K.").orders({0, 1, 0}).file();
    const std::vector<uint8_t> short_form = ModuleBuilder("").orders({0}).file();
    // Every one of the 128 order positions played, the last one naming pattern 1.
    std::vector<int> all_positions(128, 0);
    all_positions.back() = 1;
    const std::vector<uint8_t> long_song = ModuleBuilder("M.K.").orders(all_positions).file();
    const std::vector<uint8_t> short_long_song = ModuleBuilder("").orders(all_positions).file();
    expect_reasons({
        {"a valid module", good, nullptr},
        {"a valid short-form module", short_form, nullptr},
        {"an empty file", {}, "not a module but an empty file (too short for a module header)"},
        {"59 bytes", std::vector<uint8_t>(59, 1), "too short for a module header"},
        {"short form, 599 bytes", cut(short_form, 599), "too short for a module header"},
        {"long-form header cut before its signature: read as the short form", cut(good, 1083),
         "not a module (song length is 0)"},
        {"song length 0", with_byte(good, 950, 0), "a damaged module (song length is 0)"},
        {"song length 128", long_song, nullptr},
        {"short form, song length 128", short_long_song, nullptr},
        {"song length 128, position 127 naming pattern 128", with_byte(long_song, 952 + 127, 128),
         "a damaged module (order table names a pattern above 127)"},
        {"short form, song length 128, position 127 naming pattern 128", with_byte(short_long_song, 472 + 127, 128),
         "not a module (order table names a pattern above 127)"},
        {"song length 129", with_byte(good, 950, 129), "a damaged module (song length is above 128)"},
        {"short form, song length 129", with_byte(short_form, 470, 129), "not a module (song length is above 128)"},
        {"a played order entry of 128", with_byte(good, 953, 128),
         "a damaged module (order table names a pattern above 127)"},
        {"an unplayed order entry of 255", with_byte(good, 960, 255), nullptr},
    });
}

// Without a known signature the file is read as 15 samples, and its headers must be
// a module's: volumes up to 64, finetunes up to 15, sample data ending at most
// 131,070 bytes (the longest sample) beyond the end of the file.
TEST(CheckModule, RefusesA15SampleReadingThatIsNoModule) {
    // 1,624 bytes: the header and pattern 0; every sample's volume is 64.
    const std::vector<uint8_t> short_form = ModuleBuilder("").orders({0}).file();
    // Patterns 0 and 127 played, cut after pattern 0: 130,048 bytes of patterns missing.
    const std::vector<uint8_t> patterns_missing = cut(ModuleBuilder("").orders({0, 127}).file(), 1624);
    expect_reasons({
        {"volume 65", ModuleBuilder("").orders({0}).sample(3, {.volume = 65}).file(),
         "not a module (sample 3's volume is above 64)"},
        {"volume 255", ModuleBuilder("").orders({0}).sample(1, {.volume = 255}).file(),
         "not a module (sample 1's volume is above 64)"},
        {"finetune 15", ModuleBuilder("").orders({0}).sample(15, {.finetune = 15}).file(), nullptr},
        {"finetune 16", ModuleBuilder("").orders({0}).sample(15, {.finetune = 16}).file(),
         "not a module (sample 15's finetune is above 15)"},
        {"finetune -3 in the whole byte", ModuleBuilder("").orders({0}).sample(2, {.finetune = -3}).file(),
         "not a module (sample 2's finetune is above 15)"},
        {"sample 1 of 65,535 words, two bytes of them in the file", with_bytes(with_word(short_form, 42, 0xFFFF), 2),
         nullptr},
        {"and a word of sample 2", with_word(with_word(short_form, 42, 0xFFFF), 72, 1),
         "not a module (sample data end 131072 bytes beyond the end of the file)"},
        {"an order naming a pattern the file does not hold", patterns_missing, nullptr},
        {"and 512 words of sample 1", with_word(patterns_missing, 42, 512),
         "not a module (sample data end 131072 bytes beyond the end of the file)"},
    });
}

// A known signature keeps the file to the song's rules, however its samples look.
TEST(CheckModule, TrustsAKnownSignature) {
    for (const char* signature : {"M.K.", "FLT4", "FLT6", "FLT8", "6CHN", "8CHN", "10CH", "14CH", "16CH"}) {
        const std::vector<uint8_t> file = ModuleBuilder(signature)
                                              .orders({0, 1})
                                              .sample(1, {.finetune = 0xFD, .volume = 255, .data = ramp_data(8)})
                                              .sample(31, {.finetune = 16, .volume = 65, .length_words = 0xFFFF})
                                              .file();
        // Cut inside sample 1: the rest of it and all of sample 31 missing.
        const std::vector<uint8_t> cut_in_samples =
            cut(file, 1084 + 2 * ModuleBuilder(signature).channel_count() * 256 + 1);
        char text[MODULE_PROBLEM_TEXT_SIZE];
        EXPECT_EQ(check_module(cut_in_samples.data(), cut_in_samples.size(), text), nullptr)
            << signature << ": " << text;
    }
}

// A module that ends before the data of its samples begin, in either form, cannot sound:
// it is refused as cut short. One byte of sample data is enough to play, and a module
// without samples needs none.
TEST(CheckModule, RefusesAModuleCutShortBeforeItsSamples) {
    const std::vector<uint8_t> module = ModuleBuilder("M.K.").orders({0, 2}).sample(5, {.data = ramp_data(40)}).file();
    const std::vector<uint8_t> short_form = ModuleBuilder("").orders({1, 0}).sample(3, {.data = ramp_data(40)}).file();
    const std::vector<uint8_t> no_samples = ModuleBuilder("M.K.").orders({0, 2}).file();
    // The sample data begin after the third pattern: at 1084 + 3 * 1024 = 4156, and in the
    // short form at 600 + 2 * 1024 = 2648.
    ASSERT_EQ(module.size(), 4156u + 40);
    ASSERT_EQ(short_form.size(), 2648u + 40);
    expect_reasons({
        {"the header alone", cut(module, 1084),
         "a module cut short (the file ends at byte 1084, before its sample data at byte 4156)"},
        {"cut inside the last pattern", cut(module, 4155),
         "a module cut short (the file ends at byte 4155, before its sample data at byte 4156)"},
        {"cut where the samples begin", cut(module, 4156),
         "a module cut short (the file ends at byte 4156, before its sample data at byte 4156)"},
        {"one byte of sample 5", cut(module, 4157), nullptr},
        {"short form, cut after its first pattern", cut(short_form, 1624),
         "a module cut short (the file ends at byte 1624, before its sample data at byte 2648)"},
        {"short form, one byte of sample 3", cut(short_form, 2649), nullptr},
        {"no samples, the header alone", cut(no_samples, 1084), nullptr},
    });
}

// The trackers' rules play a song length above 128 as 128 positions: the check of a
// 15-sample file reads no order entry beyond the 128 of the table, also when the file ends
// where the patterns begin (under AddressSanitizer, a read past it fails the test). They
// open a module cut short, as the trackers do.
TEST(CheckModule, ReadsNoFurtherThanTheOrderTableUnderTheTrackersRules) {
    std::vector<uint8_t> header = cut(ModuleBuilder("").orders({0}).file(), 600);
    header[470] = 255;
    char text[MODULE_PROBLEM_TEXT_SIZE];
    EXPECT_EQ(check_module(header.data(), header.size(), text, Rules::TRACKER), nullptr) << text;
    const std::vector<uint8_t> cut_short =
        cut(ModuleBuilder("M.K.").orders({0}).sample(1, {.data = ramp_data(40)}).file(), 2000);
    EXPECT_EQ(check_module(cut_short.data(), cut_short.size(), text, Rules::TRACKER), nullptr) << text;
    EXPECT_NE(check_module(cut_short.data(), cut_short.size(), text, Rules::PLAYER), nullptr);
}

// A refusal of a file without a known signature names the four bytes at its place
// when they look like a tag: letters, digits and punctuation.
TEST(CheckModule, NamesAnUnknownSignature) {
    // A 31-sample module under a tag that we do not know: its 15-sample reading takes
    // the song length from the first byte of sample 16's name.
    const std::vector<uint8_t> module = ModuleBuilder("M.K.").orders({0, 1}).file();
    expect_reasons({
        {"M&K!", with_tag(module, "M&K!"),
         "not a module that this player reads (unknown signature \"M&K!\"; read as 15 samples: song length is 0)"},
        {"m.k.", with_tag(module, "m.k."),
         "not a module that this player reads (unknown signature \"m.k.\"; read as 15 samples: song length is 0)"},
        {"a tag with a space", with_tag(module, "M K."), "not a module (song length is 0)"},
        {"a tag with a DEL", with_tag(module, "M.K\x7f"), "not a module (song length is 0)"},
        {"a tag with a byte above 0x7F", with_tag(module, "M.K\xa1"), "not a module (song length is 0)"},
        {"zero bytes", with_tag(module, "\0\0\0\0"), "not a module (song length is 0)"},
        {"a 15-sample reading refused for a volume",  // song length 1, sample 5's volume 100
         with_byte(with_byte(with_tag(module, "FA04"), 470, 1), 20 + 4 * 30 + 25, 100),
         "not a module that this player reads (unknown signature \"FA04\"; read as 15 samples: sample 5's volume "
         "is above 64)"},
        {"a 15-sample module whose pattern data look like a tag",
         with_tag(ModuleBuilder("").orders({0, 0}).file(), "1234"), nullptr},
    });
}

// A file chosen by mistake is named for what it is, before the reason.
TEST(CheckModule, RefusesTextsAndFilesOfOtherKindsNamingWhatTheyAre) {
    std::vector<TextFile> files = text_files();
    files.insert(files.end(), other_files().begin(), other_files().end());
    ASSERT_GE(files.size(), 16u);
    for (const TextFile& file : files) {
        char reason_text[MODULE_PROBLEM_TEXT_SIZE];
        const char* reason =
            check_module(reinterpret_cast<const uint8_t*>(file.text.data()), file.text.size(), reason_text);
        ASSERT_NE(reason, nullptr) << file.name;
        EXPECT_EQ(reason, file.reason) << file.name;
    }
}

// Every module of the corpus that the check accepted before it read files without a
// signature as 15 samples is still accepted: a file is refused, if at all, for its
// song or its length alone, or as cut short when none of its sample data is in the file,
// which it plays as silence.
TEST(CheckModule, AcceptsEveryModuleOfTheCorpusThatItAcceptedBefore) {
    const std::filesystem::path corpus = CORPUS_DIR;
    if (!std::filesystem::exists(corpus)) {
        if (std::getenv("CI") != nullptr) FAIL() << "no module corpus at " << corpus << " (MODPLAYER_CORPUS_DIR)";
        GTEST_SKIP() << "no module corpus at " << corpus << " (MODPLAYER_CORPUS_DIR)";
    }
    const std::set<ModuleProblemKind> song_problems = {ModuleProblemKind::TOO_SHORT, ModuleProblemKind::NO_SONG,
                                                       ModuleProblemKind::SONG_TOO_LONG,
                                                       ModuleProblemKind::PATTERN_TOO_HIGH};
    int checked = 0;
    for (const auto& file_path : corpus_module_files(corpus)) {
        std::ifstream in(file_path, std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ++checked;
        const ModuleProblem problem = find_module_problem(file.data(), file.size());
        char text[MODULE_PROBLEM_TEXT_SIZE];
        describe_module_problem(problem, text);
        if (problem.kind == ModuleProblemKind::NONE || song_problems.count(problem.kind) != 0) continue;
        ASSERT_EQ(problem.kind, ModuleProblemKind::CUT_SHORT) << file_path << ": " << text;
        // Ten seconds of it, loaded whatever the check says, are silent.
        LoadedModule module(file);
        std::vector<uint32_t> frames(MIX_CALL_FRAMES);
        for (int call = 0; call < 10 * 50; ++call) {
            render_frames(frames.data(), module.state, 0, MIX_CALL_FRAMES, 1);
            ASSERT_EQ(std::count(frames.begin(), frames.end(), 0u), MIX_CALL_FRAMES)
                << file_path << " sounds in call " << call << " although " << text;
        }
    }
    EXPECT_GT(checked, 0);
}

// Cut short anywhere after its header and before its samples, a module of the corpus is
// refused; with a byte of its samples it plays. The copies are made here, from the file in
// place.
TEST(CheckModule, RefusesACorpusModuleCutShort) {
    const std::filesystem::path path = std::filesystem::path(CORPUS_DIR) / "mod_player" / "BUBBLE_BOBBLE.MOD";
    if (!std::filesystem::exists(path)) {
        if (std::getenv("CI") != nullptr) FAIL() << "no module " << path << " (MODPLAYER_CORPUS_DIR)";
        GTEST_SKIP() << "no module " << path << " (MODPLAYER_CORPUS_DIR)";
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Six patterns of four channels: the samples begin at 1084 + 6 * 1024.
    for (size_t length : {1084, 1085, 4000, 6286, 7227, 7228}) {
        char text[MODULE_PROBLEM_TEXT_SIZE];
        const char* reason = check_module(file.data(), length, text);
        ASSERT_NE(reason, nullptr) << length;
        EXPECT_EQ(std::string(reason), "a module cut short (the file ends at byte " + std::to_string(length) +
                                           ", before its sample data at byte 7228)");
    }
    char text[MODULE_PROBLEM_TEXT_SIZE];
    EXPECT_EQ(check_module(file.data(), 7229, text), nullptr);
    EXPECT_EQ(check_module(file.data(), file.size(), text), nullptr);
}

}  // namespace
