// The design page's simulator as a WebAssembly module: the block (a
// controller state of this module's own, as freshly loaded, for every run)
// in closed loop with the embedded circuit, the very run of
// `simhost --library BLOCK` with the same circuit and grid flags. Its C
// interface passes numbers and pointers into the module's memory only, so
// that the page (or node) needs no glue code: set the settings, run, then
// read the rows (as doubles, or as simhost's CSV text) and the figures.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "engine/blocks.h"
#include "engine/circuit.h"
#include "engine/observers.h"
#include "engine/simulation.h"
#include "engine/time_grid.h"

#define DESIGN_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace simhost {
namespace {

struct Settings {
    TimeGrid grid;
    CircuitSetup circuit;
};

// The run's numeric settings, each by the name of simhost's flag for it
// (without the dashes).
struct Setting {
    const char* name;
    double& (*field)(Settings&);
};

inline constexpr Setting setting_table[] = {
    {"start-time", [](Settings& s) -> double& { return s.grid.start; }},
    {"stop-time", [](Settings& s) -> double& { return s.grid.stop; }},
    {"step-size", [](Settings& s) -> double& { return s.grid.step; }},
    {"output-interval", [](Settings& s) -> double& { return s.grid.output_interval; }},
    {"vdc", [](Settings& s) -> double& { return s.circuit.vdc; }},
    {"inductance", [](Settings& s) -> double& { return s.circuit.inductance; }},
    {"capacitance", [](Settings& s) -> double& { return s.circuit.capacitance; }},
    {"resistance", [](Settings& s) -> double& { return s.circuit.resistance; }},
    {"amplitude", [](Settings& s) -> double& { return s.circuit.amplitude; }},
    {"frequency", [](Settings& s) -> double& { return s.circuit.frequency; }},
};
inline constexpr int setting_count = static_cast<int>(std::size(setting_table));

// The closed-loop figures, in the order design_figures() lists them.
struct Figure {
    const char* name;
    double ClosedLoopFigures::*member;
};

inline constexpr Figure figure_table[] = {
    {"window_start", &ClosedLoopFigures::window_start},
    {"window_end", &ClosedLoopFigures::window_end},
    {"vc_rms", &ClosedLoopFigures::vc_rms},
    {"amplitude_ratio", &ClosedLoopFigures::amplitude_ratio},
    {"phase_lag_deg", &ClosedLoopFigures::phase_lag_deg},
    {"vc_thd", &ClosedLoopFigures::vc_thd},
    {"peak_iL", &ClosedLoopFigures::peak_iL},
    {"iL_fundamental", &ClosedLoopFigures::iL_fundamental},
    {"reference_fundamental", &ClosedLoopFigures::reference_fundamental},
    {"vc_fundamental", &ClosedLoopFigures::vc_fundamental},
};
inline constexpr int figure_count = static_cast<int>(std::size(figure_table));

// The output rows as the row observer hands them over, every column a
// double.
struct RowValues {
    std::vector<double> values;
    void write_row(std::span<const double> row) {
        values.insert(values.end(), row.begin(), row.end());
    }
};

struct Module {
    Settings settings;
    RowValues rows;
    std::string refusal;
    std::string csv;
    std::optional<FigureReport> report;
    double figures[figure_count] = {};
    std::string divergence;
};

Module& module() {
    static Module m;
    return m;
}

// The CSV text simhost writes for the rows: the header, then every row's
// values in their shortest round-trip form.
std::string csv_text(const std::vector<double>& values) {
    std::string text;
    for (std::size_t k = 0; k < output_columns; ++k) {
        if (k) text += ',';
        text += output_header[k];
    }
    text += '\n';
    char number[max_shortest_length];
    for (std::size_t i = 0; i < values.size(); ++i) {
        text.append(number, format_shortest(number, values[i]));
        text += (i + 1) % output_columns == 0 ? '\n' : ',';
    }
    return text;
}

}  // namespace
}  // namespace simhost

using simhost::module;

// Back to simhost's defaults: its grid and circuit, no load or bus steps.
DESIGN_EXPORT(design_reset) void design_reset() { module().settings = simhost::Settings{}; }

DESIGN_EXPORT(design_setting_count) int design_setting_count() { return simhost::setting_count; }

// The flag's name of setting `index`, NUL-terminated; null past the table.
DESIGN_EXPORT(design_setting_name) const char* design_setting_name(int index) {
    if (index < 0 || index >= simhost::setting_count) return nullptr;
    return simhost::setting_table[index].name;
}

// Sets setting `index`; false past the table. Any value: the run checks
// them as simhost does.
DESIGN_EXPORT(design_set) int design_set(int index, double value) {
    if (index < 0 || index >= simhost::setting_count) return 0;
    simhost::setting_table[index].field(module().settings) = value;
    return 1;
}

DESIGN_EXPORT(design_get) double design_get(int index) {
    if (index < 0 || index >= simhost::setting_count) return 0.0;
    return simhost::setting_table[index].field(module().settings);
}

