// SPDX-License-Identifier: MIT
#include "wave_threads.h"

#ifdef _WIN32

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <vector>

namespace {

constexpr DWORD LONGEST_WAIT_MS = 500;

std::vector<DWORD> threads_before_open;
std::vector<HANDLE> wave_threads;

bool running_on_wine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::vector<DWORD> thread_ids() {
    std::vector<DWORD> ids;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    const DWORD process = GetCurrentProcessId();
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == process) ids.push_back(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
    return ids;
}

}  // namespace

void note_threads_before_wave_open() {
    if (running_on_wine()) threads_before_open = thread_ids();
}

void note_threads_after_wave_open() {
    if (!running_on_wine()) return;
    for (DWORD id : thread_ids()) {
        if (std::find(threads_before_open.begin(), threads_before_open.end(), id) != threads_before_open.end()) {
            continue;
        }
        // The handle keeps the thread's object, so it can be waited for after it ended.
        if (const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id)) wave_threads.push_back(thread);
    }
}

void wait_for_wave_threads() {
    // The device thread ends after the close; another of them, Wine's notification
    // thread, lives as long as the process. So the wait ends when the first has ended.
    if (!wave_threads.empty()) {
        WaitForMultipleObjects(DWORD(std::min<size_t>(wave_threads.size(), MAXIMUM_WAIT_OBJECTS)), wave_threads.data(),
                               FALSE, LONGEST_WAIT_MS);
    }
    for (HANDLE thread : wave_threads) CloseHandle(thread);
    wave_threads.clear();
}

#else

// Our own layer's waveOutClose joins its device thread before it returns.
void note_threads_before_wave_open() {}
void note_threads_after_wave_open() {}
void wait_for_wave_threads() {}

#endif
