// What a sweep publishes, in process, from outcomes made up for the test:
// each point's own figure in its own heat-map cell, the points without
// figures marked and left out of the axes, the table's units and its why
// column.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "base/platform.h"
#include "files/plot.h"
#include "sweep/plot_script.h"
#include "sweep/table.h"

namespace simhost {
namespace {

SweepAxis axis(std::string_view text) { return parse_sweep_axis(text).axis.value(); }

// Figures that tell the points apart: point i has ratio i + 1, lag
// 10 (i + 1), THD (i + 1) / 1000 (so (i + 1) / 10 %), peak iL 100 (i + 1).
ClosedLoopFigures figures_of_point(std::int64_t i) {
    const auto n = static_cast<double>(i + 1);
    ClosedLoopFigures f;
    f.window_start = 0.2;
    f.window_end = 0.3;
    f.amplitude_ratio = n;
    f.phase_lag_deg = 10.0 * n;
    f.vc_thd = n / 1000.0;
    f.vc_rms = 200.0 + n;
    f.peak_iL = 100.0 * n;
    f.reference_fundamental = 311.0;
    f.vc_fundamental = 311.0 * n;
    return f;
}

// The points first to end - 1, as a shard of consecutive points has them.
struct Points {
    std::int64_t first, end;
};

SweepOutcome outcome_of(const SweepRequest&, Points range) {
    SweepOutcome outcome;
    outcome.completed = true;
    for (std::int64_t i = range.first; i < range.end; ++i) {
        outcome.points.push_back(i);
        PointResult r;
        r.figures = figures_of_point(i);
        r.soft_start_end = 0.08;
        outcome.results.push_back(r);
    }
    return outcome;
}

SweepRequest request_of(std::vector<SweepAxis> axes) {
    SweepRequest request;
    request.sweep = SweepGrid(std::move(axes));
    return request;
}

// The rows of datablock `name` in `script`, as numbers ("nan" as NaN).
std::vector<std::vector<double>> datablock(const std::string& script, const std::string& name) {
    const std::size_t start = script.find(name + " << EOD\n");
    EXPECT_NE(start, std::string::npos) << name;
    std::vector<std::vector<double>> rows;
    if (start == std::string::npos) return rows;
    std::istringstream lines(script.substr(start + name.size() + 8));
    std::string line;
    while (std::getline(lines, line) && line != "EOD") {
        std::istringstream fields(line);
        std::vector<double> row;
        std::string field;
        while (fields >> field) row.push_back(parse_double(field).value());
        rows.push_back(row);
    }
    return rows;
}

// The heat maps' cells (x y x0 x1 y0 y1 ratio lag THD% peak) must hold
// every point of the outcome once: the cell containing the point is its
// own, centred on it (halfway in log space on a log axis), and holds that
// point's figures.
void expect_one_own_cell_per_point(const SweepRequest& request, const SweepOutcome& outcome) {
    const std::string script =
        sweep_plot_script(request, outcome, "title", PictureFormat::svg).value();
    const std::vector<std::vector<double>> cells = datablock(script, "$cells");
    ASSERT_EQ(cells.size(), outcome.results.size());
    const std::span<const SweepAxis> axes = request.sweep.axes();
    const auto centre = [](const SweepAxis& a, double lo, double hi) {
        return a.log ? std::sqrt(lo * hi) : 0.5 * (lo + hi);
    };
    for (const std::int64_t i : outcome.points) {
        const std::vector<double> v = request.sweep.values(i);
        int containing = 0;
        for (const std::vector<double>& c : cells) {
            ASSERT_EQ(c.size(), 10u);
            if (!(c[2] <= v[0] && v[0] <= c[3] && c[4] <= v[1] && v[1] <= c[5])) continue;
            // A point on a shared edge would lie in two cells: none does.
            ++containing;
            EXPECT_NEAR(centre(axes[0], c[2], c[3]), v[0], 1e-9 * std::fabs(v[0])) << i;
            EXPECT_NEAR(centre(axes[1], c[4], c[5]), v[1], 1e-9 * std::fabs(v[1])) << i;
            const auto n = static_cast<double>(i + 1);
            EXPECT_EQ(c[6], n) << i;
            EXPECT_EQ(c[7], 10.0 * n) << i;
            EXPECT_DOUBLE_EQ(c[8], n / 10.0) << "THD in per cent, point " << i;
            EXPECT_EQ(c[9], 100.0 * n) << i;
        }
        EXPECT_EQ(containing, 1) << "point " << i << " at " << v[0] << ", " << v[1];
    }
    // The colours run over the points' own values, not widened to ticks.
    EXPECT_NE(script.find("set autoscale cbfix"), std::string::npos);
    EXPECT_EQ(script.find("pm3d"), std::string::npos) << "pm3d colours between points";
}

TEST(HeatMaps, ColourEveryPointsOwnCellWithItsOwnFigures) {
    // 2 x 2: pm3d made one cell of the four corners' mean.
    const SweepRequest two =
        request_of({axis("resistance=10:100:2"), axis("inductance=0.5e-3:2e-3:2")});
    expect_one_own_cell_per_point(two, outcome_of(two, {0, 4}));
    // 12 x 12, one axis log: 144 cells, not 11 x 11.
    const SweepRequest twelve =
        request_of({axis("inductance=0.5e-3:2e-3:12"), axis("capacitance=5e-6:80e-6:12:log")});
    expect_one_own_cell_per_point(twelve, outcome_of(twelve, {0, 144}));
    // A shard's points, a part of the grid's scans; a decreasing axis; an
    // axis of one value.
    const SweepRequest part = request_of({axis("vdc=500:300:5"), axis("frequency=50:50:1")});
    expect_one_own_cell_per_point(part, outcome_of(part, {1, 4}));
}

TEST(HeatMaps, DrawAFigureCloserThanItResolvesInOneColourAndSaySo) {
    const SweepRequest two =
        request_of({axis("resistance=10:100:2"), axis("inductance=0.5e-3:2e-3:2")});
    SweepOutcome outcome = outcome_of(two, {0, 4});
    // The average bridge's THD: 6e-13 % to 1.1e-12 %, a fraction of 6e-15
    // to 1.1e-14, rounding of nothing (the resolution is 1e-9 %).
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        outcome.results[k].figures->vc_thd = 6e-15 + 1.6e-15 * static_cast<double>(k);
    }
    const std::optional<std::string> script =
        sweep_plot_script(two, outcome, "sub", PictureFormat::png);
    ASSERT_TRUE(script);
    EXPECT_NE(script->find("all points 6e-13 to 1.08e-12 %,\\ncloser than the figure resolves"),
              std::string::npos);
    // The THD panel, the third, in the middle colour; the other three on the
    // palette, which is the page's viridis.
    EXPECT_NE(script->find("using 1:2:3:4:5:6 with boxxyerror fs solid 1.0 noborder fc rgb "
                           "'#21918c'"),
              std::string::npos);
    EXPECT_EQ(script->find(":9 with boxxyerror"), std::string::npos);
    EXPECT_NE(script->find(":7 with boxxyerror fs solid 1.0 noborder fc palette"),
              std::string::npos);
    EXPECT_NE(script->find("set palette defined (0 '#440154', 0.25 '#3b528b', 0.5 '#21918c', "
                           "0.75 '#5ec962', 1 '#fde725')"),
              std::string::npos);
    // Figures that differ (the fixture's own) keep the full scale.
    const std::optional<std::string> spread =
        sweep_plot_script(two, outcome_of(two, {0, 4}), "sub", PictureFormat::png);
    ASSERT_TRUE(spread);
    EXPECT_EQ(spread->find("closer than the figure resolves"), std::string::npos);
    EXPECT_NE(spread->find(":9 with boxxyerror fs solid 1.0 noborder fc palette"),
              std::string::npos);
}

TEST(HeatMaps, HatchThePointsWithoutFiguresAndDrawTheRestAlone) {
    const SweepRequest request = request_of({axis("resistance=10:40:4"), axis("vdc=300:400:2")});
    SweepOutcome outcome = outcome_of(request, {0, 8});
    outcome.results[5].figures.reset();
    outcome.results[5].divergence =
        Divergence{753, 0.000753, "iL", std::numeric_limits<double>::quiet_NaN()};
    const std::string script =
        sweep_plot_script(request, outcome, "title", PictureFormat::png).value();
    const std::vector<std::vector<double>> cells = datablock(script, "$cells");
    ASSERT_EQ(cells.size(), 8u);
    for (std::size_t j = 6; j < 10; ++j) EXPECT_TRUE(std::isnan(cells[5][j])) << j;
    const std::vector<std::vector<double>> without = datablock(script, "$no_figures");
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(without[0][0], 30.0);
    EXPECT_EQ(without[0][1], 400.0);
}

TEST(FiguresPlot, MarksADivergedPointAndLeavesItOutOfTheAxes) {
    // The y axes autoscale over the finite values only: a diverged point
    // is nan (a gap), not the 1e67 its growing state reached.
    const SweepRequest request = request_of({axis("Kp=0.4:1.6:7")});
    SweepOutcome outcome = outcome_of(request, {0, 7});
    for (std::size_t k : {5u, 6u}) {
        outcome.results[k].figures.reset();
        outcome.results[k].divergence = Divergence{15485, 0.015485, "iL", 2.5e7};
    }
    const std::string script =
        sweep_plot_script(request, outcome, "title", PictureFormat::png).value();
    const std::vector<std::vector<double>> rows = datablock(script, "$figures");
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[1][0], 0.6) << "the grid's value as its ends write it";
    EXPECT_EQ(rows[5][0], 1.4);
    for (std::size_t k = 0; k < 7; ++k) {
        for (std::size_t j = 1; j < rows[k].size(); ++j) {
            EXPECT_EQ(std::isnan(rows[k][j]), k >= 5) << k << ", " << j;
        }
    }
    EXPECT_NE(script.find("set arrow from 1.4, graph 0 to 1.4, graph 1"), std::string::npos);
    EXPECT_NE(script.find("set arrow from 1.6, graph 0 to 1.6, graph 1"), std::string::npos);
    EXPECT_EQ(script.find("set arrow from 1.2,"), std::string::npos);
    EXPECT_NE(script.find("a point without figures"), std::string::npos);
}

