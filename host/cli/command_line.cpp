#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "blocks/loaded_block.h"
#include "cli/flags.h"
#include "cli/mode.h"
#include "cli/modes.h"
#include "cli/publish.h"
#include "files/plot.h"

namespace simhost::cli {
namespace {

const char* const description =
    "simhost: runs the invctl controller block in a simulated single-phase inverter (DC bus, "
    "full bridge, LC filter, resistive load) or on recorded inputs, writes every signal to CSV "
    "and prints the run's figures.";

// The flags every mode shares: the library, the time grid and the outputs.
SharedFlags add_common_flags(CLI::App& app, Request& request) {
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
    add_parameter_values(app, "--set", request.parameters,
                         "A single run through an FMU (--library X.fmu): the controller's "
                         "parameter NAME (Vbase, Ibase, KiT, Kp, fc or Tiempo) at VALUE instead "
                         "of its built-in value (repeatable)");
    SharedFlags shared;
    shared.stop_time = stop_time;
    shared.output_file = output_file;
    return shared;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string> arguments) {
    CLI::App app{description, "simhost"};
    app.option_defaults()->always_capture_default();
    app.set_version_flag("--version", std::string("simhost (invctl) ") + INVCTL_VERSION,
                         "Print simhost's version, which is the block's, and exit");

    Request request;
    SharedFlags shared = add_common_flags(app, request);
    std::vector<std::unique_ptr<Mode>> modes = every_mode();
    std::vector<CLI::Option*> selecting;
    for (const std::unique_ptr<Mode>& mode : modes) {
        selecting.push_back(mode->add_flags(app, shared));
        if (selecting.back()) shared.mode_flags.push_back(selecting.back());
    }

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
    // The flags exclude one another's modes, all but --join, which refuses
    // any other flag itself: the last mode whose flag is given is the one,
    // else the default.
    std::size_t chosen = 0;
    for (std::size_t m = modes.size(); m-- > 1;) {
        if (selecting[m] && selecting[m]->count() > 0) {
            chosen = m;
            break;
        }
    }
    if (std::optional<Failure> f = modes[chosen]->take(app, shared, request)) return *f;
    request.mode = std::move(modes[chosen]);
    return request;
}

std::optional<Failure> validate(const Request& request) {
    const auto usage = [](std::string message) {
        return std::optional<Failure>(Failure{exit_usage, std::move(message)});
    };
    if (std::optional<std::string> e = check_time_grid(request.grid)) return usage(*e);
    if (std::optional<std::string> e = request.mode->check(request)) return usage(*e);
    if (request.output.empty()) return usage("--output-file must not be empty");
    if (!request.parameters.empty()) {
        const std::filesystem::path library = library_path(request);
        if (!names_fmu(library)) {
            return usage("--set " + request.parameters.front().first + ": the block library " +
                         library.string() +
                         " has the controller's parameters built in; give an FMU as --library "
                         "to run with others");
        }
    }
    if (request.plot) {
        if (request.plot->empty()) return usage("--plot must not be empty");
        const std::optional<PictureFormat> format = picture_format_of(*request.plot);
        if (!format) {
            return usage(
                "--plot " + request.plot->string() +
                ": the picture's format follows the name's extension, .png, .svg or .html");
        }
        if (*format == PictureFormat::html) {
            if (std::optional<std::string> e = request.mode->check_page(request)) return usage(*e);
        }
    }
    return std::nullopt;
}

}  // namespace simhost::cli
