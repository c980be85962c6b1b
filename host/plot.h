// The scope-like figure of a run, drawn by gnuplot.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "simulation.h"

namespace simhost {

// `text` as a gnuplot single-quoted string: inside single quotes gnuplot
// interprets nothing but a doubled quote, which stands for one. A line end
// would end the command, so text with any control character is refused
// (nullopt).
std::optional<std::string> gnuplot_quoted(std::string_view text);

// The whole gnuplot script: terminal, output file, the data inline (so no
// file name of the user's is ever read by gnuplot) and the four panels.
// `png_path` must be absolute (a name starting with '|' would be a pipe to
// a command) and quotable; nullopt otherwise. `subtitle` is simhost's own
// description of the run and goes through the same quoting.
std::optional<std::string> gnuplot_script(const PlotData& plot,
                                          const std::filesystem::path& png_path,
                                          std::string_view subtitle);

// Why `path` cannot be handed to gnuplot, or nullopt when it can.
std::optional<std::string> unplottable_path(const std::filesystem::path& path);

// Runs gnuplot (found on PATH) on the script through its standard input.
// Returns an empty string or what went wrong.
std::string run_gnuplot(const std::filesystem::path& gnuplot, const std::string& script);

}  // namespace simhost
