// SPDX-License-Identifier: MIT
// The kernel calls the front end makes: local blocks, string length, the module handle, the
// handles it puts into its window class, text turned into UTF-16 and written to the console; and
// the process as Windows starts it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "win32_api.h"

namespace {

TEST(LocalMemory, ZeroInitBlocksAreZeroEvenWhereMemoryWasUsedBefore) {
    constexpr size_t SIZE = 115200;
    for (int round = 0; round < 4; ++round) {
        auto* used = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, SIZE));
        ASSERT_NE(used, nullptr);
        std::memset(used, 0xA5, SIZE);
        EXPECT_EQ(LocalFree(used), nullptr);
        auto* zeroed = static_cast<unsigned char*>(LocalAlloc(LMEM_ZEROINIT, SIZE + 1024));
        ASSERT_NE(zeroed, nullptr);
        size_t nonzero = 0;
        for (size_t i = 0; i < SIZE + 1024; ++i) nonzero += zeroed[i] != 0;
        EXPECT_EQ(nonzero, 0u);
        EXPECT_EQ(LocalFree(zeroed), nullptr);
    }
}

TEST(LocalMemory, FixedBlockIsWritableToItsEnd) {
    auto* block = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, 38400));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, 38400);
    EXPECT_EQ(block[38399], 1);
    EXPECT_EQ(LocalFree(block), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

struct LengthCase {
    const char* name;
    const char* text;
    int length;
};

void PrintTo(const LengthCase& length_case, std::ostream* out) { *out << length_case.name; }

class StringLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(StringLength, CountsCharactersBeforeTheNul) { EXPECT_EQ(lstrlenA(GetParam().text), GetParam().length); }

INSTANTIATE_TEST_SUITE_P(Texts, StringLength,
                         ::testing::Values(LengthCase{"empty", "", 0}, LengthCase{"indicator", " O ", 3},
                                           LengthCase{"position", "ord=12   row=3    ", 18},
                                           LengthCase{"channels", "numchannels=8     interp=N     ", 31},
                                           LengthCase{"null", nullptr, 0}),
                         [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// Windows has no SIGPIPE: writing to a pipe whose reader is gone (standard output piped into
// `head -1`) fails with an error, and the program goes on.
TEST(ProcessStart, AWriteToAPipeWithoutReaderFailsAndTheProgramGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int pipe_ends[2];
            if (pipe(pipe_ends) != 0) std::exit(2);
            close(pipe_ends[0]);
            const bool failed = write(pipe_ends[1], "x", 1) == -1 && errno == EPIPE;
            std::exit(failed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

struct ConversionCase {
    const char* name;
    std::string text;  // in UTF-8
    std::u16string expected;
};

void PrintTo(const ConversionCase& conversion, std::ostream* out) { *out << conversion.name; }

class Utf8ToUtf16 : public ::testing::TestWithParam<ConversionCase> {};

// The size first, then the text, as the front end asks; a buffer one unit short takes nothing.
TEST_P(Utf8ToUtf16, GivesTheUnitsOfWindows) {
    const std::string& text = GetParam().text;
    const std::u16string& expected = GetParam().expected;
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    ASSERT_EQ(units, int(expected.size()));
    std::u16string converted(expected.size(), u'\0');
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), converted.data(), units), units);
    EXPECT_EQ(converted, expected);
    if (units > 1) {
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), converted.data(), units - 1), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8ToUtf16,
    ::testing::Values(ConversionCase{"ascii", "len = 3\n", u"len = 3\n"},
                      ConversionCase{"cyrillic_greek_cjk", "\xd0\x9a\xce\xbb\xe6\x9b\xb2", {0x041A, 0x03BB, 0x66F2}},
                      // Outside the first plane: two units.
                      ConversionCase{"surrogate_pair", "\xf0\x9f\x8e\xb5", {0xD83C, 0xDFB5}},
                      // A cut-off letter, a stray continuation byte and an overlong slash: U+FFFD each.
                      ConversionCase{
                          "ill_formed", "a\xd0 \x80 \xc0\xaf", {u'a', 0xFFFD, u' ', 0xFFFD, u' ', 0xFFFD, 0xFFFD}}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

TEST(Utf8ToUtf16Length, MinusOneTakesTheTextWithItsNul) {
    WCHAR converted[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, converted, 4), 3);
    EXPECT_EQ(std::u16string(converted, 3), std::u16string(u"ab\0", 3));
}

// A terminal is a console: the text reaches it in UTF-8. A pipe is none, as on Windows.
TEST(Console, WriteConsoleWReachesATerminalAndNoPipe) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int screen = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(screen, 0);
    termios raw{};
    tcgetattr(screen, &raw);
    cfmakeraw(&raw);
    tcsetattr(screen, TCSANOW, &raw);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);

    // Standard output is the terminal, then the pipe.
    const int saved_output = dup(STDOUT_FILENO);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const std::u16string text = {u'F', 0x041A, 0xD83C, 0xDFB5, u'\n'};
    DWORD mode = 0, written = 0;
    dup2(screen, STDOUT_FILENO);
    const BOOL terminal_is_console = GetConsoleMode(output, &mode);
    const BOOL written_to_terminal = WriteConsoleW(output, text.data(), DWORD(text.size()), &written, nullptr);
    dup2(pipe_ends[1], STDOUT_FILENO);
    DWORD piped = 7;
    const BOOL pipe_is_console = GetConsoleMode(output, &mode);
    const BOOL written_to_pipe = WriteConsoleW(output, text.data(), DWORD(text.size()), &piped, nullptr);
    dup2(saved_output, STDOUT_FILENO);
    close(saved_output);

    EXPECT_TRUE(terminal_is_console);
    EXPECT_TRUE(written_to_terminal);
    EXPECT_EQ(written, 5u);
    char shown[16] = {};
    EXPECT_EQ(read(terminal, shown, sizeof shown), 8);
    EXPECT_EQ(std::string(shown, 8), "F\xd0\x9a\xf0\x9f\x8e\xb5\n");
    EXPECT_FALSE(pipe_is_console);
    EXPECT_FALSE(written_to_pipe);
    EXPECT_EQ(piped, 0u);
    close(pipe_ends[1]);
    char none;
    EXPECT_EQ(read(pipe_ends[0], &none, 1), 0);
    close(pipe_ends[0]);
    close(screen);
    close(terminal);
}

