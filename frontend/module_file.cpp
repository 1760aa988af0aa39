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
    // let a directory open too, so that it is refused as what it is.
    const HANDLE handle =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return open_failure(GetLastError());
    DWORD length = 0;
    if (const char* problem = file_problem(handle, length)) {
        CloseHandle(handle);
        return problem;
    }
    file = ModuleFile{handle, length};
    return nullptr;
}

const char* read_module_image(ModuleFile& file, ModuleImage& image) {
    const size_t block_size = size_t(file.length) + IMAGE_PADDING;
    auto* bytes = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, block_size));
    const char* problem = "not enough memory";
    if (bytes) {
        // The count is not looked at: a short read leaves the rest of the block zero.
        DWORD read = 0;
        ReadFile(file.handle, bytes, file.length, &read, nullptr);
        problem = check_module(bytes, size_t(file.length), refusal);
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

const char* read_module_file(const char* path, ModuleImage& image) {
    ModuleFile file;
    if (const char* problem = open_module_file(path, file)) return problem;
    return read_module_image(file, image);
}

const char* read_module_stream(HANDLE stream, ModuleImage& image, DWORD& length) {
    // One byte more than a file may hold tells a stream that is too long.
    constexpr DWORD MOST_READ = DWORD(LONGEST_MODULE_FILE) + 1;
    DWORD capacity = FIRST_STREAM_BLOCK;
    uint8_t* bytes = grown_block(nullptr, 0, capacity);
    length = 0;
    while (bytes) {
        if (length == capacity) {
            if (capacity == MOST_READ) break;
            capacity = capacity > MOST_READ / 2 ? MOST_READ : 2 * capacity;
            if (!(bytes = grown_block(bytes, length, capacity))) break;
        }
        // A failed read ends the stream, as a short read ends a file.
        DWORD read = 0;
        if (!ReadFile(stream, bytes + length, capacity - length, &read, nullptr) || read == 0) break;
        length += read;
    }
    const char* problem = !bytes                         ? "not enough memory"
                          : length > LONGEST_MODULE_FILE ? "too large for a module image"
                                                         : check_module(bytes, size_t(length), refusal);
    if (problem) {
        if (bytes) LocalFree(bytes);
        return problem;
    }
    image = ModuleImage{bytes, size_t(length) + IMAGE_PADDING};
    return nullptr;
}
