/*
 * Fills a DesignStart from the parsed flags and writes it out as one HTML page. take copies the
 * grid, circuit, controller parameters and names into start_, check judges that copy, and run
 * turns it into the page's text, so the three must be called in that order. Nothing is simulated
 * here: run writes the text to a pending file and then commits it.
 */
#include "cli/design_mode.h"

#include <cstdio>

#include "blocks/loaded_block.h"
#include "cli/command_line.h"
#include "cli/publish.h"

namespace simhost::cli {

CLI::Option* DesignMode::add_flags(CLI::App& app, SharedFlags& shared) {
    CLI::Option* flag =
        app.add_option_function<std::string>(
               "--design", [this](const std::string& text) { page = text; },
               "Write a design page instead of running: the block and the embedded circuit in "
               "one offline page that re-runs as a gain or a component value is moved, "
               "starting from the run the other flags give (--set, and --library X.fmu for its "
               "command lines)")
            ->type_name("FILE.html");
    for (CLI::Option* o : shared.mode_flags) flag->excludes(o);
    flag->excludes(app.get_option("--plot"));
    return flag;
}

std::optional<Failure> DesignMode::take(const CLI::App&, const SharedFlags& shared,
                                        Request& request) {
    start_.grid = request.grid;
    start_.circuit = *shared.circuit;
    // Must come before request.parameters is cleared below, since the --set values are read from
    // there.
    start_.controller = controller_parameters(request);
    // The page runs its own block, whatever the library; the --set values
    // are where its controls start, not a run's through an FMU.
    request.parameters.clear();
    if (!request.library.empty()) {
        if (!names_fmu(request.library)) {
            return Failure{exit_usage,
                           "--design runs the block of this simhost inside the page; --library "
                           "may only name an FMU there, for the page's command lines, not " +
                               request.library.string()};
        }
        start_.fmu = request.library.string();
    }
    start_.output_file = request.output.string();
    start_.version = INVCTL_VERSION;
    return std::nullopt;
}

Reason DesignMode::check(const Request& request) const {
    if (page.empty()) return "--design must not be empty";
    // The comparison is exact: page.html passes, while page.HTML, page.htm and a bare .html, whose
    // extension is empty, are refused.
    if (page.extension() != ".html") {
        return "--design " + page.string() + ": the page is HTML, its name ends in .html";
    }
    return check_circuit(start_.circuit, request.grid, start_.controller);
}

void DesignMode::run(const Request&, const Cancellation&) const {
    // Asked before create_output, so that a simhost without its page fails with no output file
    // begun.
    if (Reason missing = design_page_missing()) throw Failure{exit_run_failed, *missing};
    PendingFile file = create_output(page);
    check_written(page, file.write(design_page(start_)));
    const std::filesystem::path written = file.target();
    check_written(page, file.commit());
    std::printf("design page       %s\n", written.string().c_str());
}

}  // namespace simhost::cli
