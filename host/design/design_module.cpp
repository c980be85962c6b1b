// The design page's simulator as a WebAssembly module: the block (a
// controller state of this module's own, as freshly loaded, for every run,
// with the controller's parameters set as an FMU instance takes them) in
// closed loop with the embedded circuit, the very run of
// `simhost --library BLOCK --set NAME=VALUE ...` with the same circuit and
// grid flags. Its C interface passes numbers and pointers into the module's
// memory only, so that the page (or node) needs no glue code: set the
// settings, run, then read the rows (as doubles, or as simhost's CSV text),
// the figures, the summary's lines and notes; the sampled loop's poles need
// no run.
#include <cmath>
#include <complex>
#include <cstdint>
#include <iterator>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "analysis/assumptions.h"
#include "analysis/result_lines.h"
#include "analysis/sampled_loop.h"
#include "base/number_text.h"
#include "base/text_fields.h"
#include "controller/parameters.h"
#include "engine/blocks.h"
#include "engine/circuit.h"
#include "engine/circuit_quantities.h"
#include "engine/observers.h"
#include "engine/simulation.h"
#include "engine/time_grid.h"

#define DESIGN_EXPORT(name) extern "C" __attribute__((export_name(#name)))

namespace simhost {
namespace {

struct Settings {
    TimeGrid grid;
    CircuitSetup circuit;
    invctl::RuntimeParameters parameters;
};

// The run's numeric settings, each by the name of simhost's flag for it
// (without the dashes), with its unit and the flag's --help text: the grid's
// quantities, then the circuit's, from their tables.
struct Setting {
    std::string name;
    std::string unit;
    std::string help;
    double TimeGrid::*grid = nullptr;  // one of these two
    double CircuitSetup::*circuit = nullptr;

