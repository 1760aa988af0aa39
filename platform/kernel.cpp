// SPDX-License-Identifier: MIT
// The process as Windows starts it, the module handle, local memory blocks, string length, files
// opened for reading with the error of a failed open, the standard handles, the console (a
// terminal) with its code pages, and text in UTF-8 turned into UTF-16.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "utf8.h"
#include "win32_api.h"

namespace {

// Windows has no SIGPIPE: a write to a pipe whose reader is gone fails, and the program goes on
// (`modplayer48 | head -1` keeps playing). Set before main, as the system's process start-up.
[[maybe_unused]] const bool broken_pipes_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// A Windows process starts with its three standard handles, and nothing it opens later takes
// their place. A program started here with standard input, output or error closed (`>&-`, as
// some launchers and desktop sessions start programs) would otherwise give the first numbers
// free, 0 to 2, to what it opens next: the X connection or an output file would then receive
// the console lines. Each closed one is opened onto /dev/null, before any other start-up code
// of the program can open a descriptor, and is remembered: the program has no such handle.
bool closed_at_start[3] = {false, false, false};

__attribute__((constructor(101))) void open_closed_standard_descriptors() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
        closed_at_start[descriptor] = true;
        // The lowest free number: this one, as the ones below it are open by now.
        const int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened > descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
}

// The program's own module: a handle without an image behind it.
char program_module;

constexpr UINT SUPPORTED_FLAGS = LMEM_FIXED | LMEM_ZEROINIT;

// An open file: the handle is the record's address, known while it is in `open_files`.
struct FileRecord {
    int descriptor;
};

std::mutex open_files_lock;
std::set<FileRecord*> open_files;

// The standard handles, for descriptors 0, 1 and 2. CloseHandle leaves them alone.
FileRecord standard_files[3] = {{STDIN_FILENO}, {STDOUT_FILENO}, {STDERR_FILENO}};

// The attribute Windows gives files that are no directory.
constexpr DWORD ARCHIVE_ATTRIBUTE = 0x00000020;

// Seconds from 1 January 1601 to 1 January 1970, and FILETIME units per second.
constexpr uint64_t FILETIME_EPOCH_SECONDS = 11644473600ull;
constexpr uint64_t FILETIME_UNITS_PER_SECOND = 10000000ull;

// The descriptor of an open file's handle, or -1 for anything else.
int descriptor_of(HANDLE handle) {
    auto* record = static_cast<FileRecord*>(handle);
    for (FileRecord& standard : standard_files) {
        if (record == &standard) return standard.descriptor;
    }
    std::lock_guard<std::mutex> guard(open_files_lock);
    return open_files.count(record) ? record->descriptor : -1;
}

FILETIME file_time(const struct timespec& time) {
    const uint64_t units =
        (uint64_t(time.tv_sec) + FILETIME_EPOCH_SECONDS) * FILETIME_UNITS_PER_SECOND + uint64_t(time.tv_nsec) / 100;
    return FILETIME{DWORD(units), DWORD(units >> 32)};
}

// Windows calls a file and a directory a disk file; devices are character files, FIFOs and
// sockets pipes. Block devices stand for no disk file of ours.
DWORD file_type_of(mode_t mode) {
    if (S_ISREG(mode) || S_ISDIR(mode)) return FILE_TYPE_DISK;
    if (S_ISCHR(mode)) return FILE_TYPE_CHAR;
    if (S_ISFIFO(mode) || S_ISSOCK(mode)) return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}

// The error of the calling thread's last failed open or text conversion.
thread_local DWORD last_error = 0;

