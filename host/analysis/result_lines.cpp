/*
 * Turns a run's result into plain text lines, each without a line end. result_lines chooses
 * between a closed loop's figures and a fixed line for recorded inputs, then appends the notes.
 * figure_lines gives a single line with the reason when there are no figures, and otherwise the
 * window first and then one line for each figure. The layout goes through line_of, which returns
 * printf output as a string.
 */
#include "analysis/result_lines.h"

#include <cstdarg>
#include <cstdio>

#include "base/number_text.h"
#include "engine/figures.h"

namespace simhost {

std::string why_no_figures(double frequency, const TimeGrid& grid, int figure_periods) {
    // The window's length in seconds: 10 periods at 50 Hz make 0.2 s. A step of 0.5 s then gives
    // the first message, a step of 1e-6 s the second.
    const double span = figure_periods / frequency;
    if (span < grid.step) {
        return std::to_string(figure_periods) + " reference periods (" + g_text(span) +
               " s) are shorter than one step of " + g_text(grid.step) + " s";
    }
    return "the run is shorter than " + std::to_string(figure_periods) + " reference periods (" +
           g_text(span) + " s)";
}

std::string line_of(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // The measuring pass uses args up, so the writing pass needs its own copy, taken before args
    // is read.
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // One byte more than the text, for the null that vsnprintf writes and pop_back drops. A
    // formatting error (a negative length) leaves room for the null alone and so gives an empty
    // string.
    std::string s(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), format, again);
    va_end(again);
    s.pop_back();
    return s;
}

std::vector<std::string> figure_lines(const TimeGrid& grid, const ClosedLoopResult& closed_loop) {
    std::vector<std::string> lines;
    const FigureReport& figure_report = closed_loop.figures;
    const int periods = default_figure_periods;
    const std::optional<ClosedLoopFigures>& figures = figure_report.figures;
    // Divergence is tested before the missing figures, because why_no_figures can only answer that
    // the run or the window is too short.
    if (figure_report.divergence) {
        lines.push_back(
            line_of("(%s: no closed-loop figures)", describe(*figure_report.divergence).c_str()));
        return lines;
    }
    if (!figures) {
        lines.push_back(line_of("(%s: no closed-loop figures)",
                                why_no_figures(closed_loop.frequency, grid, periods).c_str()));
        return lines;
    }
    const ClosedLoopFigures& f = *figures;
    lines.push_back(line_of("last %d reference periods, %.6g s to %.6g s:", periods, f.window_start,
                            f.window_end));
    // The suggested stop time puts a full window after the ramp: a soft start ending at 0.1 s and
    // 10 periods at 50 Hz give 0.1 + 0.2 = 0.3 s.
    if (figure_report.window_overlaps_soft_start()) {
        lines.push_back(
            line_of("  (the window overlaps the soft start, which ends at %.6g s: these "
                    "figures are not the steady state's; a --stop-time of %.6g s or more "
                    "gives them)",
                    figure_report.soft_start_end,
                    figure_report.soft_start_end + periods / closed_loop.frequency));
    }
    lines.push_back(line_of("  vc RMS           %.4g V", f.vc_rms));
    // A figure that is not a number says why, without its unit.
    const auto figure = [&](const char* label, double ClosedLoopFigures::*member,
                            const std::string& text) {
        // Null when the figure is a number. The caller has formatted its text by then in either
        // case, and it is dropped when there is a reason to print.
        const char* why = why_not_a_number(f, member);
        lines.push_back(line_of("  %-17s%s", label,
                                why ? (std::string("none (") + why + ")").c_str() : text.c_str()));
    };
    figure("amplitude ratio", &ClosedLoopFigures::amplitude_ratio,
           fixed_text(f.amplitude_ratio, 4) + " (fundamental of vc over the reference's)");
    figure("phase lag", &ClosedLoopFigures::phase_lag_deg,
           fixed_text(f.phase_lag_deg, 2) + " degrees (vc behind the reference)");
    // The THD is held as a fraction: 0.0123 is printed as 1.23 %.
    figure("vc THD", &ClosedLoopFigures::vc_thd,
           g_text(100.0 * f.vc_thd, 3) + " % (harmonics 2 to " + std::to_string(max_thd_harmonic) +
               ")");
    lines.push_back(line_of("  peak iL          %.4g A", f.peak_iL));
    return lines;
}

std::vector<std::string> result_lines(const TimeGrid& grid, const ClosedLoopResult* closed_loop,
                                      std::span<const std::string> notes) {
    std::vector<std::string> lines =
        closed_loop
            ? figure_lines(grid, *closed_loop)
            : std::vector<std::string>{
                  "(recorded inputs: no closed-loop figures, no circuit answers the block)"};
    for (const std::string& note : notes) lines.push_back("note              " + note);
    return lines;
}

}  // namespace simhost
