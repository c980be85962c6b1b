/*
 * Turns a sweep's outcome into its CSV table and into a gnuplot script that draws it. Result k is
 * read together with outcome.points[k], its index in the whole grid, and the grid gives the swept
 * values back from that index, so a shard's subset of points needs no handling of its own. The
 * script is one string that the drawing functions append to: the data first, as named blocks, then
 * the panels that refer to those blocks by column number. A figure that a run did not give is
 * carried as nan, which leaves a gap in a picture, while the table's last column says the reason
 * in words.
 */
#include "sweep/output.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/number_text.h"
#include "controller/parameters.h"
#include "engine/observers.h"
#include "files/plot.h"
#include "sweep/join.h"

namespace simhost {
namespace {

constexpr double degrees_per_radian = 180.0 / std::numbers::pi;
// 400 points make 399 intervals, so predicted_bode divides by this less one to land on both ends
// of the range.
constexpr int prediction_points = 400;

// Writes one line of a data block. The position in `values`, counted from 1, is the column number
// that the plot commands' "using" refers to.
void append_row(std::string& s, std::initializer_list<double> values) {
    bool first = true;
    for (double v : values) {
        if (!first) s += ' ';
        first = false;
        s += shortest_text(v);  // nan and inf: a gap in gnuplot
    }
    s += '\n';
}

// The figures of a point, nan where the run had none.
ClosedLoopFigures figures_or_nan(const PointResult& r) {
    if (r.figures) return *r.figures;
    const double nan = std::nan("");
    ClosedLoopFigures f;
    // With nan in the five plotted fields, callers can scale, negate or take logarithms without a
    // test first. Fields not named here keep their defaults.
    f.amplitude_ratio = f.phase_lag_deg = f.vc_thd = f.vc_rms = f.peak_iL = nan;
    return f;
}

// The branch of `degrees` (modulo 360) nearest to `near`.
double nearest_branch(double degrees, double near) {
    // The result differs from `near` by at most 180: -170 near 200 gives round(370 / 360) = 1
    // turn, so 190. A nan in either argument makes the result nan.
    return degrees + 360.0 * std::round((near - degrees) / 360.0);
}

// The prediction along a log-spaced frequency grid, its phase unwrapped from
// the branch nearest 0 at the lowest frequency onwards.
std::vector<BodePoint> predicted_bode(const SampledLoop& loop, double lowest, double highest) {
    std::vector<BodePoint> curve;
    // Each phase is placed by the one before it, so a curve falling past -180 goes on downwards:
    // after -178, an arg of 175 becomes -185 rather than jumping up. This holds as long as the
    // phase moves by less than 180 degrees between neighbouring points.
    double previous = 0.0;
    for (int i = 0; i < prediction_points; ++i) {
        // Needs 0 < lowest < highest, which bode_curves checks before the call. From 10 to 1000, i
        // = 0 gives 10 and i = 399 gives 1000.
        const double f =
            lowest * std::pow(highest / lowest, static_cast<double>(i) / (prediction_points - 1));
        const std::complex<double> h = loop.over_every_step(f);
        previous = nearest_branch(std::arg(h) * degrees_per_radian, previous);
        curve.push_back(BodePoint{f, 20.0 * std::log10(std::abs(h)), previous});
    }
    return curve;
}

// The unit of a swept name, empty for none (the controller's gains).
std::string_view unit_of(std::string_view name) {
    for (const invctl::Parameter& q : invctl::parameter_table) {
        // The parameter table marks a dimensionless parameter with the unit "1", which is shown as
        // no unit. This exact match comes first, so a controller parameter is not caught by the
        // prefixes below.
        if (name == q.name) return q.unit == std::string_view("1") ? "" : q.unit;
    }
    static constexpr std::pair<std::string_view, std::string_view> units[] = {
        {"frequency", "Hz"},  {"amplitude", "V"},    {"vdc", "V"},         {"inductance", "H"},
        {"capacitance", "F"}, {"resistance", "ohm"}, {"load-step", "ohm"}, {"vdc-step", "V"}};
    for (const auto& [n, unit] : units) {
        // Compares only the beginning of the name, so that a name with a step's number after
        // "load-step" or "vdc-step" still finds its unit.
        if (name.substr(0, n.size()) == n) return unit;
    }
    return {};
}

}  // namespace

// Gives "frequency, Hz", or the bare name where there is no unit.
std::string axis_label(std::string_view name) {
    const std::string_view unit = unit_of(name);
    return std::string(name) + (unit.empty() ? "" : ", " + std::string(unit));
}

namespace {

// Explicit ticks for a log axis spanning less than two decades, where
// gnuplot's ticks at the powers of ten leave one label or none: the first
// of the 1-2-5 steps, then finer ones, that gives four ticks or more.
std::string log_tics(char axis, double lowest, double highest) {
    // Written with negations so that a nan end is turned away too. An empty result leaves
    // gnuplot's own ticks in place.
    if (!(lowest > 0.0) || !(highest > lowest) || highest / lowest >= 100.0) return {};
    static constexpr std::initializer_list<double> steps[] = {
        {1, 2, 5}, {1, 2, 3, 4, 5, 6, 8}, {1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8}};
    std::vector<double> tics;
    for (const auto& mantissas : steps) {
        tics.clear();
        // Starts at the power of ten at or below `lowest`. For 20 to 150 the decades are 10 and
        // 100: the 1-2-5 steps give 20, 50 and 100, which is too few, and the second set gives 20,
        // 30, 40, 50, 60, 80 and 100, which is taken.
        for (double decade = std::pow(10.0, std::floor(std::log10(lowest))); decade <= highest;
             decade *= 10.0) {
            for (double m : mantissas) {
                const double t = m * decade;
                // A hair of slack: the ends are often the ticks themselves.
                if (t >= lowest * (1 - 1e-12) && t <= highest * (1 + 1e-12)) tics.push_back(t);
            }
        }
        // If no set reaches four ticks, the loop ends with those of the last and finest set, and
        // two or three of them are still used.
        if (tics.size() >= 4) break;
    }
    if (tics.size() < 2) return {};
    std::string s = std::string("set ") + axis + "tics (";
    for (std::size_t i = 0; i < tics.size(); ++i) s += (i ? ", " : "") + g_text(tics[i]);
    return s + ")\n";
}

// Why point k of the outcome has no figures at all, or nullopt when it has
// them.
std::optional<std::string> why_no_figures(const SweepRequest& request, const PointResult& r) {
    // Divergence is asked first, so that a run that blew up is reported as such and not as one
    // that was too short.
    if (r.divergence) return describe(*r.divergence);
    if (!r.figures) {
        return "the run is shorter than " + std::to_string(request.figure_periods) +
               " reference periods";
    }
    return std::nullopt;
}

// Dashed lines at the swept values of the points without figures, in every
// panel that follows, and the key entry that names them.
std::string mark_points_without_figures(const SweepRequest& request, const SweepOutcome& outcome) {
    // Stays empty when every point has figures; callers test for that to decide whether the key
    // needs its entry.
    std::string s;
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        if (!why_no_figures(request, outcome.results[k])) continue;
        // Takes the first axis only, so this serves the pictures of a single axis. "graph 0" to
        // "graph 1" spans the panel's full height whatever its y scale is, so the same arrows fit
        // panels of different units.
        const std::string x = shortest_text(request.sweep.values(outcome.points[k])[0]);
        s += "set arrow from " + x + ", graph 0 to " + x +
             ", graph 1 nohead dashtype 2 lw 1.5 lc rgb '#d62728' back\n";
    }
    return s;
}

// Plotting NaN draws nothing but still makes a key entry, which arrows cannot have. Its dash,
// width and colour must match the arrows set in mark_points_without_figures.
constexpr std::string_view no_figures_key =
    "NaN with lines dashtype 2 lw 1.5 lc rgb '#d62728' title 'a point without figures (the "
    "why column of the table says why)'";

}  // namespace

