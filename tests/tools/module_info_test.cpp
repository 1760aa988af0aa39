// SPDX-License-Identifier: MIT
// The renderer as a command-line tool: --help, --version and --info, with standard
// output and standard error kept apart.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module_builder.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// What one run of the renderer left behind: `CommandLine::run` fills it after the process has
// ended, with the two output streams kept as separate strings. A test can therefore demand that a
// message went to the right stream and that the other one stayed empty.
struct Outcome {
    // The exit code, or -1 when the shell that ran the command did not exit normally. No exit code
    // is negative, so -1 cannot be mistaken for one.
    int status;
    std::string out;
    std::string err;
};

// Runs the renderer as a shell would, in a temporary folder that holds both the test's modules and
// the captured output. The tests write their files first, call `run`, and then compare text and
// exit status.
class CommandLine : public testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name make the folder unique, so tests running at the same
        // time in separate processes do not overwrite each other's stdout.txt and stderr.txt.
        dir = fs::temp_directory_path() / ("module_info_test_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Passes `arguments` to the shell unquoted: a blank separates two arguments, and a name
    // containing a blank or a shell character would need its own quotes. Both capture files are
    // reused, so a second call in the same test replaces their contents; the returned `Outcome`
    // holds its own strings and keeps the earlier text.
    Outcome run(const std::string& arguments) const {
        const fs::path out = dir / "stdout.txt";
        const fs::path err = dir / "stderr.txt";
        // Standard input is /dev/null, so a renderer that reads it meets the end at once instead
        // of waiting for a terminal.
        const std::string command =
            std::string(RENDERER) + " " + arguments + " >" + out.string() + " 2>" + err.string() + " </dev/null";
        // `std::system` returns a wait status, not an exit code, so the macros below have to
        // unpack it: an exit with 2 would otherwise not compare equal to 2.
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out), read_text(err)};
    }

    // Gives the full name as a string for use in command lines and expected messages. It creates
    // nothing, which is how a test names a file that is meant to be missing.
    std::string path(const char* name) const { return (dir / name).string(); }

    fs::path dir;
};

// Selects between the two sets of expected figures. The rate is fixed when the tests are built,
// and anything other than 48000 takes the 24000 branch, so a third rate would need figures of its
// own.
const bool RATE_48 = OUTPUT_RATE == 48000;

TEST_F(CommandLine, HelpListsEveryOptionOnStandardOutput) {
    const Outcome outcome = run("--help");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    // `rfind` with position 0 can match only at the very start, so this asks whether the text
    // begins with the usage line.
    EXPECT_EQ(outcome.out.rfind("usage: ", 0), 0u) << outcome.out;
    // The blank after each entry ends the option's name or its value's name, so a longer word in
    // its place does not match. An option added to the renderer is checked only once it is listed
    // here.
    for (const char* option :
         {"  -s, --seconds S ",     "  -n, --frames N ",   "  -i, --interpolate ",    "  -m, --mute MASK ",
          "  -t, --timeline FILE ", "  -o, --output OUT ", "  -f, --format F ",       "      --stems FOLDER ",
          "  -q, --quiet ",         "      --info ",       "  -h, --help ",           "  -V, --version ",
          "  -r, --rate HZ ",       "  -F, --fade S ",     "  -Q, --quality Q ",      "  -N, --no-clobber ",
          "  -j, --jobs N ",        "  -v, --verbose ",    "  -P, --separation PCT ", "  -g, --gain DB ",
          "  -M, --mono ",          "  -b, --bits B ",     "  -S, --start O[:R] ",    "  -k, --seek S ",
          "  -R, --repeat N "}) {
        // The newline in front ties the option to the start of a line; a mention in another
        // option's description does not count.
        EXPECT_NE(outcome.out.find(std::string("\n") + option), std::string::npos) << option;
    }
    // --help wins over whatever else is given.
    EXPECT_EQ(run("--frames 10 x.mod --help").out, outcome.out);
}

TEST_F(CommandLine, VersionNamesTheProgramOfThisRate) {
    const Outcome outcome = run("--version");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, std::string(RATE_48 ? "modrender48 " : "modrender24 ") + PROJECT_VERSION + "\n");
}

