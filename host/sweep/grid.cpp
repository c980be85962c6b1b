/*
 * Turns the text of --sweep and --shard into axes and a shard, and works out which points and
 * values belong to them. A point is just a number from 0 to size() - 1: values() splits it into
 * one index per axis, and each axis computes its value from that index, so no list of points is
 * kept. parse_sweep_axis() judges only the form of the text; names, the steps they refer to and
 * the grid's size are judged later by check_sweep(). Shards need no exchange, because
 * shard_points() repeats the whole deal in each process and keeps one share.
 */
#include "sweep/grid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <queue>
#include <utility>

#include "base/number_text.h"
#include "base/text_fields.h"

namespace simhost {
namespace {

std::string quoted(std::string_view text) {
    std::string q;
    q.reserve(text.size() + 2);
    q += '"';
    q += text;
    q += '"';
    return q;
}

}  // namespace

// The ends return before any arithmetic, so they keep every digit given, and a count of 1 never
// reaches the division by count - 1.
double SweepAxis::value(std::int64_t i) const {
    if (i <= 0 || count <= 1) return from;
    if (i >= count - 1) return to;
    const double fraction = static_cast<double>(i) / static_cast<double>(count - 1);
    // Log spacing relies on from and to having the same sign: the ratio is then positive and pow
    // gives a real number. From 1 to 100 with count 3, i = 1 has fraction 0.5 and gives 1 *
    // 100^0.5 = 10.
    const double exact = log ? from * std::pow(to / from, fraction) : from + (to - from) * fraction;
    // To 15 significant digits, the most a decimal keeps through a double:
    // the point the user's ends describe (0.6, not the 0.6000000000000001
    // that 0.4 + 1.2 * 1/6 rounds to), the same double in the run, the table
    // and the picture.
    return std::strtod(g_text(exact, 15).c_str(), nullptr);
}

AxisParse parse_sweep_axis(std::string_view text) {
    const auto fail = [&](const std::string& why) {
        return AxisParse{std::nullopt, "--sweep " + quoted(text) + ": " + why};
    };
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        return fail("expected NAME=FROM:TO:COUNT or NAME=FROM:TO:COUNT:log");
    }
    const std::vector<std::string_view> fields = split(text.substr(equals + 1), ':');
    if (fields.size() != 3 && fields.size() != 4) {
        return fail("expected NAME=FROM:TO:COUNT or NAME=FROM:TO:COUNT:log");
    }
    SweepAxis axis;
    axis.name = std::string(text.substr(0, equals));
    const std::optional<double> from = parse_double(fields[0]);
    const std::optional<double> to = parse_double(fields[1]);
    if (!from || !std::isfinite(*from))
        return fail("FROM " + quoted(fields[0]) + " is not a finite number");
    if (!to || !std::isfinite(*to))
        return fail("TO " + quoted(fields[1]) + " is not a finite number");
    axis.from = *from;
    axis.to = *to;
    const std::optional<std::int64_t> count = parse_count(fields[2]);
    if (!count || *count < 1) {
        return fail("COUNT " + quoted(fields[2]) + " must be a whole number of points, at least 1");
    }
    axis.count = *count;
    if (fields.size() == 4) {
        if (fields[3] != "log") {
            return fail("the spacing after COUNT is " + quoted(fields[3]) +
                        "; only log may stand there (linear is the default)");
        }
        axis.log = true;
        // Both ends positive or both negative: a zero or mixed signs would leave value() dividing
        // by zero or raising a negative ratio to a fraction.
        if (!(axis.from > 0.0 && axis.to > 0.0) && !(axis.from < 0.0 && axis.to < 0.0)) {
            return fail("log spacing needs FROM and TO of the same sign, neither of them 0");
        }
    }
    // With one point value() returns FROM alone, so a different TO would be dropped without a
    // word.
    if (axis.count == 1 && axis.from != axis.to) {
        return fail("COUNT 1 is a single point: give FROM and TO equal");
    }
    return AxisParse{std::move(axis), {}};
}