// Whether the folder that the last part of `path` names a file in exists.
bool folder_exists(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return true;
    const std::string folder(path, size_t(slash - path));
    struct stat status;
    return stat(folder.empty() ? "/" : folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The error Windows gives an open of `path` that fails for the reason `error_number`.
DWORD open_error(const char* path, int error_number) {
    switch (error_number) {
        // Windows tells a missing file from a missing folder.
        case ENOENT: return folder_exists(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        // A socket, or a device without its driver.
        case ENXIO:
        case ENODEV: return ERROR_NO_SUCH_DEVICE;
        default: return ERROR_GEN_FAILURE;
    }
}

// The code page the console shows the program's bytes in. The terminal takes them as they are,
// and the program's own code page is UTF-8.
std::atomic<UINT> console_output_code_page{CP_UTF8};

// Whether `handle` is a console: here, a handle of a terminal.
bool is_console(HANDLE handle) {
    const int descriptor = descriptor_of(handle);
    return descriptor >= 0 && isatty(descriptor) == 1;
}

}  // namespace

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    // There are no other modules to name.
    return lpModuleName == nullptr ? reinterpret_cast<HMODULE>(&program_module) : nullptr;
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, size_t uBytes) {
    // Fixed blocks only: the handle is the block's address.
    if ((uFlags & ~SUPPORTED_FLAGS) != 0) return nullptr;
    // A block of 0 bytes is still a block of its own.
    const size_t size = uBytes == 0 ? 1 : uBytes;
    return (uFlags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}

int WINAPI lstrlenA(LPCSTR lpString) {
    if (lpString == nullptr) return 0;
    int length = 0;
    while (lpString[length] != 0) ++length;
    return length;
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    // Reading existing files is all there is; the system has no sharing modes to keep.
    if (lpFileName == nullptr || dwDesiredAccess != GENERIC_READ || dwCreationDisposition != OPEN_EXISTING) {
        last_error = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    // As on Windows the open itself never waits: not for a FIFO's writer, not for a device.
    const int descriptor = open(lpFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        last_error = open_error(lpFileName, errno);
        return INVALID_HANDLE_VALUE;
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        last_error = open_error(lpFileName, errno);
        close(descriptor);
        return INVALID_HANDLE_VALUE;
    }
    // A directory opens only with backup semantics, as on Windows, which refuses it otherwise
    // as access denied.
    if (S_ISDIR(status.st_mode) && (dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
        last_error = ERROR_ACCESS_DENIED;
        close(descriptor);
        return INVALID_HANDLE_VALUE;
    }
    // Reads wait for their data, as reads of a handle opened without overlapped I/O do.
    if (fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0) {
        last_error = open_error(lpFileName, errno);
        close(descriptor);
        return INVALID_HANDLE_VALUE;
    }
    auto* record = new FileRecord{descriptor};
    std::lock_guard<std::mutex> guard(open_files_lock);
    open_files.insert(record);
    return record;
}

DWORD WINAPI GetFileType(HANDLE hFile) {
    const int descriptor = descriptor_of(hFile);
    struct stat status;
    if (descriptor < 0 || fstat(descriptor, &status) != 0) return FILE_TYPE_UNKNOWN;
    return file_type_of(status.st_mode);
}

BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
    const int descriptor = descriptor_of(hFile);
    struct stat status;
    if (lpFileInformation == nullptr || descriptor < 0 || fstat(descriptor, &status) != 0) return 0;
    // Pipes and devices have no such information on Windows.
    if (file_type_of(status.st_mode) != FILE_TYPE_DISK) return 0;
    BY_HANDLE_FILE_INFORMATION& info = *lpFileInformation;
    info.dwFileAttributes = S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : ARCHIVE_ATTRIBUTE;
    // The system keeps no creation time; the last change stands in for it.
    info.ftCreationTime = file_time(status.st_mtim);
    info.ftLastAccessTime = file_time(status.st_atim);
    info.ftLastWriteTime = file_time(status.st_mtim);
    info.dwVolumeSerialNumber = DWORD(status.st_dev);
    info.nFileSizeHigh = DWORD(uint64_t(status.st_size) >> 32);
    info.nFileSizeLow = DWORD(uint64_t(status.st_size));
    info.nNumberOfLinks = DWORD(status.st_nlink);
    info.nFileIndexHigh = DWORD(uint64_t(status.st_ino) >> 32);
    info.nFileIndexLow = DWORD(uint64_t(status.st_ino));
    return 1;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    const int descriptor = descriptor_of(hFile);
    if (descriptor < 0 || lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead > 0)) return 0;
    // A disk file delivers all that was asked for, up to its end, though the system may hand
    // it over in pieces; a pipe or a device delivers what it has once it has something.
    struct stat status;
    if (fstat(descriptor, &status) != 0) return 0;
    const bool whole = file_type_of(status.st_mode) == FILE_TYPE_DISK;
    auto* bytes = static_cast<char*>(lpBuffer);
    DWORD done = 0;
    while (done < nNumberOfBytesToRead) {
        const ssize_t count = read(descriptor, bytes + done, nNumberOfBytesToRead - done);
        if (count < 0 && errno == EINTR) continue;
        // A descriptor that the program was given in non-blocking mode (the mode belongs to every
        // process that shares it) has nothing yet: the read waits for it, as on Windows.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd readable = {descriptor, POLLIN, 0};
            if (poll(&readable, 1, -1) >= 0 || errno == EINTR) continue;
        }
        if (count < 0) {
            if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = done;
            return 0;
        }
        done += DWORD(count);
        if (count == 0 || !whole) break;
    }
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = done;
    return 1;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    auto* record = static_cast<FileRecord*>(hObject);
    {
        std::lock_guard<std::mutex> guard(open_files_lock);
        if (open_files.erase(record) == 0) return 0;
    }
    close(record->descriptor);
    delete record;
    return 1;
}

DWORD WINAPI GetLastError(void) {
    // Only a failed open or conversion sets it; the other calls leave it as it was.
    return last_error;
}

UINT WINAPI GetACP(void) {
    // Names and texts go to the system as the bytes they are, which it reads as UTF-8.
    return CP_UTF8;
}

UINT WINAPI GetConsoleOutputCP(void) { return console_output_code_page.load(); }

BOOL WINAPI SetConsoleOutputCP(UINT wCodePageID) {
    // The terminal shows the bytes as they are: UTF-8 is the one code page it can be set to.
    if (wCodePageID != CP_UTF8) return 0;
    console_output_code_page.store(wCodePageID);
    return 1;
}

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    int descriptor;
    switch (nStdHandle) {
        case STD_INPUT_HANDLE: descriptor = STDIN_FILENO; break;
        case STD_OUTPUT_HANDLE: descriptor = STDOUT_FILENO; break;
        case STD_ERROR_HANDLE: descriptor = STDERR_FILENO; break;
        default: return INVALID_HANDLE_VALUE;
    }
    // A Windows process started without the handle has none: null, not a handle that takes
    // everything and gives nothing, as /dev/null does.
    return closed_at_start[descriptor] ? nullptr : &standard_files[descriptor];
}

BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode) {
    if (lpMode == nullptr || !is_console(hConsoleHandle)) return 0;
    // What a new console has: line input with echo, and output that takes line ends and wraps.
    constexpr DWORD INPUT_MODE = 0x0001 | 0x0002 | 0x0004;
    constexpr DWORD OUTPUT_MODE = 0x0001 | 0x0002;
    *lpMode = hConsoleHandle == &standard_files[0] ? INPUT_MODE : OUTPUT_MODE;
    return 1;
}

BOOL WINAPI WriteConsoleW(HANDLE hConsoleOutput, const VOID* lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID) {
    if (lpNumberOfCharsWritten != nullptr) *lpNumberOfCharsWritten = 0;
    // A pipe or a file is no console, as on Windows.
    if (!is_console(hConsoleOutput) || (lpBuffer == nullptr && nNumberOfCharsToWrite > 0)) return 0;
    // The terminal shows UTF-8. A surrogate without its other half shows as U+FFFD.
    const auto* units = static_cast<const WCHAR*>(lpBuffer);
    std::string text;
    for (DWORD i = 0; i < nNumberOfCharsToWrite; ++i) {
        char32_t point = units[i];
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < nNumberOfCharsToWrite && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            point = 0x10000 + ((point - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            point = utf8::REPLACEMENT_CHARACTER;
        }
        utf8::append(text, point);
    }
    const int descriptor = descriptor_of(hConsoleOutput);
    for (size_t done = 0; done < text.size();) {
        const ssize_t count = write(descriptor, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return 0;
        done += size_t(count);
    }
    if (lpNumberOfCharsWritten != nullptr) *lpNumberOfCharsWritten = nNumberOfCharsToWrite;
    return 1;
}

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    // The program's code page is UTF-8, so the two are the same.
    if ((CodePage != CP_UTF8 && CodePage != CP_ACP) || lpMultiByteStr == nullptr || cbMultiByte == 0 ||
        cbMultiByte < -1 || cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr)) {
        last_error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    if (dwFlags != 0) {
        last_error = ERROR_INVALID_FLAGS;
        return 0;
    }
    // -1: up to and with the terminating NUL.
    const size_t count = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : size_t(cbMultiByte);
    const auto* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    size_t units = 0;
    for (size_t at = 0; at < count;) {
        size_t used;
        const char32_t point = utf8::decode(bytes + at, count - at, used);
        at += used;
        const size_t needed = point >= 0x10000 ? 2 : 1;
        if (cchWideChar > 0) {
            if (units + needed > size_t(cchWideChar)) {
                last_error = ERROR_INSUFFICIENT_BUFFER;
                return 0;
            }
            if (needed == 2) {
                lpWideCharStr[units] = WCHAR(0xD800 + ((point - 0x10000) >> 10));
                lpWideCharStr[units + 1] = WCHAR(0xDC00 + ((point - 0x10000) & 0x3FF));
            } else {
                lpWideCharStr[units] = WCHAR(point);
            }
        }
        units += needed;
    }
    return int(units);
}
