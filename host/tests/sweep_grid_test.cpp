// A sweep's axes, grid, checks and shards, in process: the values of every
// point, what is refused and with which reason, and how shards cut the grid.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

#include "sweep/grid.h"
#include "sweep/plan.h"

namespace simhost {
namespace {

// Parses an axis that the calling test expects to be valid. A refusal is recorded as a non-fatal
// failure with the text and the parser's reason, and a default axis is returned, so the test runs
// on and later mismatches in it may only follow from the failed parse.
SweepAxis axis(std::string_view text) {
    AxisParse p = parse_sweep_axis(text);
    EXPECT_TRUE(p.axis) << text << ": " << p.error;
    return p.axis.value_or(SweepAxis{});
}

TEST(SweepAxis, ParsesNameRangeCountAndSpacing) {
    const SweepAxis a = axis("frequency=10:2000:25:log");
    EXPECT_EQ(a.name, "frequency");
    EXPECT_EQ(a.from, 10.0);
    EXPECT_EQ(a.to, 2000.0);
    EXPECT_EQ(a.count, 25);
    EXPECT_TRUE(a.log);
    // Signs and exponents are part of the number syntax for both ends, and an axis without a
    // fourth field is linear.
    const SweepAxis b = axis("resistance=-1e3:+5.5:3");
    EXPECT_EQ(b.from, -1000.0);
    EXPECT_EQ(b.to, 5.5);
    EXPECT_FALSE(b.log);
    // One point is accepted only because FROM equals TO; the refusal cases below include 1:2:1,
    // where a single point could not reach both ends.
    EXPECT_EQ(axis("vdc=400:400:1").count, 1);
}

TEST(SweepAxis, RefusesMalformedTextWithItsReason) {
    struct Case {
        const char* text;
        // A fragment of the expected message, matched anywhere in it, so an entry may leave out
        // the wording around it.
        const char* reason;
    } cases[] = {
        {"frequency", "expected NAME=FROM:TO:COUNT"},
        {"=1:2:3", "expected NAME=FROM:TO:COUNT"},
        {"frequency=1:2", "expected NAME=FROM:TO:COUNT"},
        {"frequency=1:2:3:log:x", "expected NAME=FROM:TO:COUNT"},
        {"frequency=a:2:3", "FROM \"a\" is not a finite number"},
        {"frequency=1:inf:3", "TO \"inf\" is not a finite number"},
        {"frequency=1:2:0", "COUNT \"0\" must be a whole number of points, at least 1"},
        {"frequency=1:2:-4", "COUNT \"-4\" must be a whole number"},
        {"frequency=1:2:2.5", "COUNT \"2.5\" must be a whole number"},
        {"frequency=1:2:99999999999999999999", "must be a whole number"},
        {"frequency=1:2:3:lin", "only log may stand there"},
        {"frequency=0:100:3:log", "log spacing needs FROM and TO of the same sign"},
        {"frequency=-10:100:3:log", "log spacing needs FROM and TO of the same sign"},
        {"frequency=1:2:1", "COUNT 1 is a single point"},
    };
    for (const Case& c : cases) {
        const AxisParse p = parse_sweep_axis(c.text);
        EXPECT_FALSE(p.axis) << c.text;
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << c.text << ": " << p.error;
        // The reason has to fit on one line, even where it quotes the text that was given.
        EXPECT_EQ(p.error.find('\n'), std::string::npos) << c.text;
        // Searching backwards from position 0 can match only at the very start, so this checks the
        // prefix.
        EXPECT_EQ(p.error.rfind("--sweep \"", 0), 0u) << p.error;
    }
}

TEST(SweepAxis, SpacesLinearAndGeometricPointsWithExactEnds) {
    const SweepAxis lin = axis("x=1:2:5");
    // Four intervals over a range of 1 give a step of 0.25.
    const double expected_lin[] = {1.0, 1.25, 1.5, 1.75, 2.0};  // quarters: exact in binary
    for (int i = 0; i < 5; ++i) EXPECT_EQ(lin.value(i), expected_lin[i]) << i;

    // 10 to 1e5 in 5 points is one per decade; the inner ones within an ulp
    // or two of the powers of ten.
    const SweepAxis log = axis("x=10:1e5:5:log");
    // Both ends are compared without tolerance: a geometric formula may round, but the first and
    // last points must be the FROM and TO that were typed.
    EXPECT_EQ(log.value(0), 10.0);
    EXPECT_EQ(log.value(4), 1e5);
    for (int i = 1; i < 4; ++i) {
        const double decade = std::pow(10.0, i + 1);
        // The tolerance scales with the value, because the spacing of doubles does: for 1000 it is
        // 4e-13, about three and a half units in the last place.
        EXPECT_NEAR(log.value(i), decade, 4e-16 * decade) << i;
    }
    // A negative range is geometric in magnitude.
    const SweepAxis negative = axis("x=-1:-100:3:log");
    // Three points from 1 to 100 in magnitude have a ratio of 10, so the middle one is -10, with
    // the sign kept.
    EXPECT_NEAR(negative.value(1), -10.0, 1e-14);
    // Decreasing ranges run from FROM to TO.
    EXPECT_EQ(axis("x=5:1:3").value(1), 3.0);
}

TEST(SweepAxis, GivesTheInteriorPointsAsTheEndsWriteThem) {
    // 0.4 to 1.6 in 7 points steps by 0.2: 0.6, 0.8, ..., 1.4 as decimals.
    // The plain formula's doubles miss them by an ulp (0.4 + 1.2 * (1/6) is
    // 0.6000000000000001, 0.4 + 1.2 * (5/6) is 1.4000000000000004), which
    // the table would print.
    const SweepAxis kp = axis("Kp=0.4:1.6:7");
    const double decimals[] = {0.4, 0.6, 0.8, 1.0, 1.2, 1.4, 1.6};
    // Exact equality is the point here. A tolerance would let through the last-digit errors that
    // this test exists to catch.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(kp.value(i), decimals[i]) << i;
    // One decade in three points, geometric: 10, 100, 1000.
    EXPECT_EQ(axis("f=10:1000:3:log").value(1), 100.0);
    // A point with no short decimal keeps 15 significant digits.
    EXPECT_EQ(axis("x=0:1:4").value(1), 0.333333333333333);
}

TEST(SweepGrid, RunsTheFirstAxisSlowestAndTheLastFastest) {
    const SweepGrid grid({axis("a=1:2:2"), axis("b=10:30:3")});
    EXPECT_EQ(grid.size(), 6);
    // With three values on the last axis, point i takes value i / 3 of a and value i % 3 of b:
    // point 4 is a's second value and b's second, {2, 20}.
    const std::vector<std::vector<double>> expected = {{1, 10}, {1, 20}, {1, 30},
                                                       {2, 10}, {2, 20}, {2, 30}};
    for (std::int64_t i = 0; i < 6; ++i) {
        // Values come back in the order in which the axes were given to the grid.
        EXPECT_EQ(grid.values(i), expected[static_cast<std::size_t>(i)]) << i;
    }
}

TEST(SweepGrid, SizeSaturatesAboveTheLimitInsteadOfOverflowing) {
    // Two of these counts already multiply to 1.6e19, beyond a signed 64-bit integer's 9.2e18, so
    // the product has to be capped while it is being formed, not afterwards.
    const SweepGrid huge(
        {axis("a=1:2:4000000000"), axis("b=1:2:4000000000"), axis("c=1:2:4000000000")});
    // One past the limit is enough for a comparison with the limit to find the grid too large.
    EXPECT_EQ(huge.size(), max_sweep_points + 1);
}

TEST(CheckSweep, AcceptsEverySweepableNameWhereItApplies) {
    CircuitSetup circuit;
    // Two load steps are needed for load-step2 to name an existing step. The plain load-step means
    // the first one.
    circuit.load_steps = {{0.1, 10.0}, {0.2, 20.0}};
    circuit.vdc_steps = {{0.1, 300.0}};
    SweepContext context;
    // The context points at the local circuit, which must therefore outlive each check.
    context.circuit = &circuit;
    for (const char* name : {"frequency", "amplitude", "vdc", "inductance", "capacitance",
                             "resistance", "load-step", "load-step1", "load-step2", "vdc-step"}) {
        const SweepGrid grid({axis(std::string(name) + "=1:2:2")});
        // An empty result means the sweep is accepted; otherwise it holds the reason.
        EXPECT_FALSE(check_sweep(grid, context)) << name;
    }
    // Set only after the circuit names have been checked, which shows that they need no FMU, while
    // the controller names below do.
    context.library_is_fmu = true;
    for (const char* name : {"Vbase", "Ibase", "KiT", "Kp", "fc"}) {
        const SweepGrid grid({axis(std::string(name) + "=1:2:2")});
        EXPECT_FALSE(check_sweep(grid, context)) << name;
    }
}

// Names are case-sensitive, so kp is refused even with an FMU, and step numbers start at 1 without
// leading zeros. The size cases show two limits: 1000 * 101 = 101000 points only need --yes, while
// 100000 * 100000 points are refused even with it.
TEST(CheckSweep, RefusesBadSweepsInOneLineNamingTheCause) {
    CircuitSetup one_of_each;
    one_of_each.load_steps = {{0.1, 10.0}};
    one_of_each.vdc_steps = {{0.1, 300.0}};
    struct Case {
        std::vector<const char*> axes;
        // An empty context has no FMU, no --yes and no steps, hence the "0 are given" in the
        // load-step case.
        SweepContext context;
        const char* reason;
    } cases[] = {
        {{"frequncy=1:2:2"},
         {},
         "--sweep frequncy: not a sweepable name; sweepable are vdc, inductance, capacitance, "
         "resistance, amplitude, frequency, load-step, vdc-step (load-stepN, vdc-stepN for the "
         "N-th step given), and through an FMU the controller's Vbase, Ibase, KiT, Kp, fc"},
        {{"kp=1:2:2"}, {.library_is_fmu = true}, "not a sweepable name"},
        {{"load-step0=1:2:2"}, {.circuit = &one_of_each}, "not a sweepable name"},
        {{"load-step01=1:2:2"}, {.circuit = &one_of_each}, "not a sweepable name"},
        {{"Kp=0.5:1:3"},
         {},
         "--sweep Kp: the controller's parameters can be swept only through an FMU"},
        {{"fc=5e3:2e4:3"}, {}, "only through an FMU"},
        {{"load-step=1:2:2"},
         {},
         "--sweep load-step sweeps the value of --load-step number 1, but 0 are given"},
        {{"vdc-step2=1:2:2"}, {.circuit = &one_of_each}, "--vdc-step number 2, but 1 is given"},
        {{"vdc=1:2:2", "vdc=3:4:2"}, {}, "--sweep vdc: swept twice"},
        {{"frequency=1:2:1000", "vdc=1:2:101"},
         {},
         "the grid has 101000 points (more than 100000); add --yes"},
        {{"frequency=1:2:100000", "vdc=1:2:100000"}, {.yes = true}, "more than 100000000 points"},
    };
    for (const Case& c : cases) {
        std::vector<SweepAxis> axes;
        // Each axis must pass the parser first, so the refusal under test comes from check_sweep
        // and not from malformed text.
        for (const char* a : c.axes) axes.push_back(axis(a));
        const std::optional<std::string> e = check_sweep(SweepGrid(axes), c.context);
        // Must stop the test on failure, since the next lines dereference the optional.
        ASSERT_TRUE(e) << c.reason;
        EXPECT_NE(e->find(c.reason), std::string::npos) << *e;
        EXPECT_EQ(e->find('\n'), std::string::npos) << *e;
    }
    // The same large grid with --yes.
    EXPECT_FALSE(check_sweep(SweepGrid({axis("frequency=1:2:1000"), axis("vdc=1:2:101")}),
                             SweepContext{.yes = true}));
}

TEST(Shard, ParsesKOverN) {
    // The index counts from 0, so 2/3 is the last of three shards and 3/3 is out of range.
    const ShardParse p = parse_shard("2/3");
    ASSERT_TRUE(p.shard);
    EXPECT_EQ(p.shard->index, 2);
    EXPECT_EQ(p.shard->count, 3);
    for (const char* bad : {"3/3", "1/0", "1", "a/3", "-1/3", "1/3/4", "/3", "1/"}) {
        const ShardParse b = parse_shard(bad);
        EXPECT_FALSE(b.shard) << bad;
        EXPECT_EQ(b.error.rfind("--shard \"", 0), 0u) << b.error;
    }
}

// The points of all N shards.
std::vector<std::vector<std::int64_t>> all_shards(const std::vector<double>& costs,
                                                  std::int64_t n) {
    std::vector<std::vector<std::int64_t>> shards;
    // Each shard is computed by its own call from the same costs and count, with nothing passed
    // between calls, so the split has to be deterministic for the shards to fit together.
    for (std::int64_t k = 0; k < n; ++k) shards.push_back(shard_points(costs, Shard{k, n}));
    return shards;
}

// Total cost of the points in one shard; 0 for an empty shard.
double work(const std::vector<double>& costs, const std::vector<std::int64_t>& points) {
    double sum = 0.0;
    for (std::int64_t i : points) sum += costs[static_cast<std::size_t>(i)];
    return sum;
}

TEST(Shard, ShardsTogetherHoldEveryPointOnceInIncreasingOrder) {
    const std::vector<std::vector<double>> cost_sets = {
        std::vector<double>(10, 1.0),
        {100, 90, 50, 20, 10, 5, 2, 1, 1, 1, 1},  // a log frequency sweep's shape
        {1, 1, 1, 1000},
        {7},
        std::vector<double>(2, 1.0),  // fewer points than shards
    };
    for (const std::vector<double>& costs : cost_sets) {
        for (std::int64_t n : {1, 2, 3, 5}) {
            // Counts how often each point is dealt, over all shards: 0 would be a lost point, 2 a
            // repeated one.
            std::vector<int> seen(costs.size(), 0);
            for (const std::vector<std::int64_t>& points : all_shards(costs, n)) {
                // Sortedness alone would let equal neighbours pass; the counts below rule out
                // duplicates.
                EXPECT_TRUE(std::is_sorted(points.begin(), points.end()));
                for (std::int64_t i : points) ++seen[static_cast<std::size_t>(i)];
            }
            EXPECT_EQ(seen, std::vector<int>(costs.size(), 1)) << n << " shards";
        }
    }
}

TEST(Shard, EqualCostsSplitIntoEqualCounts) {
    const std::vector<double> costs(12, 5.0);
    for (const auto& points : all_shards(costs, 3)) EXPECT_EQ(points.size(), 4u);
    const std::vector<double> ten(10, 1.0);
    // Ten points over three shards split as 4, 3 and 3.
    for (const auto& points : all_shards(ten, 3)) {
        EXPECT_GE(points.size(), 3u);
        EXPECT_LE(points.size(), 4u);
    }
    // More shards than points: one point each in the first shards, the
    // rest empty.
    const std::vector<double> two(2, 1.0);
    const auto shards = all_shards(two, 5);
    ASSERT_EQ(shards[0].size(), 1u);
    ASSERT_EQ(shards[1].size(), 1u);
    // Each of the two shards holds one point, so if they differ, both points have been dealt.
    EXPECT_NE(shards[0], shards[1]);
    for (std::size_t k = 2; k < 5; ++k) EXPECT_TRUE(shards[k].empty());
}

TEST(Shard, DealsTheCostliestPointFirstToTheShardWithTheLeastSoFar) {
    // Worked by hand over two shards: 5 to shard 0; 4 to shard 1 (4 < 5);
    // 3 to shard 1 (4 < 5, now 7); 2 to shard 0 (5 < 7, now 7); 1 to shard
    // 0, the lower K of two at 7.
    const std::vector<double> costs = {1, 3, 5, 2, 4};
    // By index, shard 0 gets points 2, 3 and 0 (5 + 2 + 1 = 8) and shard 1 gets points 4 and 1 (4
    // + 3 = 7). The expected lists are in increasing order, not in the order of dealing.
    const auto shards = all_shards(costs, 2);
    EXPECT_EQ(shards[0], (std::vector<std::int64_t>{0, 2, 3}));
    EXPECT_EQ(shards[1], (std::vector<std::int64_t>{1, 4}));
}

TEST(Shard, UnequalCostsSplitIntoAboutEqualWork) {
    // Costs falling as 1/f over a log sweep. Dealt costliest first to the
    // least loaded shard, the shards' work differs by at most one point's
    // cost: the busiest shard was the least loaded one when it got its last
    // point, so every other has at least its work less that point.
    std::vector<double> costs;
    // Costs fall from 1e6 to about 3600. Rounding to whole numbers keeps the sums exact in a
    // double, so the order of adding cannot disturb the comparison.
    for (int i = 0; i < 60; ++i) costs.push_back(std::round(1e6 / std::pow(1.1, i)));
    // The costs only fall, so the first is the largest and bounds the difference for every shard
    // count.
    const double largest = costs.front();
    for (std::int64_t n : {2, 4, 8}) {
        double most = 0.0;
        double least = std::numeric_limits<double>::infinity();
        for (const auto& points : all_shards(costs, n)) {
            most = std::max(most, work(costs, points));
            least = std::min(least, work(costs, points));
        }
        EXPECT_LE(most - least, largest) << n << " shards";
    }
}

TEST(SweepName, GivesEachNameTheUnitOfWhatItSets) {
    // A numbered step has the unit of its plain name. Kp has no unit, and unknown names give an
    // empty one too, among them load-stepper, whose ending after load-step is not a number.
    const std::pair<const char*, std::string_view> cases[] = {
        {"frequency", "Hz"}, {"vdc", "V"},         {"resistance", "ohm"},
        {"inductance", "H"}, {"load-step", "ohm"}, {"load-step2", "ohm"},
        {"vdc-step3", "V"},  {"Vbase", "V"},       {"fc", "Hz"},
        {"Kp", ""},          {"Tiempo", ""},       {"load-stepper", ""},
    };
    for (const auto& [name, unit] : cases) EXPECT_EQ(sweep_unit(name), unit) << name;
}

TEST(SweepName, SetsTheMemberOfItsOwnRowAndNoOther) {
    // Driven by the table itself, so a sweepable row added later is tested without a change here.
    for (const CircuitQuantity& q : circuit_quantities) {
        if (!q.sweepable) continue;
        SweepRequest request;
        request.stop_given = true;
        request.grid = TimeGrid{0.0, 0.01, 1e-6, 1e-6};
        // FROM equal to TO gives a one-point axis whose only value is 12345.
        request.sweep = SweepGrid({axis(std::string(q.name) + "=12345:12345:1")});
        const SweepPoint p = plan_point(request, 0);
        for (const CircuitQuantity& other : circuit_quantities) {
            // Rows are told apart by address, so both loops must take them by reference; with
            // copies this would never be true.
            if (&other == &q) {
                EXPECT_EQ(p.circuit.*other.member, 12345.0) << q.name;
            } else {
                EXPECT_EQ(p.circuit.*other.member, request.circuit.*other.member)
                    << q.name << " set " << other.name;
            }
        }
    }
    // A name no table has reaches no member at all.
    SweepRequest request;
    request.stop_given = true;
    // The axis parser does not check names, so a misspelt one gets this far; check_sweep is where
    // it is refused with a message.
    request.sweep = SweepGrid({axis("frequncy=1:1:1")});
    EXPECT_THROW(plan_point(request, 0), std::bad_optional_access);
}

}  // namespace
}  // namespace simhost
