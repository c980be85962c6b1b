// The default mode: the block in closed loop with the embedded circuit.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/reason.h"
#include "cli/mode.h"
#include "cli/single_run.h"
#include "files/plot.h"

namespace simhost::cli {

class ClosedLoopMode final : public Mode {
  public:
    CircuitSetup circuit;

    // The circuit's flags, which the netlist and the sweep take too.
    CLI::Option* add_flags(CLI::App& app, SharedFlags& shared) override;
    Reason check(const Request& request) const override;
    void run(const Request& request, const Cancellation& cancel) const override;

    // The figure's subtitle (the circuit, and its load and bus steps) and a
    // mark at each step.
    PlotText plot_text(const TimeGrid& grid) const;
};

// A closed-loop run of `block` on `circuit` into `e`: its rows, what --plot
// records, and its figures.
template <Block B>
void run_circuit(const CircuitSetup& circuit, const Request& request, B& block,
                 const RunControl& control, RowObserver& rows, Execution& e) {
    FigureWindow window(request.grid, circuit.frequency, default_figure_periods);
    std::optional<PlotRecorder> plot;
    if (request.plot) plot = plot_recorder(request, circuit.frequency, parameters_of(block));
    e.report = run_closed_loop(circuit, request.grid, block, control,
                               Observers{&rows, plot ? &*plot : nullptr, &window});
    if (plot) e.plot = plot->take();
    take_figures(e, window, circuit, request.grid, true, parameters_of(block));
}

// The circuit as a figure's subtitle gives it ("switched bridge, Vdc 400 V,
// L 1 mH, ..., step 1e-06 s"), without the values whose flag's name (vdc,
// inductance, capacitance, resistance, amplitude, frequency) `left_out`
// takes, such as a sweep's.
std::string describe_circuit(const CircuitSetup& circuit, double step,
                             const std::function<bool(std::string_view)>& left_out = {});

}  // namespace simhost::cli
