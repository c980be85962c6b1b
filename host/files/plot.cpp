#include "files/plot.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/child_process.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "invctl.h"

namespace simhost {
namespace {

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
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return true;
    }
    return false;
}

}  // namespace

Reason gnuplot_text_fault(std::string_view text) {
    if (has_control_character(text)) {
        return std::string("a control character (such as a line end) cannot be passed to gnuplot");
    }
    if (text.substr(0, text_block_end.size()) == text_block_end) {
        return "a text starting with " + std::string(text_block_end) +
               " cannot be passed to gnuplot";
    }
    return std::nullopt;
}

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

std::optional<PictureFormat> picture_format_of(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".png") return PictureFormat::png;
    if (extension == ".svg") return PictureFormat::svg;
    if (extension == ".html" || extension == ".htm") return PictureFormat::html;
    return std::nullopt;
}

std::optional<std::string> gnuplot_script(const PlotData& plot, const PlotText& text,
                                          PictureFormat format) {
    std::vector<std::string> texts{text.subtitle};
    for (const PlotMark& m : text.marks) texts.push_back(m.label);
    const std::optional<std::string> text_block = gnuplot_text_block(texts);
    if (!text_block) return std::nullopt;

    std::string s;
    s.reserve(64 * (plot.trace.size() + plot.zoom.size()) + 4096);
    s += format == PictureFormat::svg ? "set terminal svg name 'simhost'" : "set terminal pngcairo";
    s += " size 1200,1400 font 'sans,10' noenhanced\n";
    // No name: the picture goes to standard output, to simhost.
    s += "set output\n";
    s += *text_block;

    // The bus the block reads, where it moves (a sagging link, a bus step):
    // on the voltage panel's right axis, scaled to its own range.
    const bool vdc_moves = std::any_of(plot.trace.begin(), plot.trace.end(), [&](const auto& p) {
        return p.vdc != plot.trace.front().vdc;
    });
    s += "$trace << EOD\n";
    for (const TracePoint& p : plot.trace) {
        // From the divergence on the values run to 1e307 and beyond: the
        // axes fit what came before it.
        if (text.divergence_time && p.t >= *text.divergence_time) break;
        if (vdc_moves) {
            append_row(s, {p.t * 1e3, p.vref, p.vc, p.iL, p.iref, p.uk, p.vdc});
        } else {
            append_row(s, {p.t * 1e3, p.vref, p.vc, p.iL, p.iref, p.uk});
        }
    }
    s += "EOD\n";
    // The zoom's time counts from its first step, in microseconds: late in a
    // long run, milliseconds since the start would need more digits than the
    // axis shows, and every tick would read the same.
    const double zoom_start = plot.zoom.empty() ? 0.0 : plot.zoom.front().t;
    s += "$zoom << EOD\n";
    for (const ZoomPoint& p : plot.zoom) {
        append_row(
            s, {(p.t - zoom_start) * 1e6, p.uk, p.counter,
                p.marker > 0.0 ? p.marker : std::numeric_limits<double>::quiet_NaN(), p.bridge});
    }
    s += "EOD\n";

    s += "set multiplot layout 4,1 title $simhost_text[1]\n";
    s += "set grid\nset key outside below horizontal\nset autoscale xfix\n";
    s += "set lmargin 10\nset rmargin 10\n";
    // The keys sit below each panel, where an x label would collide with
    // them: the time unit is in the titles.

    // Load and bus steps: a dashed line and its label in the three panels
    // over the whole run (the zoom shows two carrier periods only).
    const double first = plot.trace.empty() ? 0.0 : plot.trace.front().t;
    const double last = plot.trace.empty() ? 0.0 : plot.trace.back().t;
    for (std::size_t i = 0; i < text.marks.size(); ++i) {
        const PlotMark& m = text.marks[i];
        if (!(m.time >= first && m.time <= last)) continue;
        const std::string x = shortest_text(m.time * 1e3);
        s += "set arrow from " + x + ", graph 0 to " + x +
             ", graph 1 nohead dashtype 2 lw 1 lc rgb '#8c564b' front\n";
        s += "set label $simhost_text[" + std::to_string(i + 2) + "] at " + x +
             ", graph 0.96 offset 0.5,0 left front tc rgb '#8c564b'\n";
    }

    if (text.divergence_time) {
        // Up to a little beyond the divergence, which the mark then shows
        // at the right.
        const double end =
            std::min(last, *text.divergence_time + 0.1 * (*text.divergence_time - first));
        s += "set xrange [";
        append_number(s, first * 1e3);
        s += ":";
        append_number(s, std::max(end, *text.divergence_time) * 1e3);
        s += "]\n";
        const std::string x = shortest_text(*text.divergence_time * 1e3);
        s += "set arrow from " + x + ", graph 0 to " + x +
             ", graph 1 nohead dashtype 2 lw 1.5 lc rgb '#d62728' front\n";
        s += "set label 'diverged at t = " + g_text(*text.divergence_time) + " s' at " + x +
             ", graph 0.5 offset -0.5,0 right front tc rgb '#d62728'\n";
    }
    s += "set title 'Output voltage, time in ms'\nset ylabel 'V'\n";
    if (vdc_moves) {
        // Its own range with a margin: a step from one level to another
        // would otherwise run along the panel's edges.
        const auto [low, high] =
            std::minmax_element(plot.trace.begin(), plot.trace.end(),
                                [](const auto& a, const auto& b) { return a.vdc < b.vdc; });
        const double margin = 0.1 * (high->vdc - low->vdc);
        s += "set y2range [";
        append_number(s, low->vdc - margin);
        s += ":";
        append_number(s, high->vdc + margin);
        s += "]\nset y2tics\nset ytics nomirror\nset y2label 'vdc, V'\n";
        s += "plot $trace using 1:2 with lines lw 1.5 lc rgb '#9e9e9e' title 'vref', "
             "$trace using 1:3 with lines lw 1.2 lc rgb '#1f77b4' title 'vc', "
             "$trace using 1:7 axes x1y2 with lines lw 1.2 lc rgb '#ff7f0e' "
             "title 'vdc (in[3], right axis)'\n";
        s += "unset y2tics\nunset y2label\nset ytics mirror\n";
    } else {
        s += "plot $trace using 1:2 with lines lw 1.5 lc rgb '#9e9e9e' title 'vref', "
             "$trace using 1:3 with lines lw 1.2 lc rgb '#1f77b4' title 'vc'\n";
    }

    // The current reference first and half transparent, iL over it: where
    // the reference moves fast it would otherwise hide the current.
    s += "set title 'Inductor current, time in ms'\nset ylabel 'A'\n";
    s += "plot $trace using 1:5 with lines lw 1 lc rgb '#80000000' title 'ui x ";
    append_number(s, INVCTL_CURRENT_BASE);  // the block's current base
    s += " A', $trace using 1:4 with lines lw 1 lc rgb '#d62728' title 'iL'\n";

    s += "set title 'Modulation signal, time in ms'\nset ylabel 'uk'\n";
    s += "plot $trace using 1:6 with lines lw 1 lc rgb '#2ca02c' title 'uk (out[0])'\n";
    s += "unset arrow\nunset label\n";
    if (text.divergence_time) s += "set xrange [*:*]\nset autoscale xfix\n";

    // The counter on the right axis, scaled so that its valley and peak line
    // up with -1 and +1 on the left: it is the carrier the bridge compares
    // uk with.
    const double peak = plot.carrier_peak >= 1.0 ? plot.carrier_peak : 1.0;
    // The caption's start to 12 digits: the step's time n x dt as a double
    // (0.18489999999999998) reads as the time it stands for (0.1849).
    s += "set title 'Two carrier periods at every step, time in us after ";
    s += g_text(zoom_start, 12);
    s += " s'\nset ylabel 'uk, carrier'\n";
    s += "set yrange [-1.15:1.15]\n";
    s += "set y2range [";
    append_number(s, -0.075 * peak);
    s += ":";
    append_number(s, 1.075 * peak);
    s += "]\nset y2tics\nset ytics nomirror\nset y2label 'counter (out[4])'\n";
    s += "plot ";
    if (plot.closed_loop) {
        s += "$zoom using 1:5 with steps lw 1 lc rgb '#ff7f0e' title 'bridge / Vdc', ";
    }
    s += "$zoom using 1:3 axes x1y2 with lines lw 1 lc rgb '#7f7f7f' title 'counter', "
         "$zoom using 1:2 with steps lw 2 lc rgb '#2ca02c' title 'uk', "
         "$zoom using 1:4 axes x1y2 with impulses lw 2 lc rgb '#9467bd' "
         "title 'sampling (out[5])'\n";
    s += "unset multiplot\nset output\n";
    return s;
}

