// SPDX-License-Identifier: MIT
// The renderer's command lines, old and new, as a table: each form's exit status, what
// it prints where, and the sound it writes, compared byte for byte with the same render
// asked for in the long form that the renderer has always taken.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "modplayer/modplayer.h"
#include "module_builder.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// The expected frame counts and the version line come in two variants, picked by this constant.
// Where it is false the numbers below are those of 24000 frames/s, half of the others.
constexpr bool RATE_48 = OUTPUT_RATE == 48000;

// Replaces every {in} in `text` by `module`.
std::string with_module(std::string text, const std::string& module) {
    // Each search starts again at the front of the text, so the loop ends only because the
    // module's path does not itself contain {in}. A text without the mark comes back unchanged,
    // and one with two marks, as in the case of several inputs, gets the path twice.
    for (size_t at; (at = text.find("{in}")) != std::string::npos;) text.replace(at, 4, module);
    return text;
}

// What one run left behind. The streams are read back as raw bytes, because standard output may
// hold a sound file instead of text.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// What a stream is expected to hold.
enum class Holds {
    NOTHING,
    SAMPLE_LINES,  // the module's 31 sample lines, and nothing else
    SOUND,         // the reference render's file
    TEXT,          // begins with `text` (standard output) or contains it (standard error)
};

// One row of the table. An empty reference means that no sound is compared. With status 0, a
// reference and an `out` other than SOUND, the sound is looked for in out.wav; with SOUND it is
// looked for on standard output, and out.wav must not exist.
struct FormCase {
    std::string arguments;  // {in} is the module
    bool module_on_input;   // standard input is the module, else /dev/null
    int status;
    Holds out;
    Holds err;
    std::string text;       // for Holds::TEXT
    std::string reference;  // the long form whose file out.wav or standard output must equal
};

