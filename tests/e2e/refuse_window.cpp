// SPDX-License-Identifier: MIT
// The player program with a display driver that fails once the main window's WM_CREATE
// has run: CreateWindowExA creates the window as usual, so the sound starts, and then
// reports failure without a WM_DESTROY, as Windows does when the driver gives up
// after creation. Linked with --wrap=CreateWindowExA around the program's own objects.
#include "win32_api.h"

extern "C" HWND WINAPI __real_CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR caption, DWORD style, int x,
                                              int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                              LPVOID parameter);

extern "C" HWND WINAPI __wrap_CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR caption, DWORD style, int x,
                                              int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                              LPVOID parameter) {
    __real_CreateWindowExA(ex_style, class_name, caption, style, x, y, width, height, parent, menu, instance,
                           parameter);
    return nullptr;
}
