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

// A closed loop's figures and the reference they are of.
struct ClosedLoopResult {
    FigureReport figures;
    double frequency;  // Hz
};

// Why a completed closed-loop run of a reference of `frequency` has no
// figures over `figure_periods` of it, for the summary.
std::string why_no_figures(double frequency, const TimeGrid& grid, int figure_periods);

// The summary's lines about the run itself, without a line end: its extent
// ("simulated time", "steps"), and for a closed loop its figures, or why it
// has none, with every note on them. The HTML page shows these lines as they
// stand, so a line added here appears on it too.
std::vector<std::string> run_lines(const RunReport& report, const TimeGrid& grid);
std::vector<std::string> figure_lines(const TimeGrid& grid, const ClosedLoopResult& closed_loop);
// The figures' lines of a closed loop (not null), or that recorded inputs
// have none, then a line for each of the run's notes (its departures from
// the block's operating assumptions).
std::vector<std::string> result_lines(const TimeGrid& grid, const ClosedLoopResult* closed_loop,
                                      std::span<const std::string> notes);

// The run's extent and speed on `grid`; for a closed loop (not null) its
// figures, or why it has none (it diverged, or it is shorter than the
// window), and whether their window overlaps the soft start; without one,
// that recorded inputs have no figures; the run's notes (its departures
// from the block's operating assumptions); the files written.
void print_summary(std::FILE* out, const RunReport& report, const TimeGrid& grid,
                   const ClosedLoopResult* closed_loop, std::span<const std::string> notes,
                   const PublishedFiles& files);

}  // namespace simhost::cli
