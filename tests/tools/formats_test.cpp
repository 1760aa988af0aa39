// SPDX-License-Identifier: MIT
// The renderer's lossy formats decoded back, by libsndfile and by Debian's own decoders,
// their quality setting, and the tags of every format read back.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "module_builder.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

constexpr bool RATE_48 = OUTPUT_RATE == 48000;

// A sound file as libsndfile decodes it.
struct Sound {
    std::vector<int16_t> samples;
    int rate = 0;
    int channels = 0;
    int major_format = 0;
    std::string title, software, comment;

    size_t frames() const { return channels ? samples.size() / size_t(channels) : 0; }

    // The level of one side, as the root of its mean square.
    double rms(int side) const {
        double sum = 0;
        for (size_t k = size_t(side); k < samples.size(); k += size_t(channels)) sum += double(samples[k]) * samples[k];
        return std::sqrt(sum / double(frames()));
    }
};

Sound read_sound(const fs::path& path) {
    SF_INFO info = {};
    Sound sound;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return sound;
    }
    sound.rate = info.samplerate;
    sound.channels = info.channels;
    sound.major_format = info.format & SF_FORMAT_TYPEMASK;
    const auto text = [&](int type) {
        const char* value = sf_get_string(file, type);
        return std::string(value ? value : "");
    };
    sound.title = text(SF_STR_TITLE);
    sound.software = text(SF_STR_SOFTWARE);
    sound.comment = text(SF_STR_COMMENT);
    std::vector<int16_t> chunk(4096 * size_t(info.channels));
    for (sf_count_t got; (got = sf_readf_short(file, chunk.data(), 4096)) > 0;) {
        sound.samples.insert(sound.samples.end(), chunk.begin(), chunk.begin() + got * info.channels);
    }
    sf_close(file);
    return sound;
}

// A square wave on channel 0 alone, panned hard left, all through a pattern that loops; a
// Latin-1 title and three sample names, the second followed by blanks, the last after
// two empty ones.
std::vector<uint8_t> tone_module() {
    std::vector<int8_t> square(32, 100);
    std::fill(square.begin() + 16, square.end(), -100);
    return ModuleBuilder("M.K.")
        .title("caf\xe9 tune")
        .orders({0})
        .sample(1, {.name = "first line", .loop_start = 0, .loop_length = 16, .data = square})
        .sample(2, {.name = "second line   "})
        .sample(5, {.name = "fifth"})
        .cell(0, 0, 0, {.period = 428, .sample = 1, .effect = 0x8, .param = 0x08})
        .file();
}

class Formats : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("formats_test_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        write_file(dir / "tone.mod", tone_module());
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs `command` in the test's folder through the shell, $R standing for the
    // renderer; returns the shell's exit status.
    int shell(std::string command) const {
        for (size_t at; (at = command.find("$R")) != std::string::npos;) command.replace(at, 2, RENDERER);
        const int status = std::system(("cd " + dir.string() + " && (" + command + ") </dev/null").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir;
};

TEST_F(Formats, LossyFilesDecodeToTheSoundOfTheWav) {
    const std::string length = std::to_string(2 * OUTPUT_RATE);
    ASSERT_EQ(shell("$R -n " + length + " tone.mod tone.wav"), 0);
    const Sound original = read_sound(dir / "tone.wav");
    ASSERT_GT(original.rms(0), 1000);
    ASSERT_EQ(original.rms(1), 0);
    struct LossyCase {
        std::string file;
        int major_format;
        std::string decoder;  // Debian's, into decoded.wav
    };
    const LossyCase cases[] = {
        {"tone.ogg", SF_FORMAT_OGG, "oggdec -Q -o decoded.wav tone.ogg"},
        {"tone.opus", SF_FORMAT_OGG,
         "opusdec --quiet --rate " + std::to_string(OUTPUT_RATE) + " tone.opus decoded.wav"},
        {"tone.mp3", SF_FORMAT_MPEG, "mpg123 -q -w decoded.wav tone.mp3"},
    };
    for (const LossyCase& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(shell("$R -n " + length + " tone.mod " + c.file), 0);
        const Sound by_libsndfile = read_sound(dir / c.file);
        EXPECT_EQ(by_libsndfile.major_format, c.major_format);
        ASSERT_EQ(shell(c.decoder + " 2>decoder.txt"), 0) << read_text(dir / "decoder.txt");
        const Sound by_decoder = read_sound(dir / "decoded.wav");
        for (const Sound* decoded : {&by_libsndfile, &by_decoder}) {
            EXPECT_EQ(decoded->rate, OUTPUT_RATE);
            ASSERT_EQ(decoded->channels, 2);
            // The codecs' own delay and padding aside, as long as the WAV.
            EXPECT_NEAR(double(decoded->frames()), double(original.frames()), OUTPUT_RATE / 20.0);
            // The left side at the level of the WAV's, the silent right side silent.
            EXPECT_NEAR(decoded->rms(0), original.rms(0), original.rms(0) * 0.2);
            EXPECT_LT(decoded->rms(1), original.rms(0) / 20);
        }
    }
}

TEST_F(Formats, QualityTradesSizeForSound) {
    for (const char* extension : {"ogg", "opus", "mp3"}) {
        SCOPED_TRACE(extension);
        const std::string name = std::string("tone.") + extension;
        ASSERT_EQ(shell("$R -Q 0 -n " + std::to_string(4 * OUTPUT_RATE) + " tone.mod small." + extension), 0);
        ASSERT_EQ(shell("$R --quality 10 -n " + std::to_string(4 * OUTPUT_RATE) + " tone.mod large." + extension), 0);
        EXPECT_LT(fs::file_size(dir / ("small." + std::string(extension))),
                  fs::file_size(dir / ("large." + std::string(extension))));
    }
}

TEST_F(Formats, EachFormatCarriesTheTitleTheEncoderAndTheSampleNames) {
    const std::string encoder = std::string(RATE_48 ? "modrender48 " : "modrender24 ") + PROJECT_VERSION;
    // The title in UTF-8; the names one a line, blanks after them and empty lines at the
    // end left out.
    const std::string title = "caf\xc3\xa9 tune";
    const std::string comment = "first line\nsecond line\n\n\nfifth";
    struct TagCase {
        std::string output;
        std::string file;
        bool lossless;
    };
    const TagCase cases[] = {
        {"tone.wav", "tone.wav", true},
        {"tone.flac", "tone.flac", true},
        {"tone.aiff", "tone.aiff", true},
        {"tone.ogg", "tone.ogg", false},
        {"tone.opus", "tone.opus", false},
        {"tone.mp3", "tone.mp3", false},
        // A WAV file's tags follow its frames, also in a stream, whose header was sent first.
        {"-f wav - | cat > piped.wav", "piped.wav", true},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.output);
        ASSERT_EQ(shell("$R -n 10000 tone.mod " + c.output), 0);
        const Sound sound = read_sound(dir / c.file);
        EXPECT_EQ(sound.title, title);
        EXPECT_EQ(sound.comment, comment);
        // The MP3 encoder names itself.
        if (c.file != "tone.mp3") {
            EXPECT_EQ(sound.software.substr(0, encoder.size()), encoder) << sound.software;
        }
        if (c.lossless) {
            EXPECT_EQ(sound.frames(), 10000u);
        }
    }
    // The headerless file has no room for them: its bytes are the frames alone.
    ASSERT_EQ(shell("$R -n 10000 tone.mod tone.raw"), 0);
    EXPECT_EQ(fs::file_size(dir / "tone.raw"), 40000u);
}

}  // namespace
