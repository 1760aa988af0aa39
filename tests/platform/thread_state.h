// SPDX-License-Identifier: MIT
// Whether a thread of this process waits in a call to the system, for a test that must give a
// read its data only once the read waits for it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace platform_test {

// The state of thread `thread` of this process as the system shows it: 'S' while it sleeps in a
// call that waits, 'R' while it runs.
inline char thread_state(pid_t thread) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : '?';
}

// Waits until the thread `thread` (0 while it has not said which it is) has either `returned`
// or sleeps in the system.
inline void wait_until_returned_or_waiting(const std::atomic<pid_t>& thread, const std::atomic<bool>& returned) {
    while (!returned && !(thread != 0 && thread_state(thread) == 'S')) std::this_thread::yield();
}

}  // namespace platform_test
