// SPDX-License-Identifier: MIT
// A Windows program of the tests: finds message boxes by their captions on the same
// desktop, as another program would, and prints the text that the system shows in them.
// It answers one caption after another, so that Wine starts it once for many boxes.
//
//   box_probe.exe
//
// Reads captions, one a line in UTF-8, from standard input until it ends. For each it
// prints each line of the text of the box of that caption as a line "line=...", in UTF-8,
// or "none" when no message box has that caption, and then "end".
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string converted(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), converted.data(), length, nullptr, nullptr);
    }
    return converted;
}

std::wstring wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring converted(length > 0 ? size_t(length) : 0, L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), converted.data(), length);
    return converted;
}

// The text of a box's static control: the one that holds text (the icon's holds none).
BOOL CALLBACK take_text(HWND child, LPARAM found) {
    wchar_t kind[16] = {};
    GetClassNameW(child, kind, 16);
    const int length = GetWindowTextLengthW(child);
    if (lstrcmpiW(kind, L"Static") != 0 || length == 0) return TRUE;
    std::wstring text(size_t(length) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(child, text.data(), length + 1)));
    *reinterpret_cast<std::wstring*>(found) = text;
    return FALSE;
}

void describe_box(const std::string& caption) {
    // The class of dialogs, which message boxes are.
    HWND box = FindWindowW(L"#32770", wide(caption).c_str());
    if (box == nullptr) {
        std::printf("none\n");
        return;
    }
    std::wstring text;
    EnumChildWindows(box, take_text, reinterpret_cast<LPARAM>(&text));
    const std::string lines = utf8(text) + "\n";
    for (size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = lines.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::printf("line=%s\n", line.c_str());
    }
}

}  // namespace

int main() {
    char caption[1024];
    while (std::fgets(caption, sizeof caption, stdin)) {
        std::string name = caption;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        describe_box(name);
        std::printf("end\n");
        std::fflush(stdout);
    }
    return 0;
}
