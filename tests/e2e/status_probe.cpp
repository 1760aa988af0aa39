// SPDX-License-Identifier: MIT
// Draws lines of text through the platform layer into a window of the main window's
// size, as the player draws its status lines, so a test can compare the player's
// window with it pixel for pixel. Prints "drawn" each time it has drawn them.
//   status_probe X Y TEXT [X Y TEXT]...

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "win32_api.h"

namespace {

struct Line {
    int x;
    int y;
    std::string text;
};

std::vector<Line> lines;

void draw_lines(HWND window) {
    HDC context = GetDC(window);
    for (const Line& line : lines) TextOutA(context, line.x, line.y, line.text.c_str(), int(line.text.size()));
    ReleaseDC(window, context);
    std::printf("drawn\n");
    std::fflush(stdout);
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
    switch (message) {
        case WM_PAINT:
            // The area is erased to white first, then the lines go over it.
            DefWindowProcA(window, message, w_param, l_param);
            draw_lines(window);
            return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcA(window, message, w_param, l_param);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (argc - 1) % 3 != 0) {
        std::fprintf(stderr, "usage: %s X Y TEXT [X Y TEXT]...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; i += 3) lines.push_back({std::atoi(argv[i]), std::atoi(argv[i + 1]), argv[i + 2]});
    WNDCLASSA window_class = {};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    window_class.lpszClassName = "status probe";
    if (RegisterClassA(&window_class) == 0) return 1;
    HWND window = CreateWindowExA(0, "status probe", "status probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 512, 384,
                                  nullptr, nullptr, window_class.hInstance, nullptr);
    if (window == nullptr) return 1;
    MSG message = {};
    while (GetMessageA(&message, nullptr, 0, 0)) DispatchMessageA(&message);
    return 0;
}
