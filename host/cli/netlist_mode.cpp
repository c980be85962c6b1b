/*
 * Runs the block in closed loop with an ngspice netlist as the plant. The flags fill this object's
 * netlist settings, and take() copies the circuit's values once the mode is selected; check() and
 * run() then work from that copy. A run plans the netlist first and hands SingleRun a callback
 * that steps plan and block together and fills an Execution with the report, plot data and
 * figures. A failure inside ngspice leaves the callback as an exception, before any figures are
 * taken.
 */
#include "cli/netlist_mode.h"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/number_text.h"
#include "base/text_fields.h"
#include "blocks/loaded_block.h"
#include "cli/flags.h"
#include "cli/single_run.h"
#include "engine/circuit_quantities.h"
#include "ngspice/netlist_run.h"
#include "ngspice/wiring.h"

namespace simhost::cli {

CLI::Option* NetlistMode::add_flags(CLI::App& app, SharedFlags& shared) {
    std::vector<std::string> still_apply;
    // The help text names the flags that remain valid from the same table the exclusion loop below
    // consults, so a quantity added to the table shows up in both.
    for (const CircuitQuantity& q : circuit_quantities) {
        if (q.part != CircuitPart::plant) still_apply.push_back("--" + std::string(q.name));
    }
    still_apply.emplace_back("--model");
    CLI::Option* flag =
        app.add_option("--netlist", netlist.file,
                       "Closed loop on this ngspice netlist instead of the embedded circuit (" +
                           joined(still_apply, ", ", " and ") + " still apply)")
            ->type_name("FILE.cir");
    add_repeatable(app, "--output", netlist.outputs, "SOURCE=SIGNAL",
                   "With --netlist: the external source SOURCE carries SIGNAL (" +
                       joined(ngspice::signal_names(), " ") +
                       "); repeatable (default vbridge=bridge)")
        ->needs(flag);
    add_repeatable(app, "--input", netlist.inputs, "INPUT=VECTOR",
                   "With --netlist: block input " +
                       joined(ngspice::measured_names(), ", ", " or ") +
                       " is read from ngspice vector VECTOR (node name, or NAME#branch); "
                       "repeatable (defaults iL=l1#branch, vc=out, vdc from --vdc)")
        ->needs(flag);
    add_repeatable(app, "--tolerance", netlist.tolerances, "NAME=VALUE",
                   "With --netlist: run ngspice's transient analysis at this tolerance (reltol, "
                   "trtol, abstol, vntol, chgtol), over the netlist's .options; repeatable "
                   "(default: the netlist's, or reltol=1e-4 and trtol=1 where it sets none)")
        ->needs(flag);
    app.add_option("--stall-timeout", netlist.stall_timeout,
                   "With --netlist: stop the run when ngspice completes no step in this many "
                   "seconds of wall time")
        ->type_name("SECONDS")
        ->check(CLI::PositiveNumber)
        ->capture_default_str()
        ->needs(flag);
    // The netlist is the plant: of the circuit's flags only the reference's,
    // the bridge model and the bus apply, not the plant's nor the steps of
    // the embedded one.
    for (CLI::Option* o : shared.circuit_flags) {
        // The lookup wants the name without its two dashes, so "--vdc" is looked up as "vdc". The
        // view points into name, which therefore has to be a local that outlives the call. --model
        // is let through by name; any other circuit flag that is no known quantity is excluded
        // along with the plant's.
        const std::string name = o->get_name();
        const CircuitQuantity* q = find_circuit_quantity(std::string_view(name).substr(2));
        if (name != "--model" && (!q || q->part == CircuitPart::plant)) o->excludes(flag);
    }
    // Only the modes added before this one are listed here, so a clash with a later mode's flag
    // has to be declared by that mode.
    for (CLI::Option* o : shared.mode_flags) flag->excludes(o);
    return flag;
}

// Copies the values rather than keeping the pointer, which leaves the mode independent of the
// closed loop's object from here on. It must run after parsing, or the copy would hold the
// defaults, and shared.circuit must already be set.
std::optional<Failure> NetlistMode::take(const CLI::App&, const SharedFlags& shared, Request&) {
    circuit = *shared.circuit;
    return std::nullopt;
}

Reason NetlistMode::check(const Request& request) const {
    return check_circuit(circuit, request.grid, controller_parameters(request));
}

std::vector<NamedFile> NetlistMode::files_read() const { return {{"--netlist", netlist.file}}; }

// Gives no divergence time, as none is known before the run; SingleRun::publish_run adds one to
// its own copy when gnuplot draws the picture.
PlotText NetlistMode::plot_text(const TimeGrid& grid) const {
    return PlotText{"simhost, closed loop on ngspice netlist " + netlist.file + ", step " +
                        shortest_text(grid.step) + " s",
                    {}};
}

void NetlistMode::run(const Request& request, const Cancellation& cancel) const {
    const SingleRun single(request);
    const TimeGrid& grid = request.grid;
    // Planned before single.run is called, so a netlist that cannot be planned fails before
    // stepping starts. The callback borrows this plan, which stays alive until run() returns.
    const NetlistPlanPtr plan = plan_netlist_run(netlist, circuit, grid);
    if (const auto& cards = set_aside_cards(*plan); !cards.empty()) {
        std::fprintf(stderr, "simhost: note: %s: not run, simhost runs the analysis: %s\n",
                     netlist.file.c_str(), one_line(joined(cards, "; ")).c_str());
    }
    // Decided from the path alone, so an FMU is turned down without being loaded.
    if (names_fmu(single.library())) {
        throw Failure{exit_usage, "--netlist runs a block library, not an FMU (" +
                                      single.library().string() + ")"};
    }
    // The callback is generic and is compiled for each block type it may be given. The if
    // constexpr discards its body for types other than BlockLibrary, so run_netlist has to accept
    // only that one.
    single.run(plot_text(grid), cancel,
               [&](auto& block, const RunControl& control, RowObserver& rows, Execution& e) {
                   // Refused above for an FMU.
                   if constexpr (std::is_same_v<std::decay_t<decltype(block)>, BlockLibrary>) {
                       FigureWindow window(grid, circuit.frequency, default_figure_periods);
                       std::optional<PlotRecorder> plot;
                       // The recorder exists only when a plot was asked for; otherwise the
                       // observers get a null pointer in its place.
                       if (request.plot)
                           plot = plot_recorder(request, circuit.frequency, parameters_of(block));
                       NetlistOutcome outcome;
                       e.report =
                           run_netlist(*plan, block, control,
                                       Observers{&rows, plot ? &*plot : nullptr, &window}, outcome);
                       // Keeps the status the netlist run chose and only extends its text.
                       // Throwing here skips the warnings, the plot data and the figures.
                       if (const std::optional<Failure>& f = outcome.failure) {
                           throw Failure{f->status, f->message + "; nothing written"};
                       }
                       for (const std::string& w : outcome.warnings) {
                           std::fprintf(stderr, "simhost: warning: %s\n", one_line(w).c_str());
                       }
                       // The text ends in a newline because it is printed as it stands after the
                       // summary, and page_facts splits it at newlines for the HTML page.
                       if (!outcome.tolerances.empty()) {
                           e.summary_end = "ngspice tolerances " + outcome.tolerances + "\n";
                       }
                       if (plot) e.plot = plot->take();
                       // Not the embedded plant: its sampled loop does not apply.
                       take_figures(e, window, circuit, grid, false, parameters_of(block));
                   }
               });
}

}  // namespace simhost::cli