// The pointers in the result refer to entries of the static tables, so there is nothing to free. A
// circuit quantity wins over a controller parameter, and that over a step.
std::optional<SweepName> classify_sweep_name(std::string_view name) {
    if (const CircuitQuantity* q = find_circuit_quantity(name); q && q->sweepable) {
        return SweepName{.quantity = q};
    }
    for (const invctl::Parameter& p : invctl::parameter_table) {
        if (p.in_loop && name == p.name) return SweepName{.parameter = &p};
    }
    // load-step and vdc-step name the first such step, load-stepN the N-th.
    for (const CircuitStep& step : circuit_steps) {
        if (name.substr(0, step.name.size()) != step.name) continue;
        const std::string_view rest = name.substr(step.name.size());
        if (rest.empty()) return SweepName{.step = &step};
        const std::optional<std::int64_t> n = parse_count(rest);
        // N counts from 1 and index from 0: load-step3 gives index 2. Zero, a leading zero as in
        // load-step03, and any other tail make the name unsweepable.
        if (!n || *n < 1 || rest.front() == '0') return std::nullopt;
        return SweepName{.step = &step, .index = static_cast<std::size_t>(*n - 1)};
    }
    return std::nullopt;
}

std::string_view sweep_unit(std::string_view name) {
    const std::optional<SweepName> swept = classify_sweep_name(name);
    if (!swept) return {};
    if (swept->quantity) return swept->quantity->unit;
    if (swept->step) {
        // Every step's quantity is in the table (circuit_tables_are_whole).
        const CircuitQuantity* stepped = find_circuit_quantity(swept->step->quantity);
        return stepped ? stepped->unit : std::string_view();
    }
    // "1", a per-unit value or a gain, has no unit to name.
    const std::string_view unit = swept->parameter->unit;
    return unit == "1" ? std::string_view() : unit;
}

std::int64_t SweepGrid::size() const {
    std::int64_t n = 1;
    for (const SweepAxis& a : axes_) {
        // Dividing before multiplying keeps the product from overflowing. Two axes of 20000: n is
        // 20000, 100000001 / 20000 is 5000, and 20000 exceeds that, so the saturated value
        // returns. Counts must be at least 1, or n could become 0 and be divided by.
        if (a.count > (max_sweep_points + 1) / n) return max_sweep_points + 1;
        n *= a.count;
    }
    return n > max_sweep_points ? max_sweep_points + 1 : n;
}

std::vector<double> SweepGrid::values(std::int64_t point) const {
    std::vector<double> v(axes_.size());
    // Reads the point as a number with one digit per axis, last axis first since it varies
    // fastest. With counts 3 and 4, point 7 gives 7 % 4 = 3 for the second axis, then 7 / 4 = 1
    // for the first.
    for (std::size_t j = axes_.size(); j-- > 0;) {
        v[j] = axes_[j].value(point % axes_[j].count);
        point /= axes_[j].count;
    }
    return v;
}

std::optional<std::string> check_sweep(const SweepGrid& grid, const SweepContext& context) {
    const std::span<const SweepAxis> axes = grid.axes();
    for (std::size_t i = 0; i < axes.size(); ++i) {
        const SweepAxis& a = axes[i];
        const std::string flag = "--sweep " + a.name;
        for (std::size_t j = 0; j < i; ++j) {
            if (axes[j].name == a.name) return flag + ": swept twice; give each name once";
        }
        const std::optional<SweepName> name = classify_sweep_name(a.name);
        if (!name) {
            std::vector<std::string_view> quantities;
            for (const CircuitQuantity& q : circuit_quantities) {
                if (q.sweepable) quantities.push_back(q.name);
            }
            std::vector<std::string_view> steps;
            std::vector<std::string> nth_names;
            for (const CircuitStep& s : circuit_steps) {
                steps.push_back(s.name);
                nth_names.push_back(std::string(s.name) + "N");
            }
            return flag + ": not a sweepable name; sweepable are " + joined(quantities, ", ") +
                   ", " + joined(steps, ", ") + " (" + joined(nth_names, ", ") +
                   " for the N-th step given), and through an FMU the controller's " +
                   joined(controller_sweep_names, ", ");
        }
        if (name->step) {
            const std::string_view step_flag = name->step->name;
            const std::size_t given =
                context.circuit ? (context.circuit->*name->step->member).size() : 0;
            // index is 0-based, so load-step2 with a single step given has 1 >= 1 and is refused
            // as number 2.
            if (name->index >= given) {
                return flag + " sweeps the value of --" + std::string(step_flag) + " number " +
                       std::to_string(name->index + 1) + ", but " + std::to_string(given) +
                       (given == 1 ? " is" : " are") + " given; give its time with --" +
                       std::string(step_flag) + " TIME:VALUE";
            }
        }
        if (name->parameter && !context.library_is_fmu) {
            return flag +
                   ": the controller's parameters can be swept only through an FMU "
                   "(--library FILE.fmu, or an FMU's folder); a plain library has them "
                   "built in";
        }
    }
    const std::int64_t points = grid.size();
    // Tested before the --yes limit, so --yes cannot lift it. size() is saturated here, which is
    // why the message gives no exact count.
    if (points > max_sweep_points) {
        return "--sweep: the grid has more than " + std::to_string(max_sweep_points) +
               " points, more than simhost runs in one sweep; split it with --shard or narrow it";
    }
    if (points > points_needing_yes && !context.yes) {
        return "--sweep: the grid has " + std::to_string(points) + " points (more than " +
               std::to_string(points_needing_yes) + "); add --yes to run them all";
    }
    return std::nullopt;
}

