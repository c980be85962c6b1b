// The steps of a run, and the one rule that places a time (a load or bus
// step, a row of an input file) on them.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/reason.h"

namespace simhost {

// Step n calls the block at t = start + n * step for n = 0 .. last_step(), so
// both ends are included. Rows are written at the steps nearest after
// start + m * output_interval (0: every step).
struct TimeGrid {
    double start = 0.0;
    double stop = 0.2;
    double step = 1e-6;
    double output_interval = 1e-5;
};

// The grid's quantities, one line each, in the order of their flags in
// --help: the flag's name (--NAME), where it lives in TimeGrid, its unit,
// and the flag's help text before the unit and after it, in brackets (may
// be empty). The command line's flags and the design page's settings read
// them from here.
struct GridQuantity {
    std::string_view name;
    double TimeGrid::*member;
    std::string_view unit;
    std::string_view description;
    std::string_view aside;
};

inline constexpr GridQuantity grid_quantities[] = {
    {"start-time", &TimeGrid::start, "s", "Time of the first step", ""},
    {"stop-time", &TimeGrid::stop, "s", "Time of the last step",
     "a sweep's default: long enough for each point's figures"},
    {"step-size", &TimeGrid::step, "s", "Time step", ""},
    {"output-interval", &TimeGrid::output_interval, "s", "Time between output rows",
     "0: every step"},
};

// A step index no run reaches.
inline constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();

// A one-line message naming the command-line flag when the values cannot
// make a run; nullopt when they can.
Reason check_time_grid(const TimeGrid& grid);

// Index of the last step for a checked grid: (stop - start) / step, to the
// nearest integer when within 1e-9 of one, else truncated. Defined for any
// grid, without meaning for one check_time_grid refuses: -1 when the
// quotient is negative or NaN, at most 1e12.
std::int64_t last_step(const TimeGrid& grid);

// The time of step n, computed from the start, never accumulated.
inline double time_of(const TimeGrid& grid, std::int64_t n) {
    return grid.start + static_cast<double>(n) * grid.step;
}

// The step at which something given for `time` takes effect: the first step
// whose time is at or after it, a step within a millionth of a step before it
// counting as on it (so 5e-5 s is step 50 of 1 us, although 50 * 1e-6 is a
// little less than 5e-5, and 0.2 s is the last step of 0.2 s, whose time is
// 0.19999999999999998). `never` when that is after step `last`; 0 for any
// time at or before the start.
std::int64_t step_at_or_after(const TimeGrid& grid, double time, std::int64_t last);

}  // namespace simhost
