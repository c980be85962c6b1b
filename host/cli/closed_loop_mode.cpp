#include "cli/closed_loop_mode.h"

#include <cstdio>

#include "base/number_text.h"
#include "cli/flags.h"

namespace simhost::cli {

std::vector<CLI::Option*> add_closed_loop_flags(CLI::App& app, ClosedLoopRequest& request) {
    CircuitSetup& circuit = request.circuit;
    std::vector<CLI::Option*> flags;
    flags.push_back(
        app.add_option_function<std::string>(
               "--model",
               [&circuit](const std::string& text) {
                   circuit.model = text == "average" ? BridgeModel::average : BridgeModel::switched;
               },
               "Bridge model: switched (+-Vdc against the carrier) or average (out[0] x Vdc)")
            ->check(CLI::IsMember({"switched", "average"}))
            ->type_name("TEXT")
            ->default_str("switched"));
    flags.push_back(add_number(app, "--vdc", circuit.vdc, "DC-bus voltage, V"));
    flags.push_back(add_number(app, "--inductance", circuit.inductance, "Filter inductance, H"));
    flags.push_back(add_number(app, "--capacitance", circuit.capacitance, "Filter capacitance, F"));
    flags.push_back(
        add_number(app, "--resistance", circuit.resistance, "Load resistance, ohm (inf: no load)"));
    flags.push_back(
        add_number(app, "--amplitude", circuit.amplitude, "Peak of the voltage reference, V"));
    flags.push_back(
        add_number(app, "--frequency", circuit.frequency, "Frequency of the reference, Hz"));
    flags.push_back(add_timed_values(app, "--load-step", circuit.load_steps, "OHMS",
                                     "Load resistance changes to OHMS at TIME s (repeatable)"));
    flags.push_back(add_timed_values(app, "--vdc-step", circuit.vdc_steps, "VOLTS",
                                     "DC bus changes to VOLTS at TIME s (repeatable)"));
    return flags;
}

std::optional<std::string> check_closed_loop(const ClosedLoopRequest& request,
                                             const TimeGrid& grid) {
    return check_circuit(request.circuit, grid);
}

namespace {

std::string describe_circuit(const CircuitSetup& c, const TimeGrid& g) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%s bridge, Vdc %.6g V, L %.6g mH, C %.6g uF, R %.6g ohm, reference %.6g V at "
                  "%.6g Hz, step %.6g s",
                  c.model == BridgeModel::switched ? "switched" : "average", c.vdc,
                  c.inductance * 1e3, c.capacitance * 1e6, c.resistance, c.amplitude, c.frequency,
                  g.step);
    return text;
}

}  // namespace

PlotText closed_loop_plot_text(const ClosedLoopRequest& request, const TimeGrid& grid) {
    const CircuitSetup& c = request.circuit;
    PlotText text;
    text.subtitle = "simhost, closed loop: " + describe_circuit(c, grid);
    const auto add_steps = [&text](const std::vector<TimedValue>& steps, const char* what,
                                   const char* symbol, const char* unit) {
        if (steps.empty()) return;
        text.subtitle += std::string("; ") + what;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::string value = g_text(steps[i].value) + " " + unit;
            text.subtitle += (i ? ", " : " ") + value + " at " + g_text(steps[i].time) + " s";
            text.marks.push_back(PlotMark{steps[i].time, std::string(symbol) + " " + value});
        }
    };
    add_steps(c.load_steps, "load", "R", "ohm");
    add_steps(c.vdc_steps, "bus", "Vdc", "V");
    return text;
}

std::string why_no_figures(const ClosedLoopRequest& request, const TimeGrid& grid,
                           int figure_periods) {
    const double span = figure_periods / request.circuit.frequency;
    if (span < grid.step) {
        return std::to_string(figure_periods) + " reference periods (" + g_text(span) +
               " s) are shorter than one step of " + g_text(grid.step) + " s";
    }
    return "the run is shorter than " + std::to_string(figure_periods) + " reference periods (" +
           g_text(span) + " s)";
}

}  // namespace simhost::cli
