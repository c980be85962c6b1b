#include "summary.h"

#include <cmath>
#include <limits>

#include "closed_loop_mode.h"
#include "observers.h"

namespace simhost::cli {

std::string summary_number(double value, int decimals) {
    char text[64];
    if (std::isfinite(value) && std::fabs(value) < 1e6) {
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
    } else {
        std::snprintf(text, sizeof text, "%.*g", decimals, value);
    }
    return text;
}

void print_summary(std::FILE* out, const RunReport& report,
                   const std::optional<ClosedLoopFigures>& figures, const Request& request,
                   const PublishedFiles& files) {
    const TimeGrid& grid = request.grid;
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
    // The closed loop's circuit, on the embedded engine or on a netlist.
    const CircuitSetup* circuit = nullptr;
    if (const auto* closed = std::get_if<ClosedLoopRequest>(&request.mode)) {
        circuit = &closed->circuit;
    } else if (const auto* netlist = std::get_if<NetlistRequest>(&request.mode)) {
        circuit = &netlist->circuit;
    }
    if (circuit) {
        const int periods = default_figure_periods;
        if (!figures) {
            std::fprintf(out, "(%s: no closed-loop figures)\n",
                         why_no_figures(ClosedLoopRequest{*circuit}, grid, periods).c_str());
        } else {
            const ClosedLoopFigures& f = *figures;
            std::fprintf(out, "last %d reference periods, %.6g s to %.6g s:\n", periods,
                         f.window_start, f.window_end);
            std::fprintf(out, "  vc RMS           %.4g V\n", f.vc_rms);
            std::fprintf(out, "  amplitude ratio  %s (fundamental of vc over the reference's)\n",
                         summary_number(f.amplitude_ratio, 4).c_str());
            std::fprintf(out, "  phase lag        %s degrees (vc behind the reference)\n",
                         summary_number(f.phase_lag_deg, 2).c_str());
            std::fprintf(out, "  vc THD           %.3g %% (harmonics 2 to %d)\n", 100.0 * f.vc_thd,
                         max_thd_harmonic);
            std::fprintf(out, "  peak iL          %.4g A\n", f.peak_iL);
        }
    }
    std::fprintf(out, "output            %s (%lld rows)\n", files.csv.string().c_str(),
                 static_cast<long long>(files.rows));
    if (files.plot) std::fprintf(out, "plot              %s\n", files.plot->string().c_str());
}

}  // namespace simhost::cli