// Gives each test a folder of its own with a module in it, runs the renderer there through the
// shell, and keeps the reference renders so that rows which share a long form render it once.
class CommandForms : public testing::Test {
  protected:
    void SetUp() override {
        // The process number and the test's name together keep tests that run at the same time, in
        // one build or in two, out of each other's folders.
        dir = fs::temp_directory_path() / ("command_line_test_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        module = (dir / "song.mod").string();
        write_file(module, busy_module("8CHN", 11));
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the renderer in the test's folder.
    Outcome run(const std::string& arguments, bool module_on_input) const {
        // The shell splits the line at spaces, which is how one string becomes several arguments;
        // nothing is quoted, so the paths must hold no spaces or shell characters. The cd comes
        // first, so relative names such as out.wav, t.txt and the two captured streams land in the
        // test's folder, and RENDERER must be a path that still resolves from there.
        const std::string command = "cd " + dir.string() + " && " + RENDERER + " " + arguments +
                                    " >stdout.bin 2>stderr.txt <" + (module_on_input ? module : "/dev/null");
        // std::system returns a wait status, not an exit code: an exit with 2 has to be unpacked
        // before it can be compared with 2. If the shell did not exit normally the status is -1,
        // which matches no expected value.
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(dir / "stdout.bin"),
                read_text(dir / "stderr.txt")};
    }

    // The sound file that the long form `arguments` (with the output ref.wav) writes.
    const std::string& reference(const std::string& arguments) {
        // The cache is keyed by the arguments alone, so it holds only while the module's content
        // stays the same. A test that rewrites the module must not ask for a form that it has
        // already rendered from the old one.
        auto found = references.find(arguments);
        if (found != references.end()) return found->second;
        const Outcome outcome = run(with_module(arguments, module) + " ref.wav", false);
        // An expectation and not an assertion, since gtest's fatal assertions need a function that
        // returns void. After a failure the bytes read below are still cached and returned, so the
        // cases that use them go on to be compared.
        EXPECT_EQ(outcome.status, 0) << arguments << "\n" << outcome.err;
        // Map entries stay where they are when others are added, so the returned reference remains
        // valid as later cases fill the cache.
        std::string& bytes = references[arguments] = read_text(dir / "ref.wav");
        // Without this, a later reference render that failed to write its file would be read as
        // the previous one.
        fs::remove(dir / "ref.wav");
        return bytes;
    }

    fs::path dir;
    std::string module;
    // From the long form's arguments, with {in} not yet replaced, to the bytes of the file that it
    // wrote.
    std::map<std::string, std::string> references;
};

TEST_F(CommandForms, EveryFormGivesItsStatusItsLinesAndItsSound) {
    // The end of the listing that -v prints. The check below matches the start of the listing and
    // this tail, and leaves the lines between them uncompared.
    const std::string lines = empty_sample_lines(7, 31);
    const std::string version = std::string(RATE_48 ? "modrender48 " : "modrender24 ") + PROJECT_VERSION + "\n";
    using H = Holds;
    // The fields are arguments, module on input, status, standard output, standard error, text and
    // reference. The reference spells the same render differently where it can: 0.5 seconds
    // against 24000 frames at 48000 frames/s (0.5 * 48000), or the mask 0x5 against 5. With -v and
    // the sound on standard output, the sample lines are expected on standard error, so that they
    // do not mix with the sound. In -qv the later letter wins. Status 1 stands for input that
    // cannot be read or played, status 2 for a mistake in the command line.
    const FormCase cases[] = {
        // The forms that the renderer has always taken, quiet now: they print only errors.
        {"{in} out.wav", false, 0, H::NOTHING, H::NOTHING, "", "{in}"},
        {"--frames 1000 {in} out.wav", false, 0, H::NOTHING, H::NOTHING, "", "--frames 1000 {in}"},
        {"--seconds 0.5 {in} out.wav", false, 0, H::NOTHING, H::NOTHING, "",
         RATE_48 ? "--frames 24000 {in}" : "--frames 12000 {in}"},
        {"--interpolate --mute 0x5 --frames 1000 {in} out.wav", false, 0, H::NOTHING, H::NOTHING, "",
         "--interpolate --mute 5 --frames 1000 {in}"},
        {"{in} out.wav --frames 1000 --interpolate", false, 0, H::NOTHING, H::NOTHING, "",
         "--interpolate --frames 1000 {in}"},
        {"--timeline t.txt --frames 1000 {in} out.wav", false, 0, H::NOTHING, H::NOTHING, "", "--frames 1000 {in}"},
        {"--info {in}", false, 0, H::TEXT, H::NOTHING, "{in}\n  title: ", ""},
        {"--help", false, 0, H::TEXT, H::NOTHING, "usage: ", ""},
        {"--version", false, 0, H::TEXT, H::NOTHING, version, ""},
        {"missing.mod out.wav", false, 1, H::NOTHING, H::TEXT, ": missing.mod: No such file or directory\n", ""},
        {"--loud {in} out.wav", false, 2, H::NOTHING, H::TEXT, ": unknown option --loud\nusage: ", ""},
        {"--frames -3 {in} out.wav", false, 2, H::NOTHING, H::TEXT, ": bad value for --frames: -3\n", ""},
        {"--seconds 1 --frames 3 {in} out.wav", false, 2, H::NOTHING, H::TEXT, ": give --seconds or --frames once\n",
         ""},
        {"--mute 0xZZ {in} out.wav", false, 2, H::NOTHING, H::TEXT, ": bad mute mask: 0xZZ\n", ""},
        {"{in} out.wav --timeline", false, 2, H::NOTHING, H::TEXT, ": missing value for --timeline\n", ""},
        {"--info --timeline t.txt {in}", false, 2, H::NOTHING, H::TEXT,
         ": --info takes only the options of the sound\n", ""},
        {"--info", false, 2, H::NOTHING, H::TEXT, ": expected FILE... after --info\n", ""},

        // The sample lines, with -v; -q is what the renderer does anyway.
        {"-v {in} out.wav", false, 0, H::SAMPLE_LINES, H::NOTHING, "", "{in}"},
        {"--verbose --frames 1000 {in} out.wav", false, 0, H::SAMPLE_LINES, H::NOTHING, "", "--frames 1000 {in}"},
        {"-qv -n 1000 {in} out.wav", false, 0, H::SAMPLE_LINES, H::NOTHING, "", "--frames 1000 {in}"},

        // Short options, grouped or with their values attached, and --name=value.
        {"-i -m 0x5 -n 1000 {in} out.wav", false, 0, H::NOTHING, H::NOTHING, "",
         "--interpolate --mute 5 --frames 1000 {in}"},
        {"-im5 -n1000 {in} out.wav", false, 0, H::NOTHING, H::NOTHING, "", "--interpolate --mute 5 --frames 1000 {in}"},
        {"--interpolate --mute=5 --frames=1000 {in} out.wav", false, 0, H::NOTHING, H::NOTHING, "",
         "--interpolate --mute 5 --frames 1000 {in}"},
        {"-s 0.5 {in} out.wav", false, 0, H::NOTHING, H::NOTHING, "", "--seconds 0.5 {in}"},
        {"--seconds=0.5 {in} out.wav", false, 0, H::NOTHING, H::NOTHING, "", "--seconds 0.5 {in}"},
        {"-t t.txt -qn 1000 {in} out.wav", false, 0, H::NOTHING, H::NOTHING, "", "--frames 1000 {in}"},
        {"--quiet --frames 1000 {in} out.wav", false, 0, H::NOTHING, H::NOTHING, "", "--frames 1000 {in}"},
        {"-n 1000 -o out.wav {in}", false, 0, H::NOTHING, H::NOTHING, "", "--frames 1000 {in}"},
        {"-n 1000 {in} --output=out.wav", false, 0, H::NOTHING, H::NOTHING, "", "--frames 1000 {in}"},
        {"-n 1000 -f wav -- {in} out.wav", false, 0, H::NOTHING, H::NOTHING, "", "--frames 1000 {in}"},
        {"-h", false, 0, H::TEXT, H::NOTHING, "usage: ", ""},
        {"-V", false, 0, H::TEXT, H::NOTHING, version, ""},

        // Standard input and output: without IN the module is standard input.
        {"-n 1000 {in}", false, 0, H::SOUND, H::NOTHING, "", "--frames 1000 {in}"},
        {"-v -n 1000 {in} -", false, 0, H::SOUND, H::SAMPLE_LINES, "", "--frames 1000 {in}"},
        {"-q {in}", false, 0, H::SOUND, H::NOTHING, "", "{in}"},
        {"-q - -", true, 0, H::SOUND, H::NOTHING, "", "{in}"},
        {"-n 1000 - out.wav", true, 0, H::NOTHING, H::NOTHING, "", "--frames 1000 {in}"},
        {"-n 1000", true, 0, H::SOUND, H::NOTHING, "", "--frames 1000 {in}"},
        {"-n 1000 -o out.wav", true, 0, H::NOTHING, H::NOTHING, "", "--frames 1000 {in}"},
        {"", false, 1, H::NOTHING, H::TEXT,
         ": standard input: not a module but an empty file (too short for a module header)\n", ""},
        {"-q -", false, 1, H::NOTHING, H::TEXT,
         ": standard input: not a module but an empty file (too short for a module header)\n", ""},
        {"--info -", true, 0, H::TEXT, H::NOTHING, "standard input\n  title: ", ""},

        // Mistakes in the new forms.
        {"-x {in} out.wav", false, 2, H::NOTHING, H::TEXT, ": unknown option -x\nusage: ", ""},
        {"-qx {in} out.wav", false, 2, H::NOTHING, H::TEXT, ": unknown option -x\nusage: ", ""},
        {"--quiet=yes {in} out.wav", false, 2, H::NOTHING, H::TEXT, ": --quiet takes no value\n", ""},
        {"{in} out.wav -s", false, 2, H::NOTHING, H::TEXT, ": missing value for -s\n", ""},
        {"-f vorbis {in} out.wav", false, 2, H::NOTHING, H::TEXT,
         ": unknown format vorbis: give wav, flac, aiff, raw, ogg, opus or mp3\n", ""},
        {"{in} out.mod", false, 2, H::NOTHING, H::TEXT,
         ": out.mod: no format of that name: give -f wav, flac, aiff, raw, ogg, opus or mp3, or a name that ends in "
         "one\n",
         ""},
        {"{in} {in} out.wav", false, 2, H::NOTHING, H::TEXT, ": several inputs need -o FOLDER or --stems FOLDER\n", ""},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        // An out.wav left by the previous case would satisfy a form that wrote nothing, and would
        // fail a form that rightly writes none.
        fs::remove(dir / "out.wav");
        const std::string expected_sound = c.reference.empty() ? "" : reference(c.reference);
        const Outcome outcome = run(with_module(c.arguments, module), c.module_on_input);
        // The checks below go on after a wrong status, so one run shows everything that is wrong
        // with a form.
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        // The expected text may name the module too: --info prints its path as it was given, so
        // the mark is replaced here as in the arguments.
        const std::string text = with_module(c.text, module);
        // Judges one stream. The caller says which stream it is, because text is matched at the
        // start of standard output but anywhere in standard error, where the program's name comes
        // before the message.
        const auto check = [&](const std::string& got, Holds holds, bool is_error) {
            switch (holds) {
                case Holds::NOTHING: EXPECT_EQ(got, "") << (is_error ? "standard error" : "standard output"); break;
                case Holds::SAMPLE_LINES:
                    EXPECT_EQ(got.substr(0, 13), "sample[ 1] = ");
                    // Output shorter than the tail is compared whole: the subtraction is unsigned
                    // and would wrap round to a huge offset, at which substr throws.
                    EXPECT_EQ(got.size() >= lines.size() ? got.substr(got.size() - lines.size()) : got, lines);
                    break;
                // Compared inside EXPECT_TRUE so that a mismatch names the reference form instead
                // of printing two binary files. The header is part of the comparison, so sound
                // sent to standard output must carry the same header as the file.
                case Holds::SOUND: EXPECT_TRUE(got == expected_sound) << "not the sound of " << c.reference; break;
                case Holds::TEXT:
                    if (is_error) {
                        EXPECT_NE(got.find(text), std::string::npos) << got;
                    } else {
                        EXPECT_EQ(got.substr(0, text.size()), text);
                    }
                    break;
            }
        };
        check(outcome.out, c.out, false);
        check(outcome.err, c.err, true);
        // A form that writes out.wav writes the long form's file; any other writes none.
        if (c.status == 0 && c.out != Holds::SOUND && !c.reference.empty()) {
            EXPECT_TRUE(read_text(dir / "out.wav") == expected_sound) << "out.wav is not the sound of " << c.reference;
        } else {
            // This branch also covers the failures: a command line that is refused, or an input
            // that cannot be opened, must not leave an output file behind.
            EXPECT_FALSE(fs::exists(dir / "out.wav"));
        }
    }
}

// A song of six rows on four channels, every channel playing a looped sample loud enough
// to clip at +12 dB: rows 0-3 of order 0, a break to row 2 of order 1 and its rows 2-3;
// then row 2 of order 0 starts again, the loop point.
std::vector<uint8_t> looping_song() {
    ModuleBuilder builder("M.K.");
    // Both order positions play pattern 0, so a row sounds the same notes in either. The title
    // holds the byte 0xE9, which is not ASCII; the space after it also ends the hex escape.
    builder.orders({0, 0}).title("loop\xe9 song");
    builder.sample(1, {.name = "first line", .loop_start = 0, .loop_length = 50, .data = ramp_data(100)});
    builder.sample(2, {.name = "second line", .loop_start = 0, .loop_length = 20, .data = constant_data(40, 90)});
    const int periods[] = {428, 320, 214, 570};
    // Row 0 takes samples 1, 2, 1, 2 with the periods in order; row 2 takes samples 2, 1, 2, 1
    // with the periods reversed. The two rows therefore sound different, and a render that starts
    // or loops at the wrong one does not compare equal.
    for (int channel = 0; channel < 4; ++channel) {
        builder.cell(0, 0, channel, {.period = periods[channel], .sample = 1 + channel % 2});
        builder.cell(0, 2, channel, {.period = periods[3 - channel], .sample = 2 - channel % 2});
    }
    // One break serves both positions, as they share the pattern. From order 0 it leads to row 2
    // of order 1; from order 1, the last, it wraps to row 2 of order 0. Rows 0 and 1 of order 1
    // are thus never played, which the last test relies on.
    builder.cell(0, 3, 0, {.effect = 0xD, .param = 2});
    return builder.file();
}

// Where a render starts: the song's start, a frame, or an order position and row.
struct Start {
    // Counted at the render's own rate, so the same time is a different frame at another rate. It
    // is used only while `order` is negative; 0 means that no seek is made.
    int64_t frame = 0;
    int order = -1;
    int row = 0;
};

// What a file's samples are, as -b names them.
enum class SampleType { PCM_16, PCM_24, FLOAT };

// The samples of a render in the file's own units: 16-bit or 24-bit numbers, or floats'
// bits, so that every comparison is exact.
using Samples = std::vector<int32_t>;

// What the library renders of `file`, opened with `settings` and moved to `start`:
// `frames` frames, or (-1) all until the end that the repeat count sets.
Samples library_render(const std::vector<uint8_t>& file, const modplayer_options& settings, const Start& start,
                       int64_t frames, SampleType type) {
    // Error handling here is by expectation and early return, as the function returns a value. A
    // module that does not open gives an empty result, which then fails the caller's comparison of
    // sizes.
    int error = 0;
    modplayer* player = modplayer_open_with(file.data(), file.size(), &settings, &error);
    EXPECT_TRUE(player) << modplayer_error_text(error);
    if (!player) return {};
    // An order position wins over a frame if both are set. Order 0, row 0 still makes a seek, so
    // that --start 0 is compared with the library's seek and not with a plain open.
    if (start.order >= 0) {
        EXPECT_EQ(modplayer_seek_order(player, start.order, start.row), MODPLAYER_OK);
    } else if (start.frame > 0) {
        EXPECT_EQ(modplayer_seek(player, start.frame), MODPLAYER_OK);
    }
    const size_t channels = settings.mono ? 1 : 2;
    Samples samples;
    std::vector<int16_t> words(4096 * channels);
    std::vector<float> values(4096 * channels);
    // With a negative `frames` the only way out is a short block, so the settings must then give a
    // repeat count at which the song ends; with one that loops on, the loop would not stop.
    for (int64_t done = 0; frames < 0 || done < frames;) {
        // 30000 frames are asked for as seven blocks of 4096 (28672 frames) and a last one of
        // 1328, so the library is never asked for more than the case wants.
        const size_t count = frames < 0 ? 4096 : size_t(std::min<int64_t>(4096, frames - done));
        // Only one of the two buffers is filled, and the loop below must read the same one: PCM_24
        // shares the float buffer, because the 16-bit words are already clipped.
        const size_t got = type == SampleType::PCM_16 ? modplayer_render(player, words.data(), count)
                                                      : modplayer_render_float(player, values.data(), count);
        for (size_t k = 0; k < got * channels; ++k) {
            if (type == SampleType::PCM_16) {
                samples.push_back(words[k]);
            } else if (type == SampleType::PCM_24) {
                // The 16-bit value before the clip, times 256, within 24 bits.
                samples.push_back(std::clamp(int32_t(values[k] * 8388608.0f), -8388608, 8388607));
            } else {
                // Floats are compared by their bits, so two values that differ in the last place,
                // or a zero of the other sign, count as different.
                int32_t bits;
                std::memcpy(&bits, &values[k], sizeof bits);
                samples.push_back(bits);
            }
        }
        done += int64_t(got);
        // A short block means that the song has ended. With a fixed length the result is then
        // shorter than asked for, and the caller's size check shows it.
        if (got < count) break;
    }
    modplayer_close(player);
    return samples;
}

// A sound file as libsndfile decodes it, in the units of `type`.
struct DecodedFile {
    // Interleaved, left before right in stereo, in the same units as library_render gives, so the
    // two vectors can be compared directly.
    Samples samples;
    int rate = 0;
    int channels = 0;
};

DecodedFile decode_file(const fs::path& path, SampleType type) {
    // libsndfile requires the format field to be zero when it opens a file for reading, and takes
    // the rest from the file's header.
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // With a null handle sf_strerror gives the reason why the last open failed. The empty
        // result has rate 0 and no channels, so the caller's checks fail as well.
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return {};
    }
    DecodedFile decoded{{}, info.samplerate, info.channels};
    std::vector<int16_t> words(4096 * size_t(info.channels));
    std::vector<int32_t> numbers(4096 * size_t(info.channels));
    std::vector<float> values(4096 * size_t(info.channels));
    for (;;) {
        // The readf calls count frames, not samples, which is why the loop below multiplies by the
        // channels.
        const sf_count_t got = type == SampleType::PCM_16   ? sf_readf_short(file, words.data(), 4096)
                               : type == SampleType::PCM_24 ? sf_readf_int(file, numbers.data(), 4096)
                                                            : sf_readf_float(file, values.data(), 4096);
        if (got <= 0) break;
        for (size_t k = 0; k < size_t(got) * size_t(info.channels); ++k) {
            if (type == SampleType::PCM_16) {
                decoded.samples.push_back(words[k]);
            } else if (type == SampleType::PCM_24) {
                // libsndfile puts a 24-bit sample in the top bits of a 32-bit integer: the file's
                // 256 arrives as 65536, and shifting by 8 gives 256 back. The shift keeps the sign
                // of negative samples.
                decoded.samples.push_back(numbers[k] >> 8);
            } else {
                int32_t bits;
                std::memcpy(&bits, &values[k], sizeof bits);
                decoded.samples.push_back(bits);
            }
        }
    }
    sf_close(file);
    return decoded;
}

