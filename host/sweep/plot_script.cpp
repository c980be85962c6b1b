#include "sweep/plot_script.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/number_text.h"
#include "base/text_fields.h"
#include "engine/observers.h"
#include "files/plot.h"
#include "analysis/assumptions.h"
#include "sweep/table.h"

namespace simhost {
namespace {

constexpr double degrees_per_radian = 180.0 / std::numbers::pi;
constexpr int prediction_points = 400;

void append_row(std::string& s, std::initializer_list<double> values) {
    bool first = true;
    for (double v : values) {
        if (!first) s += ' ';
        first = false;
        s += shortest_text(v);  // nan and inf: a gap in gnuplot
    }
    s += '\n';
}

// The branch of `degrees` (modulo 360) nearest to `near`.
double nearest_branch(double degrees, double near) {
    return degrees + 360.0 * std::round((near - degrees) / 360.0);
}

// The prediction along a log-spaced frequency grid, its phase unwrapped from
// the branch nearest 0 at the lowest frequency onwards.
std::vector<BodePoint> predicted_bode(const SampledLoop& loop, double lowest, double highest) {
    std::vector<BodePoint> curve;
    double previous = 0.0;
    for (int i = 0; i < prediction_points; ++i) {
        const double f =
            lowest * std::pow(highest / lowest, static_cast<double>(i) / (prediction_points - 1));
        const std::complex<double> h = loop.over_every_step(f);
        previous = nearest_branch(std::arg(h) * degrees_per_radian, previous);
        curve.push_back(BodePoint{f, 20.0 * std::log10(std::abs(h)), previous});
    }
    return curve;
}

std::string viridis() {
    std::vector<std::string> stops;
    const std::size_t n = std::size(heat_map_palette);
    for (std::size_t k = 0; k < n; ++k) {
        stops.push_back(g_text(static_cast<double>(k) / static_cast<double>(n - 1)) + " '" +
                        heat_map_palette[k] + "'");
    }
    return joined(stops, ", ");
}

// Explicit ticks for a log axis spanning less than two decades, where
// gnuplot's ticks at the powers of ten leave one label or none: the first
// of the 1-2-5 steps, then finer ones, that gives four ticks or more.
std::string log_tics(char axis, double lowest, double highest) {
    if (!(lowest > 0.0) || !(highest > lowest) || highest / lowest >= 100.0) return {};
    static constexpr std::initializer_list<double> steps[] = {
        {1, 2, 5}, {1, 2, 3, 4, 5, 6, 8}, {1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8}};
    std::vector<double> tics;
    for (const auto& mantissas : steps) {
        tics.clear();
        for (double decade = std::pow(10.0, std::floor(std::log10(lowest))); decade <= highest;
             decade *= 10.0) {
            for (double m : mantissas) {
                const double t = m * decade;
                // A hair of slack: the ends are often the ticks themselves.
                if (t >= lowest * (1 - 1e-12) && t <= highest * (1 + 1e-12)) tics.push_back(t);
            }
        }
        if (tics.size() >= 4) break;
    }
    if (tics.size() < 2) return {};
    std::vector<std::string> texts;
    for (const double t : tics) texts.push_back(g_text(t));
    return std::string("set ") + axis + "tics (" + joined(texts, ", ") + ")\n";
}

// Whether point result `r` has figures of a loop that is unstable: a
// growing mode's, not a steady state.
bool unsteady(const PointResult& r) {
    return r.figures && std::any_of(r.departures.begin(), r.departures.end(), [](const auto& d) {
               return d.which == Assumption::stable_loop;
           });
}

constexpr std::string_view no_figures_key =
    "NaN with lines dashtype 2 lw 1.5 lc rgb '#d62728' title 'a point without figures (the "
    "why column of the table says why)'";
constexpr std::string_view unsteady_key =
    "NaN with lines dashtype 3 lw 1.5 lc rgb '#ff7f0e' title 'a point whose sampled loop is "
    "unstable: not a steady state'";

// Lines at the swept values of the points without figures (dashed) and of
// those whose figures are no steady state (dotted), in every panel that
// follows, and the key entries that name them.
struct PointMarks {
    std::string arrows;
    std::vector<std::string_view> keys;
};
PointMarks mark_points(const SweepRequest& request, const SweepOutcome& outcome) {
    PointMarks marks;
    bool without = false, growing = false;
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        const PointResult& r = outcome.results[k];
        const bool none = why_no_figures(request, r).has_value();
        if (!none && !unsteady(r)) continue;
        (none ? without : growing) = true;
        const std::string x = shortest_text(request.sweep.values(outcome.points[k])[0]);
        marks.arrows +=
            "set arrow from " + x + ", graph 0 to " + x + ", graph 1 nohead " +
            (none ? "dashtype 2 lw 1.5 lc rgb '#d62728'" : "dashtype 3 lw 1.5 lc rgb '#ff7f0e'") +
            " back\n";
    }
    if (without) marks.keys.push_back(no_figures_key);
    if (growing) marks.keys.push_back(unsteady_key);
    return marks;
}

}  // namespace

