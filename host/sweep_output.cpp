/*
 * Turns a sweep's outcome into a table of figures and into a gnuplot script. Both walk results and
 * points with the same index, and a run without figures still gets its row, filled with nan. For
 * the script, sweep_picture chooses the kind of picture from the axes, then sweep_plot_script
 * writes the terminal and the text block, and one of three functions appends its data block and
 * the plot commands that read it. The text block has to come first because those commands refer to
 * $simhost_text.
 */
#include "sweep_output.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "number_text.h"
#include "plot.h"
#include "sweep_join.h"

namespace simhost {
namespace {

constexpr double degrees_per_radian = 180.0 / std::numbers::pi;
// Both ends are included, so there are 399 equal ratios between them: from 10 to 1000 Hz each
// frequency is about 1.0116 times the one before.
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

// The figures of a point, nan where the run had none.
ClosedLoopFigures figures_or_nan(const PointResult& r) {
    if (r.figures) return *r.figures;
    const double nan = std::nan("");
    ClosedLoopFigures f;
    // These are the five fields that the table and the panels read; a further column would need
    // its field set to nan here as well.
    f.amplitude_ratio = f.phase_lag_deg = f.vc_thd = f.vc_rms = f.peak_iL = nan;
    return f;
}

// The branch of `degrees` (modulo 360) nearest to `near`.
double nearest_branch(double degrees, double near) {
    // For 170 near -200 the quotient is -370 / 360, which rounds to -1, so the result is -190.
    return degrees + 360.0 * std::round((near - degrees) / 360.0);
}

struct BodePoint {
    double frequency, gain_db, phase_deg;
};

// The prediction along a log-spaced frequency grid, its phase unwrapped from
// the branch nearest 0 at the lowest frequency onwards.
std::vector<BodePoint> predicted_bode(const SampledLoop& loop, double lowest, double highest) {
    std::vector<BodePoint> curve;
    double previous = 0.0;
    for (int i = 0; i < prediction_points; ++i) {
        const double f =
            lowest * std::pow(highest / lowest, static_cast<double>(i) / (prediction_points - 1));
        const std::complex<double> h = loop.over_every_step(f);
        // arg only gives -180 to 180, so each phase continues from its neighbour: after -179, an
        // arg of 178 is stored as -182. This holds as long as the phase moves by less than 180
        // degrees from one grid point to the next.
        previous = nearest_branch(std::arg(h) * degrees_per_radian, previous);
        curve.push_back(BodePoint{f, 20.0 * std::log10(std::abs(h)), previous});
    }
    return curve;
}

std::string axis_label(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> units[] = {
        {"frequency", "Hz"},  {"amplitude", "V"},    {"vdc", "V"},         {"inductance", "H"},
        {"capacitance", "F"}, {"resistance", "ohm"}, {"load-step", "ohm"}, {"vdc-step", "V"},
        {"Vbase", "V"},       {"Ibase", "A"},        {"fc", "Hz"}};
    for (const auto& [n, unit] : units) {
        // Compares only the start of the name, and the first match wins: "vdc-step" already
        // matches "vdc" and becomes "vdc-step, V". A name that matches no entry is returned
        // without a unit.
        if (name.substr(0, n.size()) == n) return std::string(name) + ", " + std::string(unit);
    }
    return std::string(name);
}

void bode(std::string& s, const SweepRequest& request, const SweepOutcome& outcome) {
    const SweepAxis& axis = request.sweep.axes()[0];
    std::vector<BodePoint> simulated;
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        const std::int64_t i = outcome.points[k];
        const ClosedLoopFigures f = figures_or_nan(outcome.results[k]);
        // The lag changes sign to become a phase: a ratio of 0.5 with a lag of 30 degrees is
        // plotted at -6.02 dB and -30 degrees. A ratio of 0 gives -inf, which leaves a gap.
        simulated.push_back(BodePoint{request.sweep.values(i)[0],
                                      20.0 * std::log10(f.amplitude_ratio), -f.phase_lag_deg});
    }
    // An axis may run from high to low, but the unwrapping below continues from the previous point
    // and needs rising frequencies.
    std::sort(simulated.begin(), simulated.end(),
              [](const BodePoint& a, const BodePoint& b) { return a.frequency < b.frequency; });

