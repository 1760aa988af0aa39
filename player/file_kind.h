// SPDX-License-Identifier: MIT
// What a file that is no module is instead, as its first bytes tell: a text, a sound
// file, an archive, a program, a module of another tracker. The programs name it when
// they refuse the file, so that the user learns what was chosen by mistake.
#pragma once

#include <cstddef>
#include <cstdint>

// A kind of file, named as a person would name it.
struct FileKind {
    const char* name;  // with its article: "a text file", "an XM module"
    bool module;       // a module of another tracker's form, which this player does not read
};

// The kind of the file of `length` bytes at `bytes`, from the marks at its start (or, for
// a text, from the bytes of its first 64 KB), or null when they tell nothing. Reads only
// the file's own bytes.
const FileKind* recognise_file_kind(const uint8_t* bytes, size_t length);
