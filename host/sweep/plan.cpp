#include "sweep/plan.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "base/number_text.h"
#include "base/text_fields.h"
#include "engine/observers.h"

namespace simhost {
namespace {

constexpr double settling_factor = 1e-8;
constexpr double longest_settling = 2.0;  // s
constexpr double fallback_settling_periods = 10.0;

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
    const LoopCircuit plant = loop_circuit(circuit, step);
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
        return c.circuit.inductance == plant.inductance &&
               c.circuit.capacitance == plant.capacitance &&
               c.circuit.resistance == plant.resistance && c.circuit.step == plant.step &&
               std::all_of(std::begin(invctl::parameter_table), std::end(invctl::parameter_table),
                           [&](const invctl::Parameter& q) {
                               return !q.in_loop || c.controller.*q.member == controller.*q.member;
                           });
    };
    if (!cache || !same(*cache)) {
        const std::optional<SampledLoop> loop = SampledLoop::build(plant, controller);
        Cached fresh{plant, controller, std::nullopt, 0.0};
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
        // check_sweep has refused every name that is not sweepable.
        const SweepName name = classify_sweep_name(axes[j].name).value();
        const double value = p.values[j];
        if (name.quantity) p.circuit.*name.quantity->member = value;
        if (name.step) (p.circuit.*name.step->member).at(name.index).value = value;
        if (name.parameter) p.controller.*name.parameter->member = value;
    }
    if (!request.stop_given) {
        const CircuitSetup& c = p.circuit;
        double last_disturbance = std::max(p.grid.start, soft_start_end(p.controller, c.frequency));
        for (const CircuitStep& step : circuit_steps) {
            for (const TimedValue& s : c.*step.member)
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
            std::vector<std::string> at;
            const std::span<const SweepAxis> axes = request.sweep.axes();
            for (std::size_t j = 0; j < axes.size(); ++j) {
                at.push_back(axes[j].name + "=" + message_number(values_only.values[j]));
            }
            return "--sweep: at " + joined(at, ", ") + ": " + *e;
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