BodeCurves bode_curves(const SweepRequest& request, const SweepOutcome& outcome) {
    const SweepAxis& axis = request.sweep.axes()[0];
    std::vector<BodePoint> simulated;
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        const std::int64_t i = outcome.points[k];
        const ClosedLoopFigures f = figures_or_nan(outcome.results[k]);
        // A positive lag becomes a negative phase, and a ratio of 0.5 becomes about -6 dB. A point
        // without figures stays in the list with nan for both.
        simulated.push_back(BodePoint{request.sweep.values(i)[0],
                                      20.0 * std::log10(f.amplitude_ratio), -f.phase_lag_deg});
    }
    // The axis may run downwards, and the unwrapping below goes from neighbour to neighbour, so
    // the points must be in order of frequency first.
    std::sort(simulated.begin(), simulated.end(),
              [](const BodePoint& a, const BodePoint& b) { return a.frequency < b.frequency; });

    std::vector<BodePoint> prediction;
    const double lowest = std::min(axis.from, axis.to);
    const double highest = std::max(axis.from, axis.to);
    const std::optional<SampledLoop> loop =
        SampledLoop::build(LoopCircuit{request.circuit.inductance, request.circuit.capacitance,
                                       request.circuit.resistance, request.grid.step},
                           request.controller);
    // The prediction is built from one fixed resistance, so it is left out when load steps change
    // the load during the run. The log-spaced grid needs a positive lowest frequency and a range
    // that is not a single value.
    if (loop && request.circuit.load_steps.empty() && lowest > 0.0 && highest > lowest) {
        prediction = predicted_bode(*loop, lowest, highest);
    }
    // Each simulated phase on the prediction's branch at its frequency, or
    // unwrapped point to point without one.
    double previous = 0.0;
    for (BodePoint& p : simulated) {
        if (!prediction.empty()) {
            const auto nearest = std::min_element(
                prediction.begin(), prediction.end(), [&](const BodePoint& a, const BodePoint& b) {
                    // Distance is measured by the ratio of the frequencies, to suit the
                    // prediction's logarithmic spacing.
                    return std::fabs(std::log(a.frequency / p.frequency)) <
                           std::fabs(std::log(b.frequency / p.frequency));
                });
            previous = nearest->phase_deg;
        }
        // A nan phase is passed over and does not become `previous`; otherwise it would turn the
        // phases of later points into nan when there is no prediction to reset it.
        if (std::isfinite(p.phase_deg)) {
            // A simulated phase of 170 beside a predicted -185 becomes -190, so the two curves lie
            // together instead of a full turn apart.
            p.phase_deg = nearest_branch(p.phase_deg, previous);
            previous = p.phase_deg;
        }
    }
    return BodeCurves{std::move(simulated), std::move(prediction), lowest, highest};
}