// One option, or a few, and the library's render that they stand for.
struct OptionCase {
    std::string arguments;                             // before the module and out.wav
    // Applied after the library's defaults and the build's rate are set, so a case states just
    // what its options change.
    std::function<void(modplayer_options&)> settings;  // the open options that they ask for
    Start start;
    int64_t frames;  // -1: until the end that the repeat count sets
    SampleType type = SampleType::PCM_16;
};

// The same fixture under a suite name of its own. Its tests put other songs at the module's path,
// so they compare with the library's renders and do not use reference().
class Options : public CommandForms {};

// Each command line is set against the library called directly with the same module bytes. The
// file is decoded first, so this is a comparison of samples, rate and channels and not of headers.
TEST_F(Options, EachOptionRendersWhatItsLibraryCallRenders) {
    write_file(module, looping_song());
    const std::vector<uint8_t> song = read_file(module);
    const int rate = OUTPUT_RATE;
    const auto none = [](modplayer_options&) {};
    // The settings are in the library's units, where a decibel is 100 millibels: -g 3.5 is 350.
    // Start frames are seconds times the rate that the case asks for, so -k 1.5 at 44100 is 66150.
    // A case without -n must set a repeat count, 0 where the command line gives none, because the
    // library's default loops on and a length of -1 would not end.
    const OptionCase cases[] = {
        {"-n 30000", none, {}, 30000},
        {"-r 44100 -n 30000", [](modplayer_options& o) { o.rate = 44100; }, {}, 30000},
        {"--rate 8000 -n 3000", [](modplayer_options& o) { o.rate = 8000; }, {}, 3000},
        {"--rate=192000 -n 30000", [](modplayer_options& o) { o.rate = 192000; }, {}, 30000},
        {"-r 22050 -i -n 30000", [](modplayer_options& o) { o.rate = 22050, o.interpolation = 1; }, {}, 30000},
        {"--separation 100 -n 30000", none, {}, 30000},
        {"-P 0 -n 30000", [](modplayer_options& o) { o.stereo_separation = 0; }, {}, 30000},
        {"--separation 50 -n 30000", [](modplayer_options& o) { o.stereo_separation = 50; }, {}, 30000},
        {"-P200 -n 30000", [](modplayer_options& o) { o.stereo_separation = 200; }, {}, 30000},
        {"--gain -6 -n 30000", [](modplayer_options& o) { o.gain_millibels = -600; }, {}, 30000},
        {"-g 3.5 -n 30000", [](modplayer_options& o) { o.gain_millibels = 350; }, {}, 30000},
        {"--gain=+12 -n 30000", [](modplayer_options& o) { o.gain_millibels = 1200; }, {}, 30000},
        {"--mono -n 30000", [](modplayer_options& o) { o.mono = 1; }, {}, 30000},
        {"-M -P 150 -n 30000", [](modplayer_options& o) { o.mono = 1, o.stereo_separation = 150; }, {}, 30000},
        // 24-bit and float from the mix before the clip: loud enough to clip in 16 bits.
        {"-b 24 -g 12 -n 30000", [](modplayer_options& o) { o.gain_millibels = 1200; }, {}, 30000, SampleType::PCM_24},
        {"--bits 32f -g 12 -n 30000",
         [](modplayer_options& o) { o.gain_millibels = 1200; },
         {},
         30000,
         SampleType::FLOAT},
        {"--bits=32f -M -n 30000", [](modplayer_options& o) { o.mono = 1; }, {}, 30000, SampleType::FLOAT},
        // The trackers' rules: row 0 at frame 0, Amiga panning.
        {"--rules tracker -n 30000", [](modplayer_options& o) { o.rules = MODPLAYER_RULES_TRACKER; }, {}, 30000},
        {"--rules=tracker -R 1",
         [](modplayer_options& o) { o.rules = MODPLAYER_RULES_TRACKER, o.repeat_count = 1; },
         {},
         -1},
        {"--rules player -n 30000", none, {}, 30000},
        // How the song ends: one pass by default, or after more passes from the loop point.
        {"", [](modplayer_options& o) { o.repeat_count = 0; }, {}, -1},
        {"--repeat 0", [](modplayer_options& o) { o.repeat_count = 0; }, {}, -1},
        {"-R 1", [](modplayer_options& o) { o.repeat_count = 1; }, {}, -1},
        {"--repeat 3 -b 32f", [](modplayer_options& o) { o.repeat_count = 3; }, {}, -1, SampleType::FLOAT},
        // Where it starts.
        {"--seek 10 -n 20000", none, {.frame = 10 * rate}, 20000},
        {"-k 0.25 -R 1", [](modplayer_options& o) { o.repeat_count = 1; }, {.frame = rate / 4}, -1},
        {"--start 1:2 -n 20000", none, {.order = 1, .row = 2}, 20000},
        {"-S 0 -n 20000", none, {.order = 0, .row = 0}, 20000},
        {"-S 1:3 -r 32000 -M",
         [](modplayer_options& o) { o.rate = 32000, o.mono = 1, o.repeat_count = 0; },
         {.order = 1, .row = 3},
         -1},
        // All at once.
        {"-r 44100 -P 50 -g -3 -M -i -m 0x2 -k 1.5 -n 20000",
         [](modplayer_options& o) {
             // The mono mix, the rate and the start are changed together, so this case also shows
             // that --seek counts in the rate set by -r and not in the build's.
             o.rate = 44100, o.stereo_separation = 50, o.gain_millibels = -300, o.mono = 1, o.interpolation = 1;
             o.mute_mask = 0x2;
         },
         {.frame = 66150},
         20000},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        fs::remove(dir / "out.wav");
        const Outcome outcome = run(c.arguments + " song.mod out.wav", false);
        // Fatal, so it ends the whole test and not just this case; without a file there would be
        // nothing to decode.
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out + outcome.err, "");
        modplayer_options settings;
        modplayer_init_options(&settings);
        // Set before the case's own settings, so that a case with -r can replace it.
        settings.rate = rate;
        c.settings(settings);
        const Samples expected = library_render(song, settings, c.start, c.frames, c.type);
        const DecodedFile decoded = decode_file(dir / "out.wav", c.type);
        EXPECT_EQ(decoded.rate, settings.rate);
        EXPECT_EQ(decoded.channels, settings.mono ? 1 : 2);
        // Sizes come first and end the test when they differ, so that a length error is reported
        // as two numbers. The samples are then compared as one truth value, without printing tens
        // of thousands of them.
        ASSERT_EQ(decoded.samples.size(), expected.size());
        EXPECT_TRUE(decoded.samples == expected);
    }

    // Separation 100 is today's file, byte for byte; a 24-bit file takes the 16-bit values
    // times 256 where they do not clip.
    ASSERT_EQ(run("-n 30000 song.mod plain.wav", false).status, 0);
    ASSERT_EQ(run("-P 100 -n 30000 song.mod hundred.wav", false).status, 0);
    EXPECT_TRUE(read_file(dir / "plain.wav") == read_file(dir / "hundred.wav"));
    ASSERT_EQ(run("-b 24 -n 30000 song.mod deep.wav", false).status, 0);
    const Samples plain = decode_file(dir / "plain.wav", SampleType::PCM_16).samples;
    const Samples deep = decode_file(dir / "deep.wav", SampleType::PCM_24).samples;
    ASSERT_EQ(deep.size(), plain.size());
    for (size_t k = 0; k < plain.size(); ++k) {
        // Samples at either limit are left out, as the 16-bit file may have clipped them while the
        // 24-bit one still holds the larger value. Elsewhere 1000 must have become exactly 256000.
        if (plain[k] > -32768 && plain[k] < 32767) {
            ASSERT_EQ(deep[k], plain[k] * 256) << "sample " << k;
        }
    }
}

