#include "cli/sweep_mode.h"

#include "blocks/loaded_block.h"
#include "cli/distinct_files.h"
#include "cli/sweep_command.h"

namespace simhost::cli {

CLI::Option* add_sweep_flags(CLI::App& app, SweepModeRequest& request) {
    CLI::Option* sweep =
        app.add_option("--sweep", request.axes,
                       "Sweep: one closed-loop run per point, NAME from FROM to TO in COUNT "
                       "points (log: geometric spacing); repeat for a grid. Writes a table to "
                       "--output-file (default out/sweep.csv), --plot draws it")
            ->type_name("NAME=FROM:TO:COUNT[:log]")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false)
            ->default_str("");
    app.add_option("--jobs", request.jobs,
                   "Sweep: runs side by side, never more than points; 0 (the default): one per "
                   "core this process may run on (its CPU affinity)")
        ->type_name("N")
        ->default_str("0")
        ->needs(sweep);
    app.add_option("--shard", request.shard,
                   "Sweep: run only part K of N (K from 0) of the points, dealt so that the parts "
                   "cost about the same; its table leads with each row's point, for --join")
        ->type_name("K/N")
        ->needs(sweep);
    app.add_flag("--yes", request.yes, "Sweep: run a grid of more than 100000 points")
        ->needs(sweep);
    app.add_option_function<std::string>(
           "--run-files", [&request](const std::string& text) { request.run_files = text; },
           "Sweep: also write each point's own CSV, the one a single run with its values "
           "writes, into DIR as point-NNNN.csv (NNNN: its index in the whole grid)")
        ->type_name("DIR")
        ->needs(sweep);
    return sweep;
}

CLI::Option* add_join_flag(CLI::App& app, JoinRequest& request) {
    return app
        .add_option_function<std::vector<std::string>>(
            "--join",
            [&request](const std::vector<std::string>& parts) {
                request.parts.assign(parts.begin(), parts.end());
            },
            "Join the tables of a sweep's --shard runs into the whole sweep's table, as one run "
            "writes it, in --output-file (default out/sweep.csv); only --output-file goes with it")
        ->type_name("PART.csv [PART.csv]")
        ->expected(1, 1 << 30)
        ->allow_extra_args(true);
}

void run_join_request(const Request& request, const JoinRequest& join) {
    // Compared as files, as every output is: another name of a part is it.
    for (const std::filesystem::path& part : join.parts) {
        if (!request.output.empty() && same_file(part, request.output)) {
            throw Failure{exit_usage, "--join: " + part.string() +
                                          " is --output-file too; the table would replace a part"};
        }
    }
    if (std::optional<Failure> f = execute_join(join.parts, request.output)) throw *f;
}

void run_sweep_request(const Request& request, const SweepModeRequest& sweep,
                       const Cancellation& cancel) {
    SweepCommand command;
    command.request.circuit = sweep.circuit;
    command.request.grid = request.grid;
    command.request.stop_given = sweep.stop_given;
    if (!sweep.shard.empty()) {
        ShardParse shard = parse_shard(sweep.shard);
        if (!shard.shard) throw Failure{exit_usage, shard.error};
        command.request.shard = *shard.shard;
        command.request.sharded = true;
    }
    command.axis_texts = sweep.axes;
    command.yes = sweep.yes;
    command.jobs = sweep.jobs;
    command.table = request.output;
    command.plot = request.plot;
    command.run_files = sweep.run_files;
    command.library = request.library.empty() ? default_library_path() : request.library;
    if (command.library.empty()) {
        throw Failure{exit_library,
                      "cannot find the block library beside simhost; give --library PATH"};
    }
    if (std::optional<Failure> f = prepare_sweep(command, names_fmu(command.library))) throw *f;
    if (std::optional<Failure> f = check_distinct_files(request, command.library)) throw *f;
    if (std::optional<Failure> f = execute_sweep(command, cancel)) throw *f;
}

}  // namespace simhost::cli
