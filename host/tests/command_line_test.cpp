// The command line in process: the flags into a request, the checks on it,
// whether two names are one file, and the texts a run prints and draws.

#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "base/platform.h"
#include "cli/closed_loop_mode.h"
#include "cli/design_mode.h"
#include "cli/distinct_files.h"
#include "cli/netlist_mode.h"
#include "cli/replay_mode.h"
#include "cli/summary.h"
#include "cli/sweep_mode.h"
#include "run_program.h"

#if !defined(_WIN32)
#  include <unistd.h>
#endif

namespace simhost::cli {
namespace {

using test::ScratchDirectory;
using test::write_file;

// Takes the arguments without the program's name, so an empty list is a call with no flags. The
// result is a variant of Request, Help or Failure, and nothing is run or written. The other
// helpers and the help and version tests go through here and differ only in which alternative they
// expect.
CommandLine parse(std::vector<std::string> args) { return parse_command_line(args); }

// The request of `args`; on a failure, the default one.
Request request_of(std::vector<std::string> args) {
    // The variant stays in a named local because std::get_if takes its address and returns a
    // pointer into it.
    CommandLine c = parse(std::move(args));
    // ADD_FAILURE records the parse's message and goes on. ASSERT_* and FAIL cannot be used in a
    // function that returns a value, since they leave it with a bare return.
    if (const auto* f = std::get_if<Failure>(&c)) ADD_FAILURE() << f->message;
    // Without a Request to copy out, the default one is returned so that the caller still has a
    // valid object to look at; the test has by then been marked as failed for a Failure.
    return std::get_if<Request>(&c) ? std::get<Request>(c) : std::get<Request>(parse({}));
}

// The request's mode as the mode `M`, or null.
template <class M>
const M* mode_of(const Request& r) {
    // The pointer form of dynamic_cast gives null for any other mode instead of throwing, so
    // callers assert on it before they read a field. It points into the object that r.mode
    // manages: keep the Request in a local for as long as the mode is used, as the tests do.
    return dynamic_cast<const M*>(r.mode.get());
}

// The counterpart of request_of for flags that the parse itself must refuse.
Failure failure_of(std::vector<std::string> args) {
    CommandLine c = parse(std::move(args));
    // EXPECT, not ASSERT, for the same reason as in request_of: the function must still return a
    // value.
    EXPECT_TRUE(std::holds_alternative<Failure>(c));
    return std::get_if<Failure>(&c) ? std::get<Failure>(c) : Failure{-1, ""};
}

// Pins what a bare call means. The defaults are written out here as numbers rather than compared
// with a default-constructed object, so a changed default shows up as a failure.
TEST(CommandLine, WithoutFlagsAsksForTheDefaultClosedLoopRun) {
    const Request r = request_of({});
    const auto* closed = mode_of<ClosedLoopMode>(r);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->circuit.vdc, 400.0);
    EXPECT_EQ(closed->circuit.model, BridgeModel::switched);
    EXPECT_EQ(r.grid.stop, 0.2);
    EXPECT_EQ(r.grid.step, 1e-6);
    EXPECT_EQ(r.output, "out/result.csv");
    EXPECT_FALSE(r.plot);
    // An empty path stands for "no --library given"; the parse leaves it so and does not fill in a
    // name.
    EXPECT_TRUE(r.library.empty());
}

// The values are chosen to differ from the defaults, such as 350 V against 400 V and 0.3 s against
// 0.2 s, so a flag that is read but not stored leaves the default behind and fails. A new flag of
// the closed loop needs a pair here and a check below.
TEST(CommandLine, EveryFlagReachesItsField) {
    const Request r = request_of({"--library",
                                  "b.so",
                                  "--model",
                                  "average",
                                  "--vdc",
                                  "350",
                                  "--inductance",
                                  "2e-3",
                                  "--capacitance",
                                  "1e-5",
                                  "--resistance",
                                  "inf",
                                  "--amplitude",
                                  "100",
                                  "--frequency",
                                  "60",
                                  "--load-step",
                                  "0.01:24",
                                  "--vdc-step",
                                  "0.02:300",
                                  "--load-step",
                                  "0.005:inf",
                                  "--start-time",
                                  "0.1",
                                  "--stop-time",
                                  "0.3",
                                  "--step-size",
                                  "2e-6",
                                  "--output-interval",
                                  "0",
                                  "--output-file",
                                  "o.csv",
                                  "--plot",
                                  "p.svg"});
    // With neither --input-file, --netlist, --sweep nor --design among the flags, the mode stays
    // the closed loop.
    const auto* closed = mode_of<ClosedLoopMode>(r);
    ASSERT_TRUE(closed);
    const CircuitSetup& c = closed->circuit;
    EXPECT_EQ(c.model, BridgeModel::average);
    // The numbers are compared exactly. The text "350" or "2e-3" and the literal in the test name
    // the same decimal, and both are rounded to the nearest double, so no tolerance is needed; a
    // difference would mean that the value was scaled or cut on the way.
    EXPECT_EQ(c.vdc, 350.0);
    EXPECT_EQ(c.inductance, 2e-3);
    EXPECT_EQ(c.capacitance, 1e-5);
    // "inf" is read as a number: an infinite resistance draws no current, so it describes an
    // output without load.
    EXPECT_EQ(c.resistance, std::numeric_limits<double>::infinity());
    EXPECT_EQ(c.amplitude, 100.0);
    EXPECT_EQ(c.frequency, 60.0);
    // In the order given, each occurrence one pair.
    ASSERT_EQ(c.load_steps.size(), 2u);
    // The second --load-step has the earlier time, 0.005 s against 0.01 s, so a parse that sorted
    // the steps would swap the two pairs and fail here. A --vdc-step stands between them, which
    // shows that the occurrences of one flag are gathered even when they are not adjacent.
    EXPECT_EQ(c.load_steps[0].time, 0.01);
    EXPECT_EQ(c.load_steps[0].value, 24.0);
    EXPECT_EQ(c.load_steps[1].time, 0.005);
    EXPECT_EQ(c.load_steps[1].value, std::numeric_limits<double>::infinity());
    ASSERT_EQ(c.vdc_steps.size(), 1u);
    EXPECT_EQ(c.vdc_steps[0].value, 300.0);
    EXPECT_EQ(r.library, "b.so");
    EXPECT_EQ(r.grid.start, 0.1);
    EXPECT_EQ(r.grid.stop, 0.3);
    EXPECT_EQ(r.grid.step, 2e-6);
    EXPECT_EQ(r.grid.output_interval, 0.0);
    EXPECT_EQ(r.output, "o.csv");
    // The plot is an optional. Comparing it with a path is true only if it holds a value and that
    // value is equal, so no separate check for presence is needed.
    EXPECT_EQ(r.plot, std::filesystem::path("p.svg"));
}

// No flag names a mode as such: giving --input-file is what makes the parse build a ReplayMode in
// place of the closed loop.
TEST(CommandLine, InputFileSelectsTheReplay) {
    const Request r = request_of({"--input-file", "in.csv"});
    const auto* replay = mode_of<ReplayMode>(r);
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->input_file, "in.csv");
}

