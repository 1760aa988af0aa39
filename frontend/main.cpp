// SPDX-License-Identifier: MIT
// The program's entry: start-up, the built-in module, the main window and the
// message loop.
#include "audio_stream.h"
#include "builtin_module.h"
#include "command_line.h"
#include "commands.h"
#include "console.h"
#include "globals.h"
#include "main_window.h"

int main(int argc, char** argv, char**) {
    const char* module_path = nullptr;
    int exit_status = 0;
    if (!read_command_line(argc, argv, module_path, exit_status)) return exit_status;
    use_program_code_page_on_console();
    HINSTANCE instance = GetModuleHandleA(nullptr);
    InitCommonControls();
    if (init_window_class(instance) == 0) return 0;

    // Before any window exists, so the sample list is printed before the sound starts.
    current_image = builtin_image;
    load_module_quietly(player, current_image, PlaySettings{OUTPUT_RATE});
    print_sample_lines(player);

    // main_window is already set: WM_CREATE stores it, before the sound starts.
    HWND window = open_main_window(instance, SW_SHOW);
    if (!window) {
        // Window creation can fail after WM_CREATE has started the sound, without a
        // WM_DESTROY: the stream is shut here instead, and nothing draws after that.
        close_stream();
        return 0;
    }
    // A file handed over on the command line (by a desktop, or dropped on the program)
    // plays as one chosen with the key Y, once the built-in module plays.
    if (module_path) load_module_path(module_path);

    MSG message = {};
    while (GetMessageA(&message, nullptr, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return int(message.wParam);
}
