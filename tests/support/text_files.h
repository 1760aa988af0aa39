// Text files that a user may choose in place of a module: a read-me, a C source and a
// shell script, each with the reason the check gives for it.
#pragma once

#include <string>
#include <vector>

struct TextFile {
    const char* name;
    std::string text;
    const char* reason;
};

const std::vector<TextFile>& text_files();