BodeCurves bode_curves(const SweepRequest& request, const SweepOutcome& outcome) {
    const SweepAxis& axis = request.sweep.axes()[0];
    std::vector<BodePoint> simulated;
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        const std::int64_t i = outcome.points[k];
        const ClosedLoopFigures f = figures_or_nan(outcome.results[k]);
        simulated.push_back(BodePoint{request.sweep.values(i)[0],
                                      20.0 * std::log10(f.amplitude_ratio), -f.phase_lag_deg});
    }
    std::sort(simulated.begin(), simulated.end(),
              [](const BodePoint& a, const BodePoint& b) { return a.frequency < b.frequency; });

    std::vector<BodePoint> prediction;
    const double lowest = std::min(axis.from, axis.to);
    const double highest = std::max(axis.from, axis.to);
    const std::optional<SampledLoop> loop =
        SampledLoop::build(loop_circuit(request.circuit, request.grid.step), request.controller);
    if (loop && loop->spectral_radius() < 1.0 && request.circuit.load_steps.empty() &&
        lowest > 0.0 && highest > lowest) {
        prediction = predicted_bode(*loop, lowest, highest);
    }
    // Each simulated phase on the prediction's branch at its frequency, or
    // unwrapped point to point without one.
    double previous = 0.0;
    for (BodePoint& p : simulated) {
        if (!prediction.empty()) {
            const auto nearest = std::min_element(
                prediction.begin(), prediction.end(), [&](const BodePoint& a, const BodePoint& b) {
                    return std::fabs(std::log(a.frequency / p.frequency)) <
                           std::fabs(std::log(b.frequency / p.frequency));
                });
            previous = nearest->phase_deg;
        }
        if (std::isfinite(p.phase_deg)) {
            p.phase_deg = nearest_branch(p.phase_deg, previous);
            previous = p.phase_deg;
        }
    }
    return BodeCurves{std::move(simulated), std::move(prediction), lowest, highest};
}

std::optional<std::vector<std::string>> flat_heat_map_note(const SweepFigure& figure,
                                                           const SweepOutcome& outcome) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double lowest = inf, highest = -inf;
    for (const PointResult& r : outcome.results) {
        const double value = figures_or_nan(r).*figure.field * figure.scale;
        if (!std::isfinite(value)) continue;
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
    }
    if (!(lowest <= highest) || !below_resolution(figure, lowest, highest)) return std::nullopt;
    return std::vector<std::string>{"all points " + g_text(lowest, 3) + " to " +
                                        g_text(highest, 3) +
                                        (*figure.unit ? std::string(" ") + figure.unit : "") + ",",
                                    "closer than the figure resolves: one colour"};
}

std::optional<std::string> why_no_prediction(const SweepRequest& request) {
    const std::optional<double> pole =
        unstable_pole(request.circuit, request.grid.step, request.controller);
    if (!pole) return std::nullopt;
    return "no prediction: the sampled loop is unstable (largest pole " + g_text(*pole, 4) +
           " in magnitude)";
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
    for (const BodePoint& p : simulated) append_row(s, {p.frequency, p.gain_db, p.phase_deg});
    s += "EOD\n$prediction << EOD\n";
    for (const BodePoint& p : prediction) append_row(s, {p.frequency, p.gain_db, p.phase_deg});
    s += "EOD\n";

    s += "set multiplot layout 2,1 title $simhost_text[1]\n";
    s += "set grid xtics mxtics ytics\nset key inside left bottom box opaque\n";
    if (lowest > 0.0)
        s += "set logscale x 10\nset format x '%g'\n" + log_tics('x', lowest, highest);
    const PointMarks marks = mark_points(request, outcome);
    s += marks.arrows;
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
        if (!marks.keys.empty()) line += ", " + joined(marks.keys, ", ");
        return line + "\n";
    };
    s += "set autoscale xfix\nset offsets graph 0.02, graph 0.02, graph 0.05, graph 0.05\n";
    s += "set title 'Gain of the closed loop, vc over the reference, against frequency in Hz'\n";
    s += "set ylabel 'dB'\n";
    // The unstable loop's reason, the last text, under the gain panel's key.
    if (why_no_prediction(request)) {
        s += "set label 2 $simhost_text[|$simhost_text|] at graph 0.02, graph 0.95 left front\n";
    }
    s += plot('2');
    s += "unset label 2\n";
    s += "set title 'Phase of vc against the reference, against frequency in Hz'\n"
         "set ylabel 'degrees'\n";
    s += plot('3');
    s += "unset multiplot\n";
}