    double& field(Settings& s) const { return grid ? s.grid.*grid : s.circuit.*circuit; }
};

const std::vector<Setting>& settings_table() {
    static const std::vector<Setting> table = [] {
        std::vector<Setting> t;
        for (const GridQuantity& q : grid_quantities) {
            t.push_back({std::string(q.name), std::string(q.unit),
                         quantity_help(q.description, q.unit, q.aside), q.member, nullptr});
        }
        for (const CircuitQuantity& q : circuit_quantities) {
            t.push_back(
                {std::string(q.name), std::string(q.unit), circuit_help(q), nullptr, q.member});
        }
        return t;
    }();
    return table;
}

const Setting* setting_at(int index) {
    const std::vector<Setting>& t = settings_table();
    if (index < 0 || static_cast<std::size_t>(index) >= t.size()) return nullptr;
    return &t[static_cast<std::size_t>(index)];
}

const invctl::Parameter* parameter_at(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= invctl::parameter_count) return nullptr;
    return &invctl::parameter_table[index];
}

// Why simhost would refuse the parameters on its command line
// (`--set NAME=VALUE`, each checked by its rule, in the table's order), or
// nothing.
Reason check_parameters(const invctl::RuntimeParameters& p) {
    for (const invctl::Parameter& q : invctl::parameter_table) {
        if (Reason why = check_parameter(q, p.*q.member)) return "--set: " + *why;
    }
    return std::nullopt;
}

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
// double, and beside each row its step's bridge voltage over Vdc.
struct RowValues {
    std::vector<double> values;
    std::vector<double> bridge;
    void write_row(std::span<const double> row, double bridge_over_vdc) {
        values.insert(values.end(), row.begin(), row.end());
        bridge.push_back(bridge_over_vdc);
    }
};

// What loop() hands over: the five poles (re, im each), the spectral
// radius, the steps per sampling interval, the interval (s), whether the
// loop is stable (1: a prediction follows), the predicted amplitude ratio
// and phase lag (degrees) at the reference's frequency.
enum LoopValue : std::size_t {
    loop_poles = 0,
    loop_spectral_radius = 10,
    loop_interval_steps,
    loop_interval,
    loop_stable,
    loop_ratio,
    loop_phase_lag_deg,
    loop_values
};

struct Module {
    Settings settings;
    RowValues rows;
    std::string refusal;
    std::string csv;
    std::optional<FigureReport> report;
    double figures[figure_count] = {};
    std::string divergence;
    std::string summary;  // the summary's result lines, each ending in '\n'
    std::string notes;    // the operating notes, each ending in '\n'
    double loop[loop_values] = {};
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

// Back to simhost's defaults: its grid and circuit, no load or bus steps,
// the controller's built-in parameters.
DESIGN_EXPORT(design_reset) void design_reset() { module().settings = simhost::Settings{}; }

DESIGN_EXPORT(design_setting_count) int design_setting_count() {
    return static_cast<int>(simhost::settings_table().size());
}

// The flag's name of setting `index`, its unit and its --help text,
// NUL-terminated; null past the table.
DESIGN_EXPORT(design_setting_name) const char* design_setting_name(int index) {
    const simhost::Setting* s = simhost::setting_at(index);
    return s ? s->name.c_str() : nullptr;
}
DESIGN_EXPORT(design_setting_unit) const char* design_setting_unit(int index) {
    const simhost::Setting* s = simhost::setting_at(index);
    return s ? s->unit.c_str() : nullptr;
}
DESIGN_EXPORT(design_setting_help) const char* design_setting_help(int index) {
    const simhost::Setting* s = simhost::setting_at(index);
    return s ? s->help.c_str() : nullptr;
}

// Sets setting `index`; false past the table. Any value: the run checks
// them as simhost does.
DESIGN_EXPORT(design_set) int design_set(int index, double value) {
    const simhost::Setting* s = simhost::setting_at(index);
    if (!s) return 0;
    s->field(module().settings) = value;
    return 1;
}

DESIGN_EXPORT(design_get) double design_get(int index) {
    const simhost::Setting* s = simhost::setting_at(index);
    return s ? s->field(module().settings) : 0.0;
}

// The controller's parameters (controller/parameters.h's table): each one's
// name, unit ("1" per unit or a gain, "" a count), rule (0 positive and
// finite, 1 finite and not negative) and the rule in words, what it is,
// whether the loop's response depends on it (1) and its built-in value;
// texts NUL-terminated, null past the table.
DESIGN_EXPORT(design_parameter_count) int design_parameter_count() {
    return static_cast<int>(invctl::parameter_count);
}
DESIGN_EXPORT(design_parameter_name) const char* design_parameter_name(int index) {
    const invctl::Parameter* p = simhost::parameter_at(index);
    return p ? p->name : nullptr;
}
DESIGN_EXPORT(design_parameter_unit) const char* design_parameter_unit(int index) {
    const invctl::Parameter* p = simhost::parameter_at(index);
    return p ? p->unit : nullptr;
}
DESIGN_EXPORT(design_parameter_rule) int design_parameter_rule(int index) {
    const invctl::Parameter* p = simhost::parameter_at(index);
    return p && p->rule == invctl::Rule::not_negative ? 1 : 0;
}
DESIGN_EXPORT(design_parameter_rule_words) const char* design_parameter_rule_words(int index) {
    const invctl::Parameter* p = simhost::parameter_at(index);
    return p ? invctl::rule_words(p->rule) : nullptr;
}
DESIGN_EXPORT(design_parameter_description) const char* design_parameter_description(int index) {
    const invctl::Parameter* p = simhost::parameter_at(index);
    return p ? p->description : nullptr;
}
DESIGN_EXPORT(design_parameter_in_loop) int design_parameter_in_loop(int index) {
    const invctl::Parameter* p = simhost::parameter_at(index);
    return p && p->in_loop ? 1 : 0;
}
DESIGN_EXPORT(design_parameter_built_in) double design_parameter_built_in(int index) {
    const invctl::Parameter* p = simhost::parameter_at(index);
    return p ? invctl::RuntimeParameters{}.*p->member : 0.0;
}

// Sets parameter `index` for the runs from now on; false past the table.
// Any value: the run refuses one that breaks its rule, as simhost's --set
// does.
DESIGN_EXPORT(design_parameter_set) int design_parameter_set(int index, double value) {
    const invctl::Parameter* p = simhost::parameter_at(index);
    if (!p) return 0;
    module().settings.parameters.*p->member = value;
    return 1;
}
DESIGN_EXPORT(design_parameter_get) double design_parameter_get(int index) {
    const invctl::Parameter* p = simhost::parameter_at(index);
    return p ? module().settings.parameters.*p->member : 0.0;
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
    const invctl::RuntimeParameters& parameters = m.settings.parameters;
    m.rows.values.clear();
    m.rows.bridge.clear();
    m.csv.clear();
    m.report.reset();
    m.refusal.clear();
    m.divergence.clear();
    m.summary.clear();
    m.notes.clear();
    // simhost's own checks, in its order, naming the flags: --set's as it
    // reads the command line, then the grid's and the circuit's.
    simhost::Reason fault = simhost::check_parameters(parameters);
    if (!fault) fault = simhost::check_time_grid(grid);
    if (!fault) fault = simhost::check_circuit(circuit, grid, parameters);
    if (fault) {
        m.refusal = *fault;
        return 0;
    }
    simhost::TunedControllerBlock block(parameters);
    simhost::RowObserver rows(grid, m.rows);
    simhost::FigureWindow window(grid, circuit.frequency, simhost::default_figure_periods);
    const simhost::RunReport report = simhost::run_closed_loop(
        circuit, grid, block, simhost::RunControl{}, simhost::Observers{&rows, nullptr, &window});
    if (report.refused) {
        m.refusal = *report.refused;
        return 0;
    }
    m.report = window.report(parameters);
    if (m.report->divergence) m.divergence = simhost::describe(*m.report->divergence);
    if (m.report->figures) {
        for (int k = 0; k < simhost::figure_count; ++k) {
            m.figures[k] = (*m.report->figures).*simhost::figure_table[k].member;
        }
    }
    // The summary's lines after the run's extent, as simhost prints them for
    // the embedded LC plant.
    const simhost::ClosedLoopResult result{*m.report, circuit.frequency};
    const std::vector<std::string> notes = simhost::operating_notes(
        simhost::RunFacts{grid, parameters, &circuit, true, &result.figures, {}});
    for (const std::string& line : simhost::result_lines(grid, &result, notes)) {
        m.summary += line + '\n';
    }
    for (const std::string& note : notes) m.notes += note + '\n';
    return 1;
}

DESIGN_EXPORT(design_refusal) const char* design_refusal() { return module().refusal.c_str(); }

DESIGN_EXPORT(design_columns) int design_columns() {
    return static_cast<int>(simhost::output_columns);
}
// The name of column `index` of the rows (the output file's header),
// design_column_name_length(index) bytes; null past the columns.
DESIGN_EXPORT(design_column_name) const char* design_column_name(int index) {
    if (index < 0 || index >= design_columns()) return nullptr;
    return simhost::output_header[static_cast<std::size_t>(index)].data();
}
DESIGN_EXPORT(design_column_name_length) int design_column_name_length(int index) {
    if (index < 0 || index >= design_columns()) return 0;
    return static_cast<int>(simhost::output_header[static_cast<std::size_t>(index)].size());
}

// The figures' window in reference periods and the highest harmonic of
// their THD, which the page's spectrum computes as the summary does.
DESIGN_EXPORT(design_figure_periods) int design_figure_periods() {
    return simhost::default_figure_periods;
}
DESIGN_EXPORT(design_max_harmonic) int design_max_harmonic() { return simhost::max_thd_harmonic; }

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

// The summary's lines of the last run after its extent, as simhost prints
// them: its figures or why there are none, then a line for each operating
// note; each line ends in '\n'. Empty before a run and after a refusal.
DESIGN_EXPORT(design_summary) const char* design_summary() { return module().summary.c_str(); }

// The last run's operating notes alone (its departures from the block's
// operating assumptions), each ending in '\n'.
DESIGN_EXPORT(design_notes) const char* design_notes() { return module().notes.c_str(); }

// Each output row's bridge voltage over Vdc at its step, design_rows() of
// them: what the HTML page's scope draws as the bridge.
DESIGN_EXPORT(design_bridge) const double* design_bridge() { return module().rows.bridge.data(); }

// The sampled loop of the current settings (the circuit after its last load
// step, the parameters set), without a run: 1 with its values at
// design_loop_values() (LoopValue's order), 0 when there is none: the step
// gives the block no sampling instant, or simhost would refuse the settings.
DESIGN_EXPORT(design_loop) int design_loop() {
    simhost::Module& m = module();
    const simhost::Settings& s = m.settings;
    if (simhost::check_parameters(s.parameters) || simhost::check_time_grid(s.grid) ||
        simhost::check_circuit(s.circuit, s.grid, s.parameters)) {
        return 0;
    }
    const std::optional<simhost::SampledLoop> loop =
        simhost::SampledLoop::build(simhost::loop_circuit(s.circuit, s.grid.step), s.parameters);
    if (!loop) return 0;
    const auto poles = loop->poles();
    if (!poles) return 0;
    double* v = m.loop;
    for (std::size_t k = 0; k < poles->size(); ++k) {
        v[simhost::loop_poles + 2 * k] = (*poles)[k].real();
        v[simhost::loop_poles + 2 * k + 1] = (*poles)[k].imag();
    }
    const double radius = loop->spectral_radius();
    v[simhost::loop_spectral_radius] = radius;
    v[simhost::loop_interval_steps] = static_cast<double>(loop->interval_steps());
    v[simhost::loop_interval] = loop->interval();
    const bool stable = radius < 1.0;
    v[simhost::loop_stable] = stable ? 1.0 : 0.0;
    const std::complex<double> h =
        stable ? loop->over_every_step(s.circuit.frequency) : std::complex<double>{};
    v[simhost::loop_ratio] = std::abs(h);
    v[simhost::loop_phase_lag_deg] = -std::arg(h) * 180.0 / std::numbers::pi;
    return 1;
}
DESIGN_EXPORT(design_loop_values) const double* design_loop_values() { return module().loop; }