// Unlike the test above, this one does not repeat the library's seeks and repeat counts: it finds
// each file as a stretch of one long render that was neither sought nor cut, so a mistake shared
// by the command line and the library's seek would show.
TEST_F(Options, TheEndsOfTheSongAndTheSeekAreTheRendersThatTheyNameFrameForFrame) {
    write_file(module, looping_song());
    const std::vector<uint8_t> song = read_file(module);
    modplayer_options settings;
    modplayer_init_options(&settings);
    settings.rate = OUTPUT_RATE;
    // The plain render, long enough for all of them: the song loops on.
    const Samples plain = library_render(song, settings, {}, 20 * OUTPUT_RATE, SampleType::PCM_16);
    const auto frames_of = [](const fs::path& path) { return decode_file(path, SampleType::PCM_16).samples; };
    // Takes frames and doubles them, as a stereo frame is two samples. The stretch must lie within
    // the 20 seconds rendered above; the furthest case starts at 10 seconds and takes 20000
    // frames.
    const auto slice = [&](int64_t first, int64_t count) {
        return Samples(plain.begin() + 2 * first, plain.begin() + 2 * (first + count));
    };
    // One pass ends where row 2 of order 0 starts again; each more pass adds the rows
    // from it to the end.
    const int64_t pass = RATE_48 ? 35520 : 17760;
    // Two rows after row 0's start: 960 + 2 * 5760 = 12480. From here to the end of the pass are
    // four rows, 23040 frames, which is what one repeat adds.
    const int64_t loop = RATE_48 ? 12480 : 6240;
    struct EndCase {
        std::string arguments;
        int64_t first;  // the plain render's frame where the file begins
        int64_t frames;
    };
    // At 48000 frames/s one repeat gives 35520 + 23040 = 58560 frames. Seeking 0.5 seconds takes
    // 24000 off the front and leaves 34560, since the end stays where it was. Row 2 of order 1 is
    // the fifth row played and starts at 960 + 4 * 5760 = 24000.
    const EndCase cases[] = {
        {"", 0, pass},
        {"--repeat 1", 0, pass + (pass - loop)},
        {"--repeat 2", 0, pass + 2 * (pass - loop)},
        {"--seek 10 -n 20000", 10 * OUTPUT_RATE, 20000},
        {"--seek 0.5 --repeat 1", OUTPUT_RATE / 2, pass + (pass - loop) - OUTPUT_RATE / 2},
        {"--start 1:2 -n 5000", RATE_48 ? 24000 : 12000, 5000},
        {"--start 0:2", loop, pass - loop},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        ASSERT_EQ(run(c.arguments + " song.mod out.wav", false).status, 0);
        const Samples got = frames_of(dir / "out.wav");
        ASSERT_EQ(got.size(), size_t(2 * c.frames));
        EXPECT_TRUE(got == slice(c.first, c.frames));
    }
}