void figures_against_value(std::string& s, const SweepRequest& request,
                           const SweepOutcome& outcome) {
    const SweepAxis& axis = request.sweep.axes()[0];
    s += "$figures << EOD\n";
    std::vector<bool> panel_has_values(std::size(sweep_figures), false);
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        const std::int64_t i = outcome.points[k];
        const ClosedLoopFigures f = figures_or_nan(outcome.results[k]);
        std::string row = shortest_text(request.sweep.values(i)[0]);
        for (std::size_t j = 0; j < std::size(sweep_figures); ++j) {
            const SweepFigure& p = sweep_figures[j];
            row += ' ' + shortest_text(f.*p.field * p.scale);
            if (std::isfinite(f.*p.field)) panel_has_values[j] = true;
        }
        s += row + '\n';
    }
    s += "EOD\n";
    s += "set multiplot layout " + std::to_string(std::size(sweep_figures)) +
         ",1 title $simhost_text[1]\n";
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
        const double margin = log ? std::pow(highest / lowest, 0.02) : 0.02 * (highest - lowest);
        s += "set xrange [" + shortest_text(log ? lowest / margin : lowest - margin) + ":" +
             shortest_text(log ? highest * margin : highest + margin) + "]\n";
    } else {
        s += "set autoscale xfix\n";
    }
    s += "set offsets 0, 0, graph 0.05, graph 0.05\n";
    const PointMarks marks = mark_points(request, outcome);
    s += marks.arrows;
    s += "set key off\n";
    int column = 2;
    for (std::size_t j = 0; j < std::size(sweep_figures); ++j) {
        const SweepFigure& p = sweep_figures[j];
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
        if (!marks.keys.empty() && j == 0) {
            s += "set key below\n";
            line += ", " + joined(marks.keys, ", ");
        }
        s += line + "\n";
        if (!marks.keys.empty() && j == 0) s += "set key off\n";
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
        return log ? std::copysign(std::sqrt(a * b), a) : 0.5 * (a + b);
    };
    const auto mirrored = [log](double edge, double value) {
        return log ? value * (value / edge) : 2.0 * value - edge;
    };
    if (axis.count < 2) {
        if (v == 0.0) return {-0.5, 0.5};
        return {v - 0.05 * std::fabs(v), v + 0.05 * std::fabs(v)};
    }
    double lower = 0.0, upper = 0.0;
    if (i > 0) lower = halfway(axis.value(i - 1), v);
    if (i + 1 < axis.count) upper = halfway(v, axis.value(i + 1));
    if (i == 0) lower = mirrored(upper, v);
    if (i + 1 == axis.count) upper = mirrored(lower, v);
    return {std::min(lower, upper), std::max(lower, upper)};
}

