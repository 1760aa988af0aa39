// SPDX-License-Identifier: MIT
// Runs fuzz inputs through a target's harness without libFuzzer, for builds without
// it (and under Valgrind):
//   fuzz_replay48 file_load|sequencer|library PATH...
// A PATH that is a folder stands for every file below it. Exits 1 on any fault.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_harness.h"

namespace {

using Harness = std::string (*)(const uint8_t*, size_t);

bool replay(Harness harness, const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string problem = harness(bytes.data(), bytes.size());
    if (!problem.empty()) std::fprintf(stderr, "%s: %s\n", path.c_str(), problem.c_str());
    return problem.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Harness harness = nullptr;
    if (argc >= 2 && std::strcmp(argv[1], "file_load") == 0) harness = run_file_load;
    if (argc >= 2 && std::strcmp(argv[1], "sequencer") == 0) harness = run_sequencer;
    if (argc >= 2 && std::strcmp(argv[1], "library") == 0) harness = run_library;
    if (harness == nullptr || argc < 3) {
        std::fprintf(stderr, "usage: %s file_load|sequencer|library PATH...\n", argv[0]);
        return 2;
    }
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("stdout");
    int inputs = 0;
    int faults = 0;
    for (int i = 2; i < argc; ++i) {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i]))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else {
            files.emplace_back(argv[i]);
        }
        for (const auto& file : files) {
            ++inputs;
            if (!replay(harness, file)) ++faults;
        }
    }
    std::fprintf(stderr, "%s: %d inputs, %d faults\n", argv[1], inputs, faults);
    return faults == 0 ? 0 : 1;
}