// --model: 0 switched, anything else average.
DESIGN_EXPORT(design_set_average_bridge) void design_set_average_bridge(int average) {
    module().settings.circuit.model =
        average ? simhost::BridgeModel::average : simhost::BridgeModel::switched;
}

// --load-step TIME,OHMS and --vdc-step TIME,VOLTS, in the order given.
DESIGN_EXPORT(design_add_load_step) void design_add_load_step(double time, double ohms) {
    module().settings.circuit.load_steps.push_back({time, ohms});
}
DESIGN_EXPORT(design_add_vdc_step) void design_add_vdc_step(double time, double volts) {
    module().settings.circuit.vdc_steps.push_back({time, volts});
}
DESIGN_EXPORT(design_clear_steps) void design_clear_steps() {
    module().settings.circuit.load_steps.clear();
    module().settings.circuit.vdc_steps.clear();
}

// Runs the settings with a block as freshly loaded. True when it ran; false
// when simhost would refuse the settings, with the message it gives in
// design_refusal().
DESIGN_EXPORT(design_run) int design_run() {
    simhost::Module& m = module();
    const simhost::TimeGrid& grid = m.settings.grid;
    const simhost::CircuitSetup& circuit = m.settings.circuit;
    m.rows.values.clear();
    m.csv.clear();
    m.report.reset();
    m.refusal.clear();
    m.divergence.clear();
    // simhost's own checks, in its order, naming the flags.
    std::optional<std::string> fault = simhost::check_time_grid(grid);
    if (!fault) fault = simhost::check_circuit(circuit, grid);
    if (fault) {
        m.refusal = *fault;
        return 0;
    }
    simhost::ControllerBlock block;
    simhost::RowObserver rows(grid, m.rows);
    simhost::FigureWindow window(grid, circuit.frequency, simhost::default_figure_periods);
    const simhost::RunReport report = simhost::run_closed_loop(
        circuit, grid, block, simhost::RunControl{}, simhost::Observers{&rows, nullptr, &window});
    if (report.refused) {
        m.refusal = *report.refused;
        return 0;
    }
    m.report = window.report(invctl::RuntimeParameters{});
    if (m.report->divergence) m.divergence = simhost::describe(*m.report->divergence);
    if (m.report->figures) {
        for (int k = 0; k < simhost::figure_count; ++k) {
            m.figures[k] = (*m.report->figures).*simhost::figure_table[k].member;
        }
    }
    return 1;
}

DESIGN_EXPORT(design_refusal) const char* design_refusal() { return module().refusal.c_str(); }

DESIGN_EXPORT(design_columns) int design_columns() {
    return static_cast<int>(simhost::output_columns);
}
DESIGN_EXPORT(design_rows) int design_rows() {
    return static_cast<int>(module().rows.values.size() / simhost::output_columns);
}
// The rows, row after row, design_columns() doubles each.
DESIGN_EXPORT(design_values) const double* design_values() { return module().rows.values.data(); }

// The rows as simhost's CSV file holds them, made on the first call after a
// run; design_csv_length() bytes, NUL-terminated.
DESIGN_EXPORT(design_csv) const char* design_csv() {
    simhost::Module& m = module();
    if (m.csv.empty() && !m.rows.values.empty()) m.csv = simhost::csv_text(m.rows.values);
    return m.csv.c_str();
}
DESIGN_EXPORT(design_csv_length) int design_csv_length() {
    design_csv();
    return static_cast<int>(module().csv.size());
}

// 1 with figures, 2 when the run diverged (none then), 0 when it was too
// short for them or has not run.
DESIGN_EXPORT(design_figures_state) int design_figures_state() {
    const std::optional<simhost::FigureReport>& r = module().report;
    if (!r) return 0;
    if (r->divergence) return 2;
    return r->figures ? 1 : 0;
}
DESIGN_EXPORT(design_figure_count) int design_figure_count() { return simhost::figure_count; }
DESIGN_EXPORT(design_figure_name) const char* design_figure_name(int index) {
    if (index < 0 || index >= simhost::figure_count) return nullptr;
    return simhost::figure_table[index].name;
}
// The figures in design_figure_name's order, when design_figures_state() is 1.
DESIGN_EXPORT(design_figures) const double* design_figures() { return module().figures; }

// Where a diverged run ran away, as simhost's summary says it ("diverged at
// t = ... s (step ...): iL is nan"); empty for a run that did not.
DESIGN_EXPORT(design_divergence) const char* design_divergence() {
    return module().divergence.c_str();
}

// Whether the figures' window begins before the block's soft start ends, so
// that they are not the steady state's (simhost's summary says so too).
DESIGN_EXPORT(design_window_overlaps_soft_start) int design_window_overlaps_soft_start() {
    const std::optional<simhost::FigureReport>& r = module().report;
    return r && r->window_overlaps_soft_start() ? 1 : 0;
}
