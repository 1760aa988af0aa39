// SPDX-License-Identifier: MIT
#include "module_file.h"

#include <cstring>

namespace {

// The reason that check_module gives for the file read last. One file is read at a
// time, by the thread that runs the commands.
char refusal[MODULE_PROBLEM_TEXT_SIZE];

// Why a file cannot be opened, from the system's error.
const char* open_failure(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return "No such file or directory";
        case ERROR_ACCESS_DENIED: return "Permission denied";
        default: return "cannot open the file";
    }
}

// Why the open `handle` is no module file to read, or null.
const char* file_problem(HANDLE handle, DWORD& length) {
    // Only a disk file that is no directory: a pipe or a device could keep the read
    // waiting or never end it, and has no length to take.
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
        return "not a regular file";
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "is a directory";
    if (info.nFileSizeHigh != 0 || info.nFileSizeLow > LONGEST_MODULE_FILE) return "too large for a module image";
    length = info.nFileSizeLow;
    return nullptr;
}

// A stream's first block; a longer stream is read into blocks of twice the size.
constexpr DWORD FIRST_STREAM_BLOCK = 64 * 1024;

// A new zeroed block for `capacity` bytes and the padding, holding the `length` bytes
// of `bytes`, which it releases; null when there is no memory, with `bytes` released.
uint8_t* grown_block(uint8_t* bytes, DWORD length, DWORD capacity) {
    auto* grown = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, size_t(capacity) + IMAGE_PADDING));
    if (grown && bytes) {
        std::memcpy(grown, bytes, length);
    }
    if (bytes) LocalFree(bytes);
    return grown;
}

}  // namespace

const char* open_module_file(const char* path, ModuleFile& file) {
    // What the file is comes from the open handle, not from the name: a file swapped
    // for another after it was chosen is taken for what it is now. Backup semantics
    // let a directory open too, so that it is refused as what it is. The file is read
    // also while another program holds it open to write, rename or delete it (a tracker
    // that has it open, a download), as fopen and the Linux build read it: the handle
    // reads the file it opened, whatever becomes of its name.
    const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return open_failure(GetLastError());
    DWORD length = 0;
    if (const char* problem = file_problem(handle, length)) {
        CloseHandle(handle);
        return problem;
    }
    file = ModuleFile{handle, length};
    return nullptr;
}

const char* read_module_image(ModuleFile& file, ModuleImage& image, Rules rules) {
    const DWORD limit = DWORD(read_limit(rules));
    const DWORD kept = file.length < limit ? file.length : limit;
    const size_t block_size = size_t(kept) + IMAGE_PADDING;
    auto* bytes = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, block_size));
    const char* problem = "not enough memory";
    if (bytes) {
        // The count is not looked at: a short read leaves the rest of the block zero.
        DWORD read = 0;
        ReadFile(file.handle, bytes, kept, &read, nullptr);
        problem = check_module(bytes, size_t(kept), refusal, rules);
    }
    CloseHandle(file.handle);
    file = ModuleFile{};
    if (problem) {
        if (bytes) LocalFree(bytes);
        return problem;
    }
    image = ModuleImage{bytes, block_size};
    return nullptr;
}

const char* read_module_file(const char* path, ModuleImage& image, Rules rules) {
    ModuleFile file;
    if (const char* problem = open_module_file(path, file)) return problem;
    return read_module_image(file, image, rules);
}

const char* read_module_stream(HANDLE stream, ModuleImage& image, Rules rules) {
    const DWORD limit = DWORD(read_limit(rules));
    // The first MODULE_READ_LIMIT bytes are kept, as of a file; the rest is read only to
    // learn the stream's length, so that the writer is not cut off.
    DWORD capacity = FIRST_STREAM_BLOCK;
    uint8_t* bytes = grown_block(nullptr, 0, capacity);
    DWORD kept = 0;
    uint64_t length = 0;
    while (bytes) {
        if (kept == capacity && capacity < limit) {
            capacity = capacity > limit / 2 ? limit : 2 * capacity;
            if (!(bytes = grown_block(bytes, kept, capacity))) break;
        }
        uint8_t scratch[FIRST_STREAM_BLOCK];
        uint8_t* into = kept < capacity ? bytes + kept : scratch;
        const DWORD room = kept < capacity ? capacity - kept : DWORD(sizeof scratch);
        // A failed read ends the stream, as a short read ends a file.
        DWORD read = 0;
        if (!ReadFile(stream, into, room, &read, nullptr) || read == 0) break;
        if (into != scratch) kept += read;
        length += read;
    }
    const char* problem = !bytes                         ? "not enough memory"
                          : length > LONGEST_MODULE_FILE ? "too large for a module image"
                                                         : check_module(bytes, size_t(kept), refusal, rules);
    if (problem) {
        if (bytes) LocalFree(bytes);
        return problem;
    }
    image = ModuleImage{bytes, size_t(kept) + IMAGE_PADDING};
    return nullptr;
}
