// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary bytes through the library's public functions, opened,
// rendered in calls of many counts and compared with the core's frames.
#include <cstdio>
#include <cstdlib>

#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = run_library(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "library: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
