#include "cli/summary.h"

#include <cmath>
#include <limits>

#include "base/number_text.h"
#include "engine/observers.h"

namespace simhost::cli {

std::string where_the_run_is(const TimeGrid& grid, std::int64_t steps) {
    if (steps < 1) return "before the first step";
    return "at t = " + time_text(grid.start + static_cast<double>(steps - 1) * grid.step) + " s";
}

std::string why_no_figures(double frequency, const TimeGrid& grid, int figure_periods) {
    const double span = figure_periods / frequency;
    if (span < grid.step) {
        return std::to_string(figure_periods) + " reference periods (" + g_text(span) +
               " s) are shorter than one step of " + g_text(grid.step) + " s";
    }
    return "the run is shorter than " + std::to_string(figure_periods) + " reference periods (" +
           g_text(span) + " s)";
}

void print_summary(std::FILE* out, const RunReport& report, const TimeGrid& grid,
                   const ClosedLoopResult* closed_loop, std::span<const std::string> notes,
                   const PublishedFiles& files) {
    const double simulated = static_cast<double>(report.steps - 1) * grid.step;
    const double wall = report.loop_seconds;
    std::fprintf(out, "simulated time    %.6g s (%.6g s to %.6g s)\n", simulated, grid.start,
                 grid.start + simulated);
    std::fprintf(out, "steps             %lld of %.6g s\n", static_cast<long long>(report.steps),
                 grid.step);
    std::fprintf(out, "wall time         %.3f s (the time loop)\n", wall);
    std::fprintf(out, "steps per second  %.3g\n",
                 wall > 0.0 ? static_cast<double>(report.steps) / wall
                            : std::numeric_limits<double>::infinity());
    // The closed loop's figures, on the embedded engine or on a netlist.
    if (closed_loop) {
        const FigureReport& figure_report = closed_loop->figures;
        const int periods = default_figure_periods;
        const std::optional<ClosedLoopFigures>& figures = figure_report.figures;
        if (figure_report.divergence) {
            std::fprintf(out, "(%s: no closed-loop figures)\n",
                         describe(*figure_report.divergence).c_str());
        } else if (!figures) {
            std::fprintf(out, "(%s: no closed-loop figures)\n",
                         why_no_figures(closed_loop->frequency, grid, periods).c_str());
        } else {
            const ClosedLoopFigures& f = *figures;
            std::fprintf(out, "last %d reference periods, %.6g s to %.6g s:\n", periods,
                         f.window_start, f.window_end);
            if (figure_report.window_overlaps_soft_start()) {
                std::fprintf(out,
                             "  (the window overlaps the soft start, which ends at %.6g s: these "
                             "figures are not the steady state's; a --stop-time of %.6g s or more "
                             "gives them)\n",
                             figure_report.soft_start_end,
                             figure_report.soft_start_end + periods / closed_loop->frequency);
            }
            std::fprintf(out, "  vc RMS           %.4g V\n", f.vc_rms);
            // A figure that is not a number says why, without its unit.
            const auto line = [&](const char* label, double ClosedLoopFigures::*figure,
                                  const std::string& text) {
                const char* why = why_not_a_number(f, figure);
                std::fprintf(out, "  %-17s%s\n", label,
                             why ? (std::string("none (") + why + ")").c_str() : text.c_str());
            };
            line("amplitude ratio", &ClosedLoopFigures::amplitude_ratio,
                 fixed_text(f.amplitude_ratio, 4) + " (fundamental of vc over the reference's)");
            line("phase lag", &ClosedLoopFigures::phase_lag_deg,
                 fixed_text(f.phase_lag_deg, 2) + " degrees (vc behind the reference)");
            line("vc THD", &ClosedLoopFigures::vc_thd,
                 g_text(100.0 * f.vc_thd, 3) + " % (harmonics 2 to " +
                     std::to_string(max_thd_harmonic) + ")");
            std::fprintf(out, "  peak iL          %.4g A\n", f.peak_iL);
        }
    } else {
        std::fprintf(out,
                     "(recorded inputs: no closed-loop figures, no circuit answers the block)\n");
    }
    for (const std::string& note : notes) std::fprintf(out, "note              %s\n", note.c_str());
    std::fprintf(out, "output            %s (%s)\n", files.csv.string().c_str(),
                 count_of(files.rows, "row", "rows").c_str());
    if (files.plot) std::fprintf(out, "plot              %s\n", files.plot->string().c_str());
}

}  // namespace simhost::cli
