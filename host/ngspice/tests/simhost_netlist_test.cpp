// simhost --netlist as a user runs it: the default netlist against the
// embedded engine, the same run under other names, and every kind of bad
// wiring and bad netlist with its one line, its exit status and nothing
// written.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "simhost_process.h"

namespace simhost {
namespace {

using test::ProgramResult;
using test::read_file;
using test::read_output;
using test::ScratchDirectory;
using test::simhost;
using test::wait_for;
using test::write_file;

const std::filesystem::path examples = SIMHOST_EXAMPLES_DIR;

double at(const NumericTable& t, std::size_t row, std::size_t column) {
    return t.values[row * t.columns + column];
}

enum Column : std::size_t { time_col = 0, fr, vref, iL, vdc, vc, uk, ui, rd, e, contador, muestra };

// The bridge's decisions, rebuilt from the block's outputs alone as the
// switched bridge takes them: uk against the carrier at the midpoint of
// this and the previous call's counter, -1 at the valley to +1 at the peak
// (50 steps of 1 us).
std::vector<bool> decisions(const NumericTable& t) {
    std::vector<bool> high;
    double previous = 0.0;
    for (std::size_t r = 0; r < t.rows(); ++r) {
        const double carrier = (at(t, r, contador) + previous) / 50.0 - 1.0;
        previous = at(t, r, contador);
        high.push_back(at(t, r, uk) > carrier);
    }
    return high;
}

// The closed-loop figures of a run written at every step, by the observer
// the embedded engine uses.
ClosedLoopFigures figures_of(const NumericTable& t, const TimeGrid& grid) {
    FigureWindow window(grid, 50.0, default_figure_periods);
    const double no_bridge = 0.0;
    for (std::size_t r = 0; r < t.rows(); ++r) {
        const double* row = t.values.data() + r * t.columns;
        window.observe(StepView{static_cast<std::int64_t>(r), row[0], row + 1, row + 6, no_bridge});
    }
    const std::optional<ClosedLoopFigures> f = window.figures();
    EXPECT_TRUE(f);
    return f.value_or(ClosedLoopFigures{});
}

// A number of the printed summary, from the line that names it.
double summary_figure(const std::string& out, const std::string& name) {
    const std::size_t at_name = out.find("  " + name + " ");
    if (at_name == std::string::npos) return std::nan("");
    return std::strtod(out.c_str() + at_name + name.size() + 2, nullptr);
}

std::size_t lines_in(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// `err` is one line, and it says each of `parts`.
::testing::AssertionResult one_line_saying(const std::string& err,
                                           std::initializer_list<std::string_view> parts) {
    if (lines_in(err) != 1) {
        return ::testing::AssertionFailure() << lines_in(err) << " lines, not one:\n" << err;
    }
    for (std::string_view part : parts) {
        if (err.find(part) == std::string::npos) {
            return ::testing::AssertionFailure() << "no \"" << part << "\" in:\n" << err;
        }
    }
    return ::testing::AssertionSuccess();
}

// A netlist without .options beside the embedded engine on the same
// circuit, 0.2 s with a row at every step.
struct BesideEmbedded {
    const char* name;
    std::string netlist;               // written as own.cir; empty: the shipped default
    std::vector<std::string> circuit;  // the embedded engine's flags for it
    std::vector<std::string> wiring;
};

class SimhostNetlistBesideEmbedded : public ::testing::TestWithParam<BesideEmbedded> {};

TEST_P(SimhostNetlistBesideEmbedded, TakesEveryDecisionAndStaysWithinAMillivolt) {
    const BesideEmbedded& c = GetParam();
    ScratchDirectory dir;
    const std::string file =
        c.netlist.empty() ? (examples / "inverter.cir").string() : std::string("own.cir");
    if (!c.netlist.empty()) write_file(dir.path() / file, c.netlist);
    std::vector<std::string> embedded{"--output-file", "embedded.csv", "--output-interval", "0"};
    std::vector<std::string> netlist{"--netlist",         file, "--output-file", "netlist.csv",
                                     "--output-interval", "0"};
    embedded.insert(embedded.end(), c.circuit.begin(), c.circuit.end());
    netlist.insert(netlist.end(), c.wiring.begin(), c.wiring.end());
    const ProgramResult a = simhost(embedded, dir);
    const ProgramResult b = simhost(netlist, dir);
    ASSERT_EQ(a.exit_code, 0) << a.err;
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(b.err, "");
    // The netlist sets no tolerance: simhost's, named in the summary.
    EXPECT_NE(b.out.find("ngspice tolerances reltol 1e-04, trtol 1 (simhost's, the netlist sets "
                         "none)"),
              std::string::npos)
        << b.out;

    const NumericTable x = read_output(dir.path() / "embedded.csv");
    const NumericTable y = read_output(dir.path() / "netlist.csv");
    ASSERT_EQ(x.rows(), 200001u);
    ASSERT_EQ(y.rows(), x.rows());
    double largest_vc_difference = 0.0;
    for (std::size_t r = 0; r < x.rows(); ++r) {
        // The block is called at the same instants with the same reference.
        ASSERT_EQ(at(y, r, time_col), at(x, r, time_col)) << r;
        ASSERT_EQ(at(y, r, vref), at(x, r, vref)) << r;
        largest_vc_difference =
            std::max(largest_vc_difference, std::fabs(at(y, r, vc) - at(x, r, vc)));
    }
    // One flipped decision puts volts into vc: compare every one of them.
    const std::vector<bool> dx = decisions(x), dy = decisions(y);
    std::size_t differing = 0;
    for (std::size_t r = 0; r < dx.size(); ++r) differing += dx[r] != dy[r];
    EXPECT_EQ(differing, 0u);
    EXPECT_LT(largest_vc_difference, 1e-3);

    const ClosedLoopFigures fx = figures_of(x, TimeGrid{}), fy = figures_of(y, TimeGrid{});
    EXPECT_NEAR(fy.amplitude_ratio, fx.amplitude_ratio, 0.0005);
    EXPECT_NEAR(fy.phase_lag_deg, fx.phase_lag_deg, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Circuits, SimhostNetlistBesideEmbedded,
    ::testing::Values(
        BesideEmbedded{"ShippedDefault", "", {}, {}},
        // Measured once by hand: at ngspice's own tolerances vc strays by up
        // to 2.9 V from the exact solution (1509 rows over 50 mV); at reltol
        // 1e-4 alone one decision flips and it strays by 3.1 V; at reltol
        // 1e-4 with trtol 1, by 0.27 mV.
        BesideEmbedded{"OwnNamesAndValues",
                       "my own filter, no options\n"
                       "Vinv sw 0 external\n"
                       "Lf sw vo 2m\n"
                       "Cf vo 0 10u\n"
                       "Rl vo 0 20\n",
                       {"--inductance", "2e-3", "--capacitance", "10e-6", "--resistance", "20"},
                       {"--output", "vinv=bridge", "--input", "iL=lf#branch", "--input", "vc=vo"}}),
    [](const auto& case_info) { return case_info.param.name; });

// The default netlist with every element, node and source under another
// name, and the bus from a node of the netlist.
const std::string renamed =
    "* the default circuit under other names\n"
    "Vdrive drive 0 external\n"
    "Lfilter drive cap 1m\n"
    "Cfilter cap 0 20u\n"
    "Rload cap 0 48\n"
    "Vlink link 0 dc 400\n"
    "Rlink link 0 1k\n"
    ".end\n";

TEST(SimhostNetlist, OtherNamesWiredByFlagsGiveTheSameRun) {
    ScratchDirectory dir;
    write_file(dir.path() / "renamed.cir", renamed);
    const std::vector<std::string> short_run{"--stop-time", "0.01", "--output-interval", "0"};
    std::vector<std::string> by_default{"--netlist", (examples / "inverter.cir").string(),
                                        "--output-file", "default.csv"};
    std::vector<std::string> by_flags{"--netlist",   "renamed.cir",       "--output-file",
                                      "renamed.csv", "--output",          "VDrive=bridge",
                                      "--input",     "iL=Lfilter#branch", "--input",
                                      "vc=v(cap)",   "--input",           "vdc=link"};
    by_default.insert(by_default.end(), short_run.begin(), short_run.end());
    by_flags.insert(by_flags.end(), short_run.begin(), short_run.end());
    const ProgramResult a = simhost(by_default, dir);
    const ProgramResult b = simhost(by_flags, dir);
    ASSERT_EQ(a.exit_code, 0) << a.err;
    ASSERT_EQ(b.exit_code, 0) << b.err;

    const NumericTable x = read_output(dir.path() / "default.csv");
    const NumericTable y = read_output(dir.path() / "renamed.csv");
    ASSERT_EQ(y.rows(), x.rows());
    for (std::size_t r = 0; r < x.rows(); ++r) {
        ASSERT_EQ(at(y, r, vdc), 400.0) << r;  // the node, as --vdc's default
        for (std::size_t c : {time_col, uk, contador}) ASSERT_EQ(at(y, r, c), at(x, r, c)) << r;
        // The same circuit with one node more: ngspice's solution may
        // differ in the last bits.
        ASSERT_NEAR(at(y, r, vc), at(x, r, vc), 1e-9 * 400.0) << r;
        ASSERT_NEAR(at(y, r, iL), at(x, r, iL), 1e-9 * 20.0) << r;
    }
}

struct BadRun {
    const char* name;
    std::string netlist;  // written as bad.cir; empty: the shipped example
    std::vector<std::string> flags;
    int exit_code;
    const char* says;
    std::string included = {};  // written as part.cir when not empty
};

const std::string good = read_file(examples / "inverter.cir");

// The shipped netlist with more cards before its .end (ngspice, like every
// SPICE, reads nothing after it).
std::string good_with(const std::string& cards) {
    const std::size_t end = good.rfind(".end");
    return good.substr(0, end) + cards + good.substr(end);
}

// Under an emulator (qemu-aarch64) a crash of the process running ngspice
// is reported by the emulator too, in a line of its own that starts with
// SIMHOST_EMULATOR_LINE_PREFIX: not simhost's, so left out here.
std::string simhosts_lines(const std::string& err) {
#if defined(SIMHOST_EMULATOR_LINE_PREFIX)
    std::string kept;
    for (std::size_t from = 0; from < err.size();) {
        const std::size_t end = std::min(err.find('\n', from), err.size());
        const std::string line = err.substr(from, end + 1 - from);
        if (line.rfind(SIMHOST_EMULATOR_LINE_PREFIX, 0) != 0) kept += line;
        from = end + 1;
    }
    return kept;
#else
    return err;
#endif
}

class SimhostNetlistRefuses : public ::testing::TestWithParam<BadRun> {};

TEST_P(SimhostNetlistRefuses, WithOneLineAndNothingWritten) {
    const BadRun& c = GetParam();
#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
    // AddressSanitizer reports the crash itself, in many lines, and ends the
    // process running ngspice with a status instead of the signal.
    if (!c.included.empty()) GTEST_SKIP() << "a crash inside ngspice, under AddressSanitizer";
#  endif
#endif
    ScratchDirectory dir;
    write_file(dir.path() / "bad.cir", c.netlist.empty() ? good : c.netlist);
    std::vector<std::string> written{"bad.cir"};
    if (!c.included.empty()) {
        write_file(dir.path() / "part.cir", c.included);
        written.push_back("part.cir");
    }
    std::vector<std::string> args{"--netlist",     "bad.cir", "--stop-time", "0.002",
                                  "--output-file", "out.csv", "--plot",      "out.png"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ProgramResult r = simhost(args, dir);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(one_line_saying(simhosts_lines(r.err), {c.says}));
    EXPECT_EQ(dir.entries(), written);
}

// A switch that closes on its own voltage and has no hysteresis: ngspice
// finds no solution past the first threshold crossing and gives up.
const std::string chattering = good_with(
    "S1 out 0 out 0 chatter\n"
    ".model chatter sw vt=1 vh=0 ron=1e-6 roff=1e12\n");

INSTANTIATE_TEST_SUITE_P(
    Cases, SimhostNetlistRefuses,
    ::testing::Values(
        BadRun{"MissingNode", "", {"--input", "vc=nowhere"}, 4, "no vector nowhere"},
        BadRun{"MissingBranch", "", {"--input", "iL=l9#branch"}, 4, "no vector l9#branch"},
        BadRun{"MissingSource", "", {"--output", "vnone=bridge"}, 4, "no external source vnone"},
        BadRun{"UndrivenSource",
               "t\nVbridge br 0 external\nVspare s 0 external\nRs s 0 1\nL1 br out 1m\n"
               "C1 out 0 20u\nR1 out 0 48\n",
               {},
               4,
               "--output vspare=SIGNAL"},
        BadRun{"UnknownSignal", "", {"--output", "vbridge=volts"}, 4, "unknown signal \"volts\""},
        BadRun{"UnknownInput", "", {"--input", "vref=out"}, 4, "unknown block input"},
        BadRun{"SyntaxError",
               "t\nVbridge br 0 external\nL1 br out 1m\nC1 out 0 20u\nR1 out 0 48x 5 g\n",
               {},
               4,
               "line 5: unknown parameter"},
        BadRun{"ValueBeforeExternal",
               "t\nVbridge br 0 dc 0 external\nL1 br out 1m\n",
               {},
               4,
               "bad.cir:2:"},
        BadRun{"ControlSection",
               good_with(".control\nshell touch written\n.endc\n"),
               {},
               4,
               ".control"},
        // Two sources across one node: no solution at all, before any step.
        BadRun{"NoOperatingPoint",
               good_with("V2 out 0 dc 1\nV3 out 0 dc 2\n"),
               {},
               4,
               "the circuit has no operating point: Warning: singular matrix"},
        BadRun{"TimestepTooSmall", chattering, {}, 1, "Timestep too small"},
        // The form simhost refuses in the netlist itself, from a file it
        // includes, where only ngspice reads it: ngspice crashes.
        BadRun{"CrashInsideNgspice",
               "t\n.include part.cir\nL1 br out 1m\nC1 out 0 20u\nR1 out 0 48\n",
               {},
               1,
               "ngspice crashed (Segmentation fault, signal 11) running bad.cir, after 0 of",
               "Vbridge br 0 dc 0 external\n"},
        BadRun{"CircuitFlag", "", {"--inductance", "2e-3"}, 2, "--inductance"},
        BadRun{"ReplayFlag", "", {"--input-file", "x.csv"}, 2, "--input-file"}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(SimhostNetlist, RefusesAMissingNetlistFile) {
    ScratchDirectory dir;
    const ProgramResult r = simhost({"--netlist", "none.cir", "--output-file", "o.csv"}, dir);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_TRUE(one_line_saying(r.err, {"none.cir: no such file"}));
    EXPECT_TRUE(dir.entries().empty());
}

TEST(SimhostNetlist, TellsWhichCardsOfTheFileItDoesNotRun) {
    ScratchDirectory dir;
    write_file(dir.path() / "with_tran.cir", good_with(".tran 1u 1m\n"));
    const ProgramResult r = simhost(
        {"--netlist", "with_tran.cir", "--stop-time", "0.001", "--output-file", "o.csv"}, dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(one_line_saying(r.err, {".tran 1u 1m"}));
}

TEST(SimhostNetlist, SwitchLevelExampleRegulates) {
    ScratchDirectory dir;
    const ProgramResult r =
        simhost({"--netlist", (examples / "switched_bridge.cir").string(), "--output", "vgate=gate",
                 "--input", "vc=vload", "--input", "vdc=link", "--output-file", "switched.csv",
                 "--output-interval", "0"},
                dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const NumericTable t = read_output(dir.path() / "switched.csv");
    // ngspice rejects and retries a point after every switching edge (4001
    // in this run, counted once by hand from its sync callback's redo flag);
    // the block still sees every step once, in order, at n * dt.
    ASSERT_EQ(t.rows(), 200001u);
    for (std::size_t row = 0; row < t.rows(); ++row) {
        ASSERT_EQ(at(t, row, time_col), static_cast<double>(row) * 1e-6) << row;
    }
    // The link starts charged to the supply's 400 V (less what the open
    // switches' 2 Mohm per leg leak through the supply's 1 ohm: 0.4 mV) and sags
    // under load: below 399 V, and above 400 V less the drop of the load's
    // peak current (about 14 A) through 1 ohm.
    double lowest = 400.0;
    for (std::size_t row = 0; row < t.rows(); ++row) lowest = std::min(lowest, at(t, row, vdc));
    EXPECT_NEAR(at(t, 0, vdc), 400.0, 1e-3);
    EXPECT_LT(lowest, 399.0);
    EXPECT_GT(lowest, 380.0);
    // The band of the embedded engine's tests: amplitude ratio within 2 %
    // of 1, lag below 15 degrees.
    EXPECT_NEAR(summary_figure(r.out, "amplitude ratio"), 1.0, 0.02) << r.out;
    EXPECT_GT(summary_figure(r.out, "phase lag"), 0.0) << r.out;
    EXPECT_LT(summary_figure(r.out, "phase lag"), 15.0) << r.out;
}

// The summary's line of tolerances.
std::string tolerances_line(const std::string& out) {
    const std::size_t begin = out.find("ngspice tolerances ");
    if (begin == std::string::npos) return "";
    return out.substr(begin, out.find('\n', begin) - begin);
}

TEST(SimhostNetlist, TheNetlistsOwnOptionsWinAndAFlagOverThem) {
    ScratchDirectory dir;
    write_file(dir.path() / "opts.cir", ".options trtol=3\n");
    write_file(dir.path() / "own.cir", good_with(".options reltol=2e-4\n.include opts.cir\n"));
    const std::vector<std::string> run{"--netlist", "own.cir",       "--stop-time",
                                       "0.002",     "--output-file", "o.csv"};
    const ProgramResult a = simhost(run, dir);
    std::vector<std::string> with_flag = run;
    with_flag.insert(with_flag.end(), {"--tolerance", "TRTOL=2"});
    const ProgramResult b = simhost(with_flag, dir);
    ASSERT_EQ(a.exit_code, 0) << a.err;
    ASSERT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(tolerances_line(a.out),
              "ngspice tolerances reltol 2e-04, trtol 3 (the netlist's); abstol 1e-12, vntol "
              "1e-06, chgtol 1e-14 (ngspice's)");
    EXPECT_EQ(tolerances_line(b.out),
              "ngspice tolerances reltol 2e-04 (the netlist's); trtol 2 (--tolerance); abstol "
              "1e-12, vntol 1e-06, chgtol 1e-14 (ngspice's)");
}

// A load that switches a megaampere on its own node's voltage: past a few
// steps ngspice accepts point after point a femtosecond apart, for hours.
TEST(SimhostNetlist, AChatteringRunEndsByItselfSayingWhere) {
    ScratchDirectory dir;
    write_file(dir.path() / "stuck.cir",
               "t\nVbridge br 0 external\nL1 br out 1m\nC1 out 0 20u\n"
               "B1 out 0 I=1e6*(V(out)>1 ? 1 : -1)\n");
    const ProgramResult r =
        simhost({"--netlist", "stuck.cir", "--output-file", "o.csv", "--plot", "o.png"}, dir);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(one_line_saying(
        r.err, {"simhost: error: ngspice took 10000 time points after step ",
                "chatters there; make the jump smooth or give it hysteresis; nothing written"}));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"stuck.cir"});
}

// A file the netlist includes that never ends: a pipe nobody writes to.
TEST(SimhostNetlist, ARunThatStopsAdvancingEndsAfterTheStallTimeSayingWhere) {
    ScratchDirectory dir;
    ASSERT_EQ(mkfifo((dir.path() / "never.cir").c_str(), 0600), 0);
    write_file(dir.path() / "hang.cir", good_with(".include never.cir\n"));
    const ProgramResult r = simhost({"--netlist", "hang.cir", "--stall-timeout", "0.3",
                                     "--output-file", "o.csv", "--plot", "o.png"},
                                    dir);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(one_line_saying(
        r.err, {"simhost: error: ngspice did not finish reading the netlist (and the "
                "files it includes) in 0.3 s and was stopped, after 0 of 200001 steps",
                "allow more time with --stall-timeout; nothing written"}));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"hang.cir", "never.cir"}));
}

TEST(SimhostNetlist, WarnsWhenTheWiredInputsNeverMoveWhileTheBridgeDoes) {
    ScratchDirectory dir;
    // The inductor's far end mistyped: ouy is a node of its own.
    write_file(dir.path() / "typo.cir",
               "t\nVbridge br 0 external\nL1 br ouy 1m\nC1 out 0 20u\nR1 out 0 48\n");
    const ProgramResult r =
        simhost({"--netlist", "typo.cir", "--stop-time", "0.01", "--output-file", "o.csv"}, dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(one_line_saying(
        r.err, {"simhost: warning: typo.cir: iL from l1#branch stayed at 0 A, vc from "
                "out stayed at 0 V the whole run while vbridge (bridge) moved"}));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"o.csv", "typo.cir"}));
}

// The processes whose parent is `parent`, from /proc.
std::vector<int> children_of(int parent) {
    std::vector<int> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (command) state ppid ...": the command may hold spaces.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) children.push_back(std::stoi(name));
    }
    return children;
}

TEST(SimhostNetlist, CtrlCStopsTheRunAndTheProcessRunningNgspice) {
    // Ctrl-C as a terminal sends it, to simhost's process group; the process
    // running ngspice is in a group of its own, so simhost alone decides.
    ScratchDirectory dir;
    test::StartOptions options;
    options.own_process_group = true;
    test::RunningProgram p(SIMHOST_PROGRAM,
                           {"--netlist", (examples / "inverter.cir").string(), "--stop-time", "100",
                            "--output-file", "long.csv"},
                           dir.path(), options);
    ASSERT_TRUE(p.started());
    std::vector<int> engine;
    ASSERT_TRUE(wait_for([&] { return !(engine = children_of(p.pid())).empty(); }));
    usleep(300000);  // well into the transient analysis
    kill(-p.pid(), SIGINT);
    const ProgramResult r = p.wait();
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_TRUE(one_line_saying(r.err, {"simhost: error: interrupted at t = "}));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    // simhost waited for it: it is gone, not left running or a zombie.
    for (int pid : engine) EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

}  // namespace
}  // namespace simhost
