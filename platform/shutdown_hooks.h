// SPDX-License-Identifier: MIT
// What the process does when it ends without the program's own teardown: a back end that finds
// the process cannot go on (the display connection broke) runs the hooks that other parts of the
// layer registered (winmm closes its wave devices), then ends the process itself.
#pragma once

#include <mutex>
#include <vector>

namespace process {

using ShutdownHook = void (*)();

namespace detail {

struct ShutdownHooks {
    std::mutex mutex;
    std::vector<ShutdownHook> hooks;
};

// Never destroyed: the hooks may run while the process exits.
inline ShutdownHooks& shutdown_hooks() {
    static ShutdownHooks* registered = new ShutdownHooks;
    return *registered;
}

}  // namespace detail

// Adds `hook` to those run_shutdown_hooks runs, after the ones added before it.
inline void add_shutdown_hook(ShutdownHook hook) {
    detail::ShutdownHooks& registered = detail::shutdown_hooks();
    std::lock_guard<std::mutex> lock(registered.mutex);
    registered.hooks.push_back(hook);
}

// Runs every hook in the order they were added, on the calling thread.
inline void run_shutdown_hooks() {
    std::vector<ShutdownHook> hooks;
    {
        detail::ShutdownHooks& registered = detail::shutdown_hooks();
        std::lock_guard<std::mutex> lock(registered.mutex);
        hooks = registered.hooks;
    }
    for (ShutdownHook hook : hooks) hook();
}

}  // namespace process