// What a terminal shows of `text` written through WriteConsoleW, standard output being
// the terminal meanwhile.
std::string shown_on_terminal(const std::u16string& text) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return "no terminal";
    const int screen = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(screen, &raw);
    cfmakeraw(&raw);
    tcsetattr(screen, TCSANOW, &raw);
    const int saved_output = dup(STDOUT_FILENO);
    dup2(screen, STDOUT_FILENO);
    DWORD written = 0;
    const BOOL done =
        WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
    dup2(saved_output, STDOUT_FILENO);
    close(saved_output);
    std::string shown;
    char bytes[64];
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = read(terminal, bytes, sizeof bytes)) > 0;) shown.append(bytes, size_t(got));
    close(screen);
    close(terminal);
    return done && written == text.size() ? shown : "not written";
}

// Each letter in as many bytes as UTF-8 gives it, at both ends of each length: one byte up
// to U+007F, two up to U+07FF, three up to U+FFFF, four beyond (a surrogate pair).
TEST(Console, WritesEachLetterInTheBytesOfItsLengthInUtf8) {
    const struct {
        std::u16string letter;
        std::string bytes;
    } cases[] = {
        {{0x007F}, "\x7F"},
        {{0x0080}, "\xC2\x80"},
        {{0x07FF}, "\xDF\xBF"},
        {{0x0800}, "\xE0\xA0\x80"},
        {{0xFFFF}, "\xEF\xBF\xBF"},
        {{0xD800, 0xDC00}, "\xF0\x90\x80\x80"},
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_on_terminal(c.letter), c.bytes) << std::hex << int(c.letter[0]);
    }
}

TEST(ModuleAndResources, HandlesForTheWindowClassAreThere) {
    const HMODULE module = GetModuleHandleA(nullptr);
    EXPECT_NE(module, nullptr);
    EXPECT_EQ(GetModuleHandleA(nullptr), module);
    EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
    EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
    EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr);
    InitCommonControls();
}

}  // namespace
