// The steps every mode shares between its checks and its summary: the block
// to load, the outputs opened before the run and published after it, whole
// and in one order, and the failures on the way.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/cancellation.h"
#include "cli/request.h"
#include "files/output_file.h"
#include "files/plot.h"
#include "sweep/run_files.h"

namespace simhost::cli {

// A message on one line: its line ends as spaces, none at its end.
std::string one_line(std::string s);

// The block to load: --library, else the block library beside simhost;
// Failure (exit_library) when there is none.
std::filesystem::path library_path(const Request& request);

// Failure (exit_run_failed) "cannot write PATH: ERROR" unless `error` is
// empty.
void check_written(const std::filesystem::path& path, const std::string& error);

// The pending file of an output (output_file.h); Failure (exit_run_failed)
// "cannot write PATH: ERROR" when it cannot be created.
PendingFile create_output(const std::filesystem::path& path);

// The Failure of a run that a signal stopped (its status 128 plus the
// signal's number): "interrupted WHEN; nothing written", WHEN left out when
// empty.
[[noreturn]] void interrupted(const Cancellation& cancel, const std::string& when);

// The files a run writes, created before it runs (a name that cannot be
// written fails now, not after a long run) and renamed into place by
// publish(). Destroyed in reverse order after a failure: the points' files,
// the picture, then the table, so that a directory they were all to go in is
// empty again when the table's pending file removes it.
struct Outputs {
    std::optional<std::filesystem::path> gnuplot;  // when the picture is drawn by it
    PendingFile table;                             // --output-file
    std::optional<PendingFile> picture;            // --plot
    std::unique_ptr<RunFiles> run_files;           // a sweep's --run-files
};

// Finds gnuplot where --plot needs it, then creates the table and the
// picture; throws Failure.
Outputs open_outputs(const Request& request);

// What --plot shows, made once the run is done: for an HTML page the page
// itself, for a PNG or SVG the script gnuplot draws it from. Throws Failure
// when it cannot be made.
using PictureSource = std::function<std::string(PictureFormat)>;

// Publishes a completed run whose table is written: draws the picture from
// `picture` into its pending file, then renames the points' files, the
// table and the picture into place, in that order (a table in place says
// the points' files are), and prints the summary. A failure before the
// renames leaves every target as it was.
void publish(const Request& request, Outputs& outputs, const PictureSource& picture,
             const Cancellation& cancel, const std::function<void()>& summary);

}  // namespace simhost::cli