// The bus voltage and the reference frequency keep their meaning with a netlist, so the same flags
// fill the circuit of this mode. The embedded filter's values do not, and --inductance is refused
// beside --netlist.
TEST(CommandLine, NetlistSelectsItsModeWithTheCircuitsReferenceAndWiring) {
    const Request r =
        request_of({"--netlist", "c.cir", "--vdc", "350", "--frequency", "60", "--output",
                    "vb=bridge", "--output", "vg=gate", "--input", "iL=l1#branch"});
    const auto* netlist = mode_of<NetlistMode>(r);
    ASSERT_TRUE(netlist);
    EXPECT_EQ(netlist->netlist.file, "c.cir");
    // Each wiring pair is kept as the text given, not split at its "=", and in the order of the
    // flags.
    EXPECT_EQ(netlist->netlist.outputs, (std::vector<std::string>{"vb=bridge", "vg=gate"}));
    EXPECT_EQ(netlist->netlist.inputs, std::vector<std::string>{"iL=l1#branch"});
    EXPECT_EQ(netlist->circuit.vdc, 350.0);
    EXPECT_EQ(netlist->circuit.frequency, 60.0);
}

// Flags refused with exit_usage, by the parse, validate() or a sweep's plan.
struct BadFlags {
    // Becomes the last part of the test's name through the lambda at the end of each list.
    // GoogleTest accepts only letters, digits and underscores there, and a name must be unique
    // within its suite.
    const char* name;
    // The arguments as a user would type them, without the program's name.
    std::vector<std::string> args;
    std::string message;  // a part of the message
};

// The three suites on BadFlags follow the three stages that can refuse a command line. The cases
// of this one must fail in the parse; those of ValidateRefuses must parse and then fail in
// validate(); those of SweepPlanRefuses must pass both and fail in plan(). A check moved from one
// stage to another needs its case moved to the other list.
class CommandLineRefuses : public ::testing::TestWithParam<BadFlags> {};

TEST_P(CommandLineRefuses, WithAUsageErrorNamingTheCause) {
    const Failure f = failure_of(GetParam().args);
    EXPECT_EQ(f.status, exit_usage);
    // Looks for a part of the message, so a case can quote just the words that matter and the rest
    // may change. The whole message is printed when the part is missing.
    EXPECT_NE(f.message.find(GetParam().message), std::string::npos) << f.message;
}

