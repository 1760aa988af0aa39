// SPDX-License-Identifier: MIT
// The open-file dialog: the desktop's file chooser (zenity, else kdialog) when one is on PATH,
// else a question on the console when standard input is a terminal that the program may read
// (it is no background job there), else a message box that says there is no chooser. The
// chooser runs as a program of its own with fixed arguments, never through a shell, and answers
// on its standard output; its windows are the owner's while it runs.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display.h"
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

// The environment of the chooser. A chooser prints the chosen path in its locale's character set,
// and one whose character set lacks the path's letters (the C locale, the one a program gets
// without LANG) prints '?' in their place: a path that does not exist. So the chooser's character
// type is UTF-8, the file names' own, when the locale's is not. Its language stays, except where
// LC_ALL names that locale: LC_ALL overrides every other variable, so it is the one replaced.
std::vector<std::string> chooser_environment() {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) variables.emplace_back(*variable);
    const locale_t from_environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    const bool utf8 = from_environment != static_cast<locale_t>(0) &&
                      std::strcmp(nl_langinfo_l(CODESET, from_environment), "UTF-8") == 0;
    if (from_environment != static_cast<locale_t>(0)) freelocale(from_environment);
    if (utf8) return variables;
    const char* all = std::getenv("LC_ALL");
    const std::string name = all != nullptr && all[0] != 0 ? "LC_ALL" : "LC_CTYPE";
    variables.erase(std::remove_if(variables.begin(), variables.end(),
                                   [&](const std::string& variable) { return variable.rfind(name + "=", 0) == 0; }),
                    variables.end());
    variables.push_back(name + "=C.UTF-8");
    return variables;
}

// Starts the chooser with its standard output into `output` and its input from /dev/null; -1
// when it cannot be started. It ends with this program however the program ends (a signal, a
// lost display, a crash): the kernel kills it when the thread that started it goes, so that no
// chooser stays on the screen, as a dialog of the process's own would not.
pid_t start_chooser(const std::vector<std::string>& arguments, int output) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> variables = chooser_environment();
    std::vector<char*> envp;
    for (const std::string& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0) return -1;
    const pid_t parent = getpid();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigset_t all_signals, no_signals, saved_mask;
    sigfillset(&all_signals);
    sigemptyset(&no_signals);
    // No handler of this process may run in the child before it becomes the chooser.
    pthread_sigmask(SIG_SETMASK, &all_signals, &saved_mask);
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on. `output` or `input` may be descriptor 0 or 1
        // should one of them have been closed after start-up: both are moved above 2 first.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        const int answer = fcntl(output, F_DUPFD, 3);
        const int nothing = fcntl(input, F_DUPFD, 3);
        if (answer < 0 || nothing < 0 || dup2(answer, STDOUT_FILENO) < 0 || dup2(nothing, STDIN_FILENO) < 0) _exit(127);
        // The chooser gets its input, its answer and the program's standard error, and nothing
        // else of the program's: no descriptor that a library opened without close-on-exec.
        if (close_range(3, ~0U, 0) != 0) _exit(127);
        // An ignored signal would stay ignored in the chooser.
        sigaction(SIGPIPE, &default_action, nullptr);
        sigprocmask(SIG_SETMASK, &no_signals, nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    close(input);
    return child;
}

