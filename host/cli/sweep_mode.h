// Sweeps (--sweep): one closed-loop run per point of a grid over the
// circuit's and the reference's values, their figures in one table.
#pragma once

#include <CLI/CLI.hpp>

#include "base/cancellation.h"
#include "cli/request.h"

namespace simhost::cli {

// Adds --sweep, which selects this mode, and the flags only a sweep takes.
// Returns --sweep.
CLI::Option* add_sweep_flags(CLI::App& app, SweepModeRequest& request);

// Adds --join, which selects the join of a sharded sweep's parts. Returns it.
CLI::Option* add_join_flag(CLI::App& app, JoinRequest& request);

// Writes the joined table to request.output; throws Failure.
void run_join_request(const Request& request, const JoinRequest& join);

// Hands the request to the sweep module (which checks its points, runs them
// on workers and publishes the table); throws Failure.
void run_sweep_request(const Request& request, const SweepModeRequest& sweep,
                       const Cancellation& cancel);

}  // namespace simhost::cli
