// simhost's FMU path: the FMU block in the engine against the library in
// the same closed loop, bit for bit; two instances at once, reset and saved
// states of the loaded binary through the FMUs' test master; simhost's CSV through each FMU byte
// for byte the CSV through the library; and every broken FMU refused with its one line, exit status
// 3 and nothing written. The expected values are always the library's own run (a controller state
// of its own, loaded from a private copy, or simhost run with the library): the FMU path is never
// compared with itself.

#include "blocks/fmu_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "blocks/loaded_block.h"
#include "controller/step.h"
#include "engine/simulation.h"
#include "fmu_test_support.h"
#include "master.h"
#include "run_program.h"
#include "support/library.h"

namespace simhost {
namespace {

using test::FmuFiles;
using test::replaced;
using test::ScratchDirectory;

// Every step's time, five inputs and six outputs, as the engine hands them
// to observers.
struct Recorder {
    std::vector<double> values;
    void observe(const StepView& s) {
        values.push_back(s.t);
        values.insert(values.end(), s.in, s.in + INVCTL_NUM_INPUTS);
        values.insert(values.end(), s.out, s.out + INVCTL_NUM_OUTPUTS);
    }
};
constexpr std::size_t per_step = 1 + INVCTL_NUM_INPUTS + INVCTL_NUM_OUTPUTS;

// Bit for bit: the first differing value named, or success.
::testing::AssertionResult same_bits(const std::vector<double>& expected,
                                     const std::vector<double>& actual) {
    if (expected.size() != actual.size()) {
        return ::testing::AssertionFailure()
               << "sizes " << expected.size() << " and " << actual.size();
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::memcmp(&expected[i], &actual[i], sizeof(double)) != 0) {
            return ::testing::AssertionFailure()
                   << "step " << i / per_step << ", value " << i % per_step << ": expected "
                   << expected[i] << ", got " << actual[i];
        }
    }
    return ::testing::AssertionSuccess();
}

TimeGrid test_grid() {
    TimeGrid g;
    g.stop = 0.1;  // past the soft start of 0.08 s at 50 Hz
    return g;
}

template <Block B>
std::vector<double> closed_loop(B& block, const TimeGrid& grid) {
    Recorder r;
    const RunReport report = run_closed_loop(CircuitSetup{}, grid, block, RunControl{}, r);
    EXPECT_TRUE(report.completed);
    return r.values;
}

// The reference: the library, loaded fresh, in the same loop.
std::vector<double> library_run(const TimeGrid& grid) {
    BlockLibrary library = invctl::test::load_private_copy(invctl::test::built_library_path());
    return closed_loop(library, grid);
}

const std::vector<double>& library_reference() {
    static const std::vector<double> reference = library_run(test_grid());
    return reference;
}

FmuBlock open_initialised(const std::filesystem::path& path, const TimeGrid& grid) {
    Made<FmuBlock> block = FmuBlock::open(path);
    if (!block) throw std::runtime_error(path.string() + ": " + block.reason());
    if (Reason refused = block->initialize(grid.start, grid.step))
        throw std::runtime_error(*refused);
    return std::move(*block);
}

// ---- the closed loop through each FMU, in each form -----------------------

// The forms an FMU comes in: unpacked as the build leaves it, packed by
// libzip (deflated, sizes in the local headers) or packed by cmake -E tar
// (data descriptors after the entries).
enum class Form { folder, libzip_archive, cmake_archive };

struct Source {
    const char* name;
    int version;
    Form form;
};

const Source sources[] = {
    {"Fmi2Folder", 2, Form::folder},
    {"Fmi3Folder", 3, Form::folder},
    {"Fmi2Archive", 2, Form::libzip_archive},
    {"Fmi3Archive", 3, Form::libzip_archive},
    {"Fmi2ArchiveAsScriptsFmuPacksIt", 2, Form::cmake_archive},
    {"Fmi3ArchiveAsScriptsFmuPacksIt", 3, Form::cmake_archive},
};

bool source_runs_here(const Source& s) { return test::fmu_runs_here(s.version); }
constexpr int fmi_versions[] = {2, 3};

// The FMU of `s`, written into `dir` if need be; nullopt where this build
// reads no archives.
std::optional<std::filesystem::path> fmu_of(const Source& s, const ScratchDirectory& dir) {
    const std::filesystem::path folder = test::built_fmu_folder(s.version);
    if (s.form == Form::folder) return folder;
    if (!test::archives_supported()) return std::nullopt;
    if (s.form == Form::libzip_archive) {
        const std::filesystem::path archive = dir.path() / "invctl.fmu";
        test::write_fmu_archive(test::read_fmu_files(folder), archive);
        return archive;
    }
#if defined(SIMHOST_CMAKE_ARCHIVE_DIR)
    return std::filesystem::path(SIMHOST_CMAKE_ARCHIVE_DIR) /
           ("invctl_fmi" + std::to_string(s.version) + ".fmu");
#else
    return std::nullopt;
#endif
}

// The grids of the closed loop: the test's, and another start, step and
// length, for which the FMU gets the run's step as its dt and the start time.
struct Grid {
    const char* name;
    TimeGrid grid;
};

TimeGrid another_grid() {
    TimeGrid g;
    g.start = 0.01;
    g.stop = 0.06;
    g.step = 5e-6;
    return g;
}

const Grid grids[] = {{"", test_grid()}, {"AnotherStartAndStep", another_grid()}};

class FmuClosedLoop : public ::testing::TestWithParam<std::tuple<Source, Grid>> {};

TEST_P(FmuClosedLoop, MatchesTheLibraryBitForBit) {
    const auto& [s, g] = GetParam();
    ScratchDirectory dir;
    const std::optional<std::filesystem::path> path = fmu_of(s, dir);
    if (!path) GTEST_SKIP() << "this build reads no .fmu archives";
    FmuBlock block = open_initialised(*path, g.grid);
    EXPECT_EQ(block.unit().fmi_version(), s.version);
    EXPECT_TRUE(same_bits(library_run(g.grid), closed_loop(block, g.grid)));
    EXPECT_EQ(block.fault(), "");
}

INSTANTIATE_TEST_SUITE_P(
    , FmuClosedLoop,
    ::testing::Combine(::testing::ValuesIn(test::runnable_here(sources, source_runs_here)),
                       ::testing::ValuesIn(grids)),
    [](const auto& param_info) {
        return std::string(std::get<0>(param_info.param).name) + std::get<1>(param_info.param).name;
    });

// ---- instances, reset, states ---------------------------------------------

// The inputs and outputs of reference step n.
const double* reference_inputs(std::size_t n) {
    return library_reference().data() + n * per_step + 1;
}
const double* reference_outputs(std::size_t n) { return reference_inputs(n) + INVCTL_NUM_INPUTS; }
std::size_t reference_steps() { return library_reference().size() / per_step; }

// The test master's unit stepped as a Block is.
struct MasterSteps {
    invctl::fmu::test::Unit& unit;
    void step(double t, double dt, const double* in, double* out) {
        invctl::fmu::test::Inputs inputs;
        invctl::fmu::test::Outputs outputs;
        std::copy(in, in + inputs.size(), inputs.begin());
        if (!unit.step(t, dt, inputs, outputs)) outputs.fill(std::nan(""));
        std::copy(outputs.begin(), outputs.end(), out);
    }
    std::string fault() const { return unit.messages.empty() ? "" : unit.messages.back(); }
};

// Steps `block` through reference steps [from, to) on the reference's
// inputs and checks every output against the library's.
template <class B>
::testing::AssertionResult steps_match(B& block, std::size_t from, std::size_t to) {
    const TimeGrid grid = test_grid();
    for (std::size_t n = from; n < to; ++n) {
        double out[INVCTL_NUM_OUTPUTS];
        block.step(time_of(grid, static_cast<std::int64_t>(n)), grid.step, reference_inputs(n),
                   out);
        if (std::memcmp(out, reference_outputs(n), sizeof out) != 0) {
            return ::testing::AssertionFailure()
                   << "step " << n << " differs (" << block.fault() << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

class FmuInstances : public ::testing::TestWithParam<int> {};

// Two instances of one loaded FMU, stepped in turn, one 30000 steps behind
// the other: each is the library's run, so neither sees the other's state.
TEST_P(FmuInstances, TwoInOneRunAreEachTheLibrarysRun) {
    const Made<std::shared_ptr<const FmuUnit>> unit =
        FmuUnit::open(test::built_fmu_folder(GetParam()));
    ASSERT_TRUE(unit) << unit.reason();
    Made<FmuBlock> a = FmuBlock::instantiate(*unit);
    Made<FmuBlock> b = FmuBlock::instantiate(*unit);
    ASSERT_TRUE(a && b) << a.reason() << b.reason();
    const TimeGrid grid = test_grid();
    ASSERT_EQ(a->initialize(grid.start, grid.step), std::nullopt);
    ASSERT_EQ(b->initialize(grid.start, grid.step), std::nullopt);
    constexpr std::size_t lag = 30000;
    const std::size_t steps = reference_steps();
    ASSERT_TRUE(steps_match(*a, 0, lag));
    for (std::size_t n = lag; n < steps; ++n) {
        ASSERT_TRUE(steps_match(*a, n, n + 1)) << "instance a";
        ASSERT_TRUE(steps_match(*b, n - lag, n - lag + 1)) << "instance b";
    }
    ASSERT_TRUE(steps_match(*b, steps - lag, steps)) << "instance b";
}

// Instances of one unit in threads at once, as a sweep runs them: each
// thread's closed loop is the library's run.
TEST_P(FmuInstances, InstancesOfOneUnitRunInThreadsAtOnce) {
    const Made<std::shared_ptr<const FmuUnit>> made =
        FmuUnit::open(test::built_fmu_folder(GetParam()));
    ASSERT_TRUE(made) << made.reason();
    const std::shared_ptr<const FmuUnit>& unit = *made;
    constexpr std::size_t threads = 4;
    std::vector<std::vector<double>> runs(threads);
    std::vector<std::string> errors(threads);
    std::vector<std::thread> workers;
    for (std::size_t k = 0; k < threads; ++k) {
        workers.emplace_back([&, k] {
            Made<FmuBlock> block = FmuBlock::instantiate(unit);
            const TimeGrid grid = test_grid();
            if (!block) {
                errors[k] = block.reason();
                return;
            }
            if (Reason refused = block->initialize(grid.start, grid.step)) {
                errors[k] = *refused;
                return;
            }
            Recorder r;
            run_closed_loop(CircuitSetup{}, grid, *block, RunControl{}, r);
            runs[k] = std::move(r.values);
        });
    }
    for (std::thread& w : workers) w.join();
    for (std::size_t k = 0; k < threads; ++k) {
        EXPECT_EQ(errors[k], "") << "thread " << k;
        EXPECT_TRUE(same_bits(library_reference(), runs[k])) << "thread " << k;
    }
}

// Reset and FMU states, as a master uses them, of the FMU loaded from its
// binary (FmuUnit) and driven by the FMUs' test master: a reset instance is
// a fresh one (after a run with another Kp, the library's run from rest),
// and a state saved at step 40000 (in the soft start) gives the library's
// run from there after a run on, and again after a reset: the state carries
// all.
TEST_P(FmuInstances, ResetAndSavedStatesOfTheLoadedBinary) {
    const Made<std::shared_ptr<const FmuUnit>> made =
        FmuUnit::open(test::built_fmu_folder(GetParam()));
    ASSERT_TRUE(made) << made.reason();
    const std::shared_ptr<const FmuUnit>& unit = *made;
    const FmuModelDescription& d = unit->description();
    std::unique_ptr<invctl::fmu::test::Unit> master =
        invctl::fmu::test::instantiate(unit->fmi(), d.token.c_str());
    ASSERT_TRUE(master);
    MasterSteps steps{*master};
    const auto set = [&](const char* name, double value) {
        const std::uint32_t vr = d.find(name)->value_reference;
        return master->set_real(&vr, 1, &value);
    };
    ASSERT_TRUE(set("dt", test_grid().step) && set("Kp", 0.5));
    ASSERT_TRUE(master->initialize());
    EXPECT_FALSE(steps_match(steps, 0, 20000));  // the other Kp shows by then
    ASSERT_TRUE(master->reset());
    ASSERT_TRUE(set("dt", test_grid().step));
    ASSERT_TRUE(master->initialize());

    constexpr std::size_t saved_at = 40000;
    ASSERT_TRUE(steps_match(steps, 0, saved_at));
    void* state = nullptr;
    ASSERT_TRUE(master->get_state(&state));
    EXPECT_TRUE(steps_match(steps, saved_at, reference_steps())) << "running on";
    ASSERT_TRUE(master->set_state(state));
    EXPECT_TRUE(steps_match(steps, saved_at, reference_steps())) << "after the restore";
    ASSERT_TRUE(master->reset());
    ASSERT_TRUE(master->set_state(state));
    EXPECT_TRUE(steps_match(steps, saved_at, saved_at + 20000)) << "restored after a reset";
    ASSERT_TRUE(master->free_state(&state));
}

// A parameter set by name reaches the controller: the run equals the
// controller's own step function given the same parameters, stepped on the
// same inputs (its open-loop reply to the library's closed-loop inputs).
TEST_P(FmuInstances, ParametersSetByNameReachTheController) {
    invctl::RuntimeParameters p;
    p.Kp = 0.6;
    p.KiT = 0.1;
    p.fc = 20e3;
    Made<FmuBlock> block = FmuBlock::open(test::built_fmu_folder(GetParam()));
    ASSERT_TRUE(block) << block.reason();
    ASSERT_EQ(block->set_parameter("Kp", p.Kp), std::nullopt);
    ASSERT_EQ(block->set_parameter("KiT", p.KiT), std::nullopt);
    ASSERT_EQ(block->set_parameter("fc", p.fc), std::nullopt);
    const TimeGrid grid = test_grid();
    ASSERT_EQ(block->initialize(grid.start, grid.step), std::nullopt);
    invctl::ControllerState state{};
    bool differs_from_library = false;
    for (std::size_t n = 0; n < reference_steps(); ++n) {
        const double t = time_of(grid, static_cast<std::int64_t>(n));
        double expected[INVCTL_NUM_OUTPUTS];
        double got[INVCTL_NUM_OUTPUTS];
        invctl::controller_step(state, t, grid.step, reference_inputs(n), expected, p);
        block->step(t, grid.step, reference_inputs(n), got);
        ASSERT_EQ(std::memcmp(expected, got, sizeof got), 0) << "step " << n;
        differs_from_library |= std::memcmp(got, reference_outputs(n), sizeof got) != 0;
    }
    EXPECT_TRUE(differs_from_library);
}

TEST_P(FmuInstances, ParametersAreRefusedByNameAndValue) {
    Made<FmuBlock> block = FmuBlock::open(test::built_fmu_folder(GetParam()));
    ASSERT_TRUE(block) << block.reason();
    const std::string type = GetParam() == 2 ? "Real" : "Float64";
    EXPECT_EQ(block->set_parameter("kp", 1.0), "the FMU has no " + type + " parameter kp");
    // An input, not a parameter.
    EXPECT_EQ(block->set_parameter("in_fr", 1.0), "the FMU has no " + type + " parameter in_fr");
    // The FMU checks values when initialisation ends, and says which.
    ASSERT_EQ(block->set_parameter("Kp", -1.0), std::nullopt);
    const TimeGrid grid = test_grid();
    const std::string refused = block->initialize(grid.start, grid.step).value_or("(accepted)");
    EXPECT_NE(refused.find("Kp"), std::string::npos) << refused;
    EXPECT_NE(refused.find("positive and finite"), std::string::npos) << refused;
}

TEST_P(FmuInstances, AStepTheFmuRefusesIsAFaultAndNaN) {
    FmuBlock block = open_initialised(test::built_fmu_folder(GetParam()), test_grid());
    double out[INVCTL_NUM_OUTPUTS];
    // A step that is no whole number of the dt given at initialisation.
    block.step(0.0, 2.5e-6, reference_inputs(0), out);
    EXPECT_NE(block.fault().find(" at t = 0 s was refused: "), std::string::npos) << block.fault();
    EXPECT_NE(block.fault().find("is not a whole number of controller steps"), std::string::npos)
        << block.fault();
    for (const double v : out) EXPECT_TRUE(std::isnan(v));
    block.step(1e-6, 1e-6, reference_inputs(1), out);  // nothing further is called
    EXPECT_TRUE(std::isnan(out[4]));
}

INSTANTIATE_TEST_SUITE_P(
    , FmuInstances, ::testing::ValuesIn(test::runnable_here(fmi_versions, test::fmu_runs_here)),
    [](const auto& param_info) { return "Fmi" + std::to_string(param_info.param); });

// ---- simhost's CSV through each FMU ----------------------------------------

struct CsvRun {
    const char* name;
    std::vector<std::string> flags;
};

// simhost's own output, as the input file of a replay: a recorded run.
const char* const replay_input = "recorded.csv";

const CsvRun csv_runs[] = {
    {"DefaultClosedLoop", {}},
    {"AverageBridgeLoadAndBusSteps",
     {"--model", "average", "--step-size", "5e-6", "--stop-time", "0.15", "--load-step", "0.1:20",
      "--vdc-step", "0.12:380", "--output-interval", "0"}},
    {"StartLaterEveryStep",
     {"--start-time", "0.013", "--stop-time", "0.05", "--output-interval", "0"}},
    {"ReplayOfARecordedRun", {"--input-file", replay_input, "--output-interval", "2e-5"}},
};

class FmuCsv : public ::testing::TestWithParam<std::tuple<Source, CsvRun>> {};

TEST_P(FmuCsv, IsTheLibrarysByteForByte) {
    const Source source = std::get<0>(GetParam());
    const CsvRun& run = std::get<1>(GetParam());
    ScratchDirectory dir;
    const std::optional<std::filesystem::path> fmu = fmu_of(source, dir);
    if (!fmu) GTEST_SKIP() << "this build reads no .fmu archives";
    const auto simhost = [&](const std::string& library, const std::string& output) {
        std::vector<std::string> arguments = {"--library", library, "--output-file", output};
        arguments.insert(arguments.end(), run.flags.begin(), run.flags.end());
        const test::ProgramResult r = test::run_program(SIMHOST_PROGRAM, arguments, dir.path());
        EXPECT_EQ(r.exit_code, 0) << library << ": " << r.err;
        return test::read_file(dir.path() / output);
    };
    // The recording to replay comes from the library too.
    const test::ProgramResult recorded =
        test::run_program(SIMHOST_PROGRAM,
                          {"--library", invctl::test::built_library_path(), "--stop-time", "0.03",
                           "--output-interval", "1e-5", "--output-file", replay_input},
                          dir.path());
    ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
    const std::string expected = simhost(invctl::test::built_library_path(), "library.csv");
    ASSERT_GT(expected.size(), 1000u);
    const std::string actual = simhost(fmu->string(), "fmu.csv");
    EXPECT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected) << "the CSVs differ";
}

INSTANTIATE_TEST_SUITE_P(
    , FmuCsv,
    ::testing::Combine(::testing::ValuesIn(test::runnable_here(sources, source_runs_here)),
                       ::testing::ValuesIn(csv_runs)),
    [](const auto& param_info) {
        return std::string(std::get<0>(param_info.param).name) + std::get<1>(param_info.param).name;
    });

// --set through an FMU: the run is the sweep's point with the same values
// (the other way simhost sets parameters, an instance per point), not the
// built-in one, and the summary's soft start is the one set.
class FmuSet : public ::testing::TestWithParam<int> {};

TEST_P(FmuSet, RunsAsTheSweepsPointOfTheSameValuesWithItsSoftStart) {
    ScratchDirectory dir;
    const std::string fmu = test::built_fmu_folder(GetParam()).string();
    const auto simhost = [&](std::vector<std::string> arguments) {
        const test::ProgramResult r = test::run_program(SIMHOST_PROGRAM, arguments, dir.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    };
    simhost({"--library", fmu, "--set", "Kp=0.5", "--set", "KiT=0.05", "--stop-time", "0.1",
             "--output-file", "set.csv"});
    simhost({"--library", fmu, "--sweep", "Kp=0.5:0.5:1", "--sweep", "KiT=0.05:0.05:1",
             "--stop-time", "0.1", "--run-files", "runs", "--output-file", "sweep.csv"});
    simhost({"--library", fmu, "--stop-time", "0.1", "--output-file", "built_in.csv"});
    const std::string set = test::read_file(dir.path() / "set.csv");
    ASSERT_GT(set.size(), 1000u);
    EXPECT_TRUE(set == test::read_file(dir.path() / "runs" / "point-0000.csv"));
    EXPECT_FALSE(set == test::read_file(dir.path() / "built_in.csv"));

    // 12 reference periods at 50 Hz end at 0.24 s, inside the window of the
    // last 5 periods of a 0.3 s run (0.2 s on); the built-in 4 end at 0.08 s.
    const std::string overlapping = simhost({"--library", fmu, "--set", "Tiempo=12", "--stop-time",
                                             "0.3", "--output-file", "soft.csv"});
    EXPECT_NE(overlapping.find("the window overlaps the soft start, which ends at 0.24 s"),
              std::string::npos)
        << overlapping;
    const std::string steady =
        simhost({"--library", fmu, "--stop-time", "0.3", "--output-file", "steady.csv"});
    EXPECT_EQ(steady.find("soft start"), std::string::npos) << steady;
}

INSTANTIATE_TEST_SUITE_P(, FmuSet, ::testing::Values(2, 3), [](const auto& param_info) {
    return "Fmi" + std::to_string(param_info.param);
});

// ---- broken FMUs -----------------------------------------------------------

struct Broken {
    const char* name;
    int version;
    // Makes the broken FMU's files from the good ones.
    void (*edit)(FmuFiles& files, int version);
    // The phrase open_block gives ("%P" stands for this platform's binaries
    // folder name, "%X" for its library extension).
    const char* error;
};

// This platform's library extension.
#if defined(_WIN32)
constexpr const char* library_extension = ".dll";
#else
constexpr const char* library_extension = ".so";
#endif

std::string binary_key(int version, const std::string& identifier) {
    return "binaries/" + fmu_platform(version) + "/" + identifier + library_extension;
}

std::string expand(std::string text, int version) {
    for (std::size_t at; (at = text.find("%P")) != std::string::npos;) {
        text.replace(at, 2, fmu_platform(version));
    }
    for (std::size_t at; (at = text.find("%X")) != std::string::npos;)
        text.replace(at, 2, library_extension);
    return text;
}

std::string& description(FmuFiles& f) { return f.at("modelDescription.xml"); }

const Broken broken_cases[] = {
    {"NoModelDescription", 2, [](FmuFiles& f, int) { f.erase("modelDescription.xml"); }, "%F"},
    {"NoBinaryForThisPlatform", 2,
     [](FmuFiles& f, int v) {
         const std::string key = binary_key(v, "invctl_fmi2");
         f["binaries/aarch64-darwin/invctl_fmi2.dylib"] = f.at(key);
         f.erase(key);
     },
     "no binary for this platform (%P; it has aarch64-darwin)"},
    {"NoBinariesAtAll", 3, [](FmuFiles& f, int v) { f.erase(binary_key(v, "invctl_fmi3")); },
     "no binary for this platform (%P; it has no binaries)"},
    {"ModelExchangeOnly", 2,
     [](FmuFiles& f, int) {
         description(f) = replaced(description(f), "<CoSimulation", "<ModelExchange");
     },
     "modelDescription.xml: not a co-simulation FMU (wrong interface type: it offers "
     "ModelExchange only)"},
    {"ScheduledExecutionOnly", 3,
     [](FmuFiles& f, int) {
         description(f) = replaced(description(f), "<CoSimulation", "<ScheduledExecution");
     },
     "modelDescription.xml: not a co-simulation FMU (wrong interface type: it offers "
     "ScheduledExecution only)"},
    {"GuidOfAnotherFmu", 2,
     [](FmuFiles& f, int) { description(f) = replaced(description(f), "guid=\"{4", "guid=\"{5"); },
     "the FMU refused to instantiate: fmi2Instantiate: the GUID is not this FMU's: the model "
     "description does not match"},
    {"InstantiationTokenOfAnotherFmu", 3,
     [](FmuFiles& f, int) {
         description(f) =
             replaced(description(f), "instantiationToken=\"{e", "instantiationToken=\"{f");
     },
     "the FMU refused to instantiate: fmi3InstantiateCoSimulation: the instantiation token is "
     "not this FMU's: the model description does not match"},
    {"ModelIdentifierOfAnotherBinary", 2,
     [](FmuFiles& f, int) {
         description(f) = replaced(description(f), "modelIdentifier=\"invctl_fmi2\"",
                                   "modelIdentifier=\"other\"");
     },
     "no binaries/%P/other%X: no binary named after modelIdentifier \"other\" (the model "
     "description does not match the binary)"},
    {"Fmi3DescriptionOverAnFmi2Binary", 3,
     [](FmuFiles& f, int v) {
         // The FMI 2 binary under the FMI 3 binary's name.
         f[binary_key(v, "invctl_fmi3")] = test::read_file(test::built_fmu_binary(2));
     },
     "binaries/%P/invctl_fmi3%X does not export fmi3GetVersion: not an FMI 3.0 binary (the "
     "model description does not match the binary)"},
    {"Fmi1Description", 2,
     [](FmuFiles& f, int) {
         description(f) = replaced(description(f), "fmiVersion=\"2.0\"", "fmiVersion=\"1.0\"");
     },
     "modelDescription.xml: fmiVersion \"1.0\": simhost runs FMI 2.0 and FMI 3.0 FMUs"},
    {"DescriptionNotWellFormed", 3,
     [](FmuFiles& f, int) {
         description(f) = replaced(description(f), "</fmiModelDescription>", "");
     },
     "modelDescription.xml is not well-formed XML (line "},
    {"ABinaryThatIsNoLibrary", 2,
     [](FmuFiles& f, int v) { f[binary_key(v, "invctl_fmi2")] = "not a library"; },
     "binaries/%P/invctl_fmi2%X: "},
    {"InputOfNoVariableInTheBinary", 2,
     [](FmuFiles& f, int) {
         description(f) = replaced(description(f), "name=\"in_vc\" valueReference=\"5\"",
                                   "name=\"in_vc\" valueReference=\"99\"");
     },
     "reading the inputs the model description declares was refused: fmi2GetReal: unknown "
     "value reference 99 (the model description does not match the binary)"},
    {"InputsSwapped", 3,
     [](FmuFiles& f, int) {
         std::string& d = description(f);
         d = replaced(d, "name=\"in_fr\" valueReference=\"1\"",
                      "name=\"in_fr\" valueReference=\"4\"");
         d = replaced(d, "name=\"in_Vcc\" valueReference=\"4\"",
                      "name=\"in_Vcc\" valueReference=\"1\"");
     },
     "input in_fr starts at 400 in the binary, at 50 in the model description (the model "
     "description does not match the binary)"},
    {"OutputOfAnotherType", 3,
     [](FmuFiles& f, int) {
         description(f) = replaced(description(f), "name=\"out_marker\" valueReference=\"16\"",
                                   "name=\"out_marker\" valueReference=\"50\"");
     },
     "reading the outputs the model description declares was refused: fmi3GetFloat64: "
     "contador (value reference 50) is of another type (the model description does not match "
     "the binary)"},
    {"NoOutputMarker", 3,
     [](FmuFiles& f, int) {
         description(f) = replaced(description(f), "name=\"out_marker\"", "name=\"out_mark\"");
     },
     "the model description has no output out_marker: not this controller's FMU"},
};

class BrokenFmu : public ::testing::TestWithParam<std::tuple<Broken, bool>> {};

TEST_P(BrokenFmu, IsRefusedWithOnePhrase) {
    const auto& [c, archive] = GetParam();
    if (archive && !test::archives_supported()) GTEST_SKIP() << "this build reads no archives";
    FmuFiles files = test::read_fmu_files(test::built_fmu_folder(c.version));
    c.edit(files, c.version);
    ScratchDirectory dir;
    const std::filesystem::path path = dir.path() / (archive ? "broken.fmu" : "broken");
    if (archive) {
        test::write_fmu_archive(files, path);
    } else {
        test::write_fmu_folder(files, path);
    }
    std::string expected = expand(c.error, c.version);
    if (const std::size_t at = expected.find("%F"); at != std::string::npos) {
        expected.replace(at, 2,
                         archive ? "no modelDescription.xml in the archive: not an FMU"
                                 : "a directory with no modelDescription.xml: not an FMU unpacked "
                                   "into a folder");
    }
    const Made<LoadedBlock> block = open_block(path, 0.0, 1e-6);
    EXPECT_FALSE(block);
    const std::string& error = block.reason();
    EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;

    // simhost: the same phrase in its one line, status 3, no file written.
    const std::vector<std::string> before = dir.entries();
    const test::ProgramResult r = test::run_program(
        SIMHOST_PROGRAM, {"--library", path.string(), "--output-file", "o.csv"}, dir.path());
    EXPECT_EQ(r.exit_code, 3);
    const std::string line = "simhost: error: FMU " + path.string() + ": " + expected;
    EXPECT_EQ(r.err.substr(0, line.size()), line) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(, BrokenFmu,
                         ::testing::Combine(::testing::ValuesIn(test::runnable_here(
                                                broken_cases,
                                                [](const Broken& b) {
                                                    return test::fmu_runs_here(b.version);
                                                })),
                                            ::testing::Bool()),
                         [](const auto& param_info) {
                             return std::string(std::get<0>(param_info.param).name) +
                                    (std::get<1>(param_info.param) ? "Archive" : "Folder");
                         });

// Files that are no FMU at all.
TEST(BrokenFmuFile, AFileThatIsNoArchive) {
    ScratchDirectory dir;
    const std::filesystem::path path = dir.path() / "text.fmu";
    test::write_file(path, "not a zip archive at all\n");
    const Made<LoadedBlock> text = open_block(path, 0.0, 1e-6);
    EXPECT_FALSE(text);
    if (test::archives_supported()) {
        EXPECT_EQ(text.reason(), "not a zip archive");
    } else {
        EXPECT_EQ(text.reason().rfind("a .fmu archive, which this build cannot unpack", 0), 0u)
            << text.reason();
    }
    const Made<LoadedBlock> missing = open_block(dir.path() / "missing.fmu", 0.0, 1e-6);
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.reason(), "no such file or folder");
    // An empty folder: taken as an unpacked FMU, and none.
    std::filesystem::create_directories(dir.path() / "empty");
    const Made<LoadedBlock> empty = open_block(dir.path() / "empty", 0.0, 1e-6);
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.reason(),
              "a directory with no modelDescription.xml: not an FMU unpacked into a folder");
}

// An archive whose binary's compressed bytes are damaged: the entry's CRC
// or its inflation fails, and the binary is never loaded.
TEST(BrokenFmuFile, AnArchiveWithADamagedBinary) {
    if (!test::archives_supported()) GTEST_SKIP() << "this build reads no .fmu archives";
    ScratchDirectory dir;
    const test::FmuFiles files = test::read_fmu_files(test::built_fmu_folder(3));
    const std::string binary = binary_key(3, "invctl_fmi3");
    // The binary is the archive's first entry and most of it: a quarter of
    // the archive's length past its name lies within its compressed bytes.
    const std::filesystem::path path = dir.path() / "damaged.fmu";
    test::write_fmu_archive(files, path);
    std::string bytes = test::read_file(path);
    const std::size_t at = bytes.find("binaries/") + bytes.size() / 4;
    ASSERT_LT(at, bytes.size() / 2);
    for (std::size_t i = at; i < at + 64; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    test::write_file(path, bytes);
    const Made<LoadedBlock> block = open_block(path, 0.0, 1e-6);
    EXPECT_FALSE(block);
    EXPECT_EQ(block.reason().rfind(binary + " is damaged in the archive (", 0), 0u)
        << block.reason();
}

// An archive whose member for another platform is damaged: this platform's
// binary and model description are sound, so the run goes ahead (exit 0),
// with one warning naming the damaged member, which `unzip -t` reports too.
// The member is written stored-like (bytes that do not deflate), and a byte
// in the middle of its data flipped: its CRC no longer matches.
TEST(BrokenFmuFile, AnArchiveWithAMemberForAnotherPlatformDamagedRunsWithAWarning) {
    if (!test::archives_supported()) GTEST_SKIP() << "this build reads no .fmu archives";
    ScratchDirectory dir;
    test::FmuFiles files = test::read_fmu_files(test::built_fmu_folder(2));
    const std::string other = fmu_platform(2) == "win64" ? "binaries/linux64/invctl_fmi2.so"
                                                         : "binaries/win64/invctl_fmi2.dll";
    std::string noise(20000, '\0');
    std::uint32_t x = 12345;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    files[other] = noise;
    const std::filesystem::path path = dir.path() / "damaged.fmu";
    test::write_fmu_archive(files, path);

    {
        const Made<LoadedBlock> sound = open_block(path, 0.0, 1e-6);
        ASSERT_TRUE(sound) << sound.reason();
        EXPECT_EQ(std::get<FmuBlock>(*sound).unit().warnings(), std::vector<std::string>{});
    }

    // The member's local header: 30 bytes, the name, its extra field, then
    // its data (compressed size at byte 18, extra length at 28, both
    // little-endian).
    std::string bytes = test::read_file(path);
    const std::size_t name_at = bytes.find(other);
    ASSERT_NE(name_at, std::string::npos);
    const auto byte = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]));
    };
    const std::size_t header = name_at - 30;
    const std::size_t size = byte(header + 18) | byte(header + 19) << 8 | byte(header + 20) << 16;
    const std::size_t data = name_at + other.size() + (byte(header + 28) | byte(header + 29) << 8);
    ASSERT_GT(size, 10000u);
    bytes[data + size / 2] = static_cast<char>(bytes[data + size / 2] ^ 0x01);
    test::write_file(path, bytes);