namespace {

void bode(std::string& s, const SweepRequest& request, const SweepOutcome& outcome) {
    // Named, not bound: clang 14 cannot capture a structured binding.
    const BodeCurves curves = bode_curves(request, outcome);
    const std::vector<BodePoint>& simulated = curves.simulated;
    const std::vector<BodePoint>& prediction = curves.prediction;
    const double lowest = curves.lowest;
    const double highest = curves.highest;
    s += "$simulated << EOD\n";
    // Column 1 is the frequency, 2 the gain and 3 the phase, in both blocks; plot('2') and
    // plot('3') below depend on this order.
    for (const BodePoint& p : simulated) append_row(s, {p.frequency, p.gain_db, p.phase_deg});
    s += "EOD\n$prediction << EOD\n";
    for (const BodePoint& p : prediction) append_row(s, {p.frequency, p.gain_db, p.phase_deg});
    s += "EOD\n";

    s += "set multiplot layout 2,1 title $simhost_text[1]\n";
    s += "set grid xtics mxtics ytics\nset key inside left bottom box opaque\n";
    // The frequency axis is logarithmic here even if the sweep's own spacing is linear, as long as
    // zero is not on it.
    if (lowest > 0.0)
        s += "set logscale x 10\nset format x '%g'\n" + log_tics('x', lowest, highest);
    const std::string marks = mark_points_without_figures(request, outcome);
    s += marks;
    bool any_simulated = false;
    for (const BodePoint& p : simulated) any_simulated |= std::isfinite(p.gain_db);
    if (!any_simulated && prediction.empty()) {
        // Nothing to scale the axes by: fixed ones, and why they are empty.
        if (highest > lowest)
            s += "set xrange [" + shortest_text(lowest) + ":" + shortest_text(highest) + "]\n";
        s += "set yrange [-1:1]\nset label 'no point has figures' at graph 0.5, graph 0.5 center\n";
    }
    s += "set lmargin 12\nset rmargin 6\n";
    const std::string model =
        request.circuit.model == BridgeModel::switched ? "switched" : "average";
    // The prediction first, as a line, with the simulated points over it.
    const std::string sim =
        "$simulated using 1:{} with points pt 7 ps 1.1 lc rgb '#1f77b4' "
        "title 'simulated: simhost, block in closed loop, " +
        model + " bridge'";
    const std::string pred =
        "$prediction using 1:{} with lines lw 2 lc rgb '#d62728' "
        "title 'prediction: the sampled loop (average bridge, no saturation)'";
    // Builds the plot command of one panel by putting the column's digit in place of "{}". The
    // replacement writes a single character, so it serves columns 1 to 9 only.
    const auto plot = [&](char column) {
        std::string line = "plot ";
        if (!prediction.empty()) {
            line += pred;
            line.replace(line.find("{}"), 2, 1, column);
            line += ", ";
        }
        std::string points = sim;
        points.replace(points.find("{}"), 2, 1, column);
        line += points;
        // The arrows stay set for both panels, so both keys explain them.
        if (!marks.empty()) line += ", " + std::string(no_figures_key);
        return line + "\n";
    };
    s += "set autoscale xfix\nset offsets graph 0.02, graph 0.02, graph 0.05, graph 0.05\n";
    s += "set title 'Gain of the closed loop, vc over the reference, against frequency in Hz'\n";
    s += "set ylabel 'dB'\n";
    s += plot('2');
    s += "set title 'Phase of vc against the reference, against frequency in Hz'\n"
         "set ylabel 'degrees'\n";
    s += plot('3');
    s += "unset multiplot\n";
}

using Panel = SweepFigurePanel;
constexpr auto& figure_panels = sweep_figure_panels;
// Panels and table columns are parallel lists: the header takes its names from one, the row values
// come from the other, and why_figures_fall_short uses one index for both. Only their lengths are
// compared here, so their order has to be kept the same by hand.
static_assert(std::size(figure_panels) == std::size(sweep_figure_columns));

void figures_against_value(std::string& s, const SweepRequest& request,
                           const SweepOutcome& outcome) {
    const SweepAxis& axis = request.sweep.axes()[0];
    s += "$figures << EOD\n";
    std::vector<bool> panel_has_values(std::size(figure_panels), false);
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        const std::int64_t i = outcome.points[k];
        const ClosedLoopFigures f = figures_or_nan(outcome.results[k]);
        std::string row = shortest_text(request.sweep.values(i)[0]);
        for (std::size_t j = 0; j < std::size(figure_panels); ++j) {
            const Panel& p = figure_panels[j];
            // The member pointer binds before the multiplication: this is the field that p names
            // in f, times the panel's scale.
            row += ' ' + shortest_text(f.*p.field * p.scale);
            if (std::isfinite(f.*p.field)) panel_has_values[j] = true;
        }
        s += row + '\n';
    }
    s += "EOD\n";
    // The five rows are written out, so the layout has to change along with the number of entries
    // in sweep_figure_panels.
    s += "set multiplot layout 5,1 title $simhost_text[1]\n";
    s += "set grid\nset lmargin 12\nset rmargin 6\n";
    const double lowest = std::min(axis.from, axis.to);
    const double highest = std::max(axis.from, axis.to);
    if (axis.log && axis.from > 0.0) s += "set logscale x 10\n" + log_tics('x', lowest, highest);
    s += "set xlabel $simhost_text[2]\nset format x '%g'\n";
    // The x axis over the grid, so that a panel without values has one too.
    // The x axis over the grid and 2 % beyond, so that a panel without
    // values has one too.
    if (highest > lowest) {
        const bool log = axis.log && axis.from > 0.0;
        // On a log axis the margin is a factor, on a linear one a distance. A log axis from 10 to
        // 1000 gets 100^0.02, about 1.096, and runs from about 9.1 to 1096; a linear one from 100
        // to 200 gets 2 and runs from 98 to 202.
        const double margin = log ? std::pow(highest / lowest, 0.02) : 0.02 * (highest - lowest);
        s += "set xrange [" + shortest_text(log ? lowest / margin : lowest - margin) + ":" +
             shortest_text(log ? highest * margin : highest + margin) + "]\n";
    } else {
        s += "set autoscale xfix\n";
    }
    // Offsets above and below only, since the range already holds the margin at the sides.
    s += "set offsets 0, 0, graph 0.05, graph 0.05\n";
    const std::string marks = mark_points_without_figures(request, outcome);
    s += marks;
    s += "set key off\n";
    // Column 1 holds the swept value, so panel j reads column j + 2.
    int column = 2;
    for (std::size_t j = 0; j < std::size(figure_panels); ++j) {
        const Panel& p = figure_panels[j];
        s += std::string("set title '") + p.title + "'\nset ylabel '" + p.unit + "'\n";
        // The y axis fits the points that have this figure; a panel with
        // none says so on fixed axes.
        std::string line = "plot ";
        if (panel_has_values[j]) {
            line += "$figures using 1:" + std::to_string(column) +
                    " with linespoints lw 1.5 pt 7 ps 0.6 lc rgb '#1f77b4' notitle";
        } else {
            s += "set yrange [-1:1]\nset label 1 'no point has this figure' at graph 0.5, graph "
                 "0.5 center\n";
            line += "NaN notitle";
        }
        // The key of the marks once, below the first panel.
        if (!marks.empty() && j == 0) {
            s += "set key below\n";
            line += ", " + std::string(no_figures_key);
        }
        s += line + "\n";
        // Settings last from panel to panel within the multiplot, so what one panel turned on is
        // undone after its plot: the key here, and the label and fixed y range below.
        if (!marks.empty() && j == 0) s += "set key off\n";
        if (!panel_has_values[j]) s += "unset label 1\nset autoscale y\n";
        ++column;
    }
    s += "unset multiplot\n";
}

