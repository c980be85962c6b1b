// Sweeps (--sweep): one closed-loop run per point of a grid over the
// circuit's and the reference's values, their figures in one table.
#pragma once

#include <CLI/CLI.hpp>

#include "cancellation.h"
#include "request.h"

namespace simhost::cli {

// Adds --sweep, which selects this mode, and the flags only a sweep takes.
// Returns --sweep.
CLI::Option* add_sweep_flags(CLI::App& app, SweepModeRequest& request);

// Hands the request to the sweep module (which checks its points, runs them
// on workers and publishes the table); throws Failure.
void run_sweep_request(const Request& request, const SweepModeRequest& sweep,
                       const Cancellation& cancel);

}  // namespace simhost::cli
