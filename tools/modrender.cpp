// SPDX-License-Identifier: MIT
// modrender: renders module files to sound files, exactly as the player would play
// them, one input after another or several at once.
//
//   modrender48 [OPTIONS] [IN [OUT]]
//   modrender48 [OPTIONS] -o FOLDER/ IN...
//   modrender48 [OPTIONS] --stems FOLDER IN...
//   modrender48 [OPTIONS] --info FILE...

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "input_render.h"
#include "messages.h"
#include "modplayer/modplayer.h"
#include "module_info.h"
#include "output_file.h"
#include "render_options.h"

namespace {

// Makes the folder at `path` and the folders above it that are missing, as mkdir -p does.
// Returns "", or why there is no folder there.
std::string make_folder(const std::string& path) {
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        if (!folder.empty() && mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return std::strerror(errno);
        if (end == std::string::npos) break;
    }
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return std::strerror(errno);
    return S_ISDIR(status.st_mode) ? "" : "not a folder";
}

// Renders every input, `jobs` at once, each one's lines in the order of the inputs;
// returns the exit status of the run: 1 when any input failed.
int render_inputs(const RenderOptions& options, const char* program) {
    const size_t count = options.inputs.size();
    const size_t workers = std::min(size_t(options.jobs), count);
    // Several files, into a folder: each one's progress on a terminal.
    const bool progress = options.target != RenderOptions::Target::FILE && isatty(STDERR_FILENO);
    reserve_pending_outputs(workers * MOST_OUTPUTS);
    Console console(program, count);
    OutputClaims claims(count);
    std::atomic<size_t> next{0};
    std::atomic<int> status{0};
    // Each worker takes the next input until none is left.
    const auto work = [&] {
        for (size_t k; (k = next++) < count;) {
            if (progress) {
                char counted[48];
                std::snprintf(counted, sizeof counted, "[%zu/%zu] ", k + 1, count);
                console.now(counted + shown(input_name(options.inputs[k])) + "\n");
            }
            if (render_input(options, k, claims, console) != 0) status = 1;
        }
    };
    std::vector<std::thread> threads;
    for (size_t n = 1; n < workers; ++n) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away fails the writes, which are reported; the signal would end
    // the program without a word.
    std::signal(SIGPIPE, SIG_IGN);
    const RenderOptions options = parse_render_options(argc, argv);
    if (options.info) return print_module_infos(argv[0], library_options(options), options.inputs);
    if (options.target != RenderOptions::Target::FILE) {
        if (const std::string problem = make_folder(options.output); !problem.empty()) {
            report(argv[0], options.output, problem);
            return 1;
        }
    }
    return render_inputs(options, argv[0]);
}
