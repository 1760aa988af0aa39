// SPDX-License-Identifier: MIT
// Text files that a user may choose in place of a module: a read-me, a C source and a
// shell script, each with the reason the check gives for it. They are the files of
// tests/support/text_files/, which the Python tests read as well.
#pragma once

#include <string>
#include <vector>

struct TextFile {
    std::string name;
    std::string text;
    std::string reason;
};

// Read once from the folder; a file that cannot be read fails the test that asks.
const std::vector<TextFile>& text_files();
