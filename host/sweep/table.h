// A sweep's table: one row per point, its swept values, its figures, the
// settling time where there is a load step, and why its figures fall short.
// The figures are one table (sweep_figures) that the table's columns, the
// pictures' panels (plot_script.h) and the page (page.h) all read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/figures.h"
#include "files/csv_writer.h"
#include "sweep/runner.h"

namespace simhost {

// The figures of a point, one line each, in the order of the table and of
// the summary: the table's column, the panel's title and unit, the figure
// and the factor from it to the table's unit, whether the heat maps draw it
// (not vc RMS, which over a plane follows the amplitude ratio), and the
// smallest difference of two values, in the table's unit, that is more than
// the rounding of the sums it comes from: the DFTs over some 10^5 samples
// leave about 1e-12 of a figure's size, and a THD of the average bridge,
// which has no harmonics, comes out at some 1e-12 % of nothing.
struct SweepFigure {
    std::string_view column;
    const char* title;
    const char* unit;
    double ClosedLoopFigures::*field;
    double scale;
    bool on_heat_maps;
    double resolution;
};
inline constexpr SweepFigure sweep_figures[] = {
    {"amplitude_ratio", "Amplitude ratio (vc over the reference)", "",
     &ClosedLoopFigures::amplitude_ratio, 1.0, true, 1e-9},
    {"phase_lag_deg", "Phase lag (vc behind the reference)", "degrees",
     &ClosedLoopFigures::phase_lag_deg, 1.0, true, 1e-7},
    {"vc_thd_percent", "vc THD (harmonics 2 to 50)", "%", &ClosedLoopFigures::vc_thd, 100.0, true,
     1e-9},
    {"vc_rms_V", "vc RMS", "V", &ClosedLoopFigures::vc_rms, 1.0, false, 1e-9},
    {"peak_iL_A", "Peak iL", "A", &ClosedLoopFigures::peak_iL, 1.0, true, 1e-9},
};

// Whether values from `lowest` to `highest` (the table's unit) of `figure`
// differ by no more than it resolves: its resolution, or 1e-12 of their size.
bool below_resolution(const SweepFigure& figure, double lowest, double highest);

// After the figures, when the circuit has a load step: the time vc takes to
// settle after the last one (settling.h).
inline constexpr std::string_view sweep_settling_column = "settling_time_s";

// Last: why a point's figures fall short, empty when they do not: it
// diverged (and from when), a figure is not a number (and why), or the
// figures' window overlaps the soft start.
inline constexpr std::string_view sweep_why_column = "why";

// The figures of a point, nan where the run had none.
ClosedLoopFigures figures_or_nan(const PointResult& r);

// Why point result `r` has no figures at all, or nullopt when it has them.
std::optional<std::string> why_no_figures(const SweepRequest& request, const PointResult& r);

// The text of the why column for point result `r`.
std::string why_figures_fall_short(const SweepRequest& request, const PointResult& r);

std::vector<std::string> sweep_table_header(const SweepRequest& request);

// Point k's numbers as its row of the table has them: the swept values, the
// figures in the table's units (nan where the run had none), the settling
// time where there is a load step.
std::vector<double> sweep_row_values(const SweepRequest& request, const SweepOutcome& outcome,
                                     std::size_t k);

// The header and one row per point of the outcome's range, in point order:
// the swept values, then the figures (nan where a run had none), then the
// settling time where there is a load step, then the why column.
void write_sweep_table(CsvWriter& writer, const SweepRequest& request, const SweepOutcome& outcome);

// What the sweep's summary counts of its points: those with figures, those
// that diverged, those whose sampled loop is unstable, and those with a
// note (a departure from the block's operating assumptions, or a window
// over the soft start). A point may be in several.
struct PointCounts {
    std::int64_t with_figures = 0;
    std::int64_t diverged = 0;
    std::int64_t unstable = 0;
    std::int64_t with_notes = 0;
};
PointCounts count_points(const SweepOutcome& outcome);

// The summary's line of them: "1 with figures, 3 diverged, 3 unstable, 3
// with notes".
std::string describe(const PointCounts& counts);

// A swept name with its unit, as the pictures label its axis ("vdc, V").
std::string axis_label(std::string_view name);

}  // namespace simhost