// The edges of the cell around value i of `axis`: halfway to each
// neighbour (geometrically on a log axis), as far out beyond the outer
// values as inside them; a single value gets a cell of +-5 % (+-0.5 at 0).
std::pair<double, double> cell_edges(const SweepAxis& axis, std::int64_t i) {
    const double v = axis.value(i);
    const bool log = axis.log;
    const auto halfway = [log](double a, double b) {
        // The square root loses the sign, which copysign puts back: the edge between -1 and -100
        // is -10. This relies on neighbours on a log axis having the same sign.
        return log ? std::copysign(std::sqrt(a * b), a) : 0.5 * (a + b);
    };
    const auto mirrored = [log](double edge, double value) {
        // Puts the missing edge as far from the value as the known one: value 10 with edge 15
        // gives 5, and on a log axis value 10 with edge 31.6 gives about 3.16.
        return log ? value * (value / edge) : 2.0 * value - edge;
    };
    if (axis.count < 2) {
        if (v == 0.0) return {-0.5, 0.5};
        return {v - 0.05 * std::fabs(v), v + 0.05 * std::fabs(v)};
    }
    // With two values or more, at least one neighbour exists, so the inner edge is known before
    // the outer one is mirrored from it; the halfway lines must stay first. For 10, 20, 30 the
    // first cell is 5 to 15 and the last 25 to 35.
    double lower = 0.0, upper = 0.0;
    if (i > 0) lower = halfway(axis.value(i - 1), v);
    if (i + 1 < axis.count) upper = halfway(v, axis.value(i + 1));
    if (i == 0) lower = mirrored(upper, v);
    if (i + 1 == axis.count) upper = mirrored(lower, v);
    // On an axis that runs downwards the edges come out swapped, so they are put in order here.
    return {std::min(lower, upper), std::max(lower, upper)};
}

