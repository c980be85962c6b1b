// What a sweep publishes: the table (one row per point) and its picture, a
// Bode plot for a frequency sweep, the figures against the swept value for
// one other axis, heat maps for two.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/csv_writer.h"
#include "files/plot.h"
#include "sweep/runner.h"

namespace simhost {

// The figures' columns after the swept values' (each named with its unit,
// where the value has one: NAME_UNIT), in the order of the summary.
inline constexpr std::string_view sweep_figure_columns[] = {
    "amplitude_ratio", "phase_lag_deg", "vc_thd_percent", "vc_rms_V", "peak_iL_A"};

// After the figures, when the circuit has a load step: the time vc takes to
// settle after the last one (settling.h).
inline constexpr std::string_view sweep_settling_column = "settling_time_s";

// Last: why a point's figures fall short, empty when they do not: it
// diverged (and from when), a figure is not a number (and why), or the
// figures' window overlaps the soft start.
inline constexpr std::string_view sweep_why_column = "why";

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

// The figures as a sweep's pictures draw them, each in its own panel: the
// table's value times `scale`, in `unit`.
struct SweepFigurePanel {
    const char* title;
    const char* unit;
    double ClosedLoopFigures::*field;
    double scale;
};
inline constexpr SweepFigurePanel sweep_figure_panels[] = {
    {"Amplitude ratio (vc over the reference)", "", &ClosedLoopFigures::amplitude_ratio, 1.0},
    {"Phase lag (vc behind the reference)", "degrees", &ClosedLoopFigures::phase_lag_deg, 1.0},
    {"vc THD (harmonics 2 to 50)", "%", &ClosedLoopFigures::vc_thd, 100.0},
    {"vc RMS", "V", &ClosedLoopFigures::vc_rms, 1.0},
    {"Peak iL", "A", &ClosedLoopFigures::peak_iL, 1.0},
};

// A swept name with its unit, as the pictures label its axis ("vdc, V").
std::string axis_label(std::string_view name);

struct BodePoint {
    double frequency, gain_db, phase_deg;
};
// What a Bode plot draws: the simulated points in frequency order, their
// phase on the branch of the prediction at their frequency (or unwrapped
// point to point without one), and the sampled loop's prediction from the
// lowest swept frequency to the highest, empty when the loop has no sampling
// instants or the circuit a load step.
struct BodeCurves {
    std::vector<BodePoint> simulated;
    std::vector<BodePoint> prediction;
    double lowest, highest;  // the lowest and the highest swept frequency
};
BodeCurves bode_curves(const SweepRequest& request, const SweepOutcome& outcome);

enum class SweepPicture {
    bode,       // one axis, frequency: gain and phase against log frequency
    figures,    // one other axis: each figure against it
    heat_maps,  // two axes: the figures over the plane
};
// The picture for the grid, or nullopt for three axes or more.
std::optional<SweepPicture> sweep_picture(const SweepGrid& grid);

// The gnuplot script of the picture, in the form plot.h describes (the
// texts reach gnuplot only as datablock lines, the picture comes back on its
// standard output). A Bode plot also draws the sampled loop's prediction
// (sampled_loop.h) when the loop has sampling instants and there is no load
// step. nullopt when a text cannot be passed or the grid has no picture.
std::optional<std::string> sweep_plot_script(const SweepRequest& request,
                                             const SweepOutcome& outcome, std::string_view subtitle,
                                             PictureFormat format);

}  // namespace simhost
