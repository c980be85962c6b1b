// simhost's time loops: the block in closed loop with the inverter circuit,
// or open loop on recorded inputs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "csv_reader.h"
#include "csv_writer.h"
#include "figures.h"
#include "invctl.h"

namespace simhost {

enum class BridgeModel {
    switched,  // +Vdc or -Vdc, from out[0] against the carrier rebuilt from out[4]
    average,   // out[0] * Vdc
};

// A value that changes at `time` (s) and holds from there on.
struct TimedValue {
    double time;
    double value;
};

// The embedded circuit: DC bus, full bridge, LC filter, resistive load, and
// the sinusoidal reference. Defaults are the command line's.
struct CircuitSetup {
    double vdc = 400.0;          // V
    double inductance = 1e-3;    // H
    double capacitance = 20e-6;  // F
    double resistance = 48.0;    // ohm; +infinity for no load
    double amplitude = 311.0;    // V, peak of the reference
    double frequency = 50.0;     // Hz
    BridgeModel model = BridgeModel::switched;
    std::vector<TimedValue> load_steps;  // new resistance (ohm) from a time on
    std::vector<TimedValue> vdc_steps;   // new DC-bus voltage (V) from a time on
};

// Step n calls the block at t = start + n * step for n = 0 .. last_step(), so
// both ends are included. Rows are written at the steps nearest after
// start + m * output_interval (0: every step).
struct TimeGrid {
    double start = 0.0;
    double stop = 0.2;
    double step = 1e-6;
    double output_interval = 1e-5;
};

// Each returns a one-line message, naming the command-line flag, when the
// values cannot make a run; nullopt when they can.
std::optional<std::string> check_time_grid(const TimeGrid& grid);
std::optional<std::string> check_circuit(const CircuitSetup& circuit, const TimeGrid& grid);

// Index of the last step for a checked grid: (stop - start) / step, to the
// nearest integer when within 1e-9 of one, else truncated.
std::int64_t last_step(const TimeGrid& grid);

// The block's carrier peak in steps for this step size, computed as the block
// computes it: trunc(trunc(100 us / step) / 2).
std::int64_t carrier_peak_steps(double step);

// The output file's columns: the five inputs as fed, then the six outputs.
inline constexpr std::string_view output_header[] = {
    "time", "fr", "vref", "iL", "vdc", "vc", "uk", "ui", "rd", "e", "contador", "muestra"};

// The block's current base (A): out[1] times this is the current reference.
inline constexpr double block_current_base = 20.0;

struct TracePoint {
    double t, vref, vc, iL, iref, uk;
};
struct ZoomPoint {
    double t, uk, counter, marker, bridge;  // bridge: v_bridge / Vdc, NaN open loop
};
// What --plot draws: the whole run at most max_trace_points points, and two
// carrier periods at every step.
struct PlotData {
    std::vector<TracePoint> trace;
    std::vector<ZoomPoint> zoom;
    double carrier_peak = 0.0;
    bool closed_loop = true;
};
inline constexpr std::int64_t max_trace_points = 20000;

struct RunOptions {
    CsvWriter* output = nullptr;  // rows go here when set
    bool record_plot = false;
    int figure_periods = 5;  // closed loop: the figures cover this many last reference periods
    // Called between chunks of steps, never inside the per-step loop, with
    // the steps done and the total. Returning false stops the run.
    std::function<bool(std::int64_t done, std::int64_t total)> between_chunks;
};

struct RunReport {
    std::int64_t steps = 0;                    // calls of simuser made
    double loop_seconds = 0.0;                 // wall time of the time loop alone
    bool completed = false;                    // false when between_chunks stopped the run
    std::optional<ClosedLoopFigures> figures;  // closed loop, when the run is long enough
    PlotData plot;
};

// Runs the checked circuit and grid. `simuser` is called once per step from
// this thread; its library should be freshly loaded for a run from rest.
RunReport run_closed_loop(const CircuitSetup& circuit, const TimeGrid& grid,
                          invctl_simuser_fn simuser, const RunOptions& options);

// Feeds the rows' inputs, each held from its time until the next row's (a
// step within a millionth of a step of a row's time counts as at it). rows
// must not be empty and rows[0].time must not be after grid.start.
RunReport replay_inputs(std::span<const InputRow> rows, const TimeGrid& grid,
                        invctl_simuser_fn simuser, const RunOptions& options);

}  // namespace simhost