// Status 2 stands for a refused command line, while the --info tests below expect 1 when the
// command line was accepted but the work failed. The usage text that --help puts on standard
// output must appear on standard error here.
TEST_F(CommandLine, UsageMistakesExitTwoWithTheUsageOnStandardError) {
    // A module that exists, so that a refusal comes from the options and not from an unreadable
    // input.
    const std::string module = path("song.mod");
    write_file(module, busy_module("M.K.", 3));
    struct Case {
        std::string arguments;
        std::string message;
    };
    // Some entries test how options are split: --help-me must not pass as --help, and in -qx the
    // valid -q is taken before the message names -x alone. The timeline case gives -o an existing
    // folder, so two inputs are allowed and only --timeline is left to object.
    const Case cases[] = {
        {"--help-me", "unknown option --help-me"},
        {"--info", "expected FILE... after --info"},
        {"--info --timeline t.txt " + module, "--info takes only the options of the sound"},
        {"--frames 100 --info " + module, "--info takes only the options of the sound"},
        {"-v --info " + module, "--info takes only the options of the sound"},
        {"-x " + module, "unknown option -x"},
        {"-qx " + module, "unknown option -x"},
        {"--quiet=3 " + module, "--quiet takes no value"},
        {"--frames", "missing value for --frames"},
        {"-n", "missing value for -n"},
        {"-f vorbis " + module + " out.ogg", "unknown format vorbis: give wav, flac, aiff, raw, ogg, opus or mp3"},
        {module + " out.ogx",
         "out.ogx: no format of that name: give -f wav, flac, aiff, raw, ogg, opus or mp3, or a "
         "name that ends in one"},
        {module + " " + module + " " + module, "several inputs need -o FOLDER or --stems FOLDER"},
        {"--stems " + dir.string() + " -o " + path("x.wav") + " " + module, "--stems writes its own files: give no -o"},
        {"--timeline " + path("t.txt") + " -o " + dir.string() + " " + module + " " + module,
         "--timeline takes one input"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, 2) << c.arguments;
        EXPECT_EQ(outcome.out, "") << c.arguments;
        // The colon before the message and the newline and usage after it pin down the whole
        // message, so extra words at either end fail. The program's name in front is left open.
        EXPECT_NE(outcome.err.find(": " + c.message + "\nusage: "), std::string::npos) << c.arguments << "\n"
                                                                                       << outcome.err;
    }
}

TEST_F(CommandLine, InfoDescribesTheBuiltInModule) {
    const Outcome outcome = run(std::string("--info ") + BUILTIN_MODULE);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    // The whole report is compared, column widths included. A dash means no loop, while 0 is a
    // loop from the first byte; the open hat's loop ends at 384 + 512 = 896, its full length. One
    // repeat is the end less the loop frame: 1728960 - 960 = 1728000 frames, 36 s at 48000. The
    // peak is relative to full scale: 22230 / 32768 is 0.678, or -3.37 dB. It differs between the
    // rates, so each has its own figure.
    const std::string expected = std::string(BUILTIN_MODULE) +
                                 "\n"
                                 "  title: lantern run\n"
                                 "  rules: player\n"
                                 "  format: FastTracker 8CHN\n"
                                 "  form: 31 samples, signature \"8CHN\"\n"
                                 "  channels: 8\n"
                                 "  song: 6 positions, 4 patterns\n"
                                 "  samples with data: 17\n"
                                 "     #  name                    length  finetune  volume  loop start  loop length\n"
                                 "     1  lantern kick              1600         0      64           -            -\n"
                                 "     2  paper snare               1700         0      64           -            -\n"
                                 "     3  closed hat                 320         0      52           -            -\n"
                                 "     4  open hat                   896         0      44         384          512\n"
                                 "     5  floor tom                 1000         0      52           -            -\n"
                                 "     6  pluck bass                 450         0      64         384           64\n"
                                 "     7  round sub                   66         0      60           0           64\n"
                                 "     8  pulse lead                 290         0      58         256           32\n"
                                 "     9  hollow square               34         0      46           0           32\n"
                                 "    10  bright saw                  34         0      56           0           32\n"
                                 "    11  thin pulse                  34         0      42           0           32\n"
                                 "    12  major pad                  130         0      32           0          128\n"
                                 "    13  minor pad                  322         0      32           0          320\n"
                                 "    14  glass bell                 290         0      46         256           32\n"
                                 "    15  soft flute                  34         0      36           0           32\n"
                                 "    16  warm strings                66         0      36           0           64\n"
                                 "    17  reed organ                  34         0      36           0           32\n" +
                                 (RATE_48 ? "  playing time: 36.02 s (1728960 frames at 48000 frames/s)\n"
                                            "  end: frame 1728960\n"
                                            "  loop: order 0, row 0, frame 960\n"
                                            "  peak: 22230 (-3.37 dBFS)\n"
                                          : "  playing time: 36.02 s (864480 frames at 24000 frames/s)\n"
                                            "  end: frame 864480\n"
                                            "  loop: order 0, row 0, frame 480\n"
                                            "  peak: 21767 (-3.55 dBFS)\n") +
                                 "  clipped: 0 samples at a gain of +0.00 dB\n";
    EXPECT_EQ(outcome.out, expected);
}

