// The block's operating assumptions, in process: each one's note where a
// run departs from it and none where it keeps it, from numbers worked by
// hand beside each case; what a sweep counts of its points; and the Bode
// plot's prediction left out for an unstable loop.

#include "analysis/assumptions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sweep/plot_script.h"
#include "sweep/table.h"

namespace simhost {
namespace {

// One run's facts and the notes expected of it. Non-empty inputs make the case a replay, which is
// then checked without its circuit.
struct Case {
    const char* name;
    CircuitSetup circuit;
    TimeGrid grid;
    bool lc_plant;
    std::vector<InputRow> inputs;
    // Figures' window from..to, where the run has figures.
    std::optional<std::pair<double, double>> window;
    // Every note's words in part, in the table's order; none for none.
    std::vector<const char*> notes;
};

// Lets a case state just its difference from the default circuit inside the table's initializer.
// The parameter is a plain function pointer, so the lambdas passed to it cannot capture anything.
CircuitSetup with(void (*change)(CircuitSetup&)) {
    CircuitSetup c;
    change(c);
    return c;
}

std::vector<InputRow> rows_until(double last, double spacing) {
    std::vector<InputRow> rows;
    // Times are products, not a running sum, so rounding does not build up. The 1e-12 keeps the
    // last row when k * spacing lands a hair above last: rows_until(0.01, 1e-5) gives k from 0 to
    // 1000, 1001 rows.
    for (int k = 0; k * spacing <= last + 1e-12; ++k) {
        rows.push_back(InputRow{k * spacing, 50.0, 0.0, 0.0, 400.0, 0.0});
    }
    return rows;
}

TEST(OperatingAssumptions, EachDepartureGetsItsNoteAndAKeptOneNone) {
    // Steps of 1 us up to 0.2 s. The carrier period of 1e-4 s is then exactly 100 steps, peak 50,
    // so the carrier note stays silent unless a case changes the step.
    const TimeGrid standard{0.0, 0.2, 1e-6, 1e-5};
    // Each list of notes is complete: an extra note fails the case just as a missing one does.
    const Case cases[] = {
        {"the defaults keep every one", {}, standard, true, {}, {{0.1, 0.2}}, {}},
        // 1e-6 H: the loop gain Kp Vbase / Ibase over L / T is some 50
        // times that of 1 mH, far beyond where the sampled loop is stable.
        {"a 1 uH filter is unstable",
         with([](CircuitSetup& c) { c.inductance = 1e-6; }),
         standard,
         true,
         {},
         std::nullopt,
         {"the sampled loop is unstable, its largest pole "}},
        {"a netlist says nothing of the sampled loop",
         with([](CircuitSetup& c) { c.inductance = 1e-6; }),
         standard,
         false,
         {},
         std::nullopt,
         {}},
        // Peak 50 steps at 1 us: sampling every 50 us, 20 kHz; half of it
        // 10 kHz, which is itself not below.
        {"a reference at half the sampling rate",
         with([](CircuitSetup& c) { c.frequency = 10000.0; }),
         standard,
         true,
         {},
         std::nullopt,
         {"the reference's 10000 Hz is not below half the block's sampling rate of 20000 Hz"}},
        {"a reference just below it",
         with([](CircuitSetup& c) { c.frequency = 9999.0; }),
         standard,
         true,
         {},
         std::nullopt,
         {}},
        // 1e-4 / 7e-6 = 14.29: Ncont 14, peak 7, a carrier of 14 steps,
        // 98 us, 10204.1 Hz.
        {"a step that does not divide the carrier period",
         {},
         TimeGrid{0.0, 0.2, 7e-6, 1e-5},
         true,
         {},
         std::nullopt,
         {"the block's carrier runs 14 steps, 9.8e-05 s (10204.1 Hz, not 10000 Hz)"}},
        // 1e-4 / 3e-6 = 33.3: Ncont 33, an odd count, peak 16: 32 steps.
        {"an odd count of steps per period",
         {},
         TimeGrid{0.0, 0.2, 3e-6, 1e-5},
         true,
         {},
         std::nullopt,
         {"runs 32 steps, 9.6e-05 s"}},
        {"a step after the end",
         with([](CircuitSetup& c) {
             // 0.3 s is past the end at 0.2 s and so also outside the window, yet one note is
             // expected, the one about the end.
             c.load_steps = {{0.3, 24.0}};
         }),
         standard,
         true,
         {},
         {{0.1, 0.2}},
         {"--load-step at 0.3 s comes after the run's end at 0.2 s: never applied"}},
        {"a bus step inside the window",
         with([](CircuitSetup& c) {
             // 0.15 s lies strictly between the window's 0.1 s and 0.2 s. A single step takes the
             // singular "falls".
             c.vdc_steps = {{0.15, 380.0}};
         }),
         standard,
         true,
         {},
         {{0.1, 0.2}},
         {"--vdc-step at 0.15 s falls inside the figures' window (0.1 s to 0.2 s)"}},
        {"a load and a bus step inside the window",
         with([](CircuitSetup& c) {
             // Steps of both kinds share one note, the load step named first and the verb in the
             // plural, so the expected list has one entry and not two.
             c.load_steps = {{0.15, 24.0}};
             c.vdc_steps = {{0.16, 380.0}};
         }),
         standard,
         true,
         {},
         {{0.1, 0.2}},
         {"--load-step at 0.15 s, --vdc-step at 0.16 s fall inside the figures' window"}},
        {"two load steps after the end",
         with([](CircuitSetup& c) {
             // Steps of the same kind are gathered into one note too, with "come" in place of
             // "comes".
             c.load_steps = {{0.3, 24.0}, {0.4, 48.0}};
         }),
         standard,
         true,
         {},
         {{0.1, 0.2}},
         {"--load-step at 0.3 s, --load-step at 0.4 s come after the run's end"}},
        {"a load step before the window",
         with([](CircuitSetup& c) {
             // The step is exactly at the window's start, which counts as before it: a step at 0.1
             // s draws no note where one at 0.15 s does.
             c.load_steps = {{0.1, 24.0}};
         }),
         standard,
         true,
         {},
         {{0.1, 0.2}},
         {}},
        {"inputs of 0.01 s replayed to 0.2 s",
         {},
         standard,
         false,
         rows_until(0.01, 1e-5),
         std::nullopt,
         {"the inputs' last row, at 0.01 s, is held for the last 0.19 s of the run"}},
        {"inputs that cover the run", {}, standard, false, rows_until(0.2, 1e-5), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        // Only the window is filled in; the other figures keep their defaults. A case without a
        // window passes a null report instead of this one.
        FigureReport report;
        if (c.window) {
            report.figures = ClosedLoopFigures{};
            report.figures->window_start = c.window->first;
            report.figures->window_end = c.window->second;
        }
        // A replay passes no circuit, so its notes come from the rows and the time grid: rows
        // ending at 0.01 s in a run to 0.2 s leave 0.19 s held.
        const bool replay = !c.inputs.empty();
        const std::vector<std::string> notes =
            operating_notes(RunFacts{c.grid, ControllerParameters{}, replay ? nullptr : &c.circuit,
                                     c.lc_plant, c.window ? &report : nullptr, c.inputs});
        // Has to be an ASSERT, since the loop below indexes c.notes by the positions in notes. A
        // mismatch ends the whole test, so the cases after it are not reached.
        ASSERT_EQ(notes.size(), c.notes.size())
            << c.name << ": " << ::testing::PrintToString(notes);
        for (std::size_t k = 0; k < notes.size(); ++k) {
            // A fragment is enough, which leaves the rest of the wording free to change, but the
            // order is fixed: note k is compared with expectation k.
            EXPECT_NE(notes[k].find(c.notes[k]), std::string::npos) << c.name << ": " << notes[k];
        }
    }
}

TEST(OperatingAssumptions, EveryRowSaysWhatItAssumesHowItIsCheckedAndWhatFollows) {
    for (const AssumptionRow& row : operating_assumptions()) {
        // Looks at the first character, so an empty text fails.
        EXPECT_NE(*row.assumed, '\0');
        EXPECT_NE(*row.checked, '\0');
        EXPECT_NE(*row.follows, '\0');
        // The defaults keep every one.
        const CircuitSetup circuit;
        const FigureReport report;
        // Calls each row's own check directly, with default facts, a report without figures and no
        // input rows. A result that tests false means the row has nothing to note.
        EXPECT_FALSE(
            row.note(RunFacts{TimeGrid{}, ControllerParameters{}, &circuit, true, &report, {}}))
            << row.assumed;
    }
}

TEST(OperatingAssumptions, UnstablePoleIsTheLargestAtOrAboveOne) {
    // The default circuit at steps of 1 us is stable, so there is no pole to return. This is the
    // counterpart of the 1e-6 H circuit below.
    EXPECT_FALSE(unstable_pole(CircuitSetup{}, 1e-6, ControllerParameters{}));
    CircuitSetup small;
    small.inductance = 1e-6;
    const std::optional<double> pole = unstable_pole(small, 1e-6, ControllerParameters{});
    // Stops here when there is no pole, because the next line dereferences it.
    ASSERT_TRUE(pole);
    EXPECT_GE(*pole, 1.0);
}

TEST(SweepCounts, CountsPointsWithFiguresDivergedUnstableAndWithNotes) {
    SweepOutcome outcome;
    PointResult steady;
    steady.figures = ClosedLoopFigures{};
    // The window starts at 0.2 s, well after the soft start's end at 0.08 s, so this point has
    // figures and no note.
    steady.figures->window_start = 0.2;
    steady.soft_start_end = 0.08;
    PointResult soft = steady;
    soft.soft_start_end = 0.3;  // the window begins inside it: a note
    PointResult diverged;
    // This point has no figures, but its departure makes it count as diverged, as unstable and as
    // having a note.
    diverged.divergence = Divergence{10, 1e-5, "iL", 1e9};
    diverged.departures = {{Assumption::stable_loop, "unstable"}};
    PointResult growing = steady;  // figures, yet an unstable loop
    growing.departures = {{Assumption::stable_loop, "unstable"}};
    outcome.results = {steady, soft, diverged, growing, steady};
    const PointCounts n = count_points(outcome);
    // Figures: both steady points, soft and growing, 4. Unstable: diverged and growing, 2. Notes:
    // soft, diverged and growing, 3. The counts add up to 10 for five points because they overlap.
    EXPECT_EQ(n.with_figures, 4);
    EXPECT_EQ(n.diverged, 1);
    EXPECT_EQ(n.unstable, 2);
    EXPECT_EQ(n.with_notes, 3);
    EXPECT_EQ(describe(n), "4 with figures, 1 diverged, 2 unstable, 3 with notes");
}

TEST(SweepWhy, AddsThePointsNotesAfterItsOwnReasons) {
    SweepRequest request;
    PointResult r;
    r.figures = ClosedLoopFigures{};
    r.figures->window_start = 0.2;
    r.departures = {{Assumption::stable_loop, "first note"}, {Assumption::steady_window, "second"}};
    // Figures are present and no other reason applies, so the text is the notes alone, in the
    // order of departures and with no leading separator.
    EXPECT_EQ(why_figures_fall_short(request, r), "first note; second");
    // Turns the same result into a diverged one and keeps its departures, so the divergence has to
    // come first and both notes have to follow it.
    r.figures.reset();
    r.divergence = Divergence{10, 1e-5, "iL", 1e9};
    // Takes the expected text from describe, so the check is about order and separators and not
    // about the wording of a divergence.
    EXPECT_EQ(why_figures_fall_short(request, r), describe(*r.divergence) + "; first note; second");
}

TEST(SweepBode, DrawsNoPredictionForAnUnstableLoopAndSaysWhy) {
    SweepRequest request;
    request.sweep = SweepGrid({parse_sweep_axis("frequency=50:2000:4:log").axis.value()});
    SweepOutcome outcome;
    // The outcome holds no points, so the prediction must come from the request. Checking first
    // that the default circuit has one shows that the smaller inductance is what removes it below.
    EXPECT_FALSE(bode_curves(request, outcome).prediction.empty());
    EXPECT_FALSE(why_no_prediction(request));
    request.circuit.inductance = 1e-6;
    EXPECT_TRUE(bode_curves(request, outcome).prediction.empty());
    const std::optional<std::string> why = why_no_prediction(request);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("the sampled loop is unstable"), std::string::npos) << *why;
    const std::optional<std::string> script =
        sweep_plot_script(request, outcome, "sub", PictureFormat::png);
    // The script must still be made when the prediction is left out; the checks below dereference
    // it.
    ASSERT_TRUE(script);
    // The whole reason has to reach the script, but not as a curve's title, which the next check
    // rules out by its opening words.
    EXPECT_NE(script->find(*why), std::string::npos);
    EXPECT_EQ(script->find("title 'prediction: the sampled loop"), std::string::npos);
}

}  // namespace
}  // namespace simhost