// Heat maps: one cell per point, centred on it and coloured by the point's
// own figure (gnuplot's pm3d would colour the cells between four points
// with their mean instead). The colour scale runs over the points' values.
// The points without figures are hatched grey.
void heat_maps(std::string& s, const SweepRequest& request, const SweepOutcome& outcome) {
    const std::span<const SweepAxis> axes = request.sweep.axes();
    // Indices into figure_panels. The loops below count j over this list, and column 7 + j of the
    // cells follows that count, not the panel's own index.
    const std::size_t panels[] = {0, 1, 2, 4};  // ratio, lag, THD, peak iL
    bool panel_has_values[4] = {false, false, false, false};
    std::string cells = "$cells << EOD\n", without = "$no_figures << EOD\n";
    bool any_without = false;
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The ranges start inside out, so that the first cell replaces both ends.
    double x_range[2] = {inf, -inf}, y_range[2] = {inf, -inf};
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        const std::int64_t i = outcome.points[k];
        const std::vector<double> v = request.sweep.values(i);
        // The point's index along each axis: the first varies slowest.
        const std::int64_t inner = i % axes[1].count;
        // In a grid of 3 by 4 values, point 7 has inner 7 % 4 = 3 and outer 7 / 4 = 1: the second
        // value of the first axis and the fourth of the second.
        const std::int64_t outer = (i / axes[1].count) % axes[0].count;
        const auto [x0, x1] = cell_edges(axes[0], outer);
        const auto [y0, y1] = cell_edges(axes[1], inner);
        x_range[0] = std::min(x_range[0], x0);
        x_range[1] = std::max(x_range[1], x1);
        y_range[0] = std::min(y_range[0], y0);
        y_range[1] = std::max(y_range[1], y1);
        std::string row;
        // The order boxxyerror reads: the centre x and y, then the low and high x, then the low
        // and high y.
        for (double c : {v[0], v[1], x0, x1, y0, y1}) row += shortest_text(c) + ' ';
        if (why_no_figures(request, outcome.results[k])) {
            // Taken before the figures are appended, so these rows hold the cell's six columns
            // only. The point goes into $cells as well, with nan for its figures.
            without += row + '\n';
            any_without = true;
        }
        const ClosedLoopFigures f = figures_or_nan(outcome.results[k]);
        for (std::size_t j = 0; j < 4; ++j) {
            const Panel& p = figure_panels[panels[j]];
            row += ' ' + shortest_text(f.*p.field * p.scale);
            if (std::isfinite(f.*p.field)) panel_has_values[j] = true;
        }
        cells += row + '\n';
    }
    s += cells + "EOD\n" + without + "EOD\n";
    s += "set multiplot layout 2,2 title $simhost_text[1]\n";
    s += any_without ? "set key below\n" : "set key off\n";
    // cbfix ends the colour scale at the smallest and largest value instead of stretching it to
    // the next tick.
    s += "set palette rgbformulae 33,13,10\nset autoscale cbfix\n";
    s += "set lmargin 12\nset format x '%g'\nset format y '%g'\n";
    s += "set xlabel $simhost_text[2]\nset ylabel $simhost_text[3]\n";
    for (std::size_t j = 0; j < 2; ++j) {
        const SweepAxis& a = axes[j];
        const char name = j == 0 ? 'x' : 'y';
        if (a.log && a.from > 0.0) {
            s += std::string("set logscale ") + name + " 10\n" +
                 log_tics(name, std::min(a.from, a.to), std::max(a.from, a.to));
        } else if (a.count <= 6) {
            // A tick at each of a few values: the cells' centres.
            s += std::string("set ") + name + "tics (";
            for (std::int64_t i = 0; i < a.count; ++i) {
                s += (i ? ", " : "") + shortest_text(a.value(i));
            }
            s += ")\n";
        }
    }
    // Without results the ranges are still infinite, which is no range to give to gnuplot.
    if (!outcome.results.empty()) {
        s += "set xrange [" + shortest_text(x_range[0]) + ":" + shortest_text(x_range[1]) + "]\n";
        s += "set yrange [" + shortest_text(y_range[0]) + ":" + shortest_text(y_range[1]) + "]\n";
    }
    const std::string hatched =
        "$no_figures using 1:2:3:4:5:6 with boxxyerror fs pattern 4 lc rgb '#7f7f7f' "
        "title 'a point without figures (the why column of the table says why)'";
    for (std::size_t j = 0; j < 4; ++j) {
        const Panel& p = figure_panels[panels[j]];
        // Looks at the unit's first character: an empty unit adds neither comma nor text to the
        // title.
        s += std::string("set title '") + p.title + (*p.unit ? std::string(", ") + p.unit : "") +
             "'\n";
        std::string line = "plot ";
        if (panel_has_values[j]) {
            line += "$cells using 1:2:3:4:5:6:" + std::to_string(7 + j) +
                    " with boxxyerror fs solid 1.0 noborder fc palette notitle";
        } else {
            // "front" keeps the label readable over the hatched cells, which are drawn in the same
            // panel.
            s += "set label 1 'no point has this figure' at graph 0.5, graph 0.5 center front\n";
            line += "NaN notitle";
        }
        if (any_without) line += ", " + hatched;
        s += line + "\n";
        if (!panel_has_values[j]) s += "unset label 1\n";
    }
    s += "unset multiplot\n";
}

}  // namespace

