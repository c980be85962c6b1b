/*
 * Runs the controller block against the simulated circuit and words that circuit for the figure.
 * add_flags binds the command line to the member circuit and shares its address through
 * SharedFlags, so the mode must outlive any use of that pointer. check, run and plot_text read the
 * same member and therefore belong after the parse.
 */
#include "cli/closed_loop_mode.h"

#include "base/number_text.h"
#include "cli/flags.h"
#include "cli/single_run.h"
#include "engine/circuit_quantities.h"

namespace simhost::cli {

CLI::Option* ClosedLoopMode::add_flags(CLI::App& app, SharedFlags& shared) {
    std::vector<CLI::Option*>& flags = shared.circuit_flags;
    flags.push_back(
        app.add_option_function<std::string>(
               "--model",
               [this](const std::string& text) {
                   // Any text but "average" means switched here; the IsMember check below is what
                   // keeps a third word from getting this far.
                   circuit.model = text == "average" ? BridgeModel::average : BridgeModel::switched;
               },
               "Bridge model: switched (+-Vdc against the carrier) or average (out[0] x Vdc)")
            ->check(CLI::IsMember({"switched", "average"}))
            ->type_name("TEXT")
            ->default_str("switched"));
    for (const CircuitQuantity& q : circuit_quantities) {
        // q.member is a pointer to member, so a row of the table supplies the flag's name, its
        // help and the field it writes.
        flags.push_back(
            add_number(app, "--" + std::string(q.name), circuit.*q.member, circuit_help(q)));
    }
    for (const CircuitStep& s : circuit_steps) {
        flags.push_back(add_timed_values(app, "--" + std::string(s.name), circuit.*s.member,
                                         s.value_name, s.help));
    }
    shared.circuit = &circuit;
    // Null because no flag selects this mode: it is the one left when no other mode's flag is
    // given.
    return nullptr;
}

Reason ClosedLoopMode::check(const Request& request) const {
    return check_circuit(circuit, request.grid, controller_parameters(request));
}

void ClosedLoopMode::run(const Request& request, const Cancellation& cancel) const {
    const SingleRun single(request);
    // The callback takes block as auto& because run_circuit is a template over the block's type.
    single.run(plot_text(request.grid), cancel,
               [&](auto& block, const RunControl& control, RowObserver& rows, Execution& e) {
                   run_circuit(circuit, request, block, control, rows, e);
               });
}

std::string describe_circuit(const CircuitSetup& c, double step,
                             const std::function<bool(std::string_view)>& left_out) {
    // An empty left_out shows every value. It has to be tested first, since calling an empty
    // std::function throws.
    const auto shown = [&left_out](std::string_view name) { return !left_out || !left_out(name); };
    std::string s =
        std::string(c.model == BridgeModel::switched ? "switched" : "average") + " bridge";
    if (shown("vdc")) s += ", Vdc " + g_text(c.vdc) + " V";
    // The setup holds SI units, scaled here for reading: an inductance of 0.001 shows as "L 1 mH".
    if (shown("inductance")) s += ", L " + g_text(c.inductance * 1e3) + " mH";
    if (shown("capacitance")) s += ", C " + g_text(c.capacitance * 1e6) + " uF";
    if (shown("resistance")) s += ", R " + g_text(c.resistance) + " ohm";
    if (shown("amplitude")) s += ", reference " + g_text(c.amplitude) + " V";
    if (shown("frequency")) s += " at " + g_text(c.frequency) + " Hz";
    return s + ", step " + g_text(step) + " s";
}

PlotText ClosedLoopMode::plot_text(const TimeGrid& grid) const {
    PlotText text;
    text.subtitle = "simhost, closed loop: " + describe_circuit(circuit, grid.step);
    const auto add_steps = [&text](const std::vector<TimedValue>& steps, const char* what,
                                   const char* symbol, const char* unit) {
        if (steps.empty()) return;
        text.subtitle += std::string("; ") + what;
        // Load steps to 10 at 0.1 s and 20 at 0.2 s add "; load 10 ohm at 0.1 s, 20 ohm at 0.2 s"
        // to the subtitle, and the marks "R 10 ohm" and "R 20 ohm".
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::string value = g_text(steps[i].value) + " " + unit;
            text.subtitle += (i ? ", " : " ") + value + " at " + g_text(steps[i].time) + " s";
            text.marks.push_back(PlotMark{steps[i].time, std::string(symbol) + " " + value});
        }
    };
    add_steps(circuit.load_steps, "load", "R", "ohm");
    add_steps(circuit.vdc_steps, "bus", "Vdc", "V");
    return text;
}

}  // namespace simhost::cli
