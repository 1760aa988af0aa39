// The open-file dialog: the desktop's file chooser (zenity, else kdialog) when one is on PATH,
// else a question on the console. The chooser runs as a program of its own with fixed arguments,
// never through a shell, and answers on its standard output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32_api.h"
#include "window_table.h"

extern char** environ;

namespace {

// The earlier form of the structure, as 32-bit Windows lays it out and as this ABI does.
constexpr DWORD OPENFILENAME_SIZE_VERSION_400_32BIT = 76;
constexpr DWORD OPENFILENAME_SIZE_VERSION_400 = offsetof(OPENFILENAMEA, pvReserved);
constexpr WORD MAX_WORD = 0xFFFF;

struct Filter {
    std::string description;
    std::string patterns;  // separated by ';', as Windows writes them
};

// The pairs of NUL-terminated strings, ended by an empty string.
std::vector<Filter> parse_filters(LPCSTR filter) {
    std::vector<Filter> filters;
    if (filter == nullptr) return filters;
    while (*filter != 0) {
        Filter entry;
        entry.description = filter;
        filter += entry.description.size() + 1;
        if (*filter == 0) break;
        entry.patterns = filter;
        filter += entry.patterns.size() + 1;
        filters.push_back(entry);
    }
    return filters;
}

// Windows matches file names without regard to case, and "*.*" matches every name, also one
// without a dot: "*.MOD" becomes "*.[mM][oO][dD]", "*.*" becomes "*". Patterns are separated by
// blanks in the result.
std::string any_case_patterns(const std::string& patterns) {
    std::string result;
    size_t start = 0;
    while (start <= patterns.size()) {
        size_t end = patterns.find(';', start);
        if (end == std::string::npos) end = patterns.size();
        const std::string pattern = patterns.substr(start, end - start);
        start = end + 1;
        if (pattern.empty()) continue;
        if (!result.empty()) result += ' ';
        if (pattern == "*.*") {
            result += '*';
            continue;
        }
        for (char c : pattern) {
            const unsigned char letter = static_cast<unsigned char>(c);
            if (std::isalpha(letter)) {
                result += '[';
                result += static_cast<char>(std::tolower(letter));
                result += static_cast<char>(std::toupper(letter));
                result += ']';
            } else {
                result += c;
            }
        }
    }
    return result;
}

bool is_directory(const std::string& path) {
    struct stat status;
    return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_file(const std::string& path) {
    struct stat status;
    return !path.empty() && stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The full path of an executable `program` in a folder of PATH, or "".
std::string find_on_path(const char* program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return "";
    const std::string folders = path;
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        // An empty entry is the current folder.
        std::string candidate = end > start ? folders.substr(start, end - start) : std::string(".");
        start = end + 1;
        candidate += '/';
        candidate += program;
        if (is_file(candidate) && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::vector<std::string> zenity_arguments(const std::string& program, const char* title,
                                          const std::vector<Filter>& filters, const std::string& initial_folder) {
    std::vector<std::string> arguments{program, "--file-selection", std::string("--title=") + title};
    if (!initial_folder.empty()) arguments.push_back("--filename=" + initial_folder + "/");
    for (const Filter& filter : filters) {
        arguments.push_back("--file-filter=" + filter.description + " | " + any_case_patterns(filter.patterns));
    }
    return arguments;
}

std::vector<std::string> kdialog_arguments(const std::string& program, const char* title,
                                           const std::vector<Filter>& filters, const std::string& initial_folder) {
    std::string filter_list;
    for (const Filter& filter : filters) {
        if (!filter_list.empty()) filter_list += '\n';
        filter_list += any_case_patterns(filter.patterns) + "|" + filter.description;
    }
    std::vector<std::string> arguments{program, "--title", title, "--getopenfilename",
                                       initial_folder.empty() ? "." : initial_folder};
    if (!filter_list.empty()) arguments.push_back(filter_list);
    return arguments;
}

// Runs the chooser and takes the first line of its output as the chosen path. False when it could
// not be run, was cancelled (a non-zero exit) or printed nothing.
bool run_chooser(const std::vector<std::string>& arguments, std::string& chosen) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        return false;
    }
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(pipe_ends[0], buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, static_cast<size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    const size_t line_end = output.find('\n');
    chosen = output.substr(0, line_end);
    return !chosen.empty();
}

// One line from standard input without its line end; false at the end of the input. Read byte by
// byte so that nothing after the line is taken from the console.
bool read_console_line(std::string& line) {
    line.clear();
    for (;;) {
        char c;
        const ssize_t count = read(STDIN_FILENO, &c, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return !line.empty();
        if (c == '\n') break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Asks for the path on the console until an acceptable one is given; an empty line or the end of
// the input cancels. A relative name is taken from the initial folder, else the current one.
bool ask_on_console(const char* title, const std::string& initial_folder, DWORD flags, std::string& chosen) {
    for (;;) {
        std::printf("%s\n", title);
        if (!initial_folder.empty()) std::printf("Folder: %s\n", initial_folder.c_str());
        std::printf("File name (empty to cancel): ");
        std::fflush(stdout);
        std::string line;
        if (!read_console_line(line) || line.empty()) return false;
        if (line[0] != '/') {
            std::string base = initial_folder;
            if (base.empty()) {
                char* current = getcwd(nullptr, 0);
                if (current == nullptr) return false;
                base = current;
                std::free(current);
            }
            line = base + "/" + line;
        }
        if ((flags & OFN_FILEMUSTEXIST) && !is_file(line)) {
            std::printf("%s\nFile not found.\n", line.c_str());
            continue;
        }
        if ((flags & OFN_PATHMUSTEXIST) && !is_directory(folder_of(line))) {
            std::printf("%s\nPath does not exist.\n", line.c_str());
            continue;
        }
        chosen = line;
        return true;
    }
}

}  // namespace

BOOL WINAPI GetOpenFileNameA(OPENFILENAMEA* lpofn) {
    if (lpofn == nullptr || lpofn->lpstrFile == nullptr || lpofn->nMaxFile == 0) return 0;
    if (lpofn->lStructSize != sizeof(OPENFILENAMEA) && lpofn->lStructSize != OPENFILENAME_SIZE_VERSION_400 &&
        lpofn->lStructSize != OPENFILENAME_SIZE_VERSION_400_32BIT) {
        return 0;
    }
    const char* title = lpofn->lpstrTitle != nullptr ? lpofn->lpstrTitle : "Open";
    const std::vector<Filter> filters = parse_filters(lpofn->lpstrFilter);
    std::string initial_folder;
    if (lpofn->lpstrInitialDir != nullptr && is_directory(lpofn->lpstrInitialDir)) {
        initial_folder = lpofn->lpstrInitialDir;
    }

    // The dialog is modal: this thread waits for it and handles no messages meanwhile.
    std::string chosen;
    bool accepted;
    const std::string zenity = find_on_path("zenity");
    const std::string kdialog = zenity.empty() ? find_on_path("kdialog") : "";
    if (!zenity.empty()) {
        accepted = run_chooser(zenity_arguments(zenity, title, filters, initial_folder), chosen);
    } else if (!kdialog.empty()) {
        accepted = run_chooser(kdialog_arguments(kdialog, title, filters, initial_folder), chosen);
    } else {
        accepted = ask_on_console(title, initial_folder, lpofn->Flags, chosen);
    }
    // Modal, as on Windows: what the owner was sent while the dialog was open is dropped.
    if (const std::shared_ptr<win32::WindowRecord> owner = win32::find_window(lpofn->hwndOwner)) {
        win32::discard_pending_input(*owner);
    }
    if (!accepted) return 0;
    // The choosers check this themselves; the front end relies on it, so it is checked once more.
    if ((lpofn->Flags & OFN_FILEMUSTEXIST) && !is_file(chosen)) return 0;
    if ((lpofn->Flags & OFN_PATHMUSTEXIST) && !is_directory(folder_of(chosen))) return 0;

    // A path that does not fit fails the dialog; nothing is written then.
    const size_t name_start = chosen.rfind('/') == std::string::npos ? 0 : chosen.rfind('/') + 1;
    const std::string name = chosen.substr(name_start);
    if (chosen.size() + 1 > lpofn->nMaxFile) return 0;
    const bool wants_title = lpofn->lpstrFileTitle != nullptr && lpofn->nMaxFileTitle > 0;
    if (wants_title && name.size() + 1 > lpofn->nMaxFileTitle) return 0;

    std::memcpy(lpofn->lpstrFile, chosen.c_str(), chosen.size() + 1);
    if (wants_title) std::memcpy(lpofn->lpstrFileTitle, name.c_str(), name.size() + 1);
    const size_t dot = name.rfind('.');
    const size_t extension = dot == std::string::npos ? chosen.size() : name_start + dot + 1;
    lpofn->nFileOffset = static_cast<WORD>(name_start > MAX_WORD ? 0 : name_start);
    lpofn->nFileExtension = static_cast<WORD>(extension > MAX_WORD ? 0 : extension);
    return 1;
}