TEST(SweepPictures, MarkAPointWhoseLoopIsUnstableAsNoSteadyState) {
    // Kp = 1.2 has figures, but its sampled loop's largest pole is 1.007.
    const SweepRequest line = request_of({axis("Kp=0.4:1.6:7")});
    SweepOutcome outcome = outcome_of(line, {0, 7});
    outcome.results[4].departures = {{Assumption::stable_loop, "unstable"}};
    const std::string script = sweep_plot_script(line, outcome, "t", PictureFormat::png).value();
    EXPECT_NE(script.find("set arrow from 1.2, graph 0 to 1.2, graph 1 nohead dashtype 3"),
              std::string::npos);
    EXPECT_EQ(script.find("set arrow from 1,"), std::string::npos);
    EXPECT_NE(script.find("a point whose sampled loop is unstable: not a steady state"),
              std::string::npos);
    EXPECT_EQ(script.find("a point without figures"), std::string::npos);
    // Over a plane: its cell, and only its, is hatched orange over its colour.
    const SweepRequest plane =
        request_of({axis("resistance=10:100:2"), axis("inductance=0.5e-3:2e-3:2")});
    SweepOutcome cells = outcome_of(plane, {0, 4});
    cells.results[3].departures = {{Assumption::stable_loop, "unstable"}};
    const std::string maps = sweep_plot_script(plane, cells, "t", PictureFormat::png).value();
    const std::vector<std::vector<double>> unsteady = datablock(maps, "$unsteady");
    ASSERT_EQ(unsteady.size(), 1u);
    EXPECT_EQ(unsteady[0][0], 100.0);
    EXPECT_EQ(unsteady[0][1], 2e-3);
}