// Heat maps: one cell per point, centred on it and coloured by the point's
// own figure (gnuplot's pm3d would colour the cells between four points
// with their mean instead). The colour scale runs over the points' values.
// The points without figures are hatched grey, those whose loop is
// unstable hatched orange over their colour.
void heat_maps(std::string& s, const SweepRequest& request, const SweepOutcome& outcome) {
    const std::span<const SweepAxis> axes = request.sweep.axes();
    std::vector<const SweepFigure*> panels;
    for (const SweepFigure& f : sweep_figures) {
        if (f.on_heat_maps) panels.push_back(&f);
    }
    std::vector<bool> panel_has_values(panels.size(), false);
    std::string cells = "$cells << EOD\n", without = "$no_figures << EOD\n";
    bool any_without = false, any_growing = false;
    std::string growing = "$unsteady << EOD\n";
    constexpr double inf = std::numeric_limits<double>::infinity();
    double x_range[2] = {inf, -inf}, y_range[2] = {inf, -inf};
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        const std::int64_t i = outcome.points[k];
        const std::vector<double> v = request.sweep.values(i);
        // The point's index along each axis: the first varies slowest.
        const std::int64_t inner = i % axes[1].count;
        const std::int64_t outer = (i / axes[1].count) % axes[0].count;
        const auto [x0, x1] = cell_edges(axes[0], outer);
        const auto [y0, y1] = cell_edges(axes[1], inner);
        x_range[0] = std::min(x_range[0], x0);
        x_range[1] = std::max(x_range[1], x1);
        y_range[0] = std::min(y_range[0], y0);
        y_range[1] = std::max(y_range[1], y1);
        std::string row;
        for (double c : {v[0], v[1], x0, x1, y0, y1}) row += shortest_text(c) + ' ';
        if (why_no_figures(request, outcome.results[k])) {
            without += row + '\n';
            any_without = true;
        } else if (unsteady(outcome.results[k])) {
            growing += row + '\n';
            any_growing = true;
        }
        const ClosedLoopFigures f = figures_or_nan(outcome.results[k]);
        for (std::size_t j = 0; j < panels.size(); ++j) {
            const SweepFigure& p = *panels[j];
            const double value = f.*p.field * p.scale;
            row += ' ' + shortest_text(value);
            if (std::isfinite(value)) panel_has_values[j] = true;
        }
        cells += row + '\n';
    }
    s += cells + "EOD\n" + without + "EOD\n" + growing + "EOD\n";
    s += "set multiplot layout " + std::to_string((panels.size() + 1) / 2) +
         ",2 title $simhost_text[1]\n";
    s += any_without || any_growing ? "set key below\n" : "set key off\n";
    s += "set palette defined (" + viridis() + ")\nset autoscale cbfix\n";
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
            std::vector<std::string> centres;
            for (std::int64_t i = 0; i < a.count; ++i) centres.push_back(shortest_text(a.value(i)));
            s += std::string("set ") + name + "tics (" + joined(centres, ", ") + ")\n";
        }
    }
    if (!outcome.results.empty()) {
        s += "set xrange [" + shortest_text(x_range[0]) + ":" + shortest_text(x_range[1]) + "]\n";
        s += "set yrange [" + shortest_text(y_range[0]) + ":" + shortest_text(y_range[1]) + "]\n";
    }
    const std::string crossed =
        "$unsteady using 1:2:3:4:5:6 with boxxyerror fs pattern 5 transparent lc rgb '#ff7f0e' "
        "title 'a point whose sampled loop is unstable: not a steady state'";
    const std::string hatched =
        "$no_figures using 1:2:3:4:5:6 with boxxyerror fs pattern 4 lc rgb '#7f7f7f' "
        "title 'a point without figures (the why column of the table says why)'";
    for (std::size_t j = 0; j < panels.size(); ++j) {
        const SweepFigure& p = *panels[j];
        s += std::string("set title '") + p.title + (*p.unit ? std::string(", ") + p.unit : "") +
             "'\n";
        std::string line = "plot ";
        const std::optional<std::vector<std::string>> flat = flat_heat_map_note(p, outcome);
        if (flat) {
            // A spread of rounding: full contrast would draw noise as a
            // pattern. One colour, and how close the values are.
            // In double quotes, for gnuplot to break the line at \n.
            s += "unset colorbox\nset label 1 \"" + joined(*flat, "\\n") +
                 "\" at graph 0.5, graph 0.5 center front textcolor rgb 'white'\n";
            line += "$cells using 1:2:3:4:5:6 with boxxyerror fs solid 1.0 noborder fc rgb '" +
                    std::string(heat_map_flat_colour) + "' notitle";
        } else if (panel_has_values[j]) {
            line += "$cells using 1:2:3:4:5:6:" + std::to_string(7 + j) +
                    " with boxxyerror fs solid 1.0 noborder fc palette notitle";
        } else {
            s += "set label 1 'no point has this figure' at graph 0.5, graph 0.5 center front\n";
            line += "NaN notitle";
        }
        if (any_without) line += ", " + hatched;
        if (any_growing) line += ", " + crossed;
        s += line + "\n";
        if (!panel_has_values[j] || flat) s += "unset label 1\n";
        if (flat) s += "set colorbox\n";
    }
    s += "unset multiplot\n";
}

}  // namespace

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
    std::vector<std::string> texts = {std::string(subtitle)};
    for (const SweepAxis& a : request.sweep.axes()) texts.push_back(axis_label(a.name));
    if (*picture == SweepPicture::bode) {
        if (std::optional<std::string> why = why_no_prediction(request)) texts.push_back(*why);
    }
    const std::optional<std::string> text_block = gnuplot_text_block(texts);
    if (!text_block) return std::nullopt;

    std::string s;
    s += format == PictureFormat::svg ? "set terminal svg name 'simhost_sweep'"
                                      : "set terminal pngcairo";
    s += *picture == SweepPicture::figures ? " size 1000,1500" : " size 1200,1000";
    s += " font 'sans,10' noenhanced\n";
    // No name: the picture goes to standard output, to simhost.
    s += "set output\n";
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
    s += "set output\n";
    return s;
}

}  // namespace simhost
