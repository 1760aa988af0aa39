// SPDX-License-Identifier: MIT
// Prints, as a Python module, the program's own constants that the Python tests use: the
// window's class, caption, size and style, the stream's geometry, the fast forward, the
// dialog's title, the message boxes of a failed open and of a failed load, and the status
// lines. The build writes program_constants.py with it, so that the tests take every value
// from its one definition.
//   print_program_constants FILE

#include <cstdio>
#include <string>

#include "audio_stream.h"
#include "commands.h"
#include "main_window.h"

namespace {

// `text` as a Python string literal.
std::string python_string(const char* text) {
    std::string literal = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char byte = static_cast<unsigned char>(*p);
        if (byte == '"' || byte == '\\') {
            literal += '\\';
            literal += *p;
        } else if (byte == '\n') {
            literal += "\\n";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            literal += escape;
        } else {
            literal += *p;
        }
    }
    return literal + "\"";
}

void print_string(FILE* out, const char* name, const char* text) {
    std::fprintf(out, "%s = %s\n", name, python_string(text).c_str());
}

void print_number(FILE* out, const char* name, long long value) { std::fprintf(out, "%s = %lld\n", name, value); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: print_program_constants FILE\n");
        return 2;
    }
    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out,
                 "# The program's own constants, written by print_program_constants from their definitions\n"
                 "# in frontend/ and player/ at every build: a change there is the only edit.\n\n");
    print_string(out, "CAPTION", WINDOW_CAPTION);
    print_string(out, "WINDOW_CLASS", WINDOW_CLASS_NAME);
    std::fprintf(out, "WINDOW_SIZE = (%d, %d)\n", WINDOW_WIDTH, WINDOW_HEIGHT);
    std::fprintf(out, "WINDOW_STYLE = 0x%08lX\n", static_cast<unsigned long>(WINDOW_STYLE));
    print_number(out, "FRAME_BYTES", FRAME_BYTES);
    print_number(out, "MIX_CALL_FRAMES", MIX_CALL_FRAMES);
    print_number(out, "BUFFER_COUNT", BUFFER_COUNT);
    print_number(out, "BUFFER_FRAMES", BUFFER_FRAMES);
    print_number(out, "FAST_FORWARD_FRAMES", FAST_FORWARD_FRAMES);
    print_string(out, "DIALOG_TITLE", DIALOG_TITLE);
    print_string(out, "LOAD_FAILURE_CAPTION", LOAD_FAILURE_CAPTION);
    print_string(out, "OPEN_FAILURE_CAPTION", OPEN_FAILURE_CAPTION);
    std::fprintf(out, "OPEN_FAILURE_TEXTS = (");
    for (const OpenFailure& failure : OPEN_FAILURES) std::fprintf(out, "%s, ", python_string(failure.text).c_str());
    std::fprintf(out, ")\n");
    print_number(out, "STATUS_X", STATUS_X);
    print_number(out, "INDICATOR_Y", INDICATOR_Y);
    print_number(out, "POSITION_LINE_Y", POSITION_LINE_Y);
    print_number(out, "CHANNELS_LINE_Y", CHANNELS_LINE_Y);
    std::fprintf(out, "BUFFER_INDICATORS = (");
    for (const char* indicator : BUFFER_INDICATORS) std::fprintf(out, "%s, ", python_string(indicator).c_str());
    std::fprintf(out, ")\n");
    std::fprintf(out, "HELP_LINES = (\n");
    for (const HelpLine& line : HELP_LINES)
        std::fprintf(out, "    (%d, %s),\n", line.y, python_string(line.text).c_str());
    std::fprintf(out, ")\n");
    return std::fclose(out) == 0 ? 0 : 1;
}
