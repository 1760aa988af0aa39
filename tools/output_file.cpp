#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// Temporary files that a signal ending the program removes: at most the WAV file and
// the timeline. Each slot is filled before it is marked used, so the handler sees
// only whole names.
constexpr int PENDING_SLOTS = 2;
char pending_names[PENDING_SLOTS][PATH_MAX];
volatile std::sig_atomic_t pending_used[PENDING_SLOTS];

// The signals that end the program with it, unless it was started ignoring them. A
// full pipe (SIGPIPE) or the file size limit (SIGXFSZ) end it too.
constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGXFSZ};

void remove_pending_and_end(int signal_number) {
    for (int slot = 0; slot < PENDING_SLOTS; ++slot) {
        if (pending_used[slot]) unlink(pending_names[slot]);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void catch_ending_signals() {
    static bool caught = false;
    if (caught) return;
    caught = true;
    for (int signal_number : ENDING_SIGNALS) {
        struct sigaction action = {};
        sigaction(signal_number, nullptr, &action);
        if (action.sa_handler == SIG_IGN) continue;
        action.sa_handler = remove_pending_and_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(signal_number, &action, nullptr);
    }
}

int remember_pending(const std::string& name) {
    catch_ending_signals();
    for (int slot = 0; slot < PENDING_SLOTS; ++slot) {
        if (pending_used[slot] || name.size() >= PATH_MAX) continue;
        std::memcpy(pending_names[slot], name.c_str(), name.size() + 1);
        pending_used[slot] = 1;
        return slot;
    }
    return -1;
}

void forget_pending(const std::string& name) {
    for (int slot = 0; slot < PENDING_SLOTS; ++slot) {
        if (pending_used[slot] && name == pending_names[slot]) pending_used[slot] = 0;
    }
}

// The file that writing to `path` replaces: a symbolic link stays, its file gets the output.
std::string replaced_file(const char* path) {
    struct stat link;
    if (lstat(path, &link) != 0 || !S_ISLNK(link.st_mode)) return path;
    char* resolved = realpath(path, nullptr);
    if (!resolved) return path;
    std::string result = resolved;
    std::free(resolved);
    return result;
}

// Makes the file of the mkstemp pattern `name` and remembers it for the handler. The
// ending signals wait meanwhile: one that came between the two would leave the file.
int make_pending_file(std::string& name) {
    catch_ending_signals();
    sigset_t ending, saved;
    sigemptyset(&ending);
    for (int signal_number : ENDING_SIGNALS) sigaddset(&ending, signal_number);
    sigprocmask(SIG_BLOCK, &ending, &saved);
    const int descriptor = mkstemp(name.data());
    const int error = errno;
    if (descriptor >= 0) remember_pending(name);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    errno = error;
    return descriptor;
}

// A name for a new hidden file in the folder of `target`, for mkstemp.
std::string temporary_pattern(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder + "." + name + ".XXXXXX";
}

// The permissions a file newly made by fopen would get.
mode_t new_file_permissions() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

const char* open_output(const char* path, const char* mode, OutputFile& file) {
    file = OutputFile{};
    struct stat status;
    const bool exists = stat(path, &status) == 0;
    if (exists && (!S_ISREG(status.st_mode) || is_standard_output(path))) {
        file.target = path;
        file.stream = std::fopen(path, mode);
        return file.stream ? nullptr : std::strerror(errno);
    }

    file.target = replaced_file(path);
    std::string name = temporary_pattern(file.target);
    const int descriptor = make_pending_file(name);
    if (descriptor < 0) return std::strerror(errno);
    file.temporary = name;
    const mode_t permissions = exists ? status.st_mode & 07777 : new_file_permissions();
    if (fchmod(descriptor, permissions) != 0 || !(file.stream = fdopen(descriptor, mode))) {
        const int error = errno;
        if (!file.stream) close(descriptor);
        discard_output(file);
        return std::strerror(error);
    }
    return nullptr;
}

bool close_output(OutputFile& file) {
    if (!file.stream) return true;
    const bool written = std::ferror(file.stream) == 0;
    const bool closed = std::fclose(file.stream) == 0;
    file.stream = nullptr;
    return written && closed;
}

bool commit_output(OutputFile& file) {
    if (file.temporary.empty()) return true;
    if (std::rename(file.temporary.c_str(), file.target.c_str()) != 0) {
        discard_output(file);
        return false;
    }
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

bool is_standard_output(const char* path) {
    struct stat output, file;
    return fstat(STDOUT_FILENO, &output) == 0 && stat(path, &file) == 0 && output.st_dev == file.st_dev &&
           output.st_ino == file.st_ino;
}
