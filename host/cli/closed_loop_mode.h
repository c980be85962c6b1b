// The default mode: the block in closed loop with the embedded circuit.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/request.h"
#include "files/plot.h"

namespace simhost::cli {

// Adds the circuit's flags, which fill `request`; returns them, so that
// other modes can exclude them.
std::vector<CLI::Option*> add_closed_loop_flags(CLI::App& app, ClosedLoopRequest& request);

// Why the values cannot make a run (one line naming the flag), or nullopt.
std::optional<std::string> check_closed_loop(const ClosedLoopRequest& request,
                                             const TimeGrid& grid);

// The figure's subtitle (the circuit, and its load and bus steps) and a mark
// at each step.
PlotText closed_loop_plot_text(const ClosedLoopRequest& request, const TimeGrid& grid);

// Why a completed run has no closed-loop figures, for the summary.
std::string why_no_figures(const ClosedLoopRequest& request, const TimeGrid& grid,
                           int figure_periods);

}  // namespace simhost::cli