// Recomputes each faded sample from the same render without a fade, so the level is checked at
// each frame and not just at the two ends.
TEST_F(Options, AFadeEndsInSilenceAndFallsLinearly) {
    write_file(module, looping_song());
    ASSERT_EQ(run("-n 30000 song.mod plain.wav", false).status, 0);
    const Samples plain = decode_file(dir / "plain.wav", SampleType::PCM_16).samples;
    struct FadeCase {
        std::string arguments;
        int64_t frames;
        int64_t fade;  // frames
    };
    // The fade is the length in frames that should take effect, not the one asked for: 100 seconds
    // cannot fit into 30000 frames and is cut to them, and 0 leaves the render as it is.
    const FadeCase cases[] = {
        {"--fade 0.1 -n 30000", 30000, OUTPUT_RATE / 10},
        {"-F 0.5 -n 30000", 30000, OUTPUT_RATE / 2},
        // Longer than the render: all of it fades, from full level.
        {"-F 100 -n 30000", 30000, 30000},
        {"-F 0 -n 30000", 30000, 0},
    };
    for (const FadeCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        ASSERT_EQ(run(c.arguments + " song.mod out.wav", false).status, 0);
        const Samples got = decode_file(dir / "out.wav", SampleType::PCM_16).samples;
        ASSERT_EQ(got.size(), plain.size());
        // The first faded frame. For 0.1 seconds at 48000 frames/s that is 30000 - 4800 = 25200;
        // for a fade of 0 it is the render's end, so no frame counts as faded.
        const int64_t start = c.frames - c.fade;
        for (int64_t frame = 0; frame < c.frames; ++frame) {
            // Each sample at the level of the frames left after it, over the fade's.
            const int64_t left = c.frames - 1 - frame;
            for (int side = 0; side < 2; ++side) {
                const size_t k = size_t(2 * frame + side);
                // The first faded frame of 4800 is scaled by 4799/4800 and the last by 0/4800. The
                // division rounds towards zero for both signs, and the renderer must round the
                // same way to match. With a fade of 0 the first branch is taken for each frame, so
                // there is no division by zero.
                const int32_t expected = frame < start ? plain[k] : int32_t(int64_t(plain[k]) * left / c.fade);
                ASSERT_EQ(got[k], expected) << "frame " << frame;
            }
        }
        if (c.fade > 0) {
            EXPECT_EQ(got[got.size() - 2], 0) << "the last frame is silent";
        }
    }
}

