// SPDX-License-Identifier: MIT
// A Windows program of the tests: finds the top-level window of a class on the same
// desktop, as another program would, and prints what the system reports about it.
//
//   window_probe.exe CLASS
//
// Prints "caption=", "rect=left,top,right,bottom" and "style=0x..." lines, and a "text="
// line for each child window that has a text (the text of a message box, its button), and
// exits with 0, or exits with 1 when no window of that class exists.
#include <windows.h>

#include <cstdio>

BOOL CALLBACK print_child_text(HWND child, LPARAM) {
    char text[512] = {};
    if (GetWindowTextA(child, text, sizeof text) > 0) std::printf("text=%s\n", text);
    return TRUE;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_probe CLASS\n");
        return 2;
    }
    HWND window = FindWindowA(argv[1], nullptr);
    if (window == nullptr) return 1;
    char caption[512] = {};
    GetWindowTextA(window, caption, sizeof caption);
    RECT rect = {};
    GetWindowRect(window, &rect);
    std::printf("caption=%s\n", caption);
    std::printf("rect=%ld,%ld,%ld,%ld\n", long(rect.left), long(rect.top), long(rect.right), long(rect.bottom));
    std::printf("style=0x%08lx\n", static_cast<unsigned long>(GetWindowLongA(window, GWL_STYLE)));
    EnumChildWindows(window, print_child_text, 0);
    std::fflush(stdout);
    return 0;
}
