// Open loop: the block fed from recorded inputs (--input-file).
#pragma once

#include <CLI/CLI.hpp>
#include <vector>

#include "cli/request.h"
#include "files/csv_reader.h"
#include "files/plot.h"

namespace simhost::cli {

// Adds --input-file, which selects this mode and fills `request`.
CLI::Option* add_replay_flags(CLI::App& app, ReplayRequest& request);

// Reads and checks the input file for this grid. Throws Failure (exit 4)
// when it cannot be read, is malformed or starts after the first step.
std::vector<InputRow> read_replay_inputs(const ReplayRequest& request, const TimeGrid& grid);

PlotText replay_plot_text(const ReplayRequest& request, const TimeGrid& grid);

}  // namespace simhost::cli
