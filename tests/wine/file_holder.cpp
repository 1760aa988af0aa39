// SPDX-License-Identifier: MIT
// A Windows program of the tests: holds a file open as another program that works on it
// does (a tracker that has it open, a download not yet renamed): for reading, writing
// and deleting, sharing it with every other open.
//
//   file_holder.exe PATH
//
// Prints "held" once the file is open and keeps it open until its standard input ends;
// exits with 0 then, or with 1 when the file cannot be opened.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const HANDLE file =
        CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE | DELETE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::printf("held\n");
    std::fflush(stdout);
    char scratch[64];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), scratch, sizeof scratch, &read, nullptr) && read > 0) {
    }
    CloseHandle(file);
    return 0;
}