    const std::string warning = other + " is damaged in the archive (";
    {
        const Made<LoadedBlock> damaged = open_block(path, 0.0, 1e-6);
        ASSERT_TRUE(damaged) << damaged.reason();
        const std::vector<std::string>& warnings = std::get<FmuBlock>(*damaged).unit().warnings();
        ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
        EXPECT_EQ(warnings[0].rfind(warning, 0), 0u) << warnings[0];
        EXPECT_NE(warnings[0].find("this run does not read it"), std::string::npos) << warnings[0];
    }

    // A single run and a sweep through it say it alike.
    const std::string line = "simhost: warning: FMU " + path.string() + ": " + warning;
    // (A sweep's points run at least their 5 reference periods of figures.)
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"--stop-time", "0.001"},
          std::vector<std::string>{"--stop-time", "0.1", "--sweep", "Kp=0.5:1:2"}}) {
        std::vector<std::string> args = {"--library", path.string(), "--output-file", "o.csv"};
        args.insert(args.end(), mode.begin(), mode.end());
        std::filesystem::remove(dir.path() / "o.csv");
        const test::ProgramResult r = test::run_program(SIMHOST_PROGRAM, args, dir.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err.rfind(line, 0), 0u) << ::testing::PrintToString(mode) << r.err;
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "o.csv"));
    }
}

