// SPDX-License-Identifier: MIT
#include "player.h"

inline namespace PLAYER_NAMESPACE {

namespace {

constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE = 0x7F;

}  // namespace

void copy_printable(const char* text, size_t max_length, char* out) {
    size_t i = 0;
    for (; i < max_length && text[i] != '\0'; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        out[i] = byte < FIRST_PRINTABLE || byte == DELETE ? '?' : text[i];
    }
    out[i] = '\0';
}

}  // namespace PLAYER_NAMESPACE
