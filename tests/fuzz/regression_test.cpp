// Replays every committed fuzz finding through the harness of the target that found
// it: regressions/file_load/ for the file load, regressions/sequencer/ for the
// sequencer target, regressions/library/ for the library's; and the file load's
// findings through the library too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_harness.h"

namespace {

using Harness = std::string (*)(const uint8_t*, size_t);

void replay_all(const std::string& target, Harness harness) {
    const std::filesystem::path folder = std::filesystem::path(REGRESSIONS_DIR) / target;
    if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no findings for " << target;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        testing::internal::CaptureStdout();
        const std::string problem = harness(bytes.data(), bytes.size());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(problem, "") << entry.path().filename();
    }
}

TEST(FuzzRegressions, FileLoad) { replay_all("file_load", run_file_load); }

TEST(FuzzRegressions, Sequencer) { replay_all("sequencer", run_sequencer); }

TEST(FuzzRegressions, Library) { replay_all("library", run_library); }

TEST(FuzzRegressions, FileLoadThroughTheLibrary) { replay_all("file_load", run_library); }

}  // namespace
