/*
 * Holds the table that pairs each operating assumption with the function that checks it, and the
 * code that runs the table. A check reads only the RunFacts it is given and returns the finished
 * note, or nullopt both when the assumption holds and when the facts it needs are absent; the two
 * cases look the same to a caller. departures runs the checks in table order and operating_notes
 * reduces its result to the texts. No state is kept between calls.
 */
#include "analysis/assumptions.h"

#include <cmath>
#include <cstdint>

#include "base/number_text.h"
#include "base/text_fields.h"
#include "controller/derived.h"
#include "controller/scheduler.h"
#include "engine/circuit_quantities.h"

namespace simhost {
namespace {

// The block's carrier peak on this grid, in steps (half the carrier period,
// the sampling interval), by the block's own rule for its parameters.
std::int32_t carrier_peak_on(const RunFacts& f) {
    return invctl::carrier_peak_steps(f.controller, f.grid.step);
}

std::optional<std::string> unstable_loop(const RunFacts& f) {
    if (!f.circuit || !f.lc_plant) return std::nullopt;
    const std::optional<double> pole = unstable_pole(*f.circuit, f.grid.step, f.controller);
    if (!pole) return std::nullopt;
    return "the sampled loop is unstable, its largest pole " + g_text(*pole, 4) +
           " in magnitude: no steady state";
}

std::optional<std::string> reference_above_half_sampling(const RunFacts& f) {
    const std::int32_t peak = carrier_peak_on(f);
    // A peak below 1 step leaves no sampling interval to compare with, and a peak of 0 would
    // divide by zero on the next line.
    if (!f.circuit || peak < 1) return std::nullopt;
    const double sampling = 1.0 / (static_cast<double>(peak) * f.grid.step);
    // With a peak of 50 steps of 1 us the block samples every 50 us, at 20 kHz: a 50 Hz reference
    // passes and one of 12 kHz gets the note. Exactly half the rate counts as a departure.
    if (f.circuit->frequency < sampling / 2.0) return std::nullopt;
    return "the reference's " + g_text(f.circuit->frequency) +
           " Hz is not below half the block's sampling rate of " + g_text(sampling) +
           " Hz: the block samples an alias of it";
}

std::optional<std::string> carrier_stretched(const RunFacts& f) {
    const std::int32_t peak = carrier_peak_on(f);
    if (peak < 1) return std::nullopt;
    const double asked = invctl::carrier_period(f.controller);
    // The carrier goes up for `peak` steps and down for as many, so its period on the grid is an
    // even number of steps. If 100 us is asked on a 3 us step and the peak is 17, it runs 34
    // steps, 102 us, or about 9804 Hz instead of 10000.
    const double runs = 2.0 * static_cast<double>(peak) * f.grid.step;
    // The tolerance is relative, so rounding in the product above does not raise a note at any
    // carrier frequency.
    if (std::fabs(runs - asked) <= 1e-9 * asked) return std::nullopt;
    return "the step " + g_text(f.grid.step) + " s does not divide the carrier period " +
           g_text(asked) + " s into an even number of steps: the block's carrier runs " +
           std::to_string(2 * peak) + " steps, " + g_text(runs) + " s (" + g_text(1.0 / runs) +
           " Hz, not " + g_text(1.0 / asked) + " Hz)";
}

// The steps of the circuit's values, with the flag that gave each.
template <class Each>
void for_each_step(const CircuitSetup& c, Each each) {
    // Each entry of circuit_steps names a flag and points to the CircuitSetup member holding its
    // values, so an entry added there reaches both checks below without a change here.
    for (const CircuitStep& step : circuit_steps) {
        for (const TimedValue& v : c.*step.member) each(step, v);
    }
}

std::optional<std::string> step_after_the_end(const RunFacts& f) {
    if (!f.circuit) return std::nullopt;
    const double end = time_of(f.grid, last_step(f.grid));
    std::vector<std::string> late;
    for_each_step(*f.circuit, [&](const CircuitStep& step, const TimedValue& v) {
        // A step exactly at the last step's time still counts as within the run.
        if (v.time > end)
            late.push_back("--" + std::string(step.name) + " at " + g_text(v.time) + " s");
    });
    if (late.empty()) return std::nullopt;
    return joined(late, ", ") + (late.size() == 1 ? " comes" : " come") +
           " after the run's end at " + g_text(end) + " s: never applied";
}

std::optional<std::string> step_inside_the_window(const RunFacts& f) {
    if (!f.circuit || !f.report || !f.report->figures) return std::nullopt;
    const ClosedLoopFigures& w = *f.report->figures;
    std::vector<std::string> inside;
    for_each_step(*f.circuit, [&](const CircuitStep& step, const TimedValue& v) {
        // Open at the start, closed at the end: for a window from 0.08 s to 0.1 s, a step at 0.08
        // s passes and one at 0.1 s is noted.
        if (v.time > w.window_start && v.time <= w.window_end) {
            inside.push_back("--" + std::string(step.name) + " at " + g_text(v.time) + " s");
        }
    });
    if (inside.empty()) return std::nullopt;
    return joined(inside, ", ") + (inside.size() == 1 ? " falls" : " fall") +
           " inside the figures' window (" + g_text(w.window_start) + " s to " +
           g_text(w.window_end) + " s): not the steady state";
}

std::optional<std::string> inputs_end_early(const RunFacts& f) {
    if (f.inputs.empty()) return std::nullopt;
    const double last = f.inputs.back().time;
    const double end = time_of(f.grid, last_step(f.grid));
    // A row holds until the next; the last one as long as the rows' own
    // spacing is what a recording of the whole run gives.
    const double spacing =
        f.inputs.size() > 1 ? last - f.inputs[f.inputs.size() - 2].time : f.grid.step;
    // Rows at 0, 1 and 2 s have a last spacing of 1 s: a run ending at 2.5 s passes, one ending at
    // 5 s is noted as holding the last row for 3 s. Rows that reach past the end give a negative
    // difference and pass.
    if (end - last <= spacing) return std::nullopt;
    return "the inputs' last row, at " + g_text(last) + " s, is held for the last " +
           g_text(end - last) + " s of the run";
}

// The order here is the order of the notes. Each row's enumerator must match its function, because
// departures copies it into the result unchecked.
constexpr AssumptionRow rows[] = {
    {Assumption::stable_loop, "the block and the LC plant make a stable loop",
     "the largest magnitude of the sampled loop's poles (sampled_loop.h) is below 1; the embedded "
     "plant only",
     "a growing mode: figures that are not a steady state, and no predicted response",
     unstable_loop},
    {Assumption::reference_below_half_sampling,
     "the reference is below half the block's sampling rate",
     "the reference's frequency against 1 / (2 P dt), P the carrier's peak in steps",
     "the block samples an alias of the reference", reference_above_half_sampling},
    {Assumption::whole_carrier, "the step divides the carrier period into an even number of steps",
     "2 P dt against 1 / fc, to 1e-9 of it",
     "the block's carrier, and so its sampling, runs slower than fc", carrier_stretched},
    {Assumption::steps_within_run, "every load and bus step comes within the run",
     "each step's time against the last step's", "the step is never applied", step_after_the_end},
    {Assumption::steady_window, "no load or bus step falls inside the figures' window",
     "each step's time against the window's first and last sample",
     "the figures are a transient's, not the steady state's", step_inside_the_window},
    {Assumption::inputs_cover_run, "recorded inputs cover the run",
     "the run's end against the last row's time plus the rows' last spacing",
     "the last row is held to the end", inputs_end_early},
};

}  // namespace

// The span views a constant array with static storage, so it stays valid for the whole program.
std::span<const AssumptionRow> operating_assumptions() { return rows; }

std::vector<Departure> departures(const RunFacts& facts) {
    std::vector<Departure> found;
    for (const AssumptionRow& row : rows) {
        if (std::optional<std::string> note = row.note(facts)) {
            found.push_back(Departure{row.which, std::move(*note)});
        }
    }
    return found;
}

std::vector<std::string> operating_notes(const RunFacts& facts) {
    std::vector<std::string> notes;
    // The loop keeps the returned vector alive until it ends, so the texts can be moved out of it.
    for (Departure& d : departures(facts)) notes.push_back(std::move(d.note));
    return notes;
}

std::optional<double> unstable_pole(const CircuitSetup& circuit, double step,
                                    const ControllerParameters& controller) {
    const std::optional<SampledLoop> loop =
        SampledLoop::build(loop_circuit(circuit, step), controller);
    if (!loop) return std::nullopt;
    const double pole = loop->spectral_radius();
    // A magnitude of exactly 1 is reported too, since such a mode does not die out.
    if (pole < 1.0) return std::nullopt;
    return pole;
}

}  // namespace simhost
