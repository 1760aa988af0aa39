// SPDX-License-Identifier: MIT
// Files that a user may choose in place of a module, each with the reason the check gives
// for it: text files (a read-me, a C source and a shell script) and files of other kinds
// (sound files, modules of other trackers, archives, a document and programs). They are
// the files of tests/support/text_files/ and tests/support/other_files/, which the Python
// tests read as well.
#pragma once

#include <string>
#include <vector>

struct TextFile {
    std::string name;
    std::string text;  // the file's bytes
    std::string reason;
};

// Each read once from its folder; a file that cannot be read fails the test that asks.
const std::vector<TextFile>& text_files();
const std::vector<TextFile>& other_files();
