// SPDX-License-Identifier: MIT
#include "text_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

// Read as 15 samples, the files' header bytes are letters and punctuation: volumes above 64
// and finetunes above 15.
// - README.txt, 1,417 bytes: the signature's place holds "read", and sample 1 passes, its
//   volume an equals sign (61) and its finetune a line end (10); sample 2's finetune is "=".
// - hello.c, 630 bytes, too short to hold a signature: sample 1's volume is an "h" (104).
// - backup.sh, 942 bytes, too short to hold a signature: sample 1's volume is a space (32)
//   and its finetune an "r" (114).
// reasons.tsv names them, each with its reason, one line each. The files of other kinds are
// made by other_files/make_files.py, and named for the marks at their start.

namespace {

std::string read_whole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << "cannot read " << path;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<TextFile> read_files(const std::string& folder) {
    std::vector<TextFile> files;
    std::istringstream reasons(read_whole(folder + "/reasons.tsv"));
    std::string line;
    while (std::getline(reasons, line)) {
        const size_t tab = line.find('\t');
        const std::string name = line.substr(0, tab);
        files.push_back({name, read_whole(folder + "/" + name), line.substr(tab + 1)});
    }
    return files;
}

}  // namespace

const std::vector<TextFile>& text_files() {
    static const std::vector<TextFile> files = read_files(TEXT_FILES_DIR);
    return files;
}

const std::vector<TextFile>& other_files() {
    static const std::vector<TextFile> files = read_files(OTHER_FILES_DIR);
    return files;
}
