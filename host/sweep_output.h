// What a sweep publishes: the table (one row per point) and its picture, a
// Bode plot for a frequency sweep, the figures against the swept value for
// one other axis, heat maps for two.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv_writer.h"
#include "plot.h"
#include "sweep_runner.h"

namespace simhost {

// The figures' columns after the swept values'.
inline constexpr std::string_view sweep_figure_columns[] = {"amplitude_ratio", "phase_lag_deg",
                                                            "vc_thd", "vc_rms", "peak_iL"};

// After the figures, when the circuit has a load step: the time vc takes to
// settle after the last one (settling.h).
inline constexpr std::string_view sweep_settling_column = "settling_time";

std::vector<std::string> sweep_table_header(const SweepRequest& request);

// The header and one row per point of the outcome's range, in point order:
// the swept values, then the figures (nan where a run had none), then the
// settling time where there is a load step.
void write_sweep_table(CsvWriter& writer, const SweepRequest& request, const SweepOutcome& outcome);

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
