/*
 * Builds a complete gnuplot script as one string and passes it to gnuplot's standard input. The
 * text datablock comes first because the output name and the figure title refer to its lines, then
 * the two blocks of numbers, then four panels that pick columns by position. The order of values
 * in each append_row call and the column numbers in the plot commands therefore have to change
 * together. A relative path or an unusable text ends the work before any script is built.
 */
#include "plot.h"

#include <cmath>
#include <limits>

#include "invctl.h"
#include "number_text.h"
#include "platform.h"

namespace simhost {
namespace {

// A trace row makes six calls, so a full trace of 20000 points makes 120000; the digits go through
// a stack buffer and `s` is the only string that grows.
void append_number(std::string& s, double v) {
    char buffer[max_shortest_length];
    // gnuplot reads "nan" and "inf" as invalid points and leaves a gap.
    s.append(buffer, format_shortest(buffer, v));
}

void append_row(std::string& s, std::initializer_list<double> values) {
    bool first = true;
    for (double v : values) {
        if (!first) s += ' ';
        first = false;
        append_number(s, v);
    }
    s += '\n';
}

// Ends $simhost_text. Neither an absolute path (it starts with '/', with a
// drive letter and ':', or with '\\') nor simhost's titles start with it.
constexpr std::string_view text_block_end = "END_OF_SIMHOST_TEXT";

bool has_control_character(std::string_view text) {
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character without the cast.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> gnuplot_text_fault(std::string_view text) {
    if (has_control_character(text)) {
        return std::string("a control character (such as a line end) cannot be passed to gnuplot");
    }
    // Compares the beginning only, so a longer word that starts with the marker is refused too,
    // while the marker further inside a text is accepted. substr shortens itself for a shorter
    // text.
    if (text.substr(0, text_block_end.size()) == text_block_end) {
        return "a text starting with " + std::string(text_block_end) +
               " cannot be passed to gnuplot";
    }
    return std::nullopt;
}

// One faulty line discards the whole block. No lines at all still give a valid, empty block.
std::optional<std::string> gnuplot_text_block(std::span<const std::string> lines) {
    std::string block = "$simhost_text << " + std::string(text_block_end) + "\n";
    for (const std::string& line : lines) {
        if (gnuplot_text_fault(line)) return std::nullopt;
        block += line;
        block += '\n';
    }
    block += text_block_end;
    block += '\n';
    return block;
}

// Looks at characters only; gnuplot_script itself turns down a relative path.
std::optional<std::string> unplottable_path(const std::filesystem::path& path) {
    if (has_control_character(path.string())) {
        return std::string(
            "a control character (such as a line end) in the file name cannot "
            "be passed to gnuplot safely");
    }
    return std::nullopt;
}

std::optional<std::string> gnuplot_script(const PlotData& plot,
                                          const std::filesystem::path& png_path,
                                          std::string_view subtitle) {
    if (!png_path.is_absolute()) return std::nullopt;
    // The order fixes the references below: $simhost_text[1] is the output name, $simhost_text[2]
    // the figure's title.
    const std::string texts[] = {png_path.string(), std::string(subtitle)};
    const std::optional<std::string> text_block = gnuplot_text_block(texts);
    if (!text_block) return std::nullopt;

    std::string s;
    // An estimate of 64 bytes a row plus room for the commands; it saves reallocations, and a
    // longer script still fits.
    s.reserve(64 * (plot.trace.size() + plot.zoom.size()) + 4096);
    // noenhanced keeps gnuplot from reading '_' and '^' in titles as markup.
    s += "set terminal pngcairo size 1200,1400 font 'sans,10' noenhanced\n";
    s += *text_block;
    s += "set output $simhost_text[1]\n";

    s += "$trace << EOD\n";
    for (const TracePoint& p : plot.trace) {
        // Columns 1 to 6 for the panels below, with seconds turned into milliseconds: t = 0.02 is
        // written as 20.
        append_row(s, {p.t * 1e3, p.vref, p.vc, p.iL, p.iref, p.uk});
    }
    s += "EOD\n";
    s += "$zoom << EOD\n";
    for (const ZoomPoint& p : plot.zoom) {
        // A marker that is not positive becomes NaN, so no impulse is drawn for that step. The
        // bridge value is column 5 even in open loop.
        append_row(
            s, {p.t * 1e3, p.uk, p.counter,
                p.marker > 0.0 ? p.marker : std::numeric_limits<double>::quiet_NaN(), p.bridge});
    }
    s += "EOD\n";

    s += "set multiplot layout 4,1 title $simhost_text[2]\n";
    s += "set grid\nset key outside below horizontal\nset autoscale xfix\n";
    s += "set lmargin 10\nset rmargin 10\n";
    // The keys sit below each panel, where an x label would collide with
    // them: the time unit is in the titles.

    s += "set title 'Output voltage, time in ms'\nset ylabel 'V'\n";
    s += "plot $trace using 1:2 with lines lw 1.5 lc rgb '#9e9e9e' title 'vref', "
         "$trace using 1:3 with lines lw 1.2 lc rgb '#1f77b4' title 'vc'\n";

    s += "set title 'Inductor current, time in ms'\nset ylabel 'A'\n";
    s += "plot $trace using 1:4 with lines lw 1 lc rgb '#d62728' title 'iL', "
         "$trace using 1:5 with lines lw 1.5 lc rgb '#000000' title 'ui x ";
    s += shortest_text(INVCTL_CURRENT_BASE);  // the block's current base
    s += " A'\n";

    s += "set title 'Modulation signal, time in ms'\nset ylabel 'uk'\n";
    s += "plot $trace using 1:6 with lines lw 1 lc rgb '#2ca02c' title 'uk (out[0])'\n";

    // The counter on the right axis, scaled so that its valley and peak line
    // up with -1 and +1 on the left: it is the carrier the bridge compares
    // uk with.
    const double peak = plot.carrier_peak >= 1.0 ? plot.carrier_peak : 1.0;
    s += "set title 'Two carrier periods at every step, time in ms'\nset ylabel 'uk, carrier'\n";
    s += "set yrange [-1.15:1.15]\n";
    s += "set y2range [";
    // Both axes put the carrier at equal heights: -1 lies 0.15 / 2.3 of the way up on the left,
    // and 0 lies 0.075 / 1.15 up on the right, the same fraction. A peak of 50 gives the range
    // -3.75 to 53.75. The lower bound of 1 on `peak` keeps the range from collapsing when no peak
    // was recorded.
    append_number(s, -0.075 * peak);
    s += ":";
    append_number(s, 1.075 * peak);
    s += "]\nset y2tics\nset ytics nomirror\nset y2label 'counter (out[4])'\n";
    s += "plot ";
    // The optional curve goes first and brings its own comma, so the list stays valid without it.
    if (plot.closed_loop) {
        s += "$zoom using 1:5 with steps lw 1 lc rgb '#ff7f0e' title 'bridge / Vdc', ";
    }
    s += "$zoom using 1:3 axes x1y2 with lines lw 1 lc rgb '#7f7f7f' title 'counter', "
         "$zoom using 1:2 with steps lw 2 lc rgb '#2ca02c' title 'uk', "
         "$zoom using 1:4 axes x1y2 with impulses lw 2 lc rgb '#9467bd' "
         "title 'sampling (out[5])'\n";
    // Ending the multiplot and resetting the output makes gnuplot finish and close the PNG.
    s += "unset multiplot\nset output\n";
    return s;
}

// Without file arguments gnuplot takes its commands from standard input.
std::string run_gnuplot(const std::filesystem::path& gnuplot, const std::string& script) {
    return platform::run_with_input(gnuplot, {}, script);
}

}  // namespace simhost
