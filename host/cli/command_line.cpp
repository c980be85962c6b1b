/*
 * Turns the program's arguments into a Request, a Help text or a Failure with its exit status.
 * Definitions puts the flags of all modes on one CLI::App whose callbacks write into its request;
 * describe_flags builds the same object just to list them. parse_command_line runs the parse,
 * rewords some of CLI11's errors, then lets the chosen mode take its flags and stores that mode in
 * the request. validate is a separate step for afterwards, as it calls through request.mode.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_fields.h"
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

const char* const licence_line = "MIT License, Copyright (c) the invctl authors";

// The flags every mode shares: the library, the time grid and the outputs.
SharedFlags add_common_flags(CLI::App& app, Request& request) {
    // The callbacks hold a reference to request, which must stay at its address until the parse is
    // over. default_str sets what the help shows; request.library is written only when the flag is
    // given.
    app.add_option_function<std::string>(
           "--library", [&request](const std::string& text) { request.library = text; },
           "Block library to load, or an FMU: a .fmu archive or a folder holding one unpacked")
        ->type_name("PATH")
        ->default_str(default_library_path().string());
    CLI::Option* stop_time = nullptr;
    for (const GridQuantity& q : grid_quantities) {
        CLI::Option* o = add_number(app, "--" + std::string(q.name), request.grid.*q.member,
                                    quantity_help(q.description, q.unit, q.aside));
        // Comparing member pointers finds the stop time's option whatever its flag is called and
        // wherever it stands in the table.
        if (q.member == &TimeGrid::stop) stop_time = o;
    }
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
    // The options belong to app; shared merely points at them and is of no use once app is gone.
    SharedFlags shared;
    shared.stop_time = stop_time;
    shared.output_file = output_file;
    return shared;
}

// Edits (an insertion, a deletion, a change, or two neighbours swapped) that
// make `a` into `b`, ignoring case.
std::size_t edits_between(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        // tolower is undefined for a negative char, hence the step through unsigned char.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    // d[i][j] is the fewest edits between the first i characters of a and the first j of b. The
    // extra row and column stand for an empty prefix, which is i deletions or j insertions away.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            // In this order: delete from a, insert from b, or change one character, which is free
            // when the two already match.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // A swap of neighbours costs one edit instead of two changes: for "--sotp" against
            // "--stop", the "ot" and "to" take d[i - 2][j - 2], which is 0, plus 1.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// What to say of arguments simhost has no use for: of a flag it does not
// know (the first), the known one nearest to it, when one is near enough
// to be the one meant (within an edit per three letters, at most two);
// else CLI11's list, in the order given.
std::string unexpected(const CLI::App& app, const std::vector<std::string>& extras) {
    for (const std::string& given : extras) {
        // Plain words and a lone dash are passed over, so the message is about the first argument
        // that looks like a flag, even when words come before it.
        if (given.size() < 2 || given[0] != '-') continue;
        // The value is cut off before comparing: "--stpe=1e-6" is looked up as "--stpe". Without
        // an equals sign, find gives npos and substr keeps the whole text.
        const std::string name = given.substr(0, given.find('='));
        const std::size_t letters = name.find_first_not_of('-') == std::string::npos
                                        ? 0
                                        : name.size() - name.find_first_not_of('-');
        // The leading dashes do not count as letters. "--ouput-file" has 10, and 10 / 3 = 3 is
        // capped at 2; a name of two letters gives 0, raised to 1 so that a single slip is still
        // recognised.
        const std::size_t near = std::min<std::size_t>(2, std::max<std::size_t>(1, letters / 3));
        std::string nearest;
        // Starting one above the limit lets the strict comparison below do two jobs: it rejects
        // names that are too far off, and among equally near ones it keeps the first.
        std::size_t fewest = near + 1;
        for (const CLI::Option* o : app.get_options()) {
            for (const std::string& known : o->get_lnames()) {
                const std::size_t edits = edits_between(name, "--" + known);
                if (edits < fewest) {
                    fewest = edits;
                    nearest = "--" + known;
                }
            }
        }
        std::string message = name + " is not a flag of simhost";
        return nearest.empty() ? message + " (simhost --help lists them)"
                               : message + "; did you mean " + nearest + "?";
    }
    // Reached when no argument looked like a flag.
    std::string list;
    for (const std::string& a : extras) list += " " + a;
    return std::string(extras.size() == 1 ? "The following argument was not expected:"
                                          : "The following arguments were not expected:") +
           list;
}

// Every flag of every mode on one CLI::App, with the request the parse
// fills in: what the parse, --help and the manual page are all made of.
struct Definitions {
    // Callbacks in app refer to request, so a Definitions must stay where it was constructed.
    CLI::App app{description, "simhost"};
    Request request;
    SharedFlags shared;
    std::vector<std::unique_ptr<Mode>> modes;
    // Runs parallel to modes, index for index, with null for a mode that no flag selects.
    std::vector<CLI::Option*> selecting;

    Definitions() {
        // Has to precede the first added option, because CLI11 copies these defaults into an
        // option when it is created.
        app.option_defaults()->always_capture_default();
        app.set_version_flag("--version", version_text(),
                             "Print simhost's version, which is the block's, and exit");
        // The common flags come before the modes, so that add_flags receives shared with stop_time
        // and output_file already filled in.
        shared = add_common_flags(app, request);
        modes = every_mode();
        for (const std::unique_ptr<Mode>& mode : modes) {
            // shared grows as the loop goes: a mode finds in mode_flags the selecting flags of the
            // modes before it, so the order of every_mode matters.
            selecting.push_back(mode->add_flags(app, shared));
            if (selecting.back()) shared.mode_flags.push_back(selecting.back());
        }
    }
};

}  // namespace

std::string version_text() {
    return std::string("simhost (invctl) ") + INVCTL_VERSION + "\n" + licence_line;
}

std::vector<FlagHelp> describe_flags() {
    const Definitions definitions;
    std::vector<FlagHelp> flags;
    for (const CLI::Option* option : definitions.app.get_options()) {
        // An empty group is CLI11's mark for a hidden option.
        if (option->get_group().empty()) continue;
        // The arguments of get_name ask for all of an option's names, joined by commas, as in
        // "-h,--help".
        flags.push_back({option->get_name(false, true), option->get_type_name(),
                         option->get_description(), option->get_default_str()});
    }
    return flags;
}

std::string command_description() { return description; }

CommandLine parse_command_line(std::span<const std::string> arguments) {
    Definitions definitions;
    CLI::App& app = definitions.app;
    Request& request = definitions.request;
    SharedFlags& shared = definitions.shared;
    std::vector<std::unique_ptr<Mode>>& modes = definitions.modes;
    const std::vector<CLI::Option*>& selecting = definitions.selecting;

    // The flags exclude one another's modes, all but --join, which refuses
    // any other flag itself: the last mode whose flag is given is the one,
    // else the default.
    const auto chosen_mode = [&] {
        // The test compares m and then lowers it: with four modes, m is 3, 2 and 1 in the body.
        // Index 0, the default mode, is never tested and is what remains when nothing matches.
        for (std::size_t m = modes.size(); m-- > 1;) {
            if (selecting[m] && selecting[m]->count() > 0) return m;
        }
        return std::size_t{0};
    };

    // The pointers go into the caller's strings, which outlive the parse. CLI11 takes the first
    // entry as the program's name.
    std::vector<const char*> argv{"simhost"};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    // The particular exceptions must be caught ahead of CLI::ParseError, their common base, which
    // would otherwise swallow help and version requests as usage errors.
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
        // This relies on CLI11's exact wording: "--plot: At Most 1 required but received 2"
        // becomes "--plot is given 2 times; give it once". A mismatch worded otherwise is passed
        // on as it is.
        const std::string at_most = ": At Most 1 required but received ";
        if (const std::size_t at = what.find(at_most); at != std::string::npos) {
            return Failure{exit_usage, what.substr(0, at) + " is given " +
                                           what.substr(at + at_most.size()) +
                                           " times; give it once"};
        }
        return Failure{exit_usage, what};
    } catch (const CLI::ExtrasError&) {
        return Failure{exit_usage, unexpected(app, app.remaining())};
    } catch (const CLI::RequiresError& e) {
        // A flag of another mode (--jobs requires --sweep) with the mode's
        // own flag given: the mode says what goes with it, where it refuses
        // the flag itself (--join).
        if (std::optional<Failure> f = modes[chosen_mode()]->take(app, shared, request)) return *f;
        // The mode raised no objection of its own, so CLI11's message about the missing flag
        // stands. The parse has failed either way, and whatever take wrote into request is
        // dropped.
        return Failure{exit_usage, e.what()};
    } catch (const CLI::ParseError& e) {
        return Failure{exit_usage, e.what()};
    }
    const std::size_t chosen = chosen_mode();
    if (std::optional<Failure> f = modes[chosen]->take(app, shared, request)) return *f;
    // Done after take has succeeded, since take is called through the same entry of modes, which
    // this leaves empty.
    request.mode = std::move(modes[chosen]);
    // request is a reference into definitions, so this copies it out before definitions and the
    // callbacks bound to it are destroyed.
    return request;
}

std::optional<Failure> validate(const Request& request) {
    const auto usage = [](std::string message) {
        return std::optional<Failure>(Failure{exit_usage, std::move(message)});
    };
    // The grid is checked ahead of the mode because a mode's check may use it, as
    // ClosedLoopMode::check does.
    if (Reason e = check_time_grid(request.grid)) return usage(*e);
    if (Reason e = request.mode->check(request)) return usage(*e);
    if (request.output.empty()) return usage("--output-file must not be empty");
    if (!request.parameters.empty()) {
        const std::filesystem::path library = library_path(request);
        // Judged from the path alone, so the mistake is reported before a library is loaded;
        // open_block refuses the same combination later. The message names the first parameter
        // given.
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
        // Only an interactive page needs the mode's consent here; a PNG or SVG passes on its
        // extension.
        if (*format == PictureFormat::html) {
            if (Reason e = request.mode->check_page(request)) return usage(*e);
        }
    }
    return std::nullopt;
}

}  // namespace simhost::cli
