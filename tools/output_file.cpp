// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <fcntl.h>
#include <pthread.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "messages.h"
#include "win32_api.h"

namespace {

// Temporary files that a signal ending the program removes, one slot for each output
// open at once. Each slot is filled before it is marked used, so the handler sees only
// whole names; the renders that fill and empty slots at once take turns.
struct PendingName {
    char name[PATH_MAX];
    std::atomic<int> used{0};
};
PendingName default_slots[MOST_OUTPUTS];
PendingName* pending_slots = default_slots;
size_t pending_count = MOST_OUTPUTS;
std::mutex pending_lock;

// The handler runs on whichever thread the signal reaches, while the renders of the other
// threads go on: one may be between making its temporary file and filling a slot with its
// name. So the handler first says that the program ends, then waits for the files being made
// to be in their slots; a render that would start making one after that makes none.
std::atomic<int> ending{0};
std::atomic<int> files_being_made{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the counts without a lock");

// The signals that end the program with it, unless it was started ignoring them: the
// terminal's (its hang-up, Ctrl+C and Ctrl+\, whose core dump still follows), a kill, a full
// pipe (SIGPIPE) and the file size limit (SIGXFSZ).
constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ};

void remove_pending_and_end(int signal_number) {
    ending.store(1);
    const struct timespec moment = {0, 100000};
    while (files_being_made.load() != 0) nanosleep(&moment, nullptr);
    for (size_t slot = 0; slot < pending_count; ++slot) {
        if (pending_slots[slot].used.load()) unlink(pending_slots[slot].name);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void catch_ending_signals() {
    static std::once_flag caught;
    std::call_once(caught, [] {
        for (int signal_number : ENDING_SIGNALS) {
            struct sigaction action = {};
            sigaction(signal_number, nullptr, &action);
            if (action.sa_handler == SIG_IGN) continue;
            action.sa_handler = remove_pending_and_end;
            sigemptyset(&action.sa_mask);
            action.sa_flags = 0;
            sigaction(signal_number, &action, nullptr);
        }
    });
}

void remember_pending(const std::string& name) {
    const std::lock_guard<std::mutex> guard(pending_lock);
    for (size_t slot = 0; slot < pending_count; ++slot) {
        PendingName& pending = pending_slots[slot];
        if (pending.used.load() || name.size() >= PATH_MAX) continue;
        std::memcpy(pending.name, name.c_str(), name.size() + 1);
        pending.used.store(1);
        return;
    }
}

// The ending signals wait on this thread meanwhile: a handler here, holding pending_lock, would
// wait for ever for a render of another thread that is making its file and waits for the lock.
void forget_pending(const std::string& name) {
    sigset_t ending_signals, saved;
    sigemptyset(&ending_signals);
    for (int signal_number : ENDING_SIGNALS) sigaddset(&ending_signals, signal_number);
    pthread_sigmask(SIG_BLOCK, &ending_signals, &saved);
    {
        const std::lock_guard<std::mutex> guard(pending_lock);
        for (size_t slot = 0; slot < pending_count; ++slot) {
            if (pending_slots[slot].used.load() && name == pending_slots[slot].name) pending_slots[slot].used.store(0);
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// The folder of `target`, ending with its slash; empty for the current folder.
std::string folder_of(const std::string& target) {
    const size_t slash = target.rfind('/');
    return slash == std::string::npos ? "" : target.substr(0, slash + 1);
}

// The most links followed to a file that does not exist yet, as the system follows them.
constexpr int MOST_LINKS = 40;

// The file that writing to `path` replaces: a symbolic link stays, its file gets the output,
// also when that file does not exist yet.
std::string replaced_file(const char* path) {
    std::string current = path;
    for (int followed = 0; followed < MOST_LINKS; ++followed) {
        struct stat link;
        if (lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return current;
        if (char* resolved = realpath(current.c_str(), nullptr)) {
            std::string result = resolved;
            std::free(resolved);
            return result;
        }
        // A link to a name that does not exist yet: the file is made under that name, which is
        // read from the link's own folder when it is relative.
        std::string name(PATH_MAX, '\0');
        const ssize_t length = readlink(current.c_str(), name.data(), name.size());
        if (length <= 0 || length >= ssize_t(name.size())) return path;
        name.resize(size_t(length));
        current = name[0] == '/' ? name : folder_of(current) + name;
    }
    return path;
}

// Makes the file of the mkstemp pattern `name` and remembers it for the handler. The
// ending signals wait meanwhile on this thread, and a handler on another one waits for the
// name to be remembered: a signal that came between the two would leave the file. Once the
// program is ending, no file is made (EINTR).
int make_pending_file(std::string& name) {
    catch_ending_signals();
    sigset_t ending_signals, saved;
    sigemptyset(&ending_signals);
    for (int signal_number : ENDING_SIGNALS) sigaddset(&ending_signals, signal_number);
    pthread_sigmask(SIG_BLOCK, &ending_signals, &saved);
    files_being_made.fetch_add(1);
    int descriptor = -1;
    int error = EINTR;
    if (ending.load() == 0) {
        descriptor = mkostemp(name.data(), O_CLOEXEC);
        error = errno;
        if (descriptor >= 0) remember_pending(name);
    }
    files_being_made.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = error;
    return descriptor;
}

// The bytes that the temporary file's name adds to its target's: a dot before, ".XXXXXX" after.
constexpr size_t TEMPORARY_NAME_EXTRA = 8;

// A name for a new hidden file in the folder of `target`, for mkstemp. A target's name too
// long for the folder to take it with the extra bytes is cut, so that every name the folder
// takes can be written.
std::string temporary_pattern(const std::string& target) {
    const std::string folder = folder_of(target);
    std::string name = target.substr(folder.size());
    const long longest = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (longest > long(TEMPORARY_NAME_EXTRA) && name.size() + TEMPORARY_NAME_EXTRA > size_t(longest)) {
        name.resize(size_t(longest) - TEMPORARY_NAME_EXTRA);
    }
    return folder + "." + name + ".XXXXXX";
}

// Why the temporary file beside `target` could not be made, from mkstemp's errno. A
// missing folder is what it is; anything else (a folder that cannot be written, a full
// disk) concerns the temporary file, not the target, which may well be writable.
std::string temporary_failure(const std::string& target, int error) {
    if (error == ENOENT || error == ENOTDIR) return std::strerror(error);
    const std::string with_slash = folder_of(target);
    // The folder without its last slash, except the root's.
    const std::string folder = with_slash.empty()       ? std::string(".")
                               : with_slash.size() == 1 ? with_slash
                                                        : with_slash.substr(0, with_slash.size() - 1);
    return "cannot make the temporary file beside it in " + shown(folder) + ": " + std::strerror(error);
}

// The permissions a file newly made by fopen would get.
mode_t new_file_permissions() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void reserve_pending_outputs(size_t count) {
    if (count <= pending_count) return;
    pending_slots = new PendingName[count];
    pending_count = count;
}

std::string open_output(const char* path, const char* mode, OutputFile& file) {
    file = OutputFile{};
    if (std::strcmp(path, "-") == 0) {
        file.target = path;
        // Started without standard output, the program writes into nothing: that is no output.
        if (GetStdHandle(STD_OUTPUT_HANDLE) == nullptr) return std::strerror(EBADF);
        // A stream of its own, so that closing it reports what the writes did.
        const int descriptor = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (descriptor >= 0 && !(file.stream = fdopen(descriptor, mode))) close(descriptor);
        return file.stream ? "" : std::strerror(errno);
    }
    // No file has an empty name, as the shell's `> ""` says.
    if (path[0] == '\0') return std::strerror(ENOENT);
    struct stat status;
    const bool exists = stat(path, &status) == 0;
    if (exists && (!S_ISREG(status.st_mode) || is_standard_output(path))) {
        file.target = path;
        file.stream = std::fopen(path, mode);
        return file.stream ? "" : std::strerror(errno);
    }
    // The new file takes the place of the old one through the folder: a file that the user may
    // not write (read-only, or another's) is kept from it as a write to the file would be.
    if (exists && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return std::strerror(errno);

    file.target = replaced_file(path);
    std::string name = temporary_pattern(file.target);
    const int descriptor = make_pending_file(name);
    if (descriptor < 0) return temporary_failure(file.target, errno);
    file.temporary = name;
    const mode_t permissions = exists ? status.st_mode & 07777 : new_file_permissions();
    if (fchmod(descriptor, permissions) != 0 || !(file.stream = fdopen(descriptor, mode))) {
        const int error = errno;
        if (!file.stream) close(descriptor);
        discard_output(file);
        return std::strerror(error);
    }
    return "";
}

bool close_output(OutputFile& file) {
    if (!file.stream) return true;
    const bool written = std::ferror(file.stream) == 0;
    errno = 0;
    const bool flushed = std::fflush(file.stream) == 0;
    if (!flushed) file.error = errno;
    const bool closed = std::fclose(file.stream) == 0;
    if (!closed && file.error == 0) file.error = errno;
    file.stream = nullptr;
    return written && flushed && closed;
}

bool commit_output(OutputFile& file, bool replace) {
    if (file.temporary.empty()) return true;
    bool moved =
        replace ? std::rename(file.temporary.c_str(), file.target.c_str()) == 0
                : renameat2(AT_FDCWD, file.temporary.c_str(), AT_FDCWD, file.target.c_str(), RENAME_NOREPLACE) == 0;
    // A file system that cannot refuse to replace in a rename does so in a link.
    const bool linking = !moved && !replace && (errno == EINVAL || errno == ENOSYS);
    if (linking) moved = link(file.temporary.c_str(), file.target.c_str()) == 0;
    if (!moved) {
        file.error = errno;
        discard_output(file);
        return false;
    }
    if (linking) unlink(file.temporary.c_str());
    forget_pending(file.temporary);
    file.temporary.clear();
    return true;
}

void discard_output(OutputFile& file) {
    if (file.stream) std::fclose(file.stream);
    file.stream = nullptr;
    if (file.temporary.empty()) return;
    unlink(file.temporary.c_str());
    forget_pending(file.temporary);
    file.temporary.clear();
}

bool same_file(const char* a, const char* b) {
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool same_new_file(const char* a, const char* b) {
    struct stat status;
    if (stat(a, &status) == 0 || stat(b, &status) == 0) return false;
    const std::string first = a, second = b;
    const std::string first_folder = folder_of(first), second_folder = folder_of(second);
    const std::string name = first.substr(first_folder.size());
    return !name.empty() && name == second.substr(second_folder.size()) &&
           same_file(first_folder.empty() ? "." : first_folder.c_str(),
                     second_folder.empty() ? "." : second_folder.c_str());
}

bool is_standard_output(const char* path) {
    if (std::strcmp(path, "-") == 0) return true;
    struct stat output, file;
    return fstat(STDOUT_FILENO, &output) == 0 && stat(path, &file) == 0 && output.st_dev == file.st_dev &&
           output.st_ino == file.st_ino;
}