// The names must come in the order of sweep_row_values, followed by the reason that
// write_sweep_table adds itself. The settling column depends on the same test in both functions. A
// swept frequency is headed "frequency_Hz".
std::vector<std::string> sweep_table_header(const SweepRequest& request) {
    std::vector<std::string> header;
    for (const SweepAxis& a : request.sweep.axes()) {
        std::string column = a.name;
        if (const std::string_view unit = unit_of(a.name); !unit.empty()) {
            column += '_';
            column += unit;
        }
        header.push_back(std::move(column));
    }
    for (std::string_view c : sweep_figure_columns) header.emplace_back(c);
    if (!request.circuit.load_steps.empty()) header.emplace_back(sweep_settling_column);
    header.emplace_back(sweep_why_column);
    return header;
}

std::string why_figures_fall_short(const SweepRequest& request, const PointResult& r) {
    // Leaves before r.figures is read, which is empty for such a point. The result is an empty
    // string when nothing is missing and the window is clear of the soft start.
    if (std::optional<std::string> none = why_no_figures(request, r)) return *none;
    const ClosedLoopFigures& f = *r.figures;
    std::string why;
    const auto add = [&why](const std::string& part) { why += (why.empty() ? "" : "; ") + part; };
    // The columns a missing figure leaves empty, grouped by their cause.
    std::vector<std::pair<std::string, std::string>> gaps;  // cause, columns
    for (std::size_t j = 0; j < std::size(sweep_figure_columns); ++j) {
        const char* cause = why_not_a_number(f, figure_panels[j].field);
        if (!cause) continue;
        // Causes are compared as text. Two columns with the same cause share one entry and read
        // "no A, B: cause"; different causes are joined by "; ".
        auto same =
            std::find_if(gaps.begin(), gaps.end(), [&](const auto& g) { return g.first == cause; });
        if (same == gaps.end()) {
            gaps.emplace_back(cause, std::string(sweep_figure_columns[j]));
        } else {
            same->second += ", " + std::string(sweep_figure_columns[j]);
        }
    }
    for (const auto& [cause, columns] : gaps) add("no " + columns + ": " + cause);
    if (r.window_overlaps_soft_start()) {
        add("the figures' window from " + time_text(f.window_start) +
            " s overlaps the soft start, which ends at " + time_text(r.soft_start_end) +
            " s: not the steady state");
    }
    return why;
}