TEST_F(CommandLine, InfoThatCannotBeWrittenFails) {
    // Builds its own command because `run` sends standard output to a file. /dev/full accepts
    // being opened and fails each write for want of space.
    const std::string command =
        std::string(RENDERER) + " --info " + BUILTIN_MODULE + " >/dev/full 2>" + path("stderr.txt");
    const int status = std::system(command.c_str());
    // `WEXITSTATUS` means something only after a normal exit, hence the fatal check first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_text(dir / "stderr.txt"),
              std::string(RENDERER) + ": standard output: could not write the output: No space left on device\n");
}

// Two inputs that can be described surround two that cannot, which shows that a failure neither
// stops the inputs after it nor disappears from the exit status.
TEST_F(CommandLine, InfoShowsControlBytesAsQuestionMarksAndRefusesWhatIsNoModule) {
    // 15-sample form, two samples with data: a negative finetune (13, that is -3, in
    // the low four bits) and a loop, and names with a tab, a DEL and a byte above 0x7F
    // (left as it is).
    const std::vector<uint8_t> small = ModuleBuilder("")
                                           .title("tab\there")
                                           .orders({0, 1})
                                           .sample(2, {.name = "del\x7f"
                                                               "end",
                                                       .finetune = 13,
                                                       .volume = 40,
                                                       .loop_start = 10,
                                                       .loop_length = 50,
                                                       .data = constant_data(200, 1)})
                                           .sample(5, {.name = "caf\xe9\x01", .finetune = 7, .data = ramp_data(6)})
                                           .file();
    // The builder takes loops in words and the report gives bytes: start 10 and length 50 appear
    // as 20 and 100. Finetunes above 7 are negative, so 13 becomes 13 - 16 = -3 while 7 stays 7.
    write_file(dir / "small.mod", small);
    write_file(dir / "text.mod", std::vector<uint8_t>(59, 'x'));
    const Outcome outcome =
        run("--info " + path("small.mod") + " " + path("missing.mod") + " " + path("text.mod") + " " + BUILTIN_MODULE);
    EXPECT_EQ(outcome.status, 1);
    // Two orders of 64 rows at speed 6 after the first, silent tick; then row 0 starts again.
    const std::string small_block =
        path("small.mod") +
        "\n"
        "  title: tab?here\n"
        "  rules: player\n"
        "  format: Soundtracker\n"
        "  form: 15 samples, no signature\n"
        "  channels: 4\n"
        "  song: 2 positions, 2 patterns\n"
        "  samples with data: 2\n"
        "     #  name                    length  finetune  volume  loop start  loop length\n"
        "     2  del?end                    200        -3      40          20          100\n"
        "     5  caf\xe9?                        6         7      64           -            -\n" +
        (RATE_48 ? "  playing time: 15.38 s (738240 frames at 48000 frames/s)\n"
                   "  end: frame 738240\n"
                   "  loop: order 0, row 0, frame 960\n"
                 : "  playing time: 15.38 s (369120 frames at 24000 frames/s)\n"
                   "  end: frame 369120\n"
                   "  loop: order 0, row 0, frame 480\n") +
        // No note plays.
        "  peak: 0 (silence)\n"
        "  clipped: 0 samples at a gain of +0.00 dB\n";
    // Only the start of the output is compared, as another block follows. The frames add up as 2 ×
    // 64 rows of 5760 plus the first tick's 960, which is 738240 at 48000, or 15.38 s.
    EXPECT_EQ(outcome.out.substr(0, small_block.size()), small_block) << outcome.out;
    // One blank line, then the built-in module.
    EXPECT_EQ(outcome.out.substr(small_block.size(), std::string(BUILTIN_MODULE).size() + 2),
              std::string("\n") + BUILTIN_MODULE + "\n");
    // The messages are searched for one by one, so their order and the program's name before them
    // are not tested.
    EXPECT_NE(outcome.err.find(path("missing.mod") + ": No such file or directory\n"), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find(path("text.mod") + ": not a module but a text file (too short for a module header)\n"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(outcome.err.find("small.mod"), std::string::npos) << outcome.err;
}

// Ties two separate results together: the frames that --info counts and the frames that a render
// without a length option writes. For break.mod both are 960 + 6 × 5760 = 35520 at 48000.
TEST_F(CommandLine, InfoPlayingTimeIsTheLengthOfTheDefaultRender) {
    // A break from row 3 to row 2 of the next order ends the song after six rows.
    write_file(dir / "break.mod", ModuleBuilder("M.K.")
                                      .orders({0, 0})
                                      .sample(1, {.data = constant_data(100, 50)})
                                      .cell(0, 0, 0, {.period = 428, .sample = 1})
                                      .cell(0, 3, 0, {.effect = 0xD, .param = 2})
                                      .file());
    write_file(dir / "busy.mod", busy_module("6CHN", 5));
    for (const char* name : {"break.mod", "busy.mod"}) {
        // Fatal, because the next line reads the file that this render makes; the second module's
        // render replaces the first one's out.wav.
        ASSERT_EQ(run(path(name) + " " + path("out.wav")).status, 0) << name;
        // A frame is two channels of 16-bit samples, so four bytes of the data chunk.
        const uintmax_t frames = riff_chunk(read_file(path("out.wav")), "data").size() / 4;
        const Outcome info = run(std::string("--info ") + path(name));
        ASSERT_EQ(info.status, 0) << info.err;
        // The opening bracket before the number keeps it from matching the tail of a longer one.
        EXPECT_NE(info.out.find(" (" + std::to_string(frames) + " frames at "), std::string::npos)
            << name << ": the render has " << frames << " frames\n"
            << info.out;
    }
}

TEST_F(CommandLine, InfoStopsAtTheThirtyMinuteLimit) {
    // Speed 31 and 32 BPM: a row lasts 2.4 s, and 128 order positions never come
    // back to a row they played.
    ModuleBuilder builder("M.K.");
    builder.sample(1, {.data = constant_data(100, 50)});
    // The same effect sets the speed up to 0x1F and the tempo from 0x20 on, so setting both in one
    // row takes two channels. A row then lasts 31 × 2.5 / 32 = 2.42 s.
    builder.cell(0, 0, 0, {.effect = 0xF, .param = 0x1F}).cell(0, 0, 1, {.effect = 0xF, .param = 0x20});
    // Repeating pattern 0 does not count as a loop, since a row is told apart by its order
    // position as well. The 8192 rows would take over five hours, far beyond the limit.
    builder.orders(std::vector<int>(128, 0));
    write_file(dir / "long.mod", builder.file());
    const Outcome outcome = run(std::string("--info ") + path("long.mod"));
    // Reaching the limit is a result to report, not a failure.
    EXPECT_EQ(outcome.status, 0);
    // The end is the limit itself, 1800 s × 48000 = 86400000 frames, and not the end of a row.
    // With no row started twice there is no loop point to give.
    const std::string expected = RATE_48 ? "  playing time: 1800.00 s (86400000 frames at 48000 frames/s), the "
                                           "30-minute limit: no row has started twice\n"
                                           "  end: frame 86400000\n"
                                           "  loop: none\n"
                                         : "  playing time: 1800.00 s (43200000 frames at 24000 frames/s), the "
                                           "30-minute limit: no row has started twice\n"
                                           "  end: frame 43200000\n"
                                           "  loop: none\n";
    EXPECT_NE(outcome.out.find(expected), std::string::npos) << outcome.out;
}

}  // namespace