// A point's figures with only what a Bode plot reads set.
PointResult bode_point(double ratio, double lag_deg) {
    PointResult r;
    r.figures = figures_of_point(0);
    r.figures->amplitude_ratio = ratio;
    r.figures->phase_lag_deg = lag_deg;
    return r;
}

TEST(BodeCurves, PutThePointsInFrequencyOrderWithGainInDecibelsAndPhaseUnwrapped) {
    // A decreasing axis: point 0 is 1000 Hz. With a load step there is no
    // prediction, so each phase is unwrapped from the one before, from 0:
    // -370 -> -10, then -30 stays nearest -10, -90 nearest -30.
    SweepRequest request = request_of({axis("frequency=1000:10:3:log")});
    request.circuit.load_steps.push_back({0.1, 24.0});
    SweepOutcome outcome;
    outcome.points = {0, 1, 2};
    outcome.results = {bode_point(0.1, 90.0), bode_point(10.0, 30.0), bode_point(1.0, 370.0)};
    const BodeCurves curves = bode_curves(request, outcome);
    EXPECT_EQ(curves.lowest, 10.0);
    EXPECT_EQ(curves.highest, 1000.0);
    EXPECT_TRUE(curves.prediction.empty());
    ASSERT_EQ(curves.simulated.size(), 3u);
    const double expected[3][3] = {
        {10.0, 0.0, -10.0}, {100.0, 20.0, -30.0}, {1000.0, -20.0, -90.0}};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(curves.simulated[k].frequency, expected[k][0]) << k;
        EXPECT_DOUBLE_EQ(curves.simulated[k].gain_db, expected[k][1]) << k;
        EXPECT_DOUBLE_EQ(curves.simulated[k].phase_deg, expected[k][2]) << k;
    }
    // The script carries exactly these points and draws no prediction.
    const std::string script =
        sweep_plot_script(request, outcome, "title", PictureFormat::png).value();
    const std::vector<std::vector<double>> rows = datablock(script, "$simulated");
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(rows[k][j], expected[k][j], 1e-12) << k;
    }
    EXPECT_TRUE(datablock(script, "$prediction").empty());
    EXPECT_EQ(script.find("title 'prediction:"), std::string::npos);
}