ShardParse parse_shard(std::string_view text) {
    const auto fail = [&](const std::string& why) {
        return ShardParse{std::nullopt, "--shard " + quoted(text) + ": " + why};
    };
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return fail("expected K/N, as in 0/4");
    const std::optional<std::int64_t> k = parse_count(text.substr(0, slash));
    const std::optional<std::int64_t> n = parse_count(text.substr(slash + 1));
    if (!k || !n) return fail("expected K/N with whole numbers, as in 0/4");
    if (*n < 1) return fail("N must be at least 1");
    if (*k >= *n) return fail("K counts from 0 and must be below N");
    return ShardParse{Shard{*k, *n}, {}};
}

std::vector<std::int64_t> shard_points(std::span<const double> costs, const Shard& shard) {
    const auto n = static_cast<std::int64_t>(costs.size());
    std::vector<std::int64_t> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), std::int64_t{0});
    if (shard.count <= 1) return order;
    // Points of equal cost in a scrambled order (the same on every machine),
    // so that what the costs do not tell (points of one stretch of the grid
    // that run slower per step) spreads over the shards instead of falling
    // to the same ones.
    const auto scrambled = [](std::int64_t i) {
        auto z = static_cast<std::uint64_t>(i) + 0x9e3779b97f4a7c15ull;  // splitmix64
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    };
    // Each shard's process must arrive at the same order, and std::sort does not keep equal
    // elements in place, so the final a < b leaves no ties. Costs must not be NaN, which would
    // break the ordering.
    std::sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        const double ca = costs[static_cast<std::size_t>(a)];
        const double cb = costs[static_cast<std::size_t>(b)];
        if (ca != cb) return ca > cb;
        const std::uint64_t sa = scrambled(a);
        const std::uint64_t sb = scrambled(b);
        return sa != sb ? sa < sb : a < b;
    });
    // The shards' costs so far, least first. Shards beyond the number of
    // points would each get nothing, so they are not dealt to at all.
    using Load = std::pair<double, std::int64_t>;  // cost, K
    // std::greater puts the smallest pair on top: least cost, then lowest K.
    std::priority_queue<Load, std::vector<Load>, std::greater<>> loads;
    for (std::int64_t k = 0; k < std::min(shard.count, n); ++k) loads.emplace(0.0, k);
    std::vector<std::int64_t> mine;
    // Costs 8, 5, 4, 2 over two shards: point 0 goes to K 0, points 1 and 2 to K 1 (5, then 9),
    // point 3 to K 0, ending at 10 and 9. With no points the queue is empty, but the loop does not
    // run either.
    for (const std::int64_t i : order) {
        const auto [cost, k] = loads.top();
        loads.pop();
        if (k == shard.index) mine.push_back(i);
        // Every shard's load is updated, not just this one's, since later choices depend on all of
        // them.
        loads.emplace(cost + costs[static_cast<std::size_t>(i)], k);
    }
    // Points were collected by falling cost; this restores grid order.
    std::sort(mine.begin(), mine.end());
    return mine;
}

}  // namespace simhost