// Works out the peak and the clipped count from the library's own float render and looks for them
// in the text that --info prints, so both must follow the gain and the mono mix.
TEST_F(Options, InfoGivesThePeakAndTheClippedSamplesAtTheGainAsked) {
    write_file(module, looping_song());
    const std::vector<uint8_t> song = read_file(module);
    // The same gain and mix twice: as the options for the command line and as the settings for the
    // library.
    struct LevelCase {
        std::string arguments;
        int gain_millibels;
        bool mono;
    };
    const LevelCase cases[] = {
        {"", 0, false}, {"-g 12", 1200, false}, {"--gain -20", -2000, false}, {"-g 9.5 -M", 950, true}};
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome outcome = run("--info " + c.arguments + " song.mod", false);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        // One pass, from the library's float frames: each the 16-bit value before the clip.
        modplayer_options settings;
        modplayer_init_options(&settings);
        settings.rate = OUTPUT_RATE;
        settings.gain_millibels = c.gain_millibels;
        settings.mono = c.mono ? 1 : 0;
        // Ends the song after one pass; the render below asks for no fixed length and needs that
        // end.
        settings.repeat_count = 0;
        int32_t peak = 0;
        int64_t clipped = 0;
        for (const int32_t bits : library_render(song, settings, {}, -1, SampleType::FLOAT)) {
            float value;
            std::memcpy(&value, &bits, sizeof value);
            // Scaled to 16-bit units without a clip, so the peak can lie above 32767. A full-scale
            // 1.0 becomes 32768 and counts as clipped, while -1.0 becomes -32768, which still
            // fits.
            const auto sample = int32_t(value * 32768);
            peak = std::max(peak, std::abs(sample));
            // Counts samples and not frames: a stereo frame that is too loud on both sides adds
            // two.
            clipped += sample > 32767 || sample < -32768 ? 1 : 0;
        }
        // The line break before the label and the bracket after the number pin the whole value, so
        // a peak of 123 is not found inside 1234.
        EXPECT_NE(outcome.out.find("\n  peak: " + std::to_string(peak) + " ("), std::string::npos) << outcome.out;
        char line[96];
        // The gain is printed with its sign and two decimals: 950 millibels appear as +9.50 and 0
        // as +0.00.
        std::snprintf(line, sizeof line, "\n  clipped: %lld samples at a gain of %+.2f dB\n",
                      static_cast<long long>(clipped), c.gain_millibels / 100.0);
        EXPECT_NE(outcome.out.find(line), std::string::npos) << outcome.out;
        // Makes sure that at least one case has something to count; if none clipped, a count that
        // was stuck at 0 would pass.
        if (c.gain_millibels == 1200) {
            EXPECT_GT(clipped, 0) << "the case that clips";
        }
    }
}

