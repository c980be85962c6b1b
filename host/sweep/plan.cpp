#include "sweep/plan.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "base/number_text.h"
#include "engine/observers.h"

namespace simhost {
namespace {

constexpr double settling_factor = 1e-8;
constexpr double longest_settling = 2.0;  // s
constexpr double fallback_settling_periods = 10.0;

double& circuit_value(CircuitSetup& c, std::string_view name) {
    if (name == "frequency") return c.frequency;
    if (name == "amplitude") return c.amplitude;
    if (name == "vdc") return c.vdc;
    if (name == "inductance") return c.inductance;
    if (name == "capacitance") return c.capacitance;
    return c.resistance;
}

// The grid passes only the names of controller_sweep_names, all of them
// the block's parameters.
double& controller_value(ControllerParameters& p, std::string_view name) {
    for (const invctl::Parameter& q : invctl::parameter_table) {
        if (name == q.name) return p.*q.member;
    }
    return p.fc;
}

// The resistance in force after the last load step: the figures' window
// comes after it.
double final_resistance(const CircuitSetup& c) {
    const TimedValue* last = last_in_force(c.load_steps);
    return last ? last->value : c.resistance;
}

// The values an FMU takes: each parameter's rule.
std::optional<std::string> check_controller(const ControllerParameters& p) {
    for (const invctl::Parameter& q : invctl::parameter_table) {
        const double value = p.*q.member;
        if (!invctl::keeps(q.rule, value)) {
            return std::string(q.name) +
                   (q.rule == invctl::Rule::positive ? " must be positive and finite, not "
                                                     : " must be finite and not negative, not ") +
                   shortest_text(value);
        }
    }
    return std::nullopt;
}

}  // namespace

double settling_time(const CircuitSetup& circuit, double step,
                     const ControllerParameters& controller) {
    const double fallback = fallback_settling_periods / circuit.frequency;
    const LoopCircuit loop_circuit{circuit.inductance, circuit.capacitance,
                                   final_resistance(circuit), step};
    // Most sweeps leave the loop alone (a frequency sweep, say): the last
    // answer is kept per thread, as it is asked for every point several times.
    struct Cached {
        LoopCircuit circuit;
        ControllerParameters controller;
        std::optional<double> intervals;  // nullopt: no settling within the limit
        double interval;
    };
    thread_local std::optional<Cached> cache;
    const auto same = [&](const Cached& c) {
        return c.circuit.inductance == loop_circuit.inductance &&
               c.circuit.capacitance == loop_circuit.capacitance &&
               c.circuit.resistance == loop_circuit.resistance &&
               c.circuit.step == loop_circuit.step &&
               std::all_of(std::begin(invctl::parameter_table), std::end(invctl::parameter_table),
                           [&](const invctl::Parameter& q) {
                               return !q.in_loop || c.controller.*q.member == controller.*q.member;
                           });
    };
    if (!cache || !same(*cache)) {
        const std::optional<SampledLoop> loop = SampledLoop::build(loop_circuit, controller);
        Cached fresh{loop_circuit, controller, std::nullopt, 0.0};
        if (loop) {
            const auto limit = static_cast<std::int64_t>(longest_settling / loop->interval());
            if (const std::optional<std::int64_t> k =
                    loop->settling_intervals(settling_factor, limit)) {
                fresh.intervals = static_cast<double>(*k);
                fresh.interval = loop->interval();
            }
        }
        cache = fresh;
    }
    return cache->intervals ? *cache->intervals * cache->interval : fallback;
}

SweepPoint plan_point(const SweepRequest& request, std::int64_t index) {
    SweepPoint p{request.sweep.values(index), request.circuit, request.grid, request.controller};
    const std::span<const SweepAxis> axes = request.sweep.axes();
    for (std::size_t j = 0; j < axes.size(); ++j) {
        const std::optional<SweepName> name = classify_sweep_name(axes[j].name);
        if (!name) continue;  // refused by check_sweep
        switch (name->target) {
            case SweepTarget::circuit:
                circuit_value(p.circuit, name->circuit_name) = p.values[j];
                break;
            case SweepTarget::load_step:
                p.circuit.load_steps.at(name->index).value = p.values[j];
                break;
            case SweepTarget::vdc_step:
                p.circuit.vdc_steps.at(name->index).value = p.values[j];
                break;
            case SweepTarget::controller:
                controller_value(p.controller, name->circuit_name) = p.values[j];
                break;
        }
    }
    if (!request.stop_given) {
        const CircuitSetup& c = p.circuit;
        double last_disturbance = std::max(p.grid.start, soft_start_end(p.controller, c.frequency));
        for (const auto* steps : {&c.load_steps, &c.vdc_steps}) {
            for (const TimedValue& s : *steps)
                last_disturbance = std::max(last_disturbance, s.time);
        }
        p.grid.stop = last_disturbance + settling_time(c, p.grid.step, p.controller) +
                      static_cast<double>(request.figure_periods) / c.frequency;
    }
    return p;
}

std::optional<std::string> check_points(const SweepRequest& request) {
    const std::int64_t n = request.sweep.size();
    // A point whose run is shorter than its figure periods has no figures:
    // the whole sweep would publish nothing but gaps.
    double needed = 0.0;
    bool short_point = false;
    for (std::int64_t i = 0; i < n; ++i) {
        // The values alone first: the stop time is planned from them.
        SweepRequest fixed = request;
        fixed.stop_given = true;
        const SweepPoint values_only = plan_point(fixed, i);
        std::optional<std::string> e = check_circuit(values_only.circuit, values_only.grid);
        if (!e) e = check_controller(values_only.controller);
        // Its carrier is the point's own, at its fc.
        if (!e) e = check_circuit(values_only.circuit, values_only.grid, values_only.controller);
        if (!e) {
            const SweepPoint p = request.stop_given ? values_only : plan_point(request, i);
            e = check_time_grid(p.grid);
            if (!e && request.stop_given) {
                needed =
                    std::max(needed, p.grid.start + request.figure_periods / p.circuit.frequency);
                short_point |=
                    !long_enough_for_figures(p.grid, p.circuit.frequency, request.figure_periods);
            }
        }
        if (e) {
            std::string at;
            const std::span<const SweepAxis> axes = request.sweep.axes();
            for (std::size_t j = 0; j < axes.size(); ++j) {
                at += (j ? ", " : "") + axes[j].name + "=" + message_number(values_only.values[j]);
            }
            return "--sweep: at " + at + ": " + *e;
        }
    }
    if (short_point) {
        return "--stop-time " + message_number(request.grid.stop) +
               " s leaves some points shorter than their " +
               std::to_string(request.figure_periods) +
               " reference periods of figures; the shortest stop time that gives every "
               "point its figures is " +
               time_text(needed) +
               " s (or leave --stop-time out: each point then runs "
               "until it has settled)";
    }
    return std::nullopt;
}

std::vector<double> point_costs(const SweepRequest& request) {
    // A sample of the figures' window costs about five steps more than a
    // step does (measured on the default circuit at 1 us: 150 ns a step in
    // the window, 24 ns with the average bridge and 31 ns with the switched
    // one outside it), so that a low frequency's long window counts.
    constexpr double window_sample_weight = 5.0;
    const std::int64_t n = request.sweep.size();
    std::vector<double> costs(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const SweepPoint p = plan_point(request, i);
        const auto samples =
            FigureWindow::samples(p.grid, p.circuit.frequency, request.figure_periods);
        costs[static_cast<std::size_t>(i)] = static_cast<double>(last_step(p.grid) + 1) +
                                             window_sample_weight * static_cast<double>(samples);
    }
    return costs;
}

}  // namespace simhost
