// SPDX-License-Identifier: MIT
// The user's commands: channel mutes, interpolation, fast forward, pause and resume,
// and the loading of a module file through the open-file dialog.

#include "commands.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builtin_module.h"
#include "console.h"
#include "globals.h"
#include "module_file.h"

namespace {

// Keys A, S, D, F, G, H, J, K toggle the mute bits of channels 0 to 7 in this order.
constexpr char MUTE_KEYS[] = "ASDFGHJK";
constexpr WPARAM INTERPOLATION_KEY = 'L';
constexpr WPARAM LOAD_KEY = 'Y';

// The path and the title buffers hold the longest path that the system's dialog returns.
constexpr DWORD DIALOG_BUFFER_SIZE = OPEN_DIALOG_PATH_BYTES;
// Pairs of description and pattern, each NUL-terminated, then one more NUL.
constexpr char DIALOG_FILTER[] = "MOD files (*.MOD)\0*.MOD\0All (*.*)\0*.*\0";

// The dialog structure's earlier, shorter form: everything up to and including
// lpTemplateName, without pvReserved, dwReserved and FlagsEx (76 bytes in 32-bit
// programs).
constexpr DWORD DIALOG_STRUCT_SIZE = offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(OPENFILENAMEA::lpTemplateName);
static_assert(sizeof(void*) != 4 || DIALOG_STRUCT_SIZE == 76, "the earlier form is 76 bytes in 32-bit programs");

// Mute bit of a command key, or 0 for other keys.
uint32_t mute_bit_for_key(WPARAM key) {
    for (uint32_t channel = 0; MUTE_KEYS[channel] != '\0'; ++channel) {
        if (key == WPARAM(MUTE_KEYS[channel])) return uint32_t(1) << channel;
    }
    return 0;
}

// Moves the song on by 48,000 frames, throwing the frames away.
void fast_forward() {
    const uint32_t mask = mute_mask.load(std::memory_order_relaxed);
    const int32_t interpolation = interpolate.load(std::memory_order_relaxed);
    uint32_t scratch[MIX_CALL_FRAMES];
    std::lock_guard<std::mutex> guard(player_lock);
    for (int call = 0; call < FAST_FORWARD_CALLS; ++call)
        render_frames(scratch, player, mask, MIX_CALL_FRAMES, interpolation);
}

// Reads the module file at `path` into a new block, printing its length line once the
// length is known. Returns null and fills `image`, or the reason the file cannot be
// played.
const char* read_module_file_reporting(const char* path, ModuleImage& image) {
    ModuleFile file;
    if (const char* reason = open_module_file(path, file)) return reason;
    print_line("reported len = %d", int(file.length));
    return read_module_image(file, image);
}

// Tells over the main window why the file at `shown_path` was not loaded: a program
// started from a menu has no console to read. The music plays on while the box is up.
void show_load_failure(const char* shown_path, const char* reason) {
    std::string text = shown_path;
    text += '\n';
    text += reason;
    MessageBoxA(main_window, text.c_str(), LOAD_FAILURE_CAPTION, MB_OK);
}

// Asks for a module file with the open-file dialog and loads the file chosen.
void load_module_file(HWND window) {
    OPENFILENAMEA dialog = {};
    char path[DIALOG_BUFFER_SIZE] = {};
    char title[DIALOG_BUFFER_SIZE] = {};
    dialog.lStructSize = DIALOG_STRUCT_SIZE;
    dialog.hwndOwner = window;
    dialog.hInstance = nullptr;
    dialog.lpstrFilter = DIALOG_FILTER;
    dialog.lpstrCustomFilter = nullptr;
    dialog.nMaxCustFilter = 0;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path;
    dialog.nMaxFile = DIALOG_BUFFER_SIZE;
    dialog.lpstrFileTitle = title;
    dialog.nMaxFileTitle = DIALOG_BUFFER_SIZE;
    dialog.lpstrInitialDir = DIALOG_INITIAL_FOLDER;
    dialog.lpstrTitle = DIALOG_TITLE;
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_LONGNAMES;
    if (GetOpenFileNameA(&dialog) != 1) return;
    load_module_path(path);
}

}  // namespace

void load_module_path(const char* path) {
    // The path as the console shows it: none of its bytes acts on the terminal.
    std::vector<char> shown(std::strlen(path) + 1);
    copy_printable(path, shown.size() - 1, shown.data());
    const char* shown_path = shown.data();
    print_line("File to be loaded: %s", shown_path);
    // The file is opened, checked and read while the music plays on: the device
    // pauses only while the new module takes the old one's place.
    ModuleImage image;
    const char* reason = read_module_file_reporting(path, image);
    if (reason) {
        print_line("Could not load %s: %s", shown_path, reason);
    } else {
        waveOutPause(wave_out);
        {
            std::lock_guard<std::mutex> guard(player_lock);
            // Only now that the new image is ready: `player` refers into the old one
            // until load_module_quietly replaces it.
            if (current_image.bytes != builtin_image.bytes) LocalFree(current_image.bytes);
            current_image = image;
            load_module_quietly(player, current_image, PlaySettings{OUTPUT_RATE});
        }
    }
    // Also when the user had paused the output before the load.
    waveOutRestart(wave_out);
    // The sample lines are printed once the device plays again; only this thread changes
    // the sample headers that they show.
    if (!reason) print_sample_lines(player);
    // Over the window too: a program started from a menu has no console to read.
    if (reason) show_load_failure(shown_path, reason);
}

LRESULT on_key_down(HWND window, WPARAM key, LPARAM l_param) {
    // Toggles are whole-word stores, and only this thread writes them.
    if (const uint32_t bit = mute_bit_for_key(key)) {
        mute_mask.store(mute_mask.load(std::memory_order_relaxed) ^ bit, std::memory_order_relaxed);
        return 1;
    }
    switch (key) {
        case VK_LEFT: fast_forward(); return 1;
        case INTERPOLATION_KEY:
            interpolate.store(interpolate.load(std::memory_order_relaxed) ^ 1, std::memory_order_relaxed);
            return 1;
        case LOAD_KEY: load_module_file(window); return 1;
        default: return DefWindowProcA(window, WM_KEYDOWN, key, l_param);
    }
}

void resume_output() { waveOutRestart(wave_out); }

void pause_output() { waveOutPause(wave_out); }
