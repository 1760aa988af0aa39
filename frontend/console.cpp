// SPDX-License-Identifier: MIT
#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32_api.h"

namespace {

using Clock = std::chrono::steady_clock;

// At the program's end, an output that has taken nothing for this long is given up on.
constexpr auto LONGEST_STALL_AT_END = std::chrono::seconds(1);
// How long a write waits before it tries again a descriptor that takes nothing for now.
constexpr auto RETRY_INTERVAL = std::chrono::milliseconds(10);

// The console's code page when the program started; 0 when there is no console.
UINT console_code_page_at_start = 0;

void restore_console_code_page() { SetConsoleOutputCP(console_code_page_at_start); }

// The lines printed and not yet out, and the thread that writes them.
struct LineQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
    bool writing = false;            // a line is being written
    Clock::time_point last_written;  // when the output last took a line
};

// Made with the first line, never destroyed: its thread may still wait on the output when the
// process ends.
LineQueue* line_queue;

// Writes `line` to a console through the console API; false when the output is no console.
bool write_to_console(HANDLE output, const std::string& line) {
    DWORD mode = 0;
    if (!GetConsoleMode(output, &mode)) return false;
    // The C runtime hands a console each byte of a letter in UTF-8 as a character of its own,
    // which garbles every letter outside ASCII; the console API takes the text whole.
    const int units = MultiByteToWideChar(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0);
    std::vector<WCHAR> text(units > 0 ? size_t(units) : 0);
    if (units <= 0 || MultiByteToWideChar(CP_UTF8, 0, line.data(), int(line.size()), text.data(), units) != units) {
        return false;
    }
    DWORD written = 0;
    return WriteConsoleW(output, text.data(), DWORD(units), &written, nullptr) != 0;
}

// Writes the bytes of `line` to standard output, through the C runtime's descriptor, which
// gives a Windows pipe or file its line ends. A descriptor that another program left in
// non-blocking mode is waited for; a line that cannot be written (a reader that has gone) is
// dropped.
void write_bytes(const std::string& line) {
    for (size_t done = 0; done < line.size();) {
        const auto count = write(STDOUT_FILENO, line.data() + done, unsigned(line.size() - done));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            std::this_thread::sleep_for(RETRY_INTERVAL);
            continue;
        }
        if (count <= 0) return;
        done += size_t(count);
    }
}

void write_lines() {
    LineQueue& queue = *line_queue;
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    for (;;) {
        std::string line;
        {
            std::unique_lock<std::mutex> lock(queue.mutex);
            queue.changed.wait(lock, [&] { return !queue.lines.empty(); });
            line = std::move(queue.lines.front());
            queue.lines.pop_front();
            queue.writing = true;
        }
        if (!write_to_console(output, line)) write_bytes(line);
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            queue.writing = false;
            queue.last_written = Clock::now();
        }
        queue.changed.notify_all();
    }
}

// At the program's end: waits until the lines still waiting are out, or the output has taken
// nothing for LONGEST_STALL_AT_END.
void finish_lines() {
    LineQueue& queue = *line_queue;
    std::unique_lock<std::mutex> lock(queue.mutex);
    queue.last_written = Clock::now();
    while (!queue.lines.empty() || queue.writing) {
        const Clock::time_point give_up = queue.last_written + LONGEST_STALL_AT_END;
        if (queue.changed.wait_until(lock, give_up) == std::cv_status::timeout && Clock::now() >= give_up) return;
    }
}

void queue_line(std::string line) {
    if (line_queue == nullptr) {
        // Nothing to write to: the program was started without standard output.
        const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
        line_queue = new LineQueue;
        std::thread(write_lines).detach();
        std::atexit(finish_lines);
    }
    {
        std::lock_guard<std::mutex> lock(line_queue->mutex);
        line_queue->lines.push_back(std::move(line));
    }
    line_queue->changed.notify_all();
}

}  // namespace

void use_program_code_page_on_console() {
    console_code_page_at_start = GetConsoleOutputCP();
    if (console_code_page_at_start == 0) return;
    // The console is shared with the program that started this one, a shell for instance.
    if (SetConsoleOutputCP(GetACP())) std::atexit(restore_console_code_page);
}

void print_line(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string line(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0) std::vsnprintf(line.data(), line.size() + 1, format, arguments);
    va_end(arguments);
    line += '\n';
    queue_line(std::move(line));
}

void print_sample_lines(const PlayerState& state) {
    for (int32_t number = 1; number <= state.sample_count; ++number) {
        char line[SAMPLE_LINE_SIZE];
        format_sample_line(line, number, *state.sample_headers[number]);
        print_line("%s", line);
    }
}
