// SPDX-License-Identifier: MIT
// What Pango itself draws of a text, to hold the layer's text against: font fallback, the joining
// of Arabic letters and the right-to-left runs inside a left-to-right line come from Pango, so the
// layer's drawing of a name must be Pango's, pixel for pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform_test {

// The dark part of a picture: the smallest rectangle that holds every pixel that is not white,
// with its pixels as 0xRRGGBB, row by row. Empty (0 by 0) when all is white.
struct Ink {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    bool operator==(const Ink&) const = default;
};

Ink ink_of(const std::vector<uint32_t>& pixels, int width, int height);

// Pango's drawing of the text as one left-to-right paragraph, black on white, in the face that
// Windows programs of the layer draw with (DejaVu Sans at 13 pixels, or the sans face that
// fontconfig puts in its place) with the antialiasing and hinting of the test's display. `unknown`
// counts the characters that no installed face has.
Ink pango_ink(const std::string& text, int& unknown);

// Ink as a PGM picture, for a failure's report.
void write_picture(const Ink& ink, const std::string& path);

}  // namespace platform_test
