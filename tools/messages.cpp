// SPDX-License-Identifier: MIT
#include "messages.h"

#include <cstdio>
#include <cstring>

#include "player.h"

std::string shown(const std::string& text) {
    // One byte beyond the text leaves room for a terminating NUL: 5 bytes of text get 6.
    std::string out(text.size() + 1, '\0');
    copy_printable(text.c_str(), text.size(), out.data());
    // Cuts at the first NUL, dropping the spare byte from the size.
    out.resize(std::strlen(out.c_str()));
    return out;
}

void report(const char* program, const std::string& name, const std::string& problem) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s\n", shown(program).c_str(), shown(name).c_str(), problem.c_str());
}
