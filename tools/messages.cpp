// SPDX-License-Identifier: MIT
#include "messages.h"

#include <cstring>

#include "player.h"

// Formats messages for the terminal and puts the lines of concurrent renders into input order.
// Console holds back the lines of inputs after current_, and finish() releases them as current_
// moves on. One lock guards this state, and write() relies on its caller holding it.
std::string shown(const std::string& text) {
    std::string out(text.size() + 1, '\0');
    copy_printable(text.c_str(), text.size(), out.data());
    out.resize(std::strlen(out.c_str()));
    return out;
}

void report(const char* program, const std::string& name, const std::string& problem) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s\n", shown(program).c_str(), shown(name).c_str(), problem.c_str());
}

void Console::write(std::FILE* stream, const std::string& text) {
    if (stream != stdout) std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stream);
    if (stream == stdout) std::fflush(stdout);
}

void Console::print(size_t index, std::FILE* stream, const std::string& text) {
    const std::lock_guard<std::mutex> guard(lock_);
    if (index == current_) {
        write(stream, text);
    } else {
        inputs_[index].emplace_back(stream, text);
    }
}

void Console::report(size_t index, const std::string& name, const std::string& problem) {
    // Leaves the locking to print(), since one thread must not lock a std::mutex twice.
    print(index, stderr, shown(program_) + ": " + shown(name) + ": " + problem + "\n");
}

void Console::finish(size_t index) {
    const std::lock_guard<std::mutex> guard(lock_);
    finished_[index] = true;
    // The next inputs' lines so far go out; the first one still running goes on directly.
    while (current_ < inputs_.size() && finished_[current_]) {
        // If input 1 of 0 to 2 finishes first, current_ stays 0; when 0 finishes, the held lines
        // of 1 and then 2 go out, and current_ stops at 2.
        ++current_;
        if (current_ == inputs_.size()) break;
        for (const auto& [stream, text] : inputs_[current_]) write(stream, text);
        inputs_[current_].clear();
    }
}

void Console::now(const std::string& text) {
    // Skips the input order but takes the lock, so it cannot land amid another thread's release of
    // held lines.
    const std::lock_guard<std::mutex> guard(lock_);
    write(stderr, text);
}
