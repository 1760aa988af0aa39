// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary bytes loaded as a module file and rendered.
#include <cstdio>
#include <cstdlib>

#include "fuzz_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loader prints a line per sample; printing would dominate the run.
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("stdout");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = run_file_load(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "file load: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
