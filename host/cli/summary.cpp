/*
 * Words a run's standing and its result, for the progress line, a stopped run's message and the
 * printed summary. print_summary puts the lines of run_lines first, then the speed, the lines of
 * result_lines and last the files written.
 */
#include "cli/summary.h"

#include <cmath>
#include <limits>

#include "base/number_text.h"
#include "engine/observers.h"

namespace simhost::cli {

std::string where_the_run_is(const TimeGrid& grid, std::int64_t steps) {
    if (steps < 1) return "before the first step";
    // The first step falls on the grid's start, so step n is at start + (n - 1) * step: from 0
    // with a step of 0.001 s, 151 steps stand at 0.15 s.
    return "at t = " + time_text(grid.start + static_cast<double>(steps - 1) * grid.step) + " s";
}

std::vector<std::string> run_lines(const RunReport& report, const TimeGrid& grid) {
    // The steps include both ends, so 1001 steps of 0.001 s simulate 1 s.
    const double simulated = static_cast<double>(report.steps - 1) * grid.step;
    return {line_of("simulated time    %.6g s (%.6g s to %.6g s)", simulated, grid.start,
                    grid.start + simulated),
            line_of("steps             %lld of %.6g s", static_cast<long long>(report.steps),
                    grid.step)};
}

void print_summary(std::FILE* out, const RunReport& report, const TimeGrid& grid,
                   const ClosedLoopResult* closed_loop, std::span<const std::string> notes,
                   const PublishedFiles& files) {
    const auto put = [out](const std::vector<std::string>& lines) {
        for (const std::string& l : lines) std::fprintf(out, "%s\n", l.c_str());
    };
    put(run_lines(report, grid));
    const double wall = report.loop_seconds;
    std::fprintf(out, "wall time         %.3f s (the time loop)\n", wall);
    // A loop too short for the clock to measure has a wall time of 0, and the speed then prints as
    // inf.
    std::fprintf(out, "steps per second  %.3g\n",
                 wall > 0.0 ? static_cast<double>(report.steps) / wall
                            : std::numeric_limits<double>::infinity());
    // The closed loop's figures, on the embedded engine or on a netlist.
    put(result_lines(grid, closed_loop, notes));
    std::fprintf(out, "output            %s (%s)\n", files.csv.string().c_str(),
                 count_of(files.rows, "row", "rows").c_str());
    if (files.plot) std::fprintf(out, "plot              %s\n", files.plot->string().c_str());
}

}  // namespace simhost::cli