    std::vector<BodePoint> prediction;
    const double lowest = std::min(axis.from, axis.to);
    const double highest = std::max(axis.from, axis.to);
    // Frequency is the only axis when this picture is chosen, so one circuit and one set of
    // controller parameters hold for the whole curve.
    const std::optional<SampledLoop> loop =
        SampledLoop::build(LoopCircuit{request.circuit.inductance, request.circuit.capacitance,
                                       request.circuit.resistance, request.grid.step},
                           request.controller);
    // The sampled loop assumes a constant load, so load steps rule the prediction out. The
    // log-spaced grid needs a positive lowest frequency, and a sweep at a single frequency has no
    // curve to draw; in these cases prediction stays empty.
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
                    // Distance is measured on the logarithmic scale of the grid: 50 Hz and 200 Hz
                    // are equally far from 100 Hz. The logarithms are finite because a prediction
                    // exists only for positive frequencies.
                    return std::fabs(std::log(a.frequency / p.frequency)) <
                           std::fabs(std::log(b.frequency / p.frequency));
                });
            previous = nearest->phase_deg;
        }
        // A nan phase must not reach previous: without a prediction, it would turn every later
        // phase into nan.
        if (std::isfinite(p.phase_deg)) {
            p.phase_deg = nearest_branch(p.phase_deg, previous);
            previous = p.phase_deg;
        }
    }

    s += "$simulated << EOD\n";
    for (const BodePoint& p : simulated) append_row(s, {p.frequency, p.gain_db, p.phase_deg});
    // The block is written even when it is empty; the plot command then leaves it out.
    s += "EOD\n$prediction << EOD\n";
    for (const BodePoint& p : prediction) append_row(s, {p.frequency, p.gain_db, p.phase_deg});
    s += "EOD\n";

    s += "set multiplot layout 2,1 title $simhost_text[1]\n";
    s += "set grid xtics mxtics ytics\nset key inside left bottom box opaque\n";
    // A logarithmic axis cannot show zero or negative frequencies, so such a sweep keeps the
    // linear one.
    if (lowest > 0.0) s += "set logscale x 10\nset format x '%g'\n";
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
    // Builds one plot command by replacing each "{}" with a column of the data blocks, 2 for the
    // gain and 3 for the phase. The column is a single character, so it cannot go beyond 9.
    // Without a prediction the command starts directly with the simulated points.
    const auto plot = [&](char column) {
        std::string line = "plot ";
        if (!prediction.empty()) {
            line += pred;
            line.replace(line.find("{}"), 2, 1, column);
            line += ", ";
        }
        std::string points = sim;
        points.replace(points.find("{}"), 2, 1, column);
        return line + points + "\n";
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

// One figure as it is drawn: field selects the member to read and scale converts it to unit, so a
// vc_thd of 0.03 is plotted as 3 %. title and unit are pasted between single quotes in the script
// and must not contain one.
struct Panel {
    const char* title;
    const char* unit;
    double ClosedLoopFigures::*field;
    double scale;
};
// The order here fixes the data columns: entry n is column n + 2 in figures_against_value and n +
// 3 in heat_maps. Moving an entry also means changing the two index lists in heat_maps.
constexpr Panel figure_panels[] = {
    {"Amplitude ratio (vc over the reference)", "", &ClosedLoopFigures::amplitude_ratio, 1.0},
    {"Phase lag (vc behind the reference)", "degrees", &ClosedLoopFigures::phase_lag_deg, 1.0},
    {"vc THD (harmonics 2 to 50)", "%", &ClosedLoopFigures::vc_thd, 100.0},
    {"vc RMS", "V", &ClosedLoopFigures::vc_rms, 1.0},
    {"Peak iL", "A", &ClosedLoopFigures::peak_iL, 1.0},
};

void figures_against_value(std::string& s, const SweepRequest& request,
                           const SweepOutcome& outcome) {
    const SweepAxis& axis = request.sweep.axes()[0];
    s += "$figures << EOD\n";
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        const std::int64_t i = outcome.points[k];
        const ClosedLoopFigures f = figures_or_nan(outcome.results[k]);
        std::string row = shortest_text(request.sweep.values(i)[0]);
        // The member access binds tighter than the product, so the field is read first and then
        // scaled; nan stays nan.
        for (const Panel& p : figure_panels) row += ' ' + shortest_text(f.*p.field * p.scale);
        s += row + '\n';
    }
    s += "EOD\n";
    // Five rows for the five entries of figure_panels; another entry needs another row here.
    s += "set multiplot layout 5,1 title $simhost_text[1]\n";
    s += "set grid\nset key off\nset lmargin 12\nset rmargin 6\n";
    if (axis.log && axis.from > 0.0) s += "set logscale x 10\n";
    s += "set xlabel $simhost_text[2]\nset format x '%g'\nset autoscale xfix\n";
    s += "set offsets graph 0.02, graph 0.02, graph 0.05, graph 0.05\n";
    // Column 1 holds the axis value, so the figures start at 2.
    int column = 2;
    for (const Panel& p : figure_panels) {
        s += std::string("set title '") + p.title + "'\nset ylabel '" + p.unit + "'\n";
        s += "plot $figures using 1:" + std::to_string(column++) +
             " with linespoints lw 1.5 pt 7 ps 0.6 lc rgb '#1f77b4'\n";
    }
    s += "unset multiplot\n";
}