// What is a library and what an FMU, by name.
TEST(OpenBlock, TellsLibrariesFromFmus) {
    ScratchDirectory dir;
    EXPECT_TRUE(names_fmu(dir.path()));
    EXPECT_TRUE(names_fmu("x.fmu"));
    EXPECT_TRUE(names_fmu("X.FMU"));
    EXPECT_FALSE(names_fmu("libinvctl.so"));
    EXPECT_FALSE(names_fmu("invctl.dll"));
    const Made<LoadedBlock> library = open_block(invctl::test::built_library_path(), 0.0, 1e-6);
    ASSERT_TRUE(library) << library.reason();
    EXPECT_TRUE(std::holds_alternative<BlockLibrary>(*library));
    Made<LoadedBlock> fmu = open_block(test::built_fmu_folder(3), 0.0, 1e-6);
    ASSERT_TRUE(fmu) << fmu.reason();
    ASSERT_TRUE(std::holds_alternative<FmuBlock>(*fmu));
    double out[INVCTL_NUM_OUTPUTS];  // initialised: it steps
    std::get<FmuBlock>(*fmu).step(0.0, 1e-6, reference_inputs(0), out);
    EXPECT_EQ(std::get<FmuBlock>(*fmu).fault(), "");
}

}  // namespace
}  // namespace simhost
