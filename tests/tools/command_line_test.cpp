// SPDX-License-Identifier: MIT
// The renderer's command lines, old and new, as a table: each form's exit status, what
// it prints where, and the sound it writes, compared byte for byte with the same render
// asked for in the long form that the renderer has always taken.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "module_builder.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

constexpr bool RATE_48 = OUTPUT_RATE == 48000;

// Replaces every {in} in `text` by `module`.
std::string with_module(std::string text, const std::string& module) {
    for (size_t at; (at = text.find("{in}")) != std::string::npos;) text.replace(at, 4, module);
    return text;
}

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

struct FormCase {
    std::string arguments;  // {in} is the module
    bool module_on_input;   // standard input is the module, else /dev/null
    int status;
    Holds out;
    Holds err;
    std::string text;       // for Holds::TEXT
    std::string reference;  // the long form whose file out.wav or standard output must equal
};

class CommandForms : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("command_line_test_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        module = (dir / "song.mod").string();
        write_file(module, busy_module("8CHN", 11));
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the renderer in the test's folder.
    Outcome run(const std::string& arguments, bool module_on_input) const {
        const std::string command = "cd " + dir.string() + " && " + RENDERER + " " + arguments +
                                    " >stdout.bin 2>stderr.txt <" + (module_on_input ? module : "/dev/null");
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(dir / "stdout.bin"),
                read_text(dir / "stderr.txt")};
    }

    // The sound file that the long form `arguments` (with the output ref.wav) writes.
    const std::string& reference(const std::string& arguments) {
        auto found = references.find(arguments);
        if (found != references.end()) return found->second;
        const Outcome outcome = run(with_module(arguments, module) + " ref.wav", false);
        EXPECT_EQ(outcome.status, 0) << arguments << "\n" << outcome.err;
        std::string& bytes = references[arguments] = read_text(dir / "ref.wav");
        fs::remove(dir / "ref.wav");
        return bytes;
    }

    fs::path dir;
    std::string module;
    std::map<std::string, std::string> references;
};

