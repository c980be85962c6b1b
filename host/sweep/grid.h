// A sweep's points: axes given as NAME=FROM:TO:COUNT[:log], their grid, the
// values of one point, and the share of the points that one shard runs.
// Pure values and checks, no run and no file: the command line parses into
// these, the sweep runner reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controller/parameters.h"
#include "engine/circuit_quantities.h"

namespace simhost {

struct SweepAxis {
    std::string name;
    double from = 0.0;
    double to = 0.0;
    std::int64_t count = 1;
    bool log = false;

    // Value i of count: linear or geometric from `from` to `to`, both ends
    // exactly as given, the others rounded to 15 significant digits.
    double value(std::int64_t i) const;
};

// Parses NAME=FROM:TO:COUNT or NAME=FROM:TO:COUNT:log. The name is not
// checked here (see check_sweep). On failure, a one-line reason.
struct AxisParse {
    std::optional<SweepAxis> axis;
    std::string error;
};
AxisParse parse_sweep_axis(std::string_view text);

// What can be swept, and what it needs: one of the circuit's quantities, the
// value of one of its steps, or (only through an FMU) one of the
// controller's parameters. Exactly one of the three is set.
struct SweepName {
    const CircuitQuantity* quantity = nullptr;
    const CircuitStep* step = nullptr;
    std::size_t index = 0;  // 0-based: which of the step's values
    const invctl::Parameter* parameter = nullptr;
};
// nullopt for a name that is not sweepable.
std::optional<SweepName> classify_sweep_name(std::string_view name);

// The unit of a swept name as the table's column and the pictures' axes give
// it, empty for none (the controller's gains) and for a name not sweepable.
std::string_view sweep_unit(std::string_view name);

// Through an FMU, the block's parameters that its loop depends on.
inline constexpr auto controller_sweep_names = [] {
    constexpr std::size_t count = [] {
        std::size_t n = 0;
        for (const invctl::Parameter& q : invctl::parameter_table) n += q.in_loop ? 1 : 0;
        return n;
    }();
    std::array<std::string_view, count> names{};
    std::size_t k = 0;
    for (const invctl::Parameter& q : invctl::parameter_table) {
        if (q.in_loop) names[k++] = q.name;
    }
    return names;
}();

// Larger grids need the user's explicit yes; beyond the hard limit none is
// run at all (each point's results are kept until the table is written).
inline constexpr std::int64_t points_needing_yes = 100000;
inline constexpr std::int64_t max_sweep_points = 100000000;

struct SweepContext {
    const CircuitSetup* circuit = nullptr;  // its steps; none given when null
    bool library_is_fmu = false;
    bool yes = false;  // --yes
};

// The axes in the order given; the first varies slowest, the last fastest.
class SweepGrid {
  public:
    SweepGrid() = default;
    explicit SweepGrid(std::vector<SweepAxis> axes) : axes_(std::move(axes)) {}

    std::span<const SweepAxis> axes() const { return axes_; }
    // Points in the whole grid, saturated at max_sweep_points + 1.
    std::int64_t size() const;
    // The values of point `point` (0 .. size() - 1), one per axis.
    std::vector<double> values(std::int64_t point) const;

  private:
    std::vector<SweepAxis> axes_;
};

// Why the grid cannot be run, in one line naming --sweep, or nullopt.
std::optional<std::string> check_sweep(const SweepGrid& grid, const SweepContext& context);

// --shard K/N: this process runs the K-th of N parts.
struct Shard {
    std::int64_t index = 0;
    std::int64_t count = 1;
};
struct ShardParse {
    std::optional<Shard> shard;
    std::string error;
};
ShardParse parse_shard(std::string_view text);

// The points of one shard, in increasing order, dealt so that the shards
// cost about the same even when the points do not (a log frequency sweep's
// low frequencies run far longer than its high ones): the costliest point
// first, each to the shard with the least cost so far (the lowest K among
// equals). `costs` holds one per point, e.g. its simulation steps. Every
// shard of the same grid and costs deals alike (sums of the costs only), so
// that the shards together hold every point once.
std::vector<std::int64_t> shard_points(std::span<const double> costs, const Shard& shard);

}  // namespace simhost
