// SPDX-License-Identifier: MIT
// Whole files read and written by the renderer's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The bytes of the file at `path`, as text or as bytes; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The content of the first chunk called `id` ("data", "LIST") at the top of a RIFF
// file's bytes; empty when there is none. The renderer's WAV files have their frames in
// "data" and their tags in a "LIST" after it.
inline std::vector<uint8_t> riff_chunk(const std::vector<uint8_t>& file, const std::string& id) {
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = uint32_t(file[at + 4]) | uint32_t(file[at + 5]) << 8 | uint32_t(file[at + 6]) << 16 |
                              uint32_t(file[at + 7]) << 24;
        if (at + 8 + size > file.size()) break;
        if (std::string(file.begin() + long(at), file.begin() + long(at) + 4) == id) {
            return std::vector<uint8_t>(file.begin() + long(at) + 8, file.begin() + long(at + 8 + size));
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// Makes the file at `path` hold `bytes`.
inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