TEST_F(Options, MistakesInTheNewOptionsAreUsageErrors) {
    struct MistakeCase {
        std::string arguments;
        std::string message;
    };
    // Numeric cases sit just past a limit: 7999 below 8000, 201 above 200, row 64 after 63. The
    // messages name the option as it was typed, -r or --rate. The one about opus stops at the
    // colon, because the reason that follows it is left open. Others are single options that are
    // valid alone but clash with the format or with another option.
    const MistakeCase cases[] = {
        {"-r 7999 {in} out.wav", "bad value for -r: 7999: give 8000 to 192000 frames/s"},
        {"--rate 48k {in} out.wav", "bad value for --rate: 48k: give 8000 to 192000 frames/s"},
        {"-P 201 {in} out.wav", "bad value for -P: 201: give 0 to 200 percent"},
        {"--gain 25 {in} out.wav", "bad value for --gain: 25: give -48 to 24 dB"},
        {"--gain loud {in} out.wav", "bad value for --gain: loud: give -48 to 24 dB"},
        {"-b 8 {in} out.wav", "bad value for -b: 8: give 16, 24 or 32f"},
        {"-b 32f {in} out.flac", "flac files take no float samples"},
        {"-b 24 {in} out.ogg", "--bits is for wav, flac, aiff and raw, not ogg"},
        {"-b 24 --stems stems {in}", "--stems writes 16-bit files: give no --bits"},
        {"--repeat -1 {in} out.wav", "bad value for --repeat: -1"},
        {"--repeat 1 -n 100 {in} out.wav", "give --repeat or a length (--seconds or --frames)"},
        {"--start 1:64 {in} out.wav", "bad value for --start: 1:64: give ORDER or ORDER:ROW (a row from 0 to 63)"},
        {"-S x {in} out.wav", "bad value for -S: x: give ORDER or ORDER:ROW (a row from 0 to 63)"},
        {"--start 1 --seek 2 {in} out.wav", "give --start or --seek once"},
        {"--seek -1 {in} out.wav", "bad value for --seek: -1"},
        {"--fade x {in} out.wav", "bad value for --fade: x"},
        {"-Q 11 {in} out.ogg", "bad value for -Q: 11: give 0 to 10"},
        {"--quality 5 {in} out.flac", "--quality is for ogg, opus and mp3, not flac"},
        {"-r 44100 {in} out.opus", "cannot write opus files of 44100 frames/s: "},
        {"--rules ptk {in} out.wav", "unknown rules ptk: give player or tracker"},
        {"-j -1 -o out/ {in}", "bad value for -j: -1: give 0 to 1024"},
        {"--info --seek 1 {in}", "--info takes only the options of the sound"},
    };
    for (const MistakeCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome outcome = run(with_module(c.arguments, module), false);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        // The colon and space in front tie the message to the end of the program's name, so it
        // must start there and not in the middle of another sentence.
        EXPECT_NE(outcome.err.find(": " + c.message), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("\nusage: "), std::string::npos) << outcome.err;
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
    }
    // A row that the song's first pass never plays is the module's problem, not the
    // command line's.
    write_file(module, looping_song());
    // The break enters order 1 at row 2, so its row 0 is a valid position that is not reached.
    // That can be known only after the module is read, hence status 1 and not 2.
    const Outcome outcome = run("--start 1:0 song.mod out.wav", false);
    EXPECT_EQ(outcome.status, 1);
    // Compared whole, unlike the cases above: the message must stand alone, with no usage text
    // after it. It starts with the path by which the renderer was called and names the module as
    // it was typed.
    EXPECT_EQ(outcome.err,
              std::string(RENDERER) + ": song.mod: the song's first pass plays no row 0 at order position 1\n");
}

}  // namespace
