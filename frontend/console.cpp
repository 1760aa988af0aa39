// SPDX-License-Identifier: MIT
#include "console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "win32_api.h"

namespace {

// The console's code page when the program started; 0 when there is no console.
UINT console_code_page_at_start = 0;

void restore_console_code_page() { SetConsoleOutputCP(console_code_page_at_start); }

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

    // What printf still holds goes first.
    std::fflush(stdout);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output != nullptr && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode)) {
        // The C runtime hands a console each byte of a letter in UTF-8 as a character of its
        // own, which garbles every letter outside ASCII; the console API takes the text whole.
        const int units = MultiByteToWideChar(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0);
        std::vector<WCHAR> text(units > 0 ? size_t(units) : 0);
        if (units > 0 && MultiByteToWideChar(CP_UTF8, 0, line.data(), int(line.size()), text.data(), units) == units) {
            DWORD written = 0;
            if (WriteConsoleW(output, text.data(), DWORD(units), &written, nullptr)) return;
        }
    }
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}
