#include "module_file.h"

namespace {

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
    const DWORD kept = file.length < MODULE_READ_LIMIT ? file.length : MODULE_READ_LIMIT;
    const size_t block_size = size_t(kept) + IMAGE_PADDING;
    auto* bytes = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, block_size));
    const char* problem = "not enough memory";
    if (bytes) {
        // The count is not looked at: a short read leaves the rest of the block zero.
        DWORD read = 0;
        ReadFile(file.handle, bytes, kept, &read, nullptr);
        problem = check_module(bytes, size_t(kept));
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
