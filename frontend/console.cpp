#include "console.h"

#include <cstdlib>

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