// The numeric fields of result k: the swept values, the figures in the units of their panels, and
// the settling time if load steps were given, nan where the run has none.
std::vector<double> sweep_row_values(const SweepRequest& request, const SweepOutcome& outcome,
                                     std::size_t k) {
    const PointResult& r = outcome.results[k];
    std::vector<double> row = request.sweep.values(outcome.points[k]);
    const ClosedLoopFigures f = figures_or_nan(r);
    for (const Panel& p : figure_panels) row.push_back(f.*p.field * p.scale);
    if (!request.circuit.load_steps.empty()) row.push_back(r.settling_time.value_or(std::nan("")));
    return row;
}

void write_sweep_table(CsvWriter& writer, const SweepRequest& request,
                       const SweepOutcome& outcome) {
    const std::vector<std::string> header = sweep_table_header(request);
    // A shard's table leads with each row's point, for --join.
    const std::string point_column = request.sharded ? shard_point_column(request) : "";
    std::vector<std::string_view> names;
    if (request.sharded) names.emplace_back(point_column);
    names.insert(names.end(), header.begin(), header.end());
    writer.write_header(names);
    std::vector<std::string> fields;
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        fields.clear();
        // The index in the whole grid, not the row number k: the join puts rows from different
        // shards in order by it.
        if (request.sharded) fields.push_back(std::to_string(outcome.points[k]));
        for (double v : sweep_row_values(request, outcome, k)) fields.push_back(shortest_text(v));
        fields.push_back(why_figures_fall_short(request, outcome.results[k]));
        writer.write_fields(fields);
    }
}