TEST_F(CommandForms, EveryFormGivesItsStatusItsLinesAndItsSound) {
    const std::string lines = empty_sample_lines(7, 31);
    const std::string version = std::string(RATE_48 ? "modrender48 " : "modrender24 ") + PROJECT_VERSION + "\n";
    using H = Holds;
    const FormCase cases[] = {
        // The forms that the renderer has always taken.
        {"{in} out.wav", false, 0, H::SAMPLE_LINES, H::NOTHING, "", "{in}"},
        {"--frames 1000 {in} out.wav", false, 0, H::SAMPLE_LINES, H::NOTHING, "", "--frames 1000 {in}"},
        {"--seconds 0.5 {in} out.wav", false, 0, H::SAMPLE_LINES, H::NOTHING, "",
         RATE_48 ? "--frames 24000 {in}" : "--frames 12000 {in}"},
        {"--interpolate --mute 0x5 --frames 1000 {in} out.wav", false, 0, H::SAMPLE_LINES, H::NOTHING, "",
         "--interpolate --mute 5 --frames 1000 {in}"},
        {"{in} out.wav --frames 1000 --interpolate", false, 0, H::SAMPLE_LINES, H::NOTHING, "",
         "--interpolate --frames 1000 {in}"},
        {"--timeline t.txt --frames 1000 {in} out.wav", false, 0, H::SAMPLE_LINES, H::NOTHING, "",
         "--frames 1000 {in}"},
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
        {"--info --interpolate {in}", false, 2, H::NOTHING, H::TEXT, ": --info takes no other options but --rules\n",
         ""},
        {"--info", false, 2, H::NOTHING, H::TEXT, ": expected FILE... after --info\n", ""},
        {"", false, 2, H::NOTHING, H::TEXT, ": expected IN and OUT\n", ""},

        // Short options, grouped or with their values attached, and --name=value.
        {"-i -m 0x5 -n 1000 {in} out.wav", false, 0, H::SAMPLE_LINES, H::NOTHING, "",
         "--interpolate --mute 5 --frames 1000 {in}"},
        {"-im5 -n1000 {in} out.wav", false, 0, H::SAMPLE_LINES, H::NOTHING, "",
         "--interpolate --mute 5 --frames 1000 {in}"},
        {"--interpolate --mute=5 --frames=1000 {in} out.wav", false, 0, H::SAMPLE_LINES, H::NOTHING, "",
         "--interpolate --mute 5 --frames 1000 {in}"},
        {"-s 0.5 {in} out.wav", false, 0, H::SAMPLE_LINES, H::NOTHING, "", "--seconds 0.5 {in}"},
        {"--seconds=0.5 {in} out.wav", false, 0, H::SAMPLE_LINES, H::NOTHING, "", "--seconds 0.5 {in}"},
        {"-t t.txt -qn 1000 {in} out.wav", false, 0, H::NOTHING, H::NOTHING, "", "--frames 1000 {in}"},
        {"--quiet --frames 1000 {in} out.wav", false, 0, H::NOTHING, H::NOTHING, "", "--frames 1000 {in}"},
        {"-n 1000 -o out.wav {in}", false, 0, H::SAMPLE_LINES, H::NOTHING, "", "--frames 1000 {in}"},
        {"-n 1000 {in} --output=out.wav", false, 0, H::SAMPLE_LINES, H::NOTHING, "", "--frames 1000 {in}"},
        {"-n 1000 -f wav -- {in} out.wav", false, 0, H::SAMPLE_LINES, H::NOTHING, "", "--frames 1000 {in}"},
        {"-h", false, 0, H::TEXT, H::NOTHING, "usage: ", ""},
        {"-V", false, 0, H::TEXT, H::NOTHING, version, ""},

        // Standard input and output.
        {"-n 1000 {in}", false, 0, H::SOUND, H::SAMPLE_LINES, "", "--frames 1000 {in}"},
        {"-n 1000 {in} -", false, 0, H::SOUND, H::SAMPLE_LINES, "", "--frames 1000 {in}"},
        {"-q {in}", false, 0, H::SOUND, H::NOTHING, "", "{in}"},
        {"-q - -", true, 0, H::SOUND, H::NOTHING, "", "{in}"},
        {"-n 1000 - out.wav", true, 0, H::SAMPLE_LINES, H::NOTHING, "", "--frames 1000 {in}"},
        {"-q -", false, 1, H::NOTHING, H::TEXT, ": standard input: too short for a module header\n", ""},
        {"--info -", true, 0, H::TEXT, H::NOTHING, "standard input\n  title: ", ""},

        // Mistakes in the new forms.
        {"-x {in} out.wav", false, 2, H::NOTHING, H::TEXT, ": unknown option -x\nusage: ", ""},
        {"-qx {in} out.wav", false, 2, H::NOTHING, H::TEXT, ": unknown option -x\nusage: ", ""},
        {"--quiet=yes {in} out.wav", false, 2, H::NOTHING, H::TEXT, ": --quiet takes no value\n", ""},
        {"{in} out.wav -s", false, 2, H::NOTHING, H::TEXT, ": missing value for -s\n", ""},
        {"-f ogg {in} out.wav", false, 2, H::NOTHING, H::TEXT, ": unknown format ogg: give wav, flac, aiff or raw\n",
         ""},
        {"{in} {in} out.wav", false, 2, H::NOTHING, H::TEXT, ": several inputs need -o FOLDER, an existing folder\n",
         ""},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        fs::remove(dir / "out.wav");
        const std::string expected_sound = c.reference.empty() ? "" : reference(c.reference);
        const Outcome outcome = run(with_module(c.arguments, module), c.module_on_input);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        const std::string text = with_module(c.text, module);
        const auto check = [&](const std::string& got, Holds holds, bool is_error) {
            switch (holds) {
                case Holds::NOTHING: EXPECT_EQ(got, "") << (is_error ? "standard error" : "standard output"); break;
                case Holds::SAMPLE_LINES:
                    EXPECT_EQ(got.substr(0, 13), "sample[ 1] = ");
                    EXPECT_EQ(got.size() >= lines.size() ? got.substr(got.size() - lines.size()) : got, lines);
                    break;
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
            EXPECT_FALSE(fs::exists(dir / "out.wav"));
        }
    }
}

}  // namespace