bool is_complete_picture(std::string_view bytes, PictureFormat format) {
    if (format == PictureFormat::png) {
        // The signature, and last the IEND chunk: length 0, type, its CRC.
        constexpr std::string_view signature{"\x89PNG\r\n\x1a\n", 8};
        constexpr std::string_view end{"\0\0\0\0IEND\xae\x42\x60\x82", 12};
        return bytes.size() >= signature.size() + end.size() &&
               bytes.substr(0, signature.size()) == signature &&
               bytes.substr(bytes.size() - end.size()) == end;
    }
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r' || bytes.back() == ' ' ||
                              bytes.back() == '\t')) {
        bytes.remove_suffix(1);
    }
    constexpr std::string_view close_tag = "</svg>";
    return bytes.find("<svg") != std::string_view::npos && bytes.size() >= close_tag.size() &&
           bytes.substr(bytes.size() - close_tag.size()) == close_tag;
}

namespace {

// The first line of gnuplot's messages that says something, without the
// echo of the script line it points at.
std::string first_message(std::string_view err) {
    while (!err.empty()) {
        const std::size_t end = err.find('\n');
        std::string_view line = err.substr(0, end);
        err.remove_prefix(end == std::string_view::npos ? err.size() : end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        std::size_t start = 0;
        while (start < line.size() && (line[start] == ' ' || line[start] == '^')) ++start;
        line.remove_prefix(start);
        if (line.empty() || line.rfind("gnuplot>", 0) == 0) continue;
        return std::string(line.substr(0, 200));
    }
    return {};
}

}  // namespace

std::string gnuplot_not_found() {
    std::string message = "--plot needs gnuplot, which is not on PATH";
#if defined(_WIN32)
    return message +
           " (Windows: install gnuplot for Windows from gnuplot.info, letting its installer add "
           "it to PATH)";
#else
    return message + " (Debian: apt-get install gnuplot-nox)";
#endif
}

Drawing draw_picture(const std::filesystem::path& gnuplot, const std::string& script,
                     PictureFormat format, const Cancellation& cancel) {
    Drawing drawing;
    platform::ChildRun run = platform::run_capturing(gnuplot, {}, script, cancel);
    using Outcome = platform::ChildOutcome;
    const std::string name = gnuplot.filename().string();
    const std::string said = first_message(run.err);
    const std::string because = said.empty() ? "" : ": " + said;
    switch (run.outcome) {
        case Outcome::cancelled:
            drawing.cancelled = true;
            return drawing;
        case Outcome::not_started:
        case Outcome::lost:
            drawing.error = run.error;
            return drawing;
        case Outcome::killed:
            drawing.error = name + " was killed by signal " + std::to_string(run.status) + because;
            return drawing;
        case Outcome::exited:
            break;
    }
    if (run.status != 0) {
        drawing.error = name + " failed (exit status " + std::to_string(run.status) + ")" + because;
    } else if (!run.error.empty()) {
        drawing.error = run.error;
    } else if (!is_complete_picture(run.out, format)) {
        drawing.error = name + " wrote an incomplete picture (" + std::to_string(run.out.size()) +
                        " bytes)" + because;
    } else {
        drawing.picture = std::move(run.out);
    }
    return drawing;
}

}  // namespace simhost