// No picture for an empty grid or for more than two axes. A single axis gets the Bode plot only
// when its name is exactly "frequency".
std::optional<SweepPicture> sweep_picture(const SweepGrid& grid) {
    const std::span<const SweepAxis> axes = grid.axes();
    if (axes.size() == 1) {
        return axes[0].name == "frequency" ? SweepPicture::bode : SweepPicture::figures;
    }
    if (axes.size() == 2) return SweepPicture::heat_maps;
    return std::nullopt;
}

std::optional<std::string> sweep_plot_script(const SweepRequest& request,
                                             const SweepOutcome& outcome, std::string_view subtitle,
                                             PictureFormat format) {
    const std::optional<SweepPicture> picture = sweep_picture(request.sweep);
    if (!picture) return std::nullopt;
    // The order fixes the numbers the drawing functions use: $simhost_text[1] is the subtitle, [2]
    // the first axis's label and [3] the second's.
    std::vector<std::string> texts = {std::string(subtitle)};
    for (const SweepAxis& a : request.sweep.axes()) texts.push_back(axis_label(a.name));
    const std::optional<std::string> text_block = gnuplot_text_block(texts);
    if (!text_block) return std::nullopt;

    std::string s;
    s += format == PictureFormat::svg ? "set terminal svg name 'simhost_sweep'"
                                      : "set terminal pngcairo";
    s += *picture == SweepPicture::figures ? " size 1000,1500" : " size 1200,1000";
    // noenhanced prints names as they are; otherwise gnuplot would read an underscore in a
    // parameter's name as a subscript.
    s += " font 'sans,10' noenhanced\n";
    // No name: the picture goes to standard output, to simhost.
    s += "set output\n";
    // The text block has to be defined before the drawing commands, whose titles and labels refer
    // to it.
    s += *text_block;
    switch (*picture) {
        case SweepPicture::bode:
            bode(s, request, outcome);
            break;
        case SweepPicture::figures:
            figures_against_value(s, request, outcome);
            break;
        case SweepPicture::heat_maps:
            heat_maps(s, request, outcome);
            break;
    }
    // Closes the output, so that gnuplot finishes the picture before the script ends.
    s += "set output\n";
    return s;
}

}  // namespace simhost
