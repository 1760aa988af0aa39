// SPDX-License-Identifier: MIT
// What the renderer tells the user on standard error, every name in it shown as the
// console shows text from files, and the console lines of the inputs of a run.
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// `text` with every control byte (below 0x20, and 0x7F) as '?', the rule of the
// sample names: a file's name cannot act on the user's terminal.
std::string shown(const std::string& text);

// Prints "program: name: problem" on standard error, the name shown, after whatever
// standard output holds, so that the lines keep their order on a terminal.
void report(const char* program, const std::string& name, const std::string& problem);

// The console lines of a run's inputs, in the order of the inputs whatever order their
// renders run in: an input's lines go out as they come while it is the earliest input
// not finished, and wait until then otherwise. Safe to use from any thread.
class Console {
  public:
    Console(const char* program, size_t inputs) : program_(program), inputs_(inputs) {}

    // Text for `stream` (standard output or standard error) from input `index`.
    void print(size_t index, std::FILE* stream, const std::string& text);

    // report()'s line for input `index`.
    void report(size_t index, const std::string& name, const std::string& problem);

    // Input `index` has no more lines.
    void finish(size_t index);

    // A line on standard error that goes out at once: the progress of a terminal's run.
    void now(const std::string& text);

  private:
    void write(std::FILE* stream, const std::string& text);

    const char* program_;
    std::mutex lock_;
    std::vector<std::vector<std::pair<std::FILE*, std::string>>> inputs_;
    std::vector<bool> finished_ = std::vector<bool>(inputs_.size(), false);
    size_t current_ = 0;  // the earliest input not finished, whose lines go out at once
};

// The lines of one input of a run.
struct InputMessages {
    Console& console;
    size_t index;

    void print(std::FILE* stream, const std::string& text) const { console.print(index, stream, text); }
    void report(const std::string& name, const std::string& problem) const { console.report(index, name, problem); }
};
