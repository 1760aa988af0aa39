// SPDX-License-Identifier: MIT
// Replays the committed inputs through the harness of the target they belong to:
// regressions/file_load/ for the file load, regressions/sequencer/ for the sequencer
// target, regressions/library/ for the library's; and the file load's inputs through
// the library too. Each folder holds the findings that once broke something and a seed set of
// inputs that reach the harness's branches (README.md says how both are made).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_harness.h"

namespace {

using Harness = std::string (*)(const uint8_t*, size_t);

void replay_all(const std::string& target, Harness harness) {
    const std::filesystem::path folder = std::filesystem::path(REGRESSIONS_DIR) / target;
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " is missing";
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    ASSERT_FALSE(inputs.empty()) << folder << " holds no inputs";
    std::sort(inputs.begin(), inputs.end());
    for (const std::filesystem::path& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        testing::internal::CaptureStdout();
        const std::string problem = harness(bytes.data(), bytes.size());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(problem, "") << input.filename();
    }
}

TEST(FuzzRegressions, FileLoad) { replay_all("file_load", run_file_load); }

TEST(FuzzRegressions, Sequencer) { replay_all("sequencer", run_sequencer); }

TEST(FuzzRegressions, Library) { replay_all("library", run_library); }

TEST(FuzzRegressions, FileLoadThroughTheLibrary) { replay_all("file_load", run_library); }

}  // namespace
