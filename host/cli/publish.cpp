/*
 * Takes a run's outputs from pending files to their final names. open_outputs creates the files
 * before the run, and publish draws the picture, commits everything in a fixed order and prints
 * the summary last. Errors that come back as text pass through check_written, which turns them
 * into a Failure naming the path.
 */
#include "cli/publish.h"

#include "base/platform.h"
#include "blocks/loaded_block.h"

namespace simhost::cli {

// Each line-end character becomes its own space, and only the end is trimmed: "a\r\nb\n" gives
// "a", two spaces, "b".
std::string one_line(std::string s) {
    for (char& c : s) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::filesystem::path library_path(const Request& request) {
    if (!request.library.empty()) return request.library;
    std::filesystem::path beside = default_library_path();
    if (beside.empty()) {
        throw Failure{exit_library,
                      "cannot find the block library beside simhost; give --library PATH"};
    }
    return beside;
}

void check_written(const std::filesystem::path& path, const std::string& error) {
    if (!error.empty())
        throw Failure{exit_run_failed, "cannot write " + path.string() + ": " + error};
}

void interrupted(const Cancellation& cancel, const std::string& when) {
    throw Failure{platform::exit_status_for_signal(cancel.signal_number()),
                  "interrupted" + (when.empty() ? "" : " " + when) + "; nothing written"};
}

PendingFile create_output(const std::filesystem::path& path) {
    Made<PendingFile> file = PendingFile::create(path);
    if (!file) check_written(path, file.reason());
    return std::move(*file);
}

Outputs open_outputs(const Request& request) {
    std::optional<std::filesystem::path> gnuplot;
    if (request.plot && *picture_format_of(*request.plot) != PictureFormat::html) {
        // Looked up before any pending file is created, so a missing gnuplot ends the run with
        // nothing to remove.
        gnuplot = platform::find_program("gnuplot");
        if (!gnuplot) {
            throw Failure{exit_run_failed, gnuplot_not_found()};
        }
    }
    PendingFile table = create_output(request.output);
    std::optional<PendingFile> picture;
    if (request.plot) picture.emplace(create_output(*request.plot));
    return Outputs{std::move(gnuplot), std::move(table), std::move(picture), nullptr};
}

void publish(const Request& request, Outputs& outputs, const PictureSource& picture,
             const Cancellation& cancel, const std::function<void()>& summary) {
    if (outputs.picture) {
        const PictureFormat format = *picture_format_of(*request.plot);
        Drawing drawing;
        if (format == PictureFormat::html) {
            drawing.picture = picture(format);
        } else {
            drawing = draw_picture(*outputs.gnuplot, picture(format), format, cancel);
        }
        // Tested before the error text, so a drawing stopped by a signal is reported as an
        // interruption with the signal's status.
        if (drawing.cancelled) interrupted(cancel, "while drawing the plot");
        if (!drawing.error.empty()) throw Failure{exit_run_failed, "--plot: " + drawing.error};
        check_written(*request.plot, outputs.picture->write(drawing.picture));
        // Writing and closing both happen before the first commit, so an error in either still
        // finds the targets untouched.
        check_written(*request.plot, outputs.picture->close_stream());
    }
    if (outputs.run_files) {
        if (std::string e = outputs.run_files->commit(); !e.empty()) {
            throw Failure{exit_run_failed, e};
        }
    }
    check_written(request.output, outputs.table.commit());
    if (outputs.picture) check_written(*request.plot, outputs.picture->commit());
    // Reached only when each commit has succeeded, so the summary does not announce files that
    // failed to appear.
    summary();
}

}  // namespace simhost::cli
