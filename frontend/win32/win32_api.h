// SPDX-License-Identifier: MIT
// The Windows build's view of the system: the real headers. The Linux build finds
// the layer's header of the same name instead.
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <mmsystem.h>

// The longest path that the open-file dialog returns, in bytes with its terminating NUL. The
// program's code page is UTF-8, where each of the dialog's MAX_PATH UTF-16 units takes up to 3
// bytes. Our layer's header gives its own dialog's longest under the same name.
constexpr DWORD OPEN_DIALOG_PATH_BYTES = 3 * MAX_PATH;