void heat_maps(std::string& s, const SweepRequest& request, const SweepOutcome& outcome) {
    const std::span<const SweepAxis> axes = request.sweep.axes();
    // pm3d colours the cells between four grid points: whole scans of the
    // inner axis, at least two points each way. Otherwise, coloured points.
    const bool whole_grid =
        static_cast<std::int64_t>(outcome.points.size()) == request.sweep.size() &&
        axes[0].count >= 2 && axes[1].count >= 2;
    s += "$figures << EOD\n";
    // Starts as nan, which is unequal to every value; the k > 0 test below is what keeps a blank
    // line from opening the block.
    double outer = std::nan("");
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        const std::int64_t i = outcome.points[k];
        const std::vector<double> v = request.sweep.values(i);
        // gnuplot takes a blank line as the end of a scan, and pm3d joins neighbouring scans into
        // cells. This relies on the points arriving with the second axis changing fastest, so that
        // equal first values stand together.
        if (k > 0 && v[0] != outer) s += '\n';  // a new scan
        outer = v[0];
        const ClosedLoopFigures f = figures_or_nan(outcome.results[k]);
        std::string row = shortest_text(v[0]) + ' ' + shortest_text(v[1]);
        for (const Panel& p : figure_panels) row += ' ' + shortest_text(f.*p.field * p.scale);
        s += row + '\n';
    }
    s += "EOD\n";
    s += "set multiplot layout 2,2 title $simhost_text[1]\n";
    s += "set view map\nset key off\nset palette rgbformulae 33,13,10\n";
    s += "set lmargin 12\nset format x '%g'\nset format y '%g'\n";
    s += "set xlabel $simhost_text[2]\nset ylabel $simhost_text[3]\n";
    if (axes[0].log && axes[0].from > 0.0) s += "set logscale x 10\n";
    if (axes[1].log && axes[1].from > 0.0) s += "set logscale y 10\n";
    s += "set autoscale xfix\nset autoscale yfix\n";
    // Each column is the panel's index plus 3, as two axis values come first: panel 4 is column 7.
    // Both lists must change together. The vc RMS is in the data but has no map, since the layout
    // holds four.
    const int columns[] = {3, 4, 5, 7};  // ratio, lag, THD, peak iL
    const std::size_t panels[] = {0, 1, 2, 4};
    for (std::size_t j = 0; j < 4; ++j) {
        const Panel& p = figure_panels[panels[j]];
        // An empty unit starts with the terminating zero, so the amplitude ratio gets no trailing
        // comma while the lag's title ends in ", degrees".
        s += std::string("set title '") + p.title + (*p.unit ? std::string(", ") + p.unit : "") +
             "'\n";
        s += "splot $figures using 1:2:" + std::to_string(columns[j]) +
             (whole_grid ? " with pm3d\n" : " with points pt 5 ps 2 palette\n");
    }
    s += "unset multiplot\n";
}

}  // namespace

