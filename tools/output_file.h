// SPDX-License-Identifier: MIT
// The renderer's output files, written so that a failed or interrupted render leaves
// every file that existed before as it was.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "player.h"

// One output file. A regular file, or a name that does not exist yet, is written to a
// new temporary file beside its target, which takes the target's place only once the
// render has succeeded. Anything else (a device such as /dev/null, a pipe, a terminal)
// and standard output ("-") are written directly, as they cannot be replaced.
struct OutputFile {
    std::FILE* stream = nullptr;
    std::string target;     // the file that the output becomes
    std::string temporary;  // the file written, beside `target`; empty when written directly
    int error = 0;          // errno of a failed close or commit

    // Whether the file is written directly, from start to end, with no going back.
    bool direct() const { return temporary.empty(); }
};

// The most outputs of one render open at once: a channel's file for each channel that a
// module has (by the trackers' rules), the mix and the timeline.
constexpr int MOST_OUTPUTS = MAX_CHANNELS + 2;

// Makes room for `count` outputs open at once, for renders that run at once, before any
// output is open.
void reserve_pending_outputs(size_t count);

// Opens the output at `path` ("-": standard output) with the fopen mode `mode` ("wb"
// or "w"). Returns "", or the reason it cannot be written, having left nothing behind.
// A temporary file is removed also when the program is ended by a signal before
// commit_output.
std::string open_output(const char* path, const char* mode, OutputFile& file);

// Closes the stream; true when everything written reached the file, else `error` is
// set when the system gave a reason. A file never opened closes with success.
bool close_output(OutputFile& file);

// Puts a closed temporary file in its target's place, keeping the target's
// permissions; without `replace`, only when no file has taken that name meanwhile
// (else EEXIST). True when done, or when the file was written directly; else `error`
// is set and the temporary file is gone.
bool commit_output(OutputFile& file, bool replace = true);

// Closes the stream if it is open and removes the temporary file: the target stays
// as it was. A file written directly stays as far as it was written.
void discard_output(OutputFile& file);

// Whether `a` and `b` name one existing file (the same device and inode), through
// symbolic or hard links.
bool same_file(const char* a, const char* b);

// Whether `a` and `b`, neither of which exists yet, name one file to be made: the same
// name in one existing folder, however the folder is written ("out.wav", "./out.wav").
bool same_new_file(const char* a, const char* b);

// Whether writing to `path` writes to the program's own standard output, as "-" and
// /dev/stdout do.
bool is_standard_output(const char* path);
