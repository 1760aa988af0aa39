// SPDX-License-Identifier: MIT
// libFuzzer target: arbitrary pattern and sample data inside a valid header, played
// long enough to drive the sequencer and the mixer through many rows.
#include <cstdio>
#include <cstdlib>

#include "fuzz_harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loader prints a line per sample; printing would dominate the run.
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("stdout");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = run_sequencer(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "sequencer: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
