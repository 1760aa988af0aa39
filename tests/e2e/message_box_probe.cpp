// SPDX-License-Identifier: MIT
// Shows one message box through the platform layer and returns when it is dismissed,
// so a test can compare the player's box with a box of known text, pixel for pixel.
//   message_box_probe TEXT CAPTION

#include <cstdio>

#include "win32_api.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TEXT CAPTION\n", argv[0]);
        return 2;
    }
    MessageBoxA(nullptr, argv[1], argv[2], MB_OK);
    return 0;
}
