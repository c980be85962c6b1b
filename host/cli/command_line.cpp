#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "blocks/loaded_block.h"
#include "cli/closed_loop_mode.h"
#include "cli/flags.h"
#include "cli/netlist_flags.h"
#include "cli/replay_mode.h"
#include "cli/sweep_mode.h"
#include "files/plot.h"

namespace simhost::cli {
namespace {

const char* const description =
    "simhost: runs the invctl controller block in a simulated single-phase inverter (DC bus, "
    "full bridge, LC filter, resistive load) or on recorded inputs, writes every signal to CSV "
    "and prints the run's figures.";

// The common flags a mode may need to know were given.
struct CommonFlags {
    CLI::Option* stop_time;
    CLI::Option* output_file;
};

// The flags every mode shares: the library, the time grid and the outputs.
CommonFlags add_common_flags(CLI::App& app, Request& request) {
    app.add_option_function<std::string>(
           "--library", [&request](const std::string& text) { request.library = text; },
           "Block library to load, or an FMU: a .fmu archive or a folder holding one unpacked")
        ->type_name("PATH")
        ->default_str(default_library_path().string());
    add_number(app, "--start-time", request.grid.start, "Time of the first step, s");
    CLI::Option* stop_time =
        add_number(app, "--stop-time", request.grid.stop,
                   "Time of the last step, s (a sweep's default: long enough for each point's "
                   "figures)");
    add_number(app, "--step-size", request.grid.step, "Time step, s");
    add_number(app, "--output-interval", request.grid.output_interval,
               "Time between output rows, s (0: every step)");
    CLI::Option* output_file =
        app.add_option_function<std::string>(
               "--output-file", [&request](const std::string& text) { request.output = text; },
               "CSV file to write")
            ->type_name("FILE.csv")
            ->default_str(request.output.string());
    app.add_option_function<std::string>(
           "--plot", [&request](const std::string& text) { request.plot = text; },
           "Also draw the run into this picture, PNG or SVG by its extension (needs gnuplot), "
           "or into an interactive page, FILE.html")
        ->type_name("FILE.png|FILE.svg|FILE.html");
    return CommonFlags{stop_time, output_file};
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string> arguments) {
    CLI::App app{description, "simhost"};
    app.option_defaults()->always_capture_default();
    app.set_version_flag("--version", std::string("simhost (invctl) ") + INVCTL_VERSION,
                         "Print simhost's version, which is the block's, and exit");

    Request request;
    const CommonFlags common = add_common_flags(app, request);
    // Each mode's flags; the first mode is the default, each other is
    // selected by its own flag. A sweep varies the default's circuit.
    ClosedLoopRequest closed_loop;
    ReplayRequest replay;
    SweepModeRequest sweep;
    const std::vector<CLI::Option*> circuit_flags = add_closed_loop_flags(app, closed_loop);
    CLI::Option* replay_flag = add_replay_flags(app, replay);
    CLI::Option* sweep_flag = add_sweep_flags(app, sweep);
    NetlistFlags netlist;
    CLI::Option* netlist_flag = add_netlist_flags(app, netlist);
    JoinRequest join;
    CLI::Option* join_flag = add_join_flag(app, join);
    for (CLI::Option* o : circuit_flags) {
        o->excludes(replay_flag);
        const std::string name = o->get_name();
        if (name != "--vdc" && name != "--amplitude" && name != "--frequency" &&
            name != "--model") {
            o->excludes(netlist_flag);
        }
    }
    sweep_flag->excludes(replay_flag);
    netlist_flag->excludes(replay_flag)->excludes(sweep_flag);

    std::vector<const char*> argv{"simhost"};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp&) {
        return Help{app.help()};
    } catch (const CLI::CallForVersion& e) {
        return Help{std::string(e.what()) + "\n"};
    } catch (const CLI::ArgumentMismatch& e) {
        // CLI11 says "--stop-time: At Most 1 required but received 2" for a
        // flag given twice; said in the user's words instead.
        const std::string what = e.what();
        const std::string at_most = ": At Most 1 required but received ";
        if (const std::size_t at = what.find(at_most); at != std::string::npos) {
            return Failure{exit_usage, what.substr(0, at) + " is given " +
                                           what.substr(at + at_most.size()) +
                                           " times; give it once"};
        }
        return Failure{exit_usage, what};
    } catch (const CLI::ParseError& e) {
        return Failure{exit_usage, e.what()};
    }
    if (join_flag->count() > 0) {
        // The parts hold the sweep; any flag of a run would be ignored.
        for (const CLI::Option* o : app.get_options()) {
            if (o != join_flag && o != common.output_file && o->count() > 0) {
                return Failure{exit_usage, "--join takes the parts and --output-file only, not " +
                                               o->get_name()};
            }
        }
        if (common.output_file->count() == 0) request.output = "out/sweep.csv";
        request.mode = std::move(join);
    } else if (replay_flag->count() > 0) {
        request.mode = std::move(replay);
    } else if (netlist_flag->count() > 0) {
        request.mode = NetlistRequest{closed_loop.circuit, std::move(netlist)};
    } else if (sweep_flag->count() > 0) {
        sweep.circuit = closed_loop.circuit;
        sweep.stop_given = common.stop_time->count() > 0;
        if (common.output_file->count() == 0) request.output = "out/sweep.csv";
        request.mode = std::move(sweep);
    } else {
        request.mode = std::move(closed_loop);
    }
    return request;
}

std::optional<Failure> validate(const Request& request) {
    const auto usage = [](std::string message) {
        return std::optional<Failure>(Failure{exit_usage, std::move(message)});
    };
    if (std::optional<std::string> e = check_time_grid(request.grid)) return usage(*e);
    if (const auto* closed = std::get_if<ClosedLoopRequest>(&request.mode)) {
        if (std::optional<std::string> e = check_closed_loop(*closed, request.grid)) {
            return usage(*e);
        }
    }
    if (const auto* netlist = std::get_if<NetlistRequest>(&request.mode)) {
        if (std::optional<std::string> e = check_circuit(netlist->circuit, request.grid)) {
            return usage(*e);
        }
    }
    if (const auto* sweep = std::get_if<SweepModeRequest>(&request.mode)) {
        if (std::optional<std::string> e = check_circuit(sweep->circuit, request.grid)) {
            return usage(*e);
        }
    }
    if (request.output.empty()) return usage("--output-file must not be empty");
    if (request.plot) {
        if (request.plot->empty()) return usage("--plot must not be empty");
        const std::optional<PictureFormat> format = picture_format_of(*request.plot);
        if (!format) {
            return usage(
                "--plot " + request.plot->string() +
                ": the picture's format follows the name's extension, .png, .svg or .html");
        }
        // A page holds every step of the run; a sweep's holds its points.
        if (*format == PictureFormat::html &&
            !std::holds_alternative<SweepModeRequest>(request.mode) &&
            last_step(request.grid) + 1 > max_page_steps) {
            return usage("--plot " + request.plot->string() + ": an HTML page holds every step, " +
                         "at most " + std::to_string(max_page_steps) + "; this run has " +
                         std::to_string(last_step(request.grid) + 1) +
                         " (a PNG or SVG draws any run)");
        }
    }
    return std::nullopt;
}

}  // namespace simhost::cli
