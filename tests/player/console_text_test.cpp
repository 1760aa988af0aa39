// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "player.h"

namespace {

// Runs copy_printable over a table of byte strings and compares what it writes with the text
// expected on a console. Each case gives the input, the limit on the bytes taken from it and the
// result.
struct PrintableCase {
    const char* what;
    std::string text;
    size_t max_length;
    std::string shown;
};

TEST(ConsoleText, ShowsControlBytesAsQuestionMarksAndEveryOtherByteAsItIs) {
    using namespace std::string_literals;
    std::string controls;
    // Zero is left out: it would end the text before the other 31 bytes.
    for (int byte = 1; byte < 0x20; ++byte) controls += char(byte);
    const PrintableCase cases[] = {
        {"plain text", "Z:\\MODS\\song.mod", 64, "Z:\\MODS\\song.mod"},
        {"every byte from 0x01 to 0x1F", controls, 64, std::string(31, '?')},
        {"delete",
         "a\x7f"
         "b",
         64, "a?b"},
        {"space and tilde stay", " ~", 64, " ~"},
        {"bytes from 0x80 on stay", "\x80\x9b\xc3\xa9\xff", 64, "\x80\x9b\xc3\xa9\xff"},
        {"controls from U+0080 to U+009F in UTF-8: CSI, OSC and ST",
         "\xc2\x9b"
         "2J \xc2\x9d"
         "0;x\xc2\x9c\xc2\x80",
         64, "??2J ??0;x????"},
        {"U+00A0 and U+00BF stay, as does a lead byte without its second", "\xc2\xa0\xc2\xbf\xc2", 64,
         "\xc2\xa0\xc2\xbf\xc2"},
        {"a control cut by max_length leaves its lead byte", "ab\xc2\x9b", 3, "ab\xc2"},
        {"a terminal title sequence", "\x1b]0;x\a", 64, "?]0;x?"},
        {"stops at the first zero byte", "ab\0\x1b"s, 64, "ab"},
        {"stops after max_length bytes",
         "abc\x1b"
         "def",
         4, "abc?"},
        {"empty", "", 64, ""},
    };
    for (const PrintableCase& c : cases) {
        // One byte more than max_length, for the terminator. The X filler makes a missing
        // terminator show up in the comparison.
        std::string out(c.max_length + 1, 'X');
        copy_printable(c.text.c_str(), c.max_length, out.data());
        EXPECT_EQ(std::string(out.c_str()), c.shown) << c.what;
    }
}

}  // namespace
