#include "cli/replay_mode.h"

#include <optional>
#include <string>

#include "base/number_text.h"
#include "engine/simulation.h"
#include "files/text_file.h"

namespace simhost::cli {

CLI::Option* add_replay_flags(CLI::App& app, ReplayRequest& request) {
    return app
        .add_option_function<std::string>(
            "--input-file", [&request](const std::string& text) { request.input_file = text; },
            "Open loop: replay the inputs of this CSV (header time,fr,vref,iL,vdc,vc, or a "
            "simhost output) instead of the circuit")
        ->type_name("FILE.csv");
}

namespace {

[[noreturn]] void input_failure(std::string message) {
    throw Failure{exit_input_file, std::move(message)};
}

}  // namespace

std::vector<InputRow> read_replay_inputs(const ReplayRequest& request, const TimeGrid& grid) {
    const std::string name = request.input_file.string();
    std::string error;
    const std::string text = read_whole_file(request.input_file, error);
    if (!error.empty()) input_failure("input file " + name + ": " + error);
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
    if (std::optional<std::string> fault = check_replay(input.rows, grid)) {
        input_failure(name + ": " + *fault);
    }
    return std::move(input.rows);
}

PlotText replay_plot_text(const ReplayRequest&, const TimeGrid& grid) {
    return PlotText{
        "simhost, open loop on recorded inputs, step " + shortest_text(grid.step) + " s", {}};
}

}  // namespace simhost::cli
