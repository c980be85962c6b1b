// What simhost prints on standard output after a run it published.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/result_lines.h"
#include "engine/figures.h"
#include "engine/observers.h"
#include "engine/simulation.h"

namespace simhost::cli {

// Where a run stands after `steps` steps of `grid`, for the progress line
// and a stopped run's message: "at t = 0.15 s" at the last step taken, or
// "before the first step" (no time before the grid's start is shown).
std::string where_the_run_is(const TimeGrid& grid, std::int64_t steps);

struct PublishedFiles {
    std::filesystem::path csv;
    std::int64_t rows = 0;
    std::optional<std::filesystem::path> plot;
};

// The summary's lines about the run itself, without a line end: its extent
// ("simulated time", "steps"); result_lines (analysis/result_lines.h) follow
// them. The HTML page shows these lines as they stand, so a line added here
// appears on it too.
std::vector<std::string> run_lines(const RunReport& report, const TimeGrid& grid);

// The run's extent and speed on `grid`; for a closed loop (not null) its
// figures, or why it has none (it diverged, or it is shorter than the
// window), and whether their window overlaps the soft start; without one,
// that recorded inputs have no figures; the run's notes (its departures
// from the block's operating assumptions); the files written.
void print_summary(std::FILE* out, const RunReport& report, const TimeGrid& grid,
                   const ClosedLoopResult* closed_loop, std::span<const std::string> notes,
                   const PublishedFiles& files);

}  // namespace simhost::cli
