// The scope-like figure of a run, drawn by gnuplot.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plot_data.h"

namespace simhost {

// Text that gnuplot is to use as a string (the PNG's name, the figure's
// title) reaches it only as a line of the datablock $simhost_text, which the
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
std::optional<std::string> gnuplot_text_fault(std::string_view text);

// The datablock $simhost_text holding `lines` in order ($simhost_text[1] is
// the first), or nullopt when a line has a fault.
std::optional<std::string> gnuplot_text_block(std::span<const std::string> lines);

// The whole gnuplot script: terminal, output file, the data inline (so no
// file name of the user's is ever read by gnuplot) and the four panels.
// `png_path` must be absolute: gnuplot's set output takes a name starting
// with '|' as a pipe to a command. It and `subtitle`, simhost's own
// description of the run, go through $simhost_text. nullopt when the path is
// relative or either text has a fault.
std::optional<std::string> gnuplot_script(const PlotData& plot,
                                          const std::filesystem::path& png_path,
                                          std::string_view subtitle);

// Why `path` cannot be handed to gnuplot, or nullopt when it can.
std::optional<std::string> unplottable_path(const std::filesystem::path& path);

// Runs gnuplot (found on PATH) on the script through its standard input.
// Returns an empty string or what went wrong.
std::string run_gnuplot(const std::filesystem::path& gnuplot, const std::string& script);

}  // namespace simhost