// Runs the chooser and takes the first line of its output as the chosen path. False when it could
// not be run, was cancelled (a non-zero exit) or printed nothing. Its windows are the owner's
// (NO_WINDOW for none) while it runs, as the windows of Windows' dialog are.
bool run_chooser(const std::vector<std::string>& arguments, display::WindowId owner, std::string& chosen) {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
    display::DialogWindows windows(owner);
    const pid_t child = start_chooser(arguments, pipe_ends[1]);
    close(pipe_ends[1]);
    if (child < 0) {
        close(pipe_ends[0]);
        return false;
    }
    windows.set_process(child);
    std::string output;
    char buffer[4096];
    for (;;) {
        windows.handle_events();
        pollfd ready[2] = {{pipe_ends[0], POLLIN, 0}, {windows.fd(), POLLIN, 0}};
        // A descriptor of -1 is left out.
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready[0].revents == 0) continue;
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

// Why the dialog turns the name down, in Windows' words, or "" when it takes it.
std::string refusal(const std::string& path, DWORD flags) {
    if ((flags & OFN_PATHMUSTEXIST) && !is_directory(folder_of(path))) {
        return path + "\nPath does not exist.\nCheck the path and try again.";
    }
    if ((flags & OFN_FILEMUSTEXIST) && !is_file(path)) {
        return path + "\nFile not found.\nCheck the file name and try again.";
    }
    return "";
}

// A message box of the dialog, over its owner (NO_WINDOW for none).
void show_box(display::WindowId owner, const std::string& text, const char* caption) {
    if (!display::run_message_box(owner, text.c_str(), caption)) {
        std::fprintf(stderr, "%s: %s\n", caption, text.c_str());
    }
}

// Asks the chooser until it gives an acceptable name or is cancelled. A name turned down is
// reported in a box and the chooser asked again, as Windows' dialog says so and stays open.
bool ask_chooser(const std::vector<std::string>& arguments, display::WindowId owner, const char* title, DWORD flags,
                 std::string& chosen) {
    for (;;) {
        if (!run_chooser(arguments, owner, chosen)) return false;
        const std::string refused = refusal(chosen, flags);
        if (refused.empty()) return true;
        show_box(owner, refused, title);
    }
}

// One line from standard input without its line end; false at the end of the input with nothing
// read. `newline` says whether the line ended with one. Read byte by byte so that nothing after
// the line is taken from the console.
bool read_console_line(std::string& line, bool& newline) {
    line.clear();
    newline = false;
    for (;;) {
        char c;
        const ssize_t count = read(STDIN_FILENO, &c, 1);
        if (count < 0 && errno == EINTR) continue;
        // A terminal that another program left in non-blocking mode has no line yet: wait for it.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd typed = {STDIN_FILENO, POLLIN, 0};
            if (poll(&typed, 1, -1) >= 0 || errno == EINTR) continue;
        }
        if (count <= 0) return !line.empty();
        if (c == '\n') break;
        line += c;
    }
    newline = true;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Whether standard input is a terminal that this process may read: not its controlling terminal
// while it is a background job there, which a read would stop (SIGTTIN), and the music and the
// window with it.
bool console_can_be_asked() {
    if (!isatty(STDIN_FILENO)) return false;
    // Fails on a terminal that is not the process's controlling one: it may read that one.
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground < 0 || foreground == getpgrp();
}

// Where the console's questions go: standard output, unless it goes elsewhere than a terminal
// (a file, a pipe) while standard error is one, where the user who types the answer sees them.
std::FILE* question_stream() { return !isatty(STDOUT_FILENO) && isatty(STDERR_FILENO) ? stderr : stdout; }

// Asks for the path on the console until an acceptable one is given; an empty line or the end of
// the input cancels. A relative name is taken from the initial folder, else the current one.
bool ask_on_console(const char* title, const std::string& initial_folder, DWORD flags, std::string& chosen) {
    std::FILE* const out = question_stream();
    for (;;) {
        std::fprintf(out, "%s\n", title);
        if (!initial_folder.empty()) std::fprintf(out, "Folder: %s\n", initial_folder.c_str());
        std::fprintf(out, "File name (empty to cancel): ");
        std::fflush(out);
        std::string line;
        bool newline;
        // A job put in the background meanwhile is not stopped by its read, which then fails:
        // that cancels.
        struct sigaction ignore = {};
        struct sigaction previous = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGTTIN, &ignore, &previous);
        const bool answered = read_console_line(line, newline);
        sigaction(SIGTTIN, &previous, nullptr);
        // The terminal echoed no line end: the next output starts on a line of its own all the same.
        if (!newline) {
            std::fprintf(out, "\n");
            std::fflush(out);
        }
        if (!answered || line.empty()) return false;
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
        const std::string refused = refusal(line, flags);
        if (refused.empty()) {
            chosen = line;
            return true;
        }
        std::fprintf(out, "%s\n", refused.c_str());
    }
}

constexpr char NO_CHOOSER_TEXT[] =
    "No file chooser is available.\nInstall zenity or kdialog, or start the program from a terminal.";

// Why the thread's last dialog failed, for CommDlgExtendedError.
thread_local DWORD last_dialog_error = 0;