// A double ends near 1.8e308 and its smallest positive value is about 4.9e-324. So 1e400 is out of
// range, and 1e-400 is too small rather than silently 0. The long number is "0.", 400 zeros and a
// 1, which is 1e-401: it has no exponent, so a check that looked for one would miss it. The cases
// on combined flags give each flag a value that is valid by itself, so the combination is what
// gets refused.
INSTANTIATE_TEST_SUITE_P(
    , CommandLineRefuses,
    ::testing::Values(
        BadFlags{"UnknownFlag",
                 {"--bogus"},
                 "--bogus is not a flag of simhost (simhost --help lists them)"},
        // A misspelt flag gets the known one nearest to it, however its value
        // is given.
        BadFlags{"MisspeltFlag",
                 {"--stoptime", "0.1"},
                 "--stoptime is not a flag of simhost; did you mean --stop-time?"},
        BadFlags{"MisspeltFlagWithItsValue",
                 {"--step-sise=1e-6"},
                 "--step-sise is not a flag of simhost; did you mean --step-size?"},
        BadFlags{"SwappedLetters",
                 {"--sweep", "fc=1e4:2e4:2", "--josb", "2"},
                 "--josb is not a flag of simhost; did you mean --jobs?"},
        BadFlags{"NotANumber", {"--vdc", "400V"}, "--vdc: \"400V\" is not a number"},
        // A number beyond the double range is a number, out of range.
        BadFlags{"HugeNumber", {"--step-size", "1e400"}, "\"1e400\" is out of range"},
        BadFlags{"HugeNegativeNumber", {"--amplitude", "-1e400"}, "\"-1e400\" is out of range"},
        BadFlags{"TinyNumber", {"--step-size", "1e-400"}, "\"1e-400\" is too small for a double"},
        BadFlags{"TinyNumberWithoutExponent",
                 {"--vdc", "0." + std::string(400, '0') + "1"},
                 "is too small for a double"},
        BadFlags{"StepWithoutValue", {"--load-step", "0.1"}, "expected TIME:OHMS"},
        BadFlags{"StepWithHugeTime", {"--vdc-step", "1e999:300"}, "\"1e999\" is out of range"},
        BadFlags{"TwoPairsInOneOccurrence",
                 {"--load-step", "0.1:24", "0.2:48"},
                 "The following argument was not expected: 0.2:48"},
        BadFlags{"CircuitFlagWithInputFile",
                 {"--input-file", "i.csv", "--vdc", "300"},
                 "--vdc excludes --input-file"},
        BadFlags{"UnknownModel", {"--model", "ideal"}, "--model: ideal not in {switched,average}"},
        BadFlags{"NetlistWithTheEmbeddedFilter",
                 {"--netlist", "c.cir", "--inductance", "1e-3"},
                 "--inductance excludes --netlist"},
        BadFlags{"StrayArgument", {"extra"}, "The following argument was not expected: extra"},
        BadFlags{"StepWithBadTime", {"--load-step", "soon:24"}, "\"soon\" is not a number"},
        BadFlags{"FlagGivenTwice",
                 {"--stop-time", "0.1", "--stop-time", "0.2"},
                 "--stop-time is given 2 times; give it once"},
        // Each flag of the netlist's wiring and run needs the netlist.
        BadFlags{"OutputWithoutNetlist", {"--output", "vb=bridge"}, "--output requires --netlist"},
        BadFlags{"InputWithoutNetlist", {"--input", "iL=l1#branch"}, "--input requires --netlist"},
        BadFlags{"ToleranceWithoutNetlist",
                 {"--tolerance", "reltol=1e-3"},
                 "--tolerance requires --netlist"},
        BadFlags{"StallTimeoutWithoutNetlist",
                 {"--stall-timeout", "5"},
                 "--stall-timeout requires --netlist"},
        // And each of a sweep's, the sweep.
        BadFlags{"JobsWithoutSweep", {"--jobs", "4"}, "--jobs requires --sweep"},
        BadFlags{"RunFilesWithoutSweep", {"--run-files", "runs"}, "--run-files requires --sweep"},
        BadFlags{"SweepOfRecordedInputs",
                 {"--sweep", "frequency=10:100:3", "--input-file", "in.csv"},
                 "--input-file excludes --sweep"},
        // A sweep's flag with --join: what goes with --join, not what --jobs needs.
        BadFlags{"JoinWithASweepsFlag",
                 {"--join", "a.csv", "--jobs", "3"},
                 "--join takes the parts and --output-file only, not --jobs"},
        BadFlags{"JoinWithARunsFlag",
                 {"--join", "a.csv", "--vdc", "300"},
                 "--join takes the parts and --output-file only, not --vdc"},
        // --set: one of the parameter table's names, a value its rule takes
        // (Kp: positive and finite; Tiempo: finite and not negative).
        BadFlags{"SetWithoutValue", {"--set", "Kp"}, "--set: expected NAME=VALUE, got \"Kp\""},
        BadFlags{"SetOfNoParameter",
                 {"--set", "Kd=1"},
                 "--set: \"Kd\" is not one of the controller's parameters, Vbase, Ibase, KiT, "
                 "Kp, fc and Tiempo"},
        BadFlags{"SetOfAFlagsName", {"--set", "vdc=300"}, "\"vdc\" is not one of"},
        BadFlags{"SetToNoNumber", {"--set", "Kp=fast"}, "--set: \"fast\" is not a number"},
        BadFlags{
            "SetToZeroGain", {"--set", "Kp=0"}, "--set: Kp must be positive and finite, not 0"},
        BadFlags{"SetToInfiniteCarrier",
                 {"--set", "fc=inf"},
                 "--set: fc must be positive and finite, not inf"},
        BadFlags{"SetToNegativeSoftStart",
                 {"--set", "Tiempo=-1"},
                 "--set: Tiempo must be finite and not negative, not -1"},
        BadFlags{"SetInASweep",
                 {"--library", "b.fmu", "--set", "Kp=1", "--sweep", "fc=1e4:2e4:2"},
                 "--set is for a single run; a sweep gives the controller's parameters with "
                 "--sweep"},
        BadFlags{"SetWithJoin",
                 {"--join", "a.csv", "--set", "Kp=1"},
                 "--join takes the parts and --output-file only, not --set"},
        // The design page runs its own block: no picture of a run, no other
        // mode, and no library but an FMU, whose name its command lines use.
        BadFlags{"DesignWithAPicture",
                 {"--design", "d.html", "--plot", "p.html"},
                 "--plot excludes --design"},
        BadFlags{"DesignOfASweep",
                 {"--design", "d.html", "--sweep", "fc=1e4:2e4:2"},
                 "--sweep excludes --design"},
        BadFlags{"DesignOfRecordedInputs",
                 {"--design", "d.html", "--input-file", "in.csv"},
                 "--input-file excludes --design"},
        BadFlags{"DesignWithAPlainLibrary",
                 {"--design", "d.html", "--library", "libblock.so"},
                 "--library may only name an FMU there, for the page's command lines, not "
                 "libblock.so"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// --design: the circuit's flags and the --set values are where the page
// starts; --set needs no FMU there (the page runs its own block), and an FMU
// given is the one its command lines name.
TEST(CommandLine, DesignPageStartsFromTheFlagsWithoutAnFmuToRunThem) {
    // One way of giving the library: the flags to append, and the FMU name the page should then
    // hold, or none.
    struct Case {
        std::vector<std::string> library;
        std::optional<std::string> fmu;
    };
    // Runs the same flags twice, without a library and with an FMU. Only the name in the start
    // values may differ between the two.
    for (const Case& c : {Case{{}, std::nullopt}, Case{{"--library", "block.fmu"}, "block.fmu"}}) {
        // --set appears twice with different names: each occurrence sets one parameter, and
        // neither takes the place of the other.
        std::vector<std::string> args{"--design",     "d.html", "--set",         "Kp=1.1",
                                      "--set",        "fc=2e4", "--load-step",   "0.1:24",
                                      "--resistance", "inf",    "--output-file", "o.csv"};
        args.insert(args.end(), c.library.begin(), c.library.end());
        const Request r = request_of(args);
        const auto* design = mode_of<DesignMode>(r);
        ASSERT_TRUE(design);
        EXPECT_EQ(design->page, "d.html");
        // Gathers what the page opens with: controller, circuit, FMU name, output file and
        // version.
        const DesignStart& start = design->start();
        EXPECT_EQ(start.controller.Kp, 1.1);
        EXPECT_EQ(start.controller.fc, 2e4);
        // KiT is not among the --set flags, so it must keep its built-in value. The start is the
        // default parameter set with the given values laid over it, not a set that holds the given
        // ones alone.
        EXPECT_EQ(start.controller.KiT, invctl::RuntimeParameters{}.KiT);
        EXPECT_EQ(start.circuit.resistance, std::numeric_limits<double>::infinity());
        ASSERT_EQ(start.circuit.load_steps.size(), 1u);
        EXPECT_EQ(start.circuit.load_steps[0].value, 24.0);
        // Compares two optionals: equal if both are empty, or if both hold the same name. The
        // first case thus also checks that no FMU is made up.
        EXPECT_EQ(start.fmu, c.fmu);
        EXPECT_EQ(start.output_file, "o.csv");
        EXPECT_EQ(start.version, PROJECT_VERSION);
        // A run would refuse --set for the plain library beside simhost.
        EXPECT_FALSE(validate(r)) << validate(r)->message;
    }
}

// The help text describes the syntax that the parse accepts, so it has to agree with the refusals
// above.
TEST(CommandLine, HelpShowsOneValuePerOccurrenceForRepeatableFlags) {
    const CommandLine c = parse({"--help"});
    const auto* help = std::get_if<Help>(&c);
    ASSERT_TRUE(help);
    EXPECT_NE(help->text.find("--load-step TIME:OHMS"), std::string::npos) << help->text;
    EXPECT_NE(help->text.find("--vdc-step TIME:VOLTS"), std::string::npos);
    // A "..." would promise several values after one flag, but "--load-step 0.1:24 0.2:48" is
    // refused for its second pair. The flag is repeated instead, once for each pair.
    EXPECT_EQ(help->text.find("..."), std::string::npos) << help->text;
    EXPECT_NE(help->text.find("--plot FILE.png|FILE.svg"), std::string::npos);
}

// The version a release is named after (the project's, from the build),
// on standard output with exit 0 as for --help, not a usage error; its last
// line the licence of the LICENSE file.
TEST(CommandLine, VersionPrintsTheProjectVersionLikeHelp) {
    // The second list puts --version after an ordinary flag: it wins over the run that the other
    // flags describe, wherever it stands.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"--vdc", "300", "--version"}}) {
        const CommandLine c = parse(args);
        const auto* version = std::get_if<Help>(&c);
        ASSERT_TRUE(version);
        // PROJECT_VERSION is a macro for a string literal and joins its neighbours at compile
        // time. The whole text is compared, including the final newline, so an added line fails
        // here.
        EXPECT_EQ(version->text, "simhost (invctl) " PROJECT_VERSION
                                 "\nMIT License, Copyright (c) the invctl authors\n");
    }
}

// Here the flags are well formed and the values are what is wrong: ranges, the order of the times,
// names of files, and the step against the block's carrier.
class ValidateRefuses : public ::testing::TestWithParam<BadFlags> {};

TEST_P(ValidateRefuses, WithAUsageErrorNamingTheCause) {
    // request_of marks the test as failed if the parse already refuses the flags, so a case that
    // belongs in the list above cannot pass in this one.
    const std::optional<Failure> f = validate(request_of(GetParam().args));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->status, exit_usage);
    EXPECT_NE(f->message.find(GetParam().message), std::string::npos) << f->message;
}

// Each case should break one rule alone. StepTooShortForTheCarrier shortens the run to 1e-9 s for
// that reason: at 1e-14 s this is 1e5 steps, while the default 0.2 s would be 2e13 and also break
// the limit of 1e12. NaN has its own case because it compares false with every number, so a test
// for "step <= 0" would let it through. The limit of 5e-5 s is half of the 1e-4 s carrier period.
INSTANTIATE_TEST_SUITE_P(
    , ValidateRefuses,
    ::testing::Values(
        BadFlags{"ZeroStep", {"--step-size", "0"}, "--step-size must be a positive number"},
        BadFlags{"StopBeforeStart",
                 {"--start-time", "0.1", "--stop-time", "0.05"},
                 "--stop-time 0.05 is before --start-time 0.1"},
        BadFlags{"NegativeStep", {"--step-size", "-1e-6"}, "not -1e-6"},
        BadFlags{"NanStep", {"--step-size", "nan"}, "--step-size must be a positive number"},
        BadFlags{"NegativeOutputInterval", {"--output-interval", "-1e-5"}, "--output-interval"},
        // 0.2 s at 1e-15 s is 2e14 steps.
        BadFlags{"TooManySteps", {"--step-size", "1e-15"}, "at most 1e12"},
        BadFlags{"ZeroInductance", {"--inductance", "0"}, "--inductance must be positive"},
        BadFlags{
            "NegativeCapacitance", {"--capacitance", "-2e-5"}, "--capacitance must be positive"},
        BadFlags{"ZeroResistance", {"--resistance", "0"}, "--resistance must be positive"},
        BadFlags{"ZeroBus", {"--vdc", "0"}, "--vdc must be positive"},
        BadFlags{"ZeroFrequency", {"--frequency", "0"}, "--frequency must be positive"},
        BadFlags{"LoadStepToZeroOhms", {"--load-step", "0.1:0"}, "--load-step resistance"},
        BadFlags{"BusStepNegative", {"--vdc-step", "0.1:-5"}, "--vdc-step voltage"},
        // The netlist's circuit and a sweep's are checked as the closed loop's.
        BadFlags{"NetlistOnAZeroBus", {"--netlist", "c.cir", "--vdc", "0"}, "--vdc must be"},
        BadFlags{"SweepAroundAZeroInductance",
                 {"--sweep", "frequency=10:100:3", "--inductance", "0"},
                 "--inductance must be positive"},
        // 1e-4 s / 1e-4 s is 1 step per carrier period: its peak is 0 steps.
        BadFlags{"StepTooLongForTheCarrier",
                 {"--step-size", "1e-4"},
                 "--step-size must be at most 5e-5 s, so that the block's carrier has at least "
                 "two steps per period and the block samples; got 1e-4"},
        // The average bridge needs the samples as much: 1e-4 s / 6e-5 s
        // truncates to 1 step per carrier period, and the block never runs
        // its control law.
        BadFlags{"StepTooLongForTheCarrierOnTheAverageBridge",
                 {"--model", "average", "--step-size", "6e-5"},
                 "--step-size must be at most 5e-5 s"},
        // 1e-4 s / 1e-14 s = 1e10 steps per carrier period, beyond the
        // block's int32 step count; a step must exceed 1e-4 s / 2^31 =
        // 4.6566128730773926e-14 s.
        BadFlags{"StepTooShortForTheCarrier",
                 {"--step-size", "1e-14", "--stop-time", "1e-9"},
                 "--step-size must be more than 4.65661287"},
        BadFlags{"EmptyOutput", {"--output-file", ""}, "--output-file must not be empty"},
        BadFlags{"DesignPageNotHtml",
                 {"--design", "d.csv"},
                 "--design d.csv: the page is HTML, its name ends in .html"},
        BadFlags{"DesignPageOfABadCircuit", {"--design", "d.html", "--vdc", "0"}, "--vdc must be"},
        // The page starts with the --set values: a carrier of 400 kHz has a
        // period of 2.5e-6 s, and a 2e-6 s step leaves it 1 step (the block
        // never samples); the built-in 10 kHz would have taken it.
        BadFlags{"FmuRunWhoseCarrierTheStepMisses",
                 {"--library", "b.fmu", "--set", "fc=4e5", "--step-size", "2e-6"},
                 "--step-size must be at most 1.25e-6 s"},
        BadFlags{"DesignPageWhoseCarrierTheStepMisses",
                 {"--design", "d.html", "--set", "fc=4e5", "--step-size", "2e-6"},
                 "--step-size must be at most 1.25e-6 s"},
        // A plain library has its parameters built in; only an FMU takes
        // others.
        BadFlags{"SetOnAPlainLibrary",
                 {"--library", "b.so", "--set", "Kp=1", "--set", "fc=2e4"},
                 "--set Kp: the block library b.so has the controller's parameters built in; "
                 "give an FMU as --library to run with others"},
        BadFlags{
            "PictureOfUnknownFormat",
            {"--plot", "x.jpg"},
            "--plot x.jpg: the picture's format follows the name's extension, .png, .svg or .html"},
        BadFlags{"PictureWithoutExtension", {"--plot", "figure"}, "--plot figure: the picture"},
        // A page holds every step: 1.0000011 s at 1 us is 1000002 steps.
        BadFlags{"PageOfMoreStepsThanItHolds",
                 {"--plot", "a.html", "--stop-time", "1.0000011"},
                 "--plot a.html: an HTML page holds every step, at most 1000001; this run has "
                 "1000002"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The counterpart of the refusals, against checks that are too strict. "a.SVG" shows that the
// extension is matched without regard to case.
TEST(Validate, AcceptsTheDefaultsAndBothPictureFormats) {
    EXPECT_FALSE(validate(request_of({})));
    EXPECT_FALSE(validate(request_of({"--plot", "a.png"})));
    EXPECT_FALSE(validate(request_of({"--plot", "a.SVG"})));
    // A replay has no circuit to check: a step too long for the switched
    // bridge is the block's business.
    EXPECT_FALSE(validate(request_of({"--input-file", "x.csv", "--step-size", "1e-4"})));
    // A sweep's page holds its points, however many steps each takes.
    EXPECT_FALSE(validate(
        request_of({"--sweep", "frequency=10:100:3", "--plot", "a.html", "--stop-time", "2"})));
}

// What a sweep refuses once its flags are read, before anything runs: its
// axes, its grid, every point, its shard, workers, picture and points' files.
class SweepPlanRefuses : public ::testing::TestWithParam<BadFlags> {};

// plan() reports by throwing a Failure, where the parse returns one in its variant and validate()
// in an optional. Hence the try block.
TEST_P(SweepPlanRefuses, WithAUsageErrorNamingTheCause) {
    const Request r = request_of(GetParam().args);
    // Must pass first: it shows that the refusal comes from the plan and not from the checks
    // shared with the other modes.
    ASSERT_FALSE(validate(r));
    const auto* sweep = mode_of<SweepMode>(r);
    ASSERT_TRUE(sweep);
    try {
        sweep->plan(r, false);
        // Reached only if plan() returned, that is, accepted what it should refuse. An exception
        // of another type is not caught here, and GoogleTest reports it as a failure of the test.
        ADD_FAILURE() << "planned";
    } catch (const Failure& f) {
        EXPECT_EQ(f.status, exit_usage);
        EXPECT_NE(f.message.find(GetParam().message), std::string::npos) << f.message;
    }
}

// Some of the numbers: the longest figures belong to the lowest frequency, 5 periods at 10 Hz or
// 0.5 s, even though 20 Hz needs just 0.25 s. 1000 frequencies times 101 voltages are 101000
// points, above the 100000 allowed without --yes. The inductance axis runs over -0.001, 0 and
// 0.001 H, and one bad point is enough to refuse the whole sweep. With 3 shards K is 0, 1 or 2, so
// 3/3 is one past the end.
INSTANTIATE_TEST_SUITE_P(
    , SweepPlanRefuses,
    ::testing::Values(
        BadFlags{"UnknownName", {"--sweep", "frequncy=10:100:3"}, "not a sweepable name"},
        BadFlags{"NoPoints",
                 {"--sweep", "frequency=10:100:0"},
                 "COUNT \"0\" must be a whole number of points"},
        // 5 periods at 10 Hz are 0.5 s: no point of 0.05 s would have
        // figures, and the plot would show none.
        BadFlags{"StopBeforeThePointsFigures",
                 {"--sweep", "frequency=10:20:3", "--stop-time", "0.05"},
                 "--stop-time 0.05 s leaves some points shorter than their 5 reference "
                 "periods of figures; the shortest stop time that gives every point its "
                 "figures is 0.5 s"},
        BadFlags{"LogAcrossZero",
                 {"--sweep", "frequency=-10:100:3:log"},
                 "log spacing needs FROM and TO of the same sign"},
        BadFlags{"LogFromZero",
                 {"--sweep", "frequency=0:100:3:log"},
                 "log spacing needs FROM and TO of the same sign"},
        BadFlags{"ParameterOfAPlainLibrary",
                 {"--sweep", "Kp=0.5:1:3"},
                 "--sweep Kp: the controller's parameters can be swept only through an FMU"},
        BadFlags{"TooManyPointsWithoutYes",
                 {"--sweep", "frequency=10:100:1000", "--sweep", "vdc=300:400:101"},
                 "the grid has 101000 points (more than 100000); add --yes"},
        BadFlags{"APointsCircuit",
                 {"--sweep", "inductance=-1e-3:1e-3:3"},
                 "at inductance=-0.001: --inductance must be positive"},
        BadFlags{"ShardPastTheLast",
                 {"--sweep", "frequency=10:100:3", "--shard", "3/3"},
                 "--shard \"3/3\": K counts from 0"},
        BadFlags{"NegativeJobs",
                 {"--sweep", "frequency=10:100:3", "--jobs", "-2"},
                 "--jobs must be 0 (one per core) or more, not -2"},
        BadFlags{"PictureOfThreeNames",
                 {"--sweep", "frequency=10:100:3", "--sweep", "vdc=300:400:2", "--sweep",
                  "resistance=10:20:2", "--plot", "p.png"},
                 "--plot draws sweeps over one or two names; this one sweeps 3"},
        BadFlags{"EmptyRunFiles",
                 {"--sweep", "frequency=10:100:3", "--run-files", ""},
                 "--run-files must not be empty"},
        BadFlags{"TableAmongTheRunFiles",
                 {"--sweep", "frequency=10:100:3", "--run-files", "runs", "--output-file",
                  "runs/point-0002.csv"},
                 "--output-file runs/point-0002.csv is one of the files --run-files writes"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Follows the flags through the plan to the request for the sweep's runner. The stop time of 0.3 s
// is long enough for every point: the lowest frequency, 50 Hz, needs 5 periods or 0.1 s.
TEST(SweepPlan, IsTheRunnersRequestOfTheFlags) {
    const Request r = request_of({"--sweep", "frequency=50:100:3", "--vdc", "350", "--shard", "1/2",
                                  "--jobs", "3", "--stop-time", "0.3"});
    ASSERT_FALSE(validate(r));
    const auto* sweep = mode_of<SweepMode>(r);
    ASSERT_TRUE(sweep);
    // A sweep has its own default table, so it does not land on the out/result.csv of a single
    // run.
    EXPECT_EQ(r.output, "out/sweep.csv");
    const SweepMode::Plan plan = sweep->plan(r, false);
    EXPECT_EQ(plan.jobs, 3);
    EXPECT_EQ(plan.request.circuit.vdc, 350.0);
    EXPECT_EQ(plan.request.grid.stop, 0.3);
    // Records that --stop-time was given, which the number in the grid cannot tell: a user may
    // type the default value.
    EXPECT_TRUE(plan.request.stop_given);
    EXPECT_TRUE(plan.request.sharded);
    EXPECT_EQ(plan.request.shard.index, 1);
    EXPECT_EQ(plan.request.shard.count, 2);
    // The axis keeps all 3 points, 50, 75 and 100 Hz, although shard 1 of 2 was asked for. The
    // shard travels beside the grid and does not shorten it.
    EXPECT_EQ(plan.request.sweep.size(), 3);
}

// The input file's faults, each with the file's name and where in it.
TEST(ReplayInputs, AreRefusedWithExitStatus4NamingTheFileAndTheLine) {
    ScratchDirectory dir;
    const std::filesystem::path d = dir.path();
    // The first row is at 0.001 s, while the default grid starts at 0 s.
    write_file(d / "late.csv", "time,fr,vref,iL,vdc,vc\n0.001,50,0,0,400,0\n");
    write_file(d / "bad.csv", "time,fr,vref,iL,vdc,vc\n0,50,0,0,400,0\n1e-6,50,x,0,400,0\n");
    // A directory gets its own message. POSIX lets one be opened for reading and fails at the
    // first read, so a plain attempt to open it would not find the fault.
    std::filesystem::create_directory(d / "taken");
    struct Case {
        std::filesystem::path file;
        std::string message;
    };
    const Case cases[] = {
        {d / "taken", "input file " + (d / "taken").string() + ": is a directory"},
        {d / "nothere.csv", "input file " + (d / "nothere.csv").string() + ": no such file"},
        {d / "bad.csv", (d / "bad.csv").string() + ":3:9: expected a number for vref, found \"x\""},
        {d / "late.csv", (d / "late.csv").string() +
                             ":2:1: the first row's time 0.001 s is after --start-time 0 s; the "
                             "inputs before it are unknown"},
    };
    for (const Case& c : cases) {
        // A new mode for each file, so that nothing read for one case can affect the next.
        ReplayMode replay;
        replay.input_file = c.file;
        try {
            replay.read_inputs(TimeGrid{});
            // Reached only if the file was read without a Failure.
            ADD_FAILURE() << c.file << " read";
        } catch (const Failure& f) {
            EXPECT_EQ(f.status, exit_input_file);
            EXPECT_NE(f.message.find(c.message), std::string::npos) << f.message;
        }
    }
}

// Names of one file and of two, in a scratch directory.
TEST(SameFile, ComparesTheFilesNotTheSpellings) {
    // The cases cover files that exist, files that do not exist yet, and links. Outputs are
    // usually of the second kind, so comparing existing files alone would not do.
    ScratchDirectory dir;
    const std::filesystem::path d = dir.path();
    write_file(d / "a.csv", "a");
    write_file(d / "b.csv", "b");
    std::filesystem::create_directory(d / "sub");
    struct Case {
        std::filesystem::path x, y;
        bool same;
    };
    // The pairs with "sub/.." differ as text and name one file. "sub/a.csv" against "a.csv" is the
    // reverse: the same last name in two directories. The list is a vector so that the cases which
    // need links or /dev names can be added where the platform has them.
    std::vector<Case> cases = {
        {d / "a.csv", d / "a.csv", true},
        {d / "a.csv", d / "sub" / ".." / "a.csv", true},
        {d / "a.csv", d / "b.csv", false},
        {d / "new.csv", d / "sub" / ".." / "new.csv", true},  // neither exists yet
        {d / "new.csv", d / "other.csv", false},
        {d / "new.csv", d / "a.csv", false},  // one exists, the other not
        {d / "sub" / "a.csv", d / "a.csv", false},
    };
#if !defined(_WIN32)
    // A relative target is resolved from the directory that holds the link, not from the working
    // directory, so this one leads to a.csv in the scratch directory.
    std::filesystem::create_symlink("a.csv", d / "link.csv");
    // A hard link is a second name with equal standing. Resolving paths cannot reveal it; only the
    // identity of the file itself does.
    std::filesystem::create_hard_link(d / "a.csv", d / "hard.csv");
    // A link to a directory: for a file that does not exist yet, the parent directory has to be
    // resolved before the names are compared.
    std::filesystem::create_symlink("sub", d / "sublink");
    // The link exists but its target does not. Opening it for writing would create sub/later.csv,
    // so the two names clash even though neither leads to a file yet.
    std::filesystem::create_symlink("sub/later.csv", d / "dangling.csv");
    cases.push_back({d / "link.csv", d / "a.csv", true});
    cases.push_back({d / "hard.csv", d / "a.csv", true});
    cases.push_back({d / "sublink" / "new.csv", d / "sub" / "new.csv", true});
    cases.push_back({d / "dangling.csv", d / "sub" / "later.csv", true});
    // Not regular files: written into, never replaced, so only the same
    // name is a clash.
    cases.push_back({"/dev/null", "/dev/null", true});
    cases.push_back({"/dev/null", "/dev/zero", false});
    // Two names of this process's standard output, whatever it is open on
    // (a pipe under ctest, a terminal, a file).
    cases.push_back({"/dev/stdout", "/proc/self/fd/1", true});
#endif
    // Each pair is compared in both orders, as the answer must not depend on which name comes
    // first, for example when just one of the two files exists.
    for (const Case& c : cases) {
        EXPECT_EQ(same_file(c.x, c.y), c.same) << c.x << " and " << c.y;
        EXPECT_EQ(same_file(c.y, c.x), c.same) << c.y << " and " << c.x;
    }
}

TEST(DistinctFiles, RefusesAnOutputThatIsAnotherOutputOrAnInput) {
    ScratchDirectory dir;
    const std::filesystem::path d = dir.path();
    write_file(d / "in.csv", "time,fr,vref,iL,vdc,vc\n0,50,0,0,400,0\n");
    // The content does not matter: the file is compared as a file and is not loaded here.
    write_file(d / "lib.so", "x");
    const std::string in = (d / "in.csv").string();
    const std::string out = (d / "o.csv").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;  // empty: accepted
    };
    // The outputs do not exist when they are compared. The "." in the second case makes the
    // spelling differ, and the message must quote both names as the user gave them. The other
    // cases set an output against each kind of input: the recorded inputs, the library and the
    // netlist.
    const Case cases[] = {
        {{"--output-file", out, "--plot", (d / "o.png").string()}, ""},
        {{"--output-file", out, "--plot", (d / "." / "o.csv").string()},
         "--output-file " + out + " and --plot " + (d / "." / "o.csv").string() +
             " are the same file; one would replace the other"},
        {{"--input-file", in, "--output-file", in}, "--output-file " + in + " and --input-file "},
        {{"--input-file", in, "--output-file", out, "--plot", in}, "--plot " + in},
        {{"--output-file", (d / "lib.so").string()}, "and --library"},
        {{"--netlist", in, "--plot", in}, "--plot " + in + " and --netlist " + in},
    };
    for (const Case& c : cases) {
        // The library is passed as a path of its own and not taken from the request, which has
        // none in these cases. The message still calls it --library.
        const std::optional<Failure> f = check_distinct_files(request_of(c.args), d / "lib.so");
        if (c.message.empty()) {
            // The streamed part is evaluated only when the expectation fails, that is, when f
            // holds a Failure, so reading through it is valid there.
            EXPECT_FALSE(f) << f->message;
            continue;
        }
        // Must stop the test here, because the next lines read through f.
        ASSERT_TRUE(f) << c.message;
        EXPECT_EQ(f->status, exit_usage);
        EXPECT_NE(f->message.find(c.message), std::string::npos) << f->message;
    }
}

#if !defined(_WIN32)
TEST(OpenDescriptorNamed, KnowsEveryNameOfAnOpenDescriptor) {
    ScratchDirectory dir;
    // A link to a link: following it to the very end would give the pipe, terminal or file that is
    // open, and the descriptor's number would be lost. The number has to be picked up on the way.
    std::filesystem::create_symlink("/dev/stdout", dir.path() / "to-stdout");
    // The process's own directory under /proc, spelled with its number instead of "self".
    const std::string own = "/proc/" + std::to_string(getpid());
    struct Case {
        std::filesystem::path name;
        std::optional<int> fd;
    };
    // The test opens neither descriptor 3 nor 7 itself; their numbers are to be found in the
    // names. "/proc/self/fdinfo/1" begins with the same letters as "/proc/self/fd" but is another
    // directory, so a comparison of prefixes has to include the slash.
    const Case cases[] = {
        {"/dev/stdout", 1},
        {"/dev/stderr", 2},
        {"/dev/stdin", 0},
        {"/dev/fd/7", 7},
        {"/proc/self/fd/1", 1},
        {own + "/fd/3", 3},
        {"/proc/thread-self/fd/1", 1},
        {dir.path() / "to-stdout", 1},
        {"/dev/null", std::nullopt},
        {"/proc/1/fd/1", std::nullopt},  // another process's
        {"/proc/self/fdinfo/1", std::nullopt},
        {dir.path() / "x.csv", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::open_descriptor_named(c.name), c.fd) << c.name;
}
#endif

TEST(Summary, SaysWhereAStoppedRunIsWithoutATimeBeforeItsStart) {
    // Steps of 1 µs from 0.1 s: step n (from 1) is taken at 0.1 + (n - 1) µs.
    TimeGrid grid;
    grid.start = 0.1;
    // Step 0 means that none has been taken. The formula would give 0.1 s - 1 µs, a time before
    // the start, so this case has words in place of a number.
    EXPECT_EQ(where_the_run_is(grid, 0), "before the first step");
    EXPECT_EQ(where_the_run_is(grid, 1), "at t = 0.1 s");
    // 50000 steps of 1 µs after the start: 0.1 s + 0.05 s.
    EXPECT_EQ(where_the_run_is(grid, 50001), "at t = 0.15 s");
}

TEST(ClosedLoopPlotText, NamesAndMarksEveryLoadAndBusStep) {
    ClosedLoopMode r;
    // The second step goes to an infinite resistance, which must appear as "inf" in the subtitle
    // and in its mark.
    r.circuit.load_steps = {{0.01, 24.0}, {0.015, std::numeric_limits<double>::infinity()}};
    r.circuit.vdc_steps = {{0.005, 380.0}};
    const PlotText t = r.plot_text(TimeGrid{});
    EXPECT_NE(t.subtitle.find("switched bridge, Vdc 400 V"), std::string::npos) << t.subtitle;
    // The steps are grouped by kind, the load's before the bus's, although the bus step at 0.005 s
    // is the earliest of the three.
    EXPECT_NE(t.subtitle.find("; load 24 ohm at 0.01 s, inf ohm at 0.015 s; bus 380 V at 0.005 s"),
              std::string::npos)
        << t.subtitle;
    // One mark for each step, two for the load and one for the bus, in the same order as in the
    // subtitle and not sorted by time.
    ASSERT_EQ(t.marks.size(), 3u);
    EXPECT_EQ(t.marks[0].time, 0.01);
    EXPECT_EQ(t.marks[0].label, "R 24 ohm");
    EXPECT_EQ(t.marks[1].label, "R inf ohm");
    EXPECT_EQ(t.marks[2].time, 0.005);
    EXPECT_EQ(t.marks[2].label, "Vdc 380 V");
    // Without steps there are no marks.
    EXPECT_TRUE(ClosedLoopMode{}.plot_text(TimeGrid{}).marks.empty());
}

// The function explains a missing result and does not decide whether there is one: the default run
// of 0.2 s would hold the 0.1 s of the first call, and the text is given all the same. What
// separates the two texts is whether the periods last at least one step of the grid, 0.1 s or
// 5e-300 s against 1e-6 s.
TEST(ClosedLoopFigures, SayWhyARunHasNone) {
    // 5 periods of 50 Hz are 0.1 s.
    EXPECT_EQ(why_no_figures(50.0, TimeGrid{}, 5),
              "the run is shorter than 5 reference periods (0.1 s)");
    // 5 periods of 1e300 Hz are 5e-300 s, shorter than one step.
    EXPECT_EQ(why_no_figures(1e300, TimeGrid{}, 5),
              "5 reference periods (5e-300 s) are shorter than one step of 1e-06 s");
}

}  // namespace
}  // namespace simhost::cli