TEST(BodeCurves, PredictOverTheSweptRangeAndPutEachPointOnThePredictionsBranch) {
    // The default circuit: the sampled loop's lag at 20 Hz is a few degrees
    // (the docs' run at 50 Hz lags 11.17 degrees, and the lag grows with the
    // frequency), so the prediction starts on the branch near 0 and a point
    // that lags 365 degrees is drawn at -5, and one that lags -355 at -5 too.
    const SweepRequest request = request_of({axis("frequency=20:2000:3:log")});
    SweepOutcome outcome;
    outcome.points = {0, 1, 2};
    outcome.results = {bode_point(1.0, 365.0), bode_point(1.0, -355.0), PointResult{}};
    const BodeCurves curves = bode_curves(request, outcome);
    ASSERT_EQ(curves.prediction.size(), 400u);
    EXPECT_EQ(curves.prediction.front().frequency, 20.0);
    EXPECT_DOUBLE_EQ(curves.prediction.back().frequency, 2000.0);
    EXPECT_LT(curves.prediction.front().phase_deg, 0.0);
    EXPECT_GT(curves.prediction.front().phase_deg, -11.17);
    for (std::size_t k = 1; k < curves.prediction.size(); ++k) {
        const BodePoint& a = curves.prediction[k - 1];
        const BodePoint& b = curves.prediction[k];
        // Log-spaced: 399 equal steps of 100^(1/399) over two decades.
        EXPECT_NEAR(b.frequency / a.frequency, std::pow(100.0, 1.0 / 399.0), 1e-12) << k;
        EXPECT_LT(std::fabs(b.phase_deg - a.phase_deg), 180.0) << "unwrapped, at " << k;
    }
    ASSERT_EQ(curves.simulated.size(), 3u);
    EXPECT_DOUBLE_EQ(curves.simulated[0].phase_deg, -5.0);
    EXPECT_DOUBLE_EQ(curves.simulated[1].phase_deg, -5.0);
    // A point without figures stays, as a gap.
    EXPECT_TRUE(std::isnan(curves.simulated[2].gain_db));
    EXPECT_TRUE(std::isnan(curves.simulated[2].phase_deg));
    const std::string script =
        sweep_plot_script(request, outcome, "title", PictureFormat::png).value();
    EXPECT_EQ(datablock(script, "$prediction").size(), 400u);
    EXPECT_NE(script.find("title 'prediction: the sampled loop"), std::string::npos);
}

