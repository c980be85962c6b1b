// The summary's lines about a run's result: a closed loop's figures, or why
// it has none, and a line for each of the run's notes. simhost prints them
// after the run's extent, its page shows them, and the design page's module
// makes the same lines of its own runs, so that each says the same.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "engine/observers.h"
#include "engine/time_grid.h"

namespace simhost {

// A closed loop's figures and the reference they are of.
struct ClosedLoopResult {
    FigureReport figures;
    double frequency;  // Hz
};

// One line of the summary, laid out by printf's rules.
__attribute__((format(printf, 1, 2))) std::string line_of(const char* format, ...);

// Why a completed closed-loop run of a reference of `frequency` has no
// figures over `figure_periods` of it, for the summary.
std::string why_no_figures(double frequency, const TimeGrid& grid, int figure_periods);

// A closed loop's figures, or why it has none (it diverged, or it is
// shorter than the window), with whether their window overlaps the soft
// start; without a line end.
std::vector<std::string> figure_lines(const TimeGrid& grid, const ClosedLoopResult& closed_loop);

// The figures' lines of a closed loop (not null), or that recorded inputs
// have none, then a line for each of the run's notes (its departures from
// the block's operating assumptions).
std::vector<std::string> result_lines(const TimeGrid& grid, const ClosedLoopResult* closed_loop,
                                      std::span<const std::string> notes);

}  // namespace simhost
