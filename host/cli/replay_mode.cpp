/*
 * Replays inputs recorded in a CSV file through the block, with no circuit in the loop. run() has
 * read_inputs load and check the whole file against the time grid, then gives SingleRun a callback
 * that feeds the rows to the block and collects the report, plot data and notes. Problems with the
 * file become a Failure with the input file's exit status before the first step.
 */
#include "cli/replay_mode.h"

#include <optional>
#include <string>

#include "base/number_text.h"
#include "cli/single_run.h"
#include "engine/simulation.h"
#include "files/csv_reader.h"
#include "files/text_file.h"
#include "analysis/assumptions.h"

namespace simhost::cli {

CLI::Option* ReplayMode::add_flags(CLI::App& app, SharedFlags& shared) {
    CLI::Option* flag =
        app.add_option_function<std::string>(
               "--input-file", [this](const std::string& text) { input_file = text; },
               "Open loop: replay the inputs of this CSV (header time,fr,vref,iL,vdc,vc, or a "
               "simhost output) instead of the circuit")
            ->type_name("FILE.csv");
    for (CLI::Option* o : shared.circuit_flags) o->excludes(flag);
    return flag;
}

std::vector<NamedFile> ReplayMode::files_read() const { return {{"--input-file", input_file}}; }

namespace {

[[noreturn]] void input_failure(std::string message) {
    throw Failure{exit_input_file, std::move(message)};
}

}  // namespace

std::vector<InputRow> ReplayMode::read_inputs(const TimeGrid& grid) const {
    const std::string name = input_file.string();
    const Made<std::string> read = read_whole_file(input_file);
    if (!read) input_failure("input file " + name + ": " + read.reason());
    const std::string& text = *read;
    InputFileResult input = parse_input_file(text);
    if (input.error) {
        input_failure(name + ":" + std::to_string(input.error->line) + ":" +
                      std::to_string(input.error->column) + ": " + input.error->message);
    }
    // The engine's own rule for the first row, with the line it came from;
    // anything else the engine would refuse, in its own words.
    if (first_row_after_start(input.rows, grid)) {
        input_failure(name + ":" + std::to_string(input.first_row_line) +
                      ":1: the first row's time " + shortest_text(input.rows.front().time) +
                      " s is after --start-time " + shortest_text(grid.start) +
                      " s; the inputs before it are unknown");
    }
    if (Reason fault = check_replay(input.rows, grid)) {
        input_failure(name + ": " + *fault);
    }
    // A member of a local is not moved implicitly, so without std::move all the rows would be
    // copied.
    return std::move(input.rows);
}

PlotText ReplayMode::plot_text(const TimeGrid& grid) const {
    return PlotText{
        "simhost, open loop on recorded inputs, step " + shortest_text(grid.step) + " s", {}};
}

void ReplayMode::run(const Request& request, const Cancellation& cancel) const {
    // Constructed before the file is read, because its constructor refuses a request whose files
    // are not distinct.
    const SingleRun single(request);
    const std::vector<InputRow> inputs = read_inputs(request.grid);
    const TimeGrid& grid = request.grid;
    single.run(plot_text(grid), cancel,
               [&](auto& block, const RunControl& control, RowObserver& rows, Execution& e) {
                   std::optional<PlotRecorder> plot;
                   // No frequency is passed, which makes plot_recorder choose an open-loop
                   // recording.
                   if (request.plot)
                       plot = plot_recorder(request, std::nullopt, parameters_of(block));
                   e.report = replay_inputs(inputs, grid, block, control,
                                            Observers{&rows, plot ? &*plot : nullptr});
                   if (plot) e.plot = plot->take();
                   // With no circuit there are no closed-loop figures either, so both pointers are
                   // null and the notes get the recorded inputs instead.
                   e.notes = operating_notes(
                       RunFacts{grid, parameters_of(block), nullptr, false, nullptr, inputs});
               });
}

}  // namespace simhost::cli
