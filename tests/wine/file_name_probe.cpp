// SPDX-License-Identifier: MIT
// A Windows program of the tests: enters a file name into the file name box of an
// open-file dialog on the same desktop, as typing it would, for names that the test's
// keyboard cannot type (the X keyboard has no key for most letters, and Wine reads a
// key mapped on the fly only after the first key press).
//
//   file_name_probe.exe CAPTION NAME
//
// Exits with 0 once the box holds NAME, with 1 when there is no such dialog.
#include <windows.h>

namespace {

// The file name box of the dialog's templates: combo box cmb13 of the Explorer style,
// else edit edt1 of the older style.
constexpr int FILE_NAME_COMBO_BOX = 0x47c;
constexpr int FILE_NAME_EDIT = 0x480;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    HWND dialog = FindWindowW(nullptr, argv[1]);
    if (dialog == nullptr) return 1;
    HWND box = GetDlgItem(dialog, FILE_NAME_COMBO_BOX);
    if (box == nullptr) box = GetDlgItem(dialog, FILE_NAME_EDIT);
    if (box == nullptr) return 1;
    return SetWindowTextW(box, argv[2]) ? 0 : 1;
}
