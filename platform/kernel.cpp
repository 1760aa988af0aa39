// The process as Windows starts it, the module handle, local memory blocks and string length.
#include <csignal>
#include <cstdlib>

#include "win32_api.h"

namespace {

// Windows has no SIGPIPE: a write to a pipe whose reader is gone fails, and the program goes on
// (`modplayer48 | head -1` keeps playing). Set before main, as the system's process start-up.
[[maybe_unused]] const bool broken_pipes_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// The program's own module: a handle without an image behind it.
char program_module;

constexpr UINT SUPPORTED_FLAGS = LMEM_FIXED | LMEM_ZEROINIT;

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
