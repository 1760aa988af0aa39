// SPDX-License-Identifier: MIT
// One input's render, as one record: its module read and opened, its outputs named,
// claimed and opened, its frames rendered into all of them, and the outputs committed
// or discarded together. A run is a loop, or a pool of threads, over these records.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "messages.h"
#include "render_options.h"

// The outputs that the inputs of a run take, decided in the order of the inputs however
// their renders run, so that a run refuses what a run of one input after the other
// refuses. Safe to use from any thread.
class OutputClaims {
  public:
    explicit OutputClaims(size_t inputs) : decided_(inputs, false) {}

    // Waits until every input before `index` has claimed its outputs or given up, then
    // takes `outputs` for input `index` unless an earlier input took one of them. Returns
    // "", or the first of `outputs` taken already (and then takes none).
    std::string claim(size_t index, const std::vector<std::string>& outputs);

    // Input `index` takes no outputs; nothing once it has claimed them.
    void give_up(size_t index);

  private:
    void decide(size_t index);

    std::mutex lock_;
    std::condition_variable decided_one_;
    std::vector<bool> decided_;
    size_t first_undecided_ = 0;
    std::set<std::string> taken_;
};

// Renders input `index` of the run as `options` say, its console lines going to `console`
// (which it finishes); returns its exit status, 0 or 1.
int render_input(const RenderOptions& options, size_t index, OutputClaims& claims, Console& console);
