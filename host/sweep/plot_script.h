// A sweep's picture as gnuplot draws it: a Bode plot for a frequency sweep,
// the figures against the swept value for one other axis, heat maps for two;
// and what a Bode plot draws, which the page (page.h) draws as well.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/plot.h"
#include "sweep/runner.h"
#include "sweep/table.h"

namespace simhost {

struct BodePoint {
    double frequency, gain_db, phase_deg;
};
// What a Bode plot draws: the simulated points in frequency order, their
// phase on the branch of the prediction at their frequency (or unwrapped
// point to point without one), and the sampled loop's prediction from the
// lowest swept frequency to the highest, empty when the loop has no sampling
// instants, is unstable (it has no frequency response then) or the circuit
// has a load step.
struct BodeCurves {
    std::vector<BodePoint> simulated;
    std::vector<BodePoint> prediction;
    double lowest, highest;  // the lowest and the highest swept frequency
};
BodeCurves bode_curves(const SweepRequest& request, const SweepOutcome& outcome);

// Why a Bode plot of the request draws no prediction where the reason is
// one the picture should say (the sampled loop is unstable), else nullopt:
// the PNG's gain panel and the page's subtitle say it.
std::optional<std::string> why_no_prediction(const SweepRequest& request);

// The heat maps' colours, dark blue through green to yellow, evenly
// perceived (viridis at five stops), from the lowest value to the highest:
// the PNG's palette and, through its data, the page's.
inline constexpr const char* heat_map_palette[] = {"#440154", "#3b528b", "#21918c", "#5ec962",
                                                   "#fde725"};
// The one colour of a heat map whose values differ by less than they resolve.
inline constexpr const char* heat_map_flat_colour = heat_map_palette[2];

// Where the values of `figure` (sweep_figures) over the outcome's points
// differ by no more than the figure resolves (below_resolution): what the
// heat map says instead of a colour scale, "all points LOW to HIGH UNIT,
// closer than the figure resolves: one colour", its two lines apart; else
// nullopt (also where no point has the figure).
std::optional<std::vector<std::string>> flat_heat_map_note(const SweepFigure& figure,
                                                           const SweepOutcome& outcome);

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
