#include "engine/time_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/number_text.h"

namespace simhost {
namespace {

// Largest run: beyond this the loop would take hours and step indices lose
// exactness as doubles long before overflowing.
constexpr double max_steps = 1e12;

}  // namespace

Reason check_time_grid(const TimeGrid& g) {
    if (!positive_finite(g.step)) {
        return "--step-size must be a positive number of seconds, not " + message_number(g.step);
    }
    if (!std::isfinite(g.start))
        return "--start-time must be finite, not " + message_number(g.start);
    if (!std::isfinite(g.stop)) return "--stop-time must be finite, not " + message_number(g.stop);
    if (g.stop < g.start) {
        return "--stop-time " + message_number(g.stop) + " is before --start-time " +
               message_number(g.start);
    }
    if (!(g.output_interval >= 0.0) || !std::isfinite(g.output_interval)) {
        return "--output-interval must be 0 (every step) or a positive number of seconds, not " +
               message_number(g.output_interval);
    }
    if ((g.stop - g.start) / g.step > max_steps) {
        return "--step-size " + message_number(g.step) + " makes " +
               message_number((g.stop - g.start) / g.step) + " steps; at most 1e12 are allowed";
    }
    return std::nullopt;
}

std::int64_t last_step(const TimeGrid& g) {
    const double q = (g.stop - g.start) / g.step;
    const double nearest = std::round(q);
    const double n = std::fabs(q - nearest) <= 1e-9 * std::fmax(1.0, q) ? nearest : std::floor(q);
    // A refused grid runs nothing, but what is built from it before the run
    // refuses it (the observers) must not convert an unrepresentable double.
    if (!(n >= 0.0)) return -1;
    return static_cast<std::int64_t>(std::fmin(n, max_steps));
}

std::int64_t step_at_or_after(const TimeGrid& grid, double time, std::int64_t last) {
    const double threshold = time - 1e-6 * grid.step;
    if (!(threshold > grid.start)) return 0;
    // An estimate from the quotient, then the exact test on computed times,
    // which is what a step "at or after" means.
    const double q = std::ceil((threshold - grid.start) / grid.step);
    if (!(q <= static_cast<double>(last) + 1.0)) return never;
    auto n = static_cast<std::int64_t>(q);
    while (n > 0 && time_of(grid, n - 1) >= threshold) --n;
    while (n <= last && time_of(grid, n) < threshold) ++n;
    return n > last ? never : n;
}

}  // namespace simhost