// Fails `dialog` for a path of `needed` bytes that does not fit its path buffer, as Windows'
// dialog does: the first two bytes of the buffer give the size it would need, NUL included.
BOOL path_does_not_fit(OPENFILENAMEA& dialog, size_t needed) {
    last_dialog_error = FNERR_BUFFERTOOSMALL;
    if (dialog.nMaxFile >= 2) {
        const WORD size = static_cast<WORD>(needed > MAX_WORD ? MAX_WORD : needed);
        std::memcpy(dialog.lpstrFile, &size, 2);
    }
    return 0;
}

}  // namespace

DWORD WINAPI CommDlgExtendedError(void) { return last_dialog_error; }

BOOL WINAPI GetOpenFileNameA(OPENFILENAMEA* lpofn) {
    last_dialog_error = 0;
    if (lpofn == nullptr || lpofn->lpstrFile == nullptr || lpofn->nMaxFile == 0) return 0;
    if (lpofn->lStructSize != sizeof(OPENFILENAMEA) && lpofn->lStructSize != OPENFILENAME_SIZE_VERSION_400 &&
        lpofn->lStructSize != OPENFILENAME_SIZE_VERSION_400_32BIT) {
        last_dialog_error = CDERR_STRUCTSIZE;
        return 0;
    }
    const char* title = lpofn->lpstrTitle != nullptr ? lpofn->lpstrTitle : "Open";
    const std::vector<Filter> filters = parse_filters(lpofn->lpstrFilter);
    std::string initial_folder;
    if (lpofn->lpstrInitialDir != nullptr && is_directory(lpofn->lpstrInitialDir)) {
        initial_folder = lpofn->lpstrInitialDir;
    }

    // The dialog is modal: this thread waits for it and handles no messages meanwhile.
    const std::shared_ptr<win32::WindowRecord> owner = win32::find_window(lpofn->hwndOwner);
    const display::WindowId owner_window = owner != nullptr ? owner->display_window : display::NO_WINDOW;
    std::string chosen;
    bool accepted = false;
    const std::string zenity = find_on_path("zenity");
    const std::string kdialog = zenity.empty() ? find_on_path("kdialog") : "";
    if (!zenity.empty()) {
        accepted = ask_chooser(zenity_arguments(zenity, title, filters, initial_folder), owner_window, title,
                               lpofn->Flags, chosen);
    } else if (!kdialog.empty()) {
        accepted = ask_chooser(kdialog_arguments(kdialog, title, filters, initial_folder), owner_window, title,
                               lpofn->Flags, chosen);
    } else if (console_can_be_asked()) {
        accepted = ask_on_console(title, initial_folder, lpofn->Flags, chosen);
    } else {
        // Standard input is no terminal (a file, a pipe, or /dev/null when the program was started
        // without one), or one whose user is busy with another job: there is no one to ask on the
        // console.
        show_box(owner_window, NO_CHOOSER_TEXT, title);
    }
    // Modal, as on Windows: what the owner was sent while the dialog was open is dropped.
    if (owner != nullptr) win32::discard_pending_input(*owner);
    if (!accepted) return 0;

    // A path or a name that does not fit fails the dialog; the title is left as it was then.
    const size_t name_start = chosen.rfind('/') == std::string::npos ? 0 : chosen.rfind('/') + 1;
    const std::string name = chosen.substr(name_start);
    if (chosen.size() + 1 > lpofn->nMaxFile) return path_does_not_fit(*lpofn, chosen.size() + 1);
    const bool wants_title = lpofn->lpstrFileTitle != nullptr && lpofn->nMaxFileTitle > 0;
    if (wants_title && name.size() + 1 > lpofn->nMaxFileTitle) {
        last_dialog_error = FNERR_BUFFERTOOSMALL;
        return 0;
    }

    std::memcpy(lpofn->lpstrFile, chosen.c_str(), chosen.size() + 1);
    if (wants_title) std::memcpy(lpofn->lpstrFileTitle, name.c_str(), name.size() + 1);
    const size_t dot = name.rfind('.');
    const size_t extension = dot == std::string::npos ? chosen.size() : name_start + dot + 1;
    lpofn->nFileOffset = static_cast<WORD>(name_start > MAX_WORD ? 0 : name_start);
    lpofn->nFileExtension = static_cast<WORD>(extension > MAX_WORD ? 0 : extension);
    return 1;
}