TEST(SweepPictures, GiveALogAxisOfLessThanTwoDecadesTicksOfItsOwn) {
    // 10 to 20 Hz: gnuplot's ticks at the powers of ten would label 10
    // only; 10, 12, 15, 20 are the first of the 1-2-5 and finer steps to
    // give four.
    const SweepRequest request = request_of({axis("frequency=10:20:3:log")});
    const std::string script =
        sweep_plot_script(request, outcome_of(request, {0, 3}), "title", PictureFormat::png)
            .value();
    EXPECT_NE(script.find("set xtics (10, 12, 15, 20)"), std::string::npos) << script;
    // Over three decades gnuplot's own ticks do.
    const SweepRequest wide = request_of({axis("frequency=10:10000:4:log")});
    EXPECT_EQ(sweep_plot_script(wide, outcome_of(wide, {0, 4}), "title", PictureFormat::png)
                  .value()
                  .find("set xtics ("),
              std::string::npos);
}

// As gnuplot draws it: a browser shows the SVG under simhost's name for a
// sweep, not gnuplot's.
TEST(SweepPictures, AnSvgIsTitledAsSimhostsSweep) {
    const std::optional<std::filesystem::path> gnuplot = platform::find_program("gnuplot");
    if (!gnuplot) GTEST_SKIP() << "gnuplot is not installed";
    const SweepRequest request = request_of({axis("resistance=10:20:2")});
    const std::string script =
        sweep_plot_script(request, outcome_of(request, {0, 2}), "title", PictureFormat::svg)
            .value();
    const Drawing d = draw_picture(*gnuplot, script, PictureFormat::svg, {});
    ASSERT_EQ(d.error, "");
    EXPECT_NE(d.picture.find("<title>simhost_sweep</title>"), std::string::npos) << d.picture;
}

TEST(SweepTable, CarriesUnitsAndSaysWhyFiguresFallShort) {
    SweepRequest request = request_of({axis("resistance=10:40:4")});
    SweepOutcome outcome = outcome_of(request, {0, 4});
    // 1: diverged; 2: vc without a fundamental (no phase, no THD); 3: the
    // window starts inside the soft start.
    outcome.results[1].figures.reset();
    outcome.results[1].divergence =
        Divergence{753, 0.000753, "iL", -std::numeric_limits<double>::quiet_NaN()};
    ClosedLoopFigures& dead = *outcome.results[2].figures;
    dead.vc_fundamental = 0.0;
    dead.phase_lag_deg = dead.vc_thd = std::numeric_limits<double>::quiet_NaN();
    outcome.results[3].figures->window_start = 0.05;

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    CsvWriter writer(file);
    write_sweep_table(writer, request, outcome);
    ASSERT_EQ(writer.finish(), "");
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    std::fclose(file);

    EXPECT_EQ(text,
              "resistance_ohm,amplitude_ratio,phase_lag_deg,vc_thd_percent,vc_rms_V,peak_iL_A,why\n"
              "10,1,10,0.1,201,100,\n"
              "20,nan,nan,nan,nan,nan,diverged at t = 0.000753 s (step 753): iL is nan\n"
              "30,3,nan,nan,203,300,\"no phase_lag_deg, vc_thd_percent: vc has no fundamental\"\n"
              "40,4,40,0.4,204,400,\"the figures' window from 0.05 s overlaps the soft start, "
              "which ends at 0.08 s: not the steady state\"\n");
    EXPECT_EQ(text.find("-nan"), std::string::npos);
}

}  // namespace
}  // namespace simhost
