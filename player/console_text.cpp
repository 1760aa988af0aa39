// SPDX-License-Identifier: MIT
#include "player.h"

namespace {

constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE = 0x7F;
// In UTF-8 the controls from U+0080 to U+009F (CSI among them, which a terminal takes as
// ESC [) are the byte 0xC2 followed by a byte from 0x80 to 0x9F.
constexpr unsigned char C1_LEAD = 0xC2;
constexpr unsigned char C1_FIRST = 0x80;
constexpr unsigned char C1_LAST = 0x9F;

}  // namespace

void copy_printable(const char* text, size_t max_length, char* out) {
    size_t i = 0;
    for (; i < max_length && text[i] != '\0'; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        const unsigned char next = i + 1 < max_length ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte == C1_LEAD && next >= C1_FIRST && next <= C1_LAST) {
            out[i] = '?';
            out[++i] = '?';
            continue;
        }
        out[i] = byte < FIRST_PRINTABLE || byte == DELETE ? '?' : text[i];
    }
    out[i] = '\0';
}
