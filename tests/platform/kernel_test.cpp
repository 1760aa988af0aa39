// The kernel calls the front end makes: local blocks, string length, the module handle, and the
// handles it puts into its window class; and the process as Windows starts it.
#include <gtest/gtest.h>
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