// The order is a contract with write_sweep_table, which fills its rows by position: the axes, the
// figures, then the settling time if the load steps.
std::vector<std::string> sweep_table_header(const SweepRequest& request) {
    std::vector<std::string> header;
    for (const SweepAxis& a : request.sweep.axes()) header.push_back(a.name);
    for (std::string_view c : sweep_figure_columns) header.emplace_back(c);
    if (!request.circuit.load_steps.empty()) header.emplace_back(sweep_settling_column);
    return header;
}

void write_sweep_table(CsvWriter& writer, const SweepRequest& request,
                       const SweepOutcome& outcome) {
    // Kept in a local because names below holds views into these strings and into point_column;
    // both must live until the header is written.
    const std::vector<std::string> header = sweep_table_header(request);
    // A shard's table leads with each row's point, for --join.
    const std::string point_column = request.sharded ? shard_point_column(request) : "";
    std::vector<std::string_view> names;
    if (request.sharded) names.emplace_back(point_column);
    names.insert(names.end(), header.begin(), header.end());
    writer.write_header(names);
    std::vector<double> row;
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        row = request.sweep.values(outcome.points[k]);
        const ClosedLoopFigures f = figures_or_nan(outcome.results[k]);
        // Appended after the axis values, in the order in which sweep_figure_columns names them.
        row.insert(row.end(), {f.amplitude_ratio, f.phase_lag_deg, f.vc_thd, f.vc_rms, f.peak_iL});
        // The same condition as in sweep_table_header, so rows and header have equally many
        // columns. A run without a settling time gets nan instead of a shorter row.
        if (!request.circuit.load_steps.empty()) {
            row.push_back(outcome.results[k].settling_time.value_or(std::nan("")));
        }
        // The point number is handed over beside the row, not inside it, and fills the extra
        // leading column named above.
        if (request.sharded) {
            writer.write_row(outcome.points[k], row);
        } else {
            writer.write_row(row);
        }
    }
}

// One axis gives a Bode plot if it is the frequency and plain curves otherwise, and two axes give
// heat maps. With none, or with three or more, there is no picture and sweep_plot_script returns
// nullopt.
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
    // gnuplot counts from 1, so the subtitle is $simhost_text[1], the first axis label is [2] and
    // the second is [3]. The picture functions use these numbers directly.
    std::vector<std::string> texts = {std::string(subtitle)};
    for (const SweepAxis& a : request.sweep.axes()) texts.push_back(axis_label(a.name));
    const std::optional<std::string> text_block = gnuplot_text_block(texts);
    if (!text_block) return std::nullopt;

    std::string s;
    s += format == PictureFormat::svg ? "set terminal svg" : "set terminal pngcairo";
    // The five stacked panels need a taller page than the other two pictures.
    s += *picture == SweepPicture::figures ? " size 1000,1500" : " size 1200,1000";
    // With noenhanced, characters such as _ and ^ in labels are printed as they are instead of
    // setting subscripts and superscripts.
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
    // Closes the output, so that gnuplot finishes writing the picture.
    s += "set output\n";
    return s;
}

}  // namespace simhost
