// SPDX-License-Identifier: MIT
// UTF-8, the program's code page: its sequences read and written one code point at a time, a
// byte that starts no well-formed sequence read as U+FFFD, as Windows reads UTF-8.
#pragma once

#include <cstddef>
#include <string>

namespace utf8 {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The code point of the UTF-8 sequence at `bytes`, of at most `count` bytes, and its length in
// `used`; a byte that starts no well-formed sequence (a stray continuation byte, an overlong or
// cut-off sequence, a surrogate, a code point past U+10FFFF) is REPLACEMENT_CHARACTER on its own.
inline char32_t decode(const unsigned char* bytes, size_t count, size_t& used) {
    used = 1;
    const unsigned char lead = bytes[0];
    if (lead < 0x80) return lead;
    // By the sequence's length: the bits of the lead byte that belong to the code point, and the
    // least code point that needs that many bytes.
    constexpr char32_t LEAD_BITS[] = {0, 0, 0x1F, 0x0F, 0x07};
    constexpr char32_t LEAST_POINT[] = {0, 0, 0x80, 0x800, 0x10000};
    size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    }
    if (length == 0 || count < length) return REPLACEMENT_CHARACTER;
    char32_t point = lead & LEAD_BITS[length];
    for (size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) return REPLACEMENT_CHARACTER;
        point = point << 6 | (bytes[i] & 0x3Fu);
    }
    if (point < LEAST_POINT[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return REPLACEMENT_CHARACTER;
    }
    used = length;
    return point;
}

// Appends `point` to `text` in UTF-8.
inline void append(std::string& text, char32_t point) {
    if (point < 0x80) {
        text += char(point);
    } else if (point < 0x800) {
        text += char(0xC0 | point >> 6);
        text += char(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        text += char(0xE0 | point >> 12);
        text += char(0x80 | (point >> 6 & 0x3F));
        text += char(0x80 | (point & 0x3F));
    } else {
        text += char(0xF0 | point >> 18);
        text += char(0x80 | (point >> 12 & 0x3F));
        text += char(0x80 | (point >> 6 & 0x3F));
        text += char(0x80 | (point & 0x3F));
    }
}

}  // namespace utf8
