// SPDX-License-Identifier: MIT
// The program's icon: what the icon resource is to a Windows program. The build draws the
// program's picture at the sizes a desktop shows into a source file of the program
// (win32_program_icon in CMake), which hands the pictures to the layer before main runs. A
// window whose class has the system's application icon shows the program's icon on the desktop,
// as Windows' shell shows a program by its file's icon.
#pragma once

#include <cstddef>

#include "display.h"

namespace win32 {

// Takes the pictures, which stay valid for the life of the process; a later call replaces them.
void set_program_icon(const display::Picture* pictures, std::size_t count);

}  // namespace win32
