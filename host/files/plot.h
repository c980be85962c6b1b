// The scope-like figure of a run, drawn by gnuplot.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancellation.h"
#include "base/reason.h"
#include "engine/plot_data.h"

namespace simhost {

// Text that gnuplot is to use as a string (the figure's title, the marks'
// labels) reaches it only as a line of the datablock $simhost_text, which the
// script refers to as $simhost_text[i]: gnuplot keeps a datablock's lines as
// they are, expanding and running nothing in them. Quoting would not do:
// gnuplot 5.4 ends a single-quoted string inside a run of doubled quotes
// (it reads 'a''''b' as the two strings 'a''' and 'b'), and it substitutes
// backquoted commands inside double quotes.

// Why `text` cannot be a line of that datablock, or nullopt when it can. A
// control character is refused (a line end would split the line), and so is
// a start that reads as the datablock's end: gnuplot ends a datablock at the
// first line that begins with its end marker and runs the lines after it as
// commands.
Reason gnuplot_text_fault(std::string_view text);

// The datablock $simhost_text holding `lines` in order ($simhost_text[1] is
// the first), or nullopt when a line has a fault.
std::optional<std::string> gnuplot_text_block(std::span<const std::string> lines);

// What --plot writes, chosen by the file name's extension: a picture drawn
// by gnuplot, or the interactive page of scope_page.h, which needs no gnuplot.
enum class PictureFormat { png, svg, html };

// The format of `path`'s extension (.png, .svg, or .html or .htm, in any
// case), or nullopt.
std::optional<PictureFormat> picture_format_of(const std::filesystem::path& path);

// A moment the figure marks with a dashed line and a label, in every panel
// it falls in: a load or bus step.
struct PlotMark {
    double time;        // s
    std::string label;  // simhost's own text, e.g. "R 24 ohm"
};

// simhost's own texts for the figure: the title line under the heading and
// the marks; and, for a run that diverged, from when (s): the panels over
// the whole run then draw only what came before it, their axes fitted to
// that, with a mark at it.
struct PlotText {
    std::string subtitle;
    std::vector<PlotMark> marks;
    std::optional<double> divergence_time = std::nullopt;
};

// The whole gnuplot script: terminal, the data inline (so no file name of
// the user's is ever read by gnuplot) and the four panels. The picture goes
// to gnuplot's standard output: gnuplot is never given a file name to write.
// The texts go through $simhost_text; nullopt when one has a fault.
std::optional<std::string> gnuplot_script(const PlotData& plot, const PlotText& text,
                                          PictureFormat format);

// True when `bytes` hold a whole picture of `format`: a PNG from its
// signature through its IEND chunk, an SVG through its closing tag. A
// picture cut short (gnuplot stopped, or its output lost) is not.
bool is_complete_picture(std::string_view bytes, PictureFormat format);

// What drawing gave: the picture, or why there is none.
struct Drawing {
    std::string picture;  // complete, when error is empty and not cancelled
    std::string error;    // one line: what went wrong
    bool cancelled = false;
};

// Why --plot cannot draw a PNG or SVG: gnuplot is not on PATH, and where a
// user of this build gets it (a Debian package, or on Windows gnuplot's own
// installer, which offers to put it on PATH).
std::string gnuplot_not_found();

// Runs gnuplot on the script through its standard input and takes the
// picture from its standard output. Its messages are kept to explain a
// failure and dropped on success (its warnings, such as an empty range for a
// constant signal, say nothing a user can act on).
Drawing draw_picture(const std::filesystem::path& gnuplot, const std::string& script,
                     PictureFormat format, const Cancellation& cancel);

}  // namespace simhost
