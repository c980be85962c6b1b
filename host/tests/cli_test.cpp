// simhost as a user runs it: a separate process, its files, its summary, its
// exit status and its one-line messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "base/platform.h"
#include "hostile_names.h"
#include "simhost_process.h"

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <sys/sysmacros.h>
#  include <unistd.h>
#endif

namespace simhost {
namespace {

using test::lines_of;
using test::ProgramResult;
using test::read_file;
using test::read_output;
using test::ScratchDirectory;
using test::simhost;
using test::wait_for;
using test::write_file;

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma - start));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

TEST(Simhost, DefaultRunWritesTheCsvAndPrintsTheSummary) {
    ScratchDirectory dir;
    const ProgramResult r = simhost({}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Not a terminal, so no progress line; nothing else goes to stderr.
    EXPECT_EQ(r.err, "");
    for (const char* expected :
         {"simulated time    0.2 s", "steps             200001 of 1e-06 s", "wall time",
          "steps per second", "last 5 reference periods, 0.100001 s to 0.2 s", "vc RMS",
          "amplitude ratio  0.99", "phase lag        11.", "vc THD", "peak iL", "(20001 rows)"}) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << " in\n" << r.out;
    }
    // Only the result: no temporary file left beside it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out"});
    EXPECT_EQ(ScratchDirectory::entries_of(dir.path() / "out"),
              std::vector<std::string>{"result.csv"});

    const std::string text = read_file(dir.path() / "out" / "result.csv");
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 20002u);
    EXPECT_EQ(lines[0], "time,fr,vref,iL,vdc,vc,uk,ui,rd,e,contador,muestra");
    // Every field is the shortest text of the double it reads back as, and
    // row k is step 10 k at t = 10 k * 1e-6, computed, not accumulated.
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::vector<std::string> fields = fields_of(lines[k]);
        ASSERT_EQ(fields.size(), 12u) << lines[k];
        for (const std::string& f : fields) {
            const std::optional<double> v = parse_double(f);
            ASSERT_TRUE(v) << f;
            ASSERT_EQ(shortest_text(*v), f);
        }
        ASSERT_EQ(*parse_double(fields[0]), static_cast<double>(10 * (k - 1)) * 1e-6) << k;
    }
    // The first call sees the circuit at rest: the block's first outputs.
    EXPECT_EQ(lines[1], "0,50,0,0,400,0,0,0,0,0,1,0");
}

TEST(Simhost, OutputIntervalPicksTheStepsAtOrAfterEachMultiple) {
    // 2.5 us at 1 us: steps 0, 3 (2.5 rounded up), 5, 8, 10.
    ScratchDirectory dir;
    const ProgramResult r = simhost(
        {"--stop-time", "1e-5", "--output-interval", "2.5e-6", "--output-file", "o.csv"}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const NumericTable t = read_output(dir.path() / "o.csv");
    ASSERT_EQ(t.rows(), 5u);
    const int steps[] = {0, 3, 5, 8, 10};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(t.values[i * 12], steps[i] * 1e-6);
        EXPECT_EQ(t.values[i * 12 + 10], steps[i] + 1.0);  // the counter after call n + 1
    }
}

TEST(Simhost, ReplayingAClosedLoopRunReproducesItsOutputsBitForBit) {
    ScratchDirectory dir;
    const std::vector<std::string> grid{"--stop-time", "0.1", "--output-interval", "0"};
    std::vector<std::string> closed = grid;
    closed.insert(closed.end(), {"--output-file", "closed.csv"});
    const ProgramResult first = simhost(closed, dir);
    ASSERT_EQ(first.exit_code, 0) << first.err;

    // The recorded inputs: the first six columns, under the input header.
    const std::vector<std::string> recorded = lines_of(read_file(dir.path() / "closed.csv"));
    ASSERT_EQ(recorded.size(), 100002u);
    std::string inputs = "time,fr,vref,iL,vdc,vc\n";
    for (std::size_t k = 1; k < recorded.size(); ++k) {
        const std::vector<std::string> f = fields_of(recorded[k]);
        inputs += f[0] + ',' + f[1] + ',' + f[2] + ',' + f[3] + ',' + f[4] + ',' + f[5] + '\n';
    }
    write_file(dir.path() / "inputs.csv", inputs);

    std::vector<std::string> open = grid;
    open.insert(open.end(), {"--input-file", "inputs.csv", "--output-file", "open.csv"});
    const ProgramResult second = simhost(open, dir);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out.find("amplitude ratio"), std::string::npos);  // no circuit, no figures

    // Shortest texts are equal exactly when the doubles are.
    const std::vector<std::string> replayed = lines_of(read_file(dir.path() / "open.csv"));
    ASSERT_EQ(replayed.size(), recorded.size());
    for (std::size_t k = 0; k < recorded.size(); ++k) {
        ASSERT_EQ(replayed[k], recorded[k]) << "line " << k + 1;
    }

    // The output itself is an input file: its time and five inputs are used.
    std::vector<std::string> own = grid;
    own.insert(own.end(), {"--input-file", "closed.csv", "--output-file", "own.csv"});
    const ProgramResult third = simhost(own, dir);
    ASSERT_EQ(third.exit_code, 0) << third.err;
    EXPECT_EQ(read_file(dir.path() / "own.csv"), read_file(dir.path() / "closed.csv"));
}

TEST(Simhost, ReplayHoldsEachRowUntilTheNextOnesTime) {
    ScratchDirectory dir;
    write_file(dir.path() / "in.csv",
               "time,fr,vref,iL,vdc,vc\n"
               "0,50,10,1,400,20\n"
               "5e-6,60,30,2,300,40\n");
    const ProgramResult r = simhost({"--input-file", "in.csv", "--stop-time", "1e-5",
                                     "--output-interval", "0", "--output-file", "o.csv"},
                                    dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const NumericTable t = read_output(dir.path() / "o.csv");
    ASSERT_EQ(t.rows(), 11u);
    for (std::size_t n = 0; n < 11; ++n) {
        const double* row = &t.values[n * 12];
        const bool second = n >= 5;
        EXPECT_EQ(row[1], second ? 60.0 : 50.0) << n;
        EXPECT_EQ(row[2], second ? 30.0 : 10.0) << n;
        EXPECT_EQ(row[3], second ? 2.0 : 1.0) << n;
        EXPECT_EQ(row[4], second ? 300.0 : 400.0) << n;
        EXPECT_EQ(row[5], second ? 40.0 : 20.0) << n;
    }
}

// Time of the first row at which two outputs of the same grid differ, or
// NaN when none does.
double first_difference(const NumericTable& a, const NumericTable& b) {
    EXPECT_EQ(a.rows(), b.rows());
    for (std::size_t i = 0; i < std::min(a.values.size(), b.values.size()); ++i) {
        if (a.values[i] != b.values[i] && !(std::isnan(a.values[i]) && std::isnan(b.values[i]))) {
            return a.values[i - i % 12];
        }
    }
    return std::nan("");
}

TEST(Simhost, AcceptsStepsAndNoLoad) {
    // Each step shows as the first row where the run parts from the same run
    // without it (and the bus step in the vdc column): identical before its
    // time, different from the row at or just after it. Rows are every
    // 10 us, so "just after" is within one row.
    ScratchDirectory dir;
    const std::vector<std::string> common{"--stop-time", "0.02",    "--resistance", "inf",
                                          "--model",     "average", "--vdc-step",   "0.005:380"};
    const auto run = [&](std::vector<std::string> steps, const std::string& name) {
        std::vector<std::string> args = common;
        args.insert(args.end(), steps.begin(), steps.end());
        args.insert(args.end(), {"--output-file", name});
        const ProgramResult r = simhost(args, dir);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("shorter than 5 reference periods"), std::string::npos) << r.out;
        return read_output(dir.path() / name);
    };
    const NumericTable both = run({"--load-step", "0.01:24", "--load-step", "0.015:inf"}, "b.csv");
    const NumericTable first = run({"--load-step", "0.01:24"}, "f.csv");
    const NumericTable none = run({}, "n.csv");
    // No load is an infinite resistance, a conductance of 0: never a NaN or
    // an infinity in the signals.
    for (const NumericTable* t : {&both, &first, &none}) {
        ASSERT_FALSE(t->values.empty());
        for (double v : t->values) ASSERT_TRUE(std::isfinite(v)) << v;
    }
    // No load until 0.01 s: the same as the run that never has one.
    const double load_on = first_difference(both, none);
    EXPECT_GE(load_on, 0.01);
    EXPECT_LE(load_on, 0.01 + 1e-5);
    const double load_off = first_difference(both, first);
    EXPECT_GE(load_off, 0.015);
    EXPECT_LE(load_off, 0.015 + 1e-5);
    for (std::size_t row = 0; row < both.rows(); ++row) {
        const double t = both.values[row * 12];
        const double vdc = both.values[row * 12 + 4];
        if (t < 0.005) {
            EXPECT_EQ(vdc, 400.0) << t;
        } else if (t > 0.005 + 1e-5) {
            EXPECT_EQ(vdc, 380.0) << t;
        }
    }
}

// Writes the bad inputs that the table below refers to.
void write_fixtures(const std::filesystem::path& dir) {
    write_file(dir / "bad.csv", "time,fr,vref,iL,vdc,vc\n0,50,0,0,400,0\n1e-6,50,x,0,400,0\n");
    write_file(dir / "inputs.csv", "time,fr,vref,iL,vdc,vc\n0,50,0,0,400,0\n");
    std::filesystem::create_directory(dir / "taken");
}

struct BadInput {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string message;  // a part of the one line on stderr
};

class SimhostBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(SimhostBadInput, GetsOneLineAndAnExitStatusAndLeavesNoFile) {
    const BadInput& c = GetParam();
    ScratchDirectory dir;
    write_fixtures(dir.path());
    const std::vector<std::string> before = dir.entries();
    const std::string inputs = read_file(dir.path() / "inputs.csv");
    const ProgramResult r = simhost(c.args, dir);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("simhost: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(ScratchDirectory::entries_of(dir.path() / "taken"), std::vector<std::string>{});
    EXPECT_EQ(read_file(dir.path() / "inputs.csv"), inputs);
}

// One row for each stage that refuses and each exit status: what each stage
// refuses, and why, command_line_test and the loader's tests check in
// process.
INSTANTIATE_TEST_SUITE_P(
    , SimhostBadInput,
    ::testing::Values(
        BadInput{"UnknownFlag", {"--bogus"}, 2, "--bogus"},
        BadInput{"ZeroStep", {"--step-size", "0"}, 2, "--step-size must be a positive number"},
        // The same file however spelt, refused before anything is written.
        BadInput{"OutputIsTheInput",
                 {"--input-file", "inputs.csv", "--output-file", "taken/../inputs.csv"},
                 2,
                 "--output-file taken/../inputs.csv and --input-file inputs.csv are the same file"},
        BadInput{"MissingLibrary", {"--library", "missing.so"}, 3, "missing.so: no such file"},
        BadInput{"LibraryIsADirectory", {"--library", "taken"}, 3, "a directory"},
        BadInput{"LibraryWithoutSimuser",
                 {"--library", SIMHOST_NO_SIMUSER_LIBRARY},
                 3,
                 "no simuser export"},
        BadInput{"MalformedInputFile",
                 {"--input-file", "bad.csv"},
                 4,
                 "bad.csv:3:9: expected a number for vref, found \"x\""},
        BadInput{"OutputOntoADirectory",
                 {"--output-file", "taken", "--stop-time", "1e-3"},
                 1,
                 "cannot write"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

std::optional<std::filesystem::path> gnuplot() { return platform::find_program("gnuplot"); }

#if !defined(_WIN32)
// A target that is not a regular file cannot be replaced by a rename: it is
// written in place. Each target is made in the test's own folder, never taken
// from the machine's /dev: a simhost that renamed over its target would
// replace that node with a regular file, and these tests run as root in CI.

// The full device (character device 1:7, as /dev/full), made only where the
// test may (root, and a file system that honours device nodes): every write
// fails with ENOSPC, which must fail the run.
TEST(SimhostOutput, WritesADeviceInPlaceAndReportsItsWriteError) {
    ScratchDirectory dir;
    const std::filesystem::path full = dir.path() / "full";
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make a device node (" << std::strerror(errno)
                     << "); SimhostOutput.WritesAFifoInPlace still checks writing in place";
    }
    const int probe = open(full.c_str(), O_WRONLY);
    if (probe < 0) {
        GTEST_SKIP() << "the device node made here cannot be opened (" << std::strerror(errno)
                     << "); SimhostOutput.WritesAFifoInPlace still checks writing in place";
    }
    close(probe);
    const ProgramResult r = simhost({"--stop-time", "1e-3", "--output-file", "full"}, dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot write full: No space left on device"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_character_file(full));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"full"});
}

// A FIFO, which anyone can make: the rows must arrive through it, and it must
// stay a FIFO with nothing left beside it.
TEST(SimhostOutput, WritesAFifoInPlace) {
    ScratchDirectory dir;
    const std::filesystem::path fifo = dir.path() / "rows.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // Opened for reading and writing, so that neither this open nor simhost's
    // blocks waiting for the other end. 101 rows of at most 12 shortest-form
    // doubles fit in the pipe's 64 KiB buffer, so simhost never waits for a
    // reader either, and the test reads them once it has finished.
    const int end = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(end, 0) << std::strerror(errno);
    const ProgramResult r = simhost({"--stop-time", "1e-3", "--output-file", "rows.csv"}, dir);
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = read(end, buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(n));
    }
    close(end);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(received);
    ASSERT_EQ(lines.size(), 102u) << received;
    EXPECT_EQ(lines[0], "time,fr,vref,iL,vdc,vc,uk,ui,rd,e,contador,muestra");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"rows.csv"});
}

// A link to the results stays a link; the file it names gets the run, with
// no temporary left beside it.
TEST(SimhostOutput, WritesTheFileALinkNamesAndKeepsTheLink) {
    ScratchDirectory dir;
    std::filesystem::create_directory(dir.path() / "results");
    std::filesystem::create_symlink("results/run.csv", dir.path() / "latest.csv");
    for (int run = 0; run < 2; ++run) {  // first creating the named file, then replacing it
        const ProgramResult r =
            simhost({"--stop-time", "1e-3", "--output-file", "latest.csv"}, dir);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(std::filesystem::is_symlink(
            std::filesystem::symlink_status(dir.path() / "latest.csv")));
        EXPECT_EQ(read_file(dir.path() / "results" / "run.csv").rfind("time,fr,vref,", 0), 0u);
        EXPECT_EQ(ScratchDirectory::entries_of(dir.path() / "results"),
                  std::vector<std::string>{"run.csv"});
    }
}
#endif

TEST(SimhostPlot, DrawsAPng) {
    if (!gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    ScratchDirectory dir;
    const ProgramResult r = simhost({"--stop-time", "0.03", "--plot", "out/result.png"}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("plot              out/result.png"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir.path() / "out" / "result.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(ScratchDirectory::entries_of(dir.path() / "out"),
              (std::vector<std::string>{"result.csv", "result.png"}));
}

TEST(SimhostPlot, WritesAnSvgForAnSvgName) {
    if (!gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    ScratchDirectory dir;
    const ProgramResult r = simhost({"--stop-time", "0.01", "--plot", "p.svg"}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string svg = read_file(dir.path() / "p.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.rfind("</svg>"), std::string::npos);
    EXPECT_NE(svg.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST(SimhostPlot, GnuplotsWarningsStayOffASuccessfulRun) {
    // Runs whose panels hold a constant signal, for which gnuplot warns
    // "empty y range": a run of ten steps (the block's outputs and iL still
    // 0 to the last digit gnuplot prints) and a zero reference. Nothing a
    // user can act on.
    if (!gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    const std::vector<std::vector<std::string>> cases = {
        {"--stop-time", "1e-5"}, {"--stop-time", "0.01", "--amplitude", "0"}};
    for (std::vector<std::string> args : cases) {
        SCOPED_TRACE(args[1]);
        ScratchDirectory dir;
        args.insert(args.end(), {"--plot", "p.png"});
        const ProgramResult r = simhost(args, dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "p.png"));
    }
}

TEST(SimhostPlot, ABadPictureNameFailsBeforeTheRunAndLeavesNothing) {
    // The CSV goes to a full device, whose write error shows only once the
    // run has written: a picture name found bad before the run is named
    // instead. The device is made in the test's own folder, never taken from
    // the machine's /dev; where it cannot be made, and on Windows, the CSV
    // goes to a new directory, which, created for the run, goes again.
    // An HTML page needs no gnuplot: its cases run everywhere.
    struct Case {
        std::string plot;
        std::string message;
    };
    std::vector<Case> cases = {{"taken.html", "cannot write taken.html: it is a directory"}};
    if (gnuplot()) cases.push_back({"taken.png", "cannot write taken.png: it is a directory"});
#if !defined(_WIN32)
    cases.push_back(
        {"/proc/nope/x.html", "cannot write /proc/nope/x.html: cannot create directory"});
    if (gnuplot()) {
        cases.push_back(
            {"/proc/nope/x.png", "cannot write /proc/nope/x.png: cannot create directory"});
    }
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plot);
        ScratchDirectory dir;
        const std::string taken =
            std::filesystem::path(c.plot).extension() == ".html" ? "taken.html" : "taken.png";
        std::filesystem::create_directory(dir.path() / taken);
        std::string csv = "new/o.csv";
        std::vector<std::string> left = {taken};
#if !defined(_WIN32)
        if (mknod((dir.path() / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
            csv = "full";
            left = {"full", taken};
        }
#endif
        const ProgramResult r = simhost({"--output-file", csv, "--plot", c.plot}, dir);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.entries(), left);
    }
}

TEST(SimhostPage, IsWrittenWholeWithoutGnuplot) {
    // The page is simhost's own, one HTML document from its doctype to its
    // end; under wine, where there is no gnuplot, this shows it needs none.
    ScratchDirectory dir;
    const ProgramResult r = simhost({"--stop-time", "0.01", "--plot", "p.html"}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("plot              p.html"), std::string::npos) << r.out;
    const std::string page = read_file(dir.path() / "p.html");
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out", "p.html"}));
}

TEST(SimhostOutput, AFailedRunLeavesNoDirectoryItCreated) {
    // The CSV's directories are created when it is opened, before the run;
    // the picture then fails to open, and they go with the CSV.
    if (!gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    ScratchDirectory dir;
    std::filesystem::create_directory(dir.path() / "taken.png");
    const ProgramResult r =
        simhost({"--output-file", "new/deeper/o.csv", "--plot", "taken.png"}, dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"taken.png"});
}

TEST(Simhost, ADivergingRunSaysFromWhenAndGivesNoFigure) {
    // The average bridge on a 1 uH filter runs away within the first
    // milliseconds (closed_loop_test derives why): no figure, "nan" or
    // "-nan" or a peak iL, may stand in the summary for it.
    ScratchDirectory dir;
    const ProgramResult r =
        simhost({"--model", "average", "--inductance", "1e-6", "--output-interval", "0.01"}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\n(diverged at t = 0.000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": no closed-loop figures)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("peak iL"), std::string::npos) << r.out;
}

TEST(Simhost, FiguresWhoseWindowOverlapsTheSoftStartSaySo) {
    // 0.1 s at 50 Hz: the window (the last 5 periods) starts at once, in
    // the soft start of 4 periods, 0.08 s; from 0.08 + 0.1 = 0.18 s on it
    // does not. One row: at an interval longer than the run, step 0's.
    ScratchDirectory dir;
    const ProgramResult r = simhost({"--stop-time", "0.1", "--output-interval", "1"}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("(the window overlaps the soft start, which ends at 0.08 s: these "
                         "figures are not the steady state's; a --stop-time of 0.18 s or more "
                         "gives them)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("(1 row)"), std::string::npos) << r.out;
    const ProgramResult steady = simhost({"--stop-time", "0.18", "--output-interval", "1"}, dir);
    ASSERT_EQ(steady.exit_code, 0) << steady.err;
    EXPECT_EQ(steady.out.find("soft start"), std::string::npos) << steady.out;
}

TEST(Simhost, ARunOutsideTheBlocksAssumptionsSaysSoInItsSummary) {
    ScratchDirectory dir;
    // 0.01 s of inputs, every 1e-5 s, for the replay below.
    const ProgramResult recorded =
        simhost({"--stop-time", "0.01", "--output-file", "short.csv"}, dir);
    ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
    const struct {
        std::vector<std::string> args;
        const char* line;  // a whole line of the summary
    } cases[] = {
        // 1e-4 s / 7e-6 s = 14.3: 14 steps, 98 us.
        {{"--step-size", "7e-6"},
         "note              the step 7e-06 s does not divide the carrier period 0.0001 s into an "
         "even number of steps: the block's carrier runs 14 steps, 9.8e-05 s (10204.1 Hz, not "
         "10000 Hz)"},
        {{"--load-step", "0.3:24"},
         "note              --load-step at 0.3 s comes after the run's end at 0.2 s: never "
         "applied"},
        {{"--model", "average", "--inductance", "1e-6"},
         "note              the sampled loop is unstable, its largest pole 7.52 in magnitude: no "
         "steady state"},
        {{"--input-file", "short.csv"},
         "(recorded inputs: no closed-loop figures, no circuit answers the block)"},
        {{"--input-file", "short.csv"},
         "note              the inputs' last row, at 0.01 s, is held for the last 0.19 s of the "
         "run"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--output-interval", "0.01"});
        const ProgramResult r = simhost(args, dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line << "\n"
                                                                              << r.out;
    }
    const ProgramResult steady = simhost({"--output-interval", "0.01"}, dir);
    EXPECT_EQ(steady.out.find("note"), std::string::npos) << steady.out;
}

TEST(Simhost, ASweepsSummaryCountsItsPoints) {
    // Of 1 uH, 334 uH, 667 uH and 1 mH with the average bridge only 1 mH is
    // stable: the three others diverge, each with its note.
    ScratchDirectory dir;
    const ProgramResult r =
        simhost({"--model", "average", "--sweep", "inductance=1e-6:1e-3:4"}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "points            1 with figures, 3 diverged, 3 unstable, 3 with notes"),
              lines.end())
        << r.out;
}

TEST(Simhost, SummaryNumbersStayShort) {
    // A reference of 1e-300 V against a vc of volts (the switching ripple)
    // makes the amplitude ratio a number of some 280 digits in fixed form.
    ScratchDirectory dir;
    const ProgramResult r = simhost({"--amplitude", "1e-300", "--output-interval", "0.01"}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const std::string& line : lines_of(r.out)) EXPECT_LE(line.size(), 80u) << line;
    const std::size_t ratio = r.out.find("amplitude ratio  ");
    ASSERT_NE(ratio, std::string::npos) << r.out;
    EXPECT_NE(r.out.substr(ratio, r.out.find('\n', ratio) - ratio).find("e+2"), std::string::npos)
        << r.out;
}

#if !defined(_WIN32)
TEST(SimhostOutput, WritesIntoTheDescriptorThatItsNameNames) {
    // As `simhost --output-file /dev/stdout >> log.txt`: what the log held
    // stays, the CSV follows it, the summary after the CSV.
    for (const char* name : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
        SCOPED_TRACE(name);
        ScratchDirectory dir;
        const std::filesystem::path log = dir.path() / "log.txt";
        write_file(log, "precious\n");
        test::StartOptions options;
        options.stdout_file = log;
        options.append = true;
        test::RunningProgram p(SIMHOST_PROGRAM, {"--output-file", name, "--stop-time", "0.001"},
                               dir.path(), options);
        const ProgramResult r = p.wait();
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string text = read_file(log);
        EXPECT_EQ(text.rfind("precious\ntime,fr,vref,iL,vdc,vc,", 0), 0u) << text.substr(0, 80);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 1 + 101 + 6);
        EXPECT_NE(text.find("\nsimulated time    0.001 s"), std::string::npos);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"log.txt"});
    }
}

TEST(SimhostOutput, APipeWhoseReaderHasGoneIsAWriteError) {
    // Writing into such a pipe raises SIGPIPE, whose default action ends the
    // process without a word; simhost ignores it and reports the write's
    // EPIPE instead. The CSV (to /dev/stdout, the pipe) fails the run; with
    // the CSV in a file, only the summary is lost and the run's files stay.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {{"--output-file", "/dev/stdout"},
         1,
         "simhost: error: cannot write /dev/stdout: Broken pipe\n",
         {}},
        {{"--output-file", "o.csv"}, 0, "", {"o.csv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        ScratchDirectory dir;
        test::StartOptions options;
        options.stdout_reader_gone = true;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--stop-time", "0.001"});
        test::RunningProgram p(SIMHOST_PROGRAM, args, dir.path(), options);
        ASSERT_TRUE(p.started());
        const ProgramResult r = p.wait();
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.entries(), c.entries);
    }
}

// A small file system that is nearly full, where one is allowed (as root).
class NearlyFullDisk {
  public:
    NearlyFullDisk() {
        if (geteuid() != 0) {
            why_not_ = "not root: cannot mount a small tmpfs";
            return;
        }
        mount_point_ = dir_.path() / "disk";
        std::filesystem::create_directory(mount_point_);
        const std::string command =
            "mount -t tmpfs -o size=1m tmpfs '" + mount_point_.string() + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            why_not_ = "mount -t tmpfs failed here";
            return;
        }
        mounted_ = true;
        // Leave 84 KiB: more than a CSV of a short run, less than its PNG.
        write_file(mount_point_ / "filler", std::string(940 * 1024, 'x'));
    }
    ~NearlyFullDisk() {
        if (mounted_) {
            const std::string command = "umount '" + mount_point_.string() + "'";
            if (std::system(command.c_str()) != 0)
                std::fprintf(stderr, "cannot %s\n", command.c_str());
        }
    }
    const std::string& why_not() const { return why_not_; }
    const std::filesystem::path& path() const { return mount_point_; }
    const ScratchDirectory& scratch() const { return dir_; }

  private:
    ScratchDirectory dir_;
    std::filesystem::path mount_point_;
    bool mounted_ = false;
    std::string why_not_;
};

TEST(SimhostPlot, OnAFullDiskFailsAndPublishesNothing) {
    if (!gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    NearlyFullDisk disk;
    if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
    const ProgramResult r = simhost({"--stop-time", "0.2", "--output-file", "o.csv", "--plot",
                                     (disk.path() / "p.png").string()},
                                    disk.scratch());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(ScratchDirectory::entries_of(disk.path()), std::vector<std::string>{"filler"});
    EXPECT_EQ(disk.scratch().entries(), std::vector<std::string>{"disk"});
}

// True once a temporary file below `dir` holds some rows: the run is under
// way, well past the start.
bool holds_a_written_temporary(const std::filesystem::path& dir) {
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
        if (e.path().filename().string().find(".tmp-") != std::string::npos &&
            e.is_regular_file(ec) && e.file_size(ec) > 0 && !ec) {
            return true;
        }
    }
    return false;
}

struct StopSignal {
    const char* name;
    int signal;
    int exit_code;
};

class SimhostStopped : public ::testing::TestWithParam<StopSignal> {};

TEST_P(SimhostStopped, ExitsWithTheSignalsStatusAndLeavesNothing) {
    // A run of many seconds, stopped once its temporary CSV holds rows.
    ScratchDirectory dir;
    test::RunningProgram p(
        SIMHOST_PROGRAM,
        {"--stop-time", "100", "--output-interval", "0", "--output-file", "out/long.csv"},
        dir.path());
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(wait_for([&] { return holds_a_written_temporary(dir.path()); }));
    kill(p.pid(), GetParam().signal);
    const ProgramResult r = p.wait();
    EXPECT_EQ(r.exit_code, GetParam().exit_code);
    const std::string at = "simhost: error: interrupted at t = ";
    ASSERT_NE(r.err.find(at), std::string::npos) << r.err;
    // The time n x 1e-6 as the time it stands for, not its double's 17
    // digits (1.6025589999999998).
    const std::string t = r.err.substr(at.size(), r.err.find(" s;") - at.size());
    EXPECT_LE(t.size(), 13u) << t;
    EXPECT_TRUE(parse_double(t)) << t;
    EXPECT_NE(r.err.find("; nothing written"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// 128 plus the signal's number, as a shell reports a program it stopped.
INSTANTIATE_TEST_SUITE_P(, SimhostStopped,
                         ::testing::Values(StopSignal{"Hangup", SIGHUP, 129},
                                           StopSignal{"Interrupt", SIGINT, 130},
                                           StopSignal{"Terminate", SIGTERM, 143}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// This machine's name, as gethostname gives it.
std::string this_host() {
    char name[256] = {};
    EXPECT_EQ(gethostname(name, sizeof name - 1), 0);
    return name;
}

TEST(SimhostKilled, LeavesItsTemporaryWhichTheNextRunOfThisMachineRemoves) {
    // SIGKILL leaves simhost no moment to remove its temporary CSV, named
    // for this machine, the process and the file.
    ScratchDirectory dir;
    test::RunningProgram p(
        SIMHOST_PROGRAM,
        {"--stop-time", "100", "--output-interval", "0", "--output-file", "long.csv"}, dir.path());
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(wait_for([&] { return holds_a_written_temporary(dir.path()); }));
    kill(p.pid(), SIGKILL);
    EXPECT_EQ(p.wait().exit_code, -1);
    const std::string host = this_host();
    const std::string gone = std::to_string(p.pid());
    const std::string left = ".long.csv.tmp-" + host + "-" + gone + "-0";
    ASSERT_EQ(dir.entries(), std::vector<std::string>{left});

    // Beside it, what no run of this machine may take for its own: another
    // node's (a folder shared between cluster nodes), a running process's
    // (this test's), and names of other patterns.
    std::vector<std::string> kept{
        ".long.csv.tmp-" + host + "x-" + gone + "-0",
        ".long.csv.tmp-other-node-" + gone + "-0",
        ".other.csv.tmp-" + host + "-" + std::to_string(getpid()) + "-3",
        ".notes.tmp-" + host + "-" + gone + "-x",
        ".long.csv.tmp-" + gone + "-0",
        "long.csv.tmp-" + host + "-" + gone + "-0",
    };
    for (const std::string& name : kept) test::write_file(dir.path() / name, "rows");
    // A later run writing into the folder, another file: the killed run's
    // temporary goes, the rest stays.
    const ProgramResult r = simhost({"--stop-time", "0.001", "--output-file", "short.csv"}, dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    kept.push_back("short.csv");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(dir.entries(), kept);
}

TEST(SimhostInterrupted, CtrlCWhileGnuplotDrawsStopsItAndWritesNothing) {
    // "gnuplot" here is a stand-in that says it has started and then waits
    // before running the real one. Ctrl-C goes to the terminal's foreground
    // process group, as a terminal sends it: simhost's. The stand-in must not
    // get it (it would die, or gnuplot would drop its input midway); simhost
    // must stop it and exit 130 with nothing written.
    const std::optional<std::filesystem::path> real = gnuplot();
    if (!real) GTEST_SKIP() << "gnuplot is not installed";
    ScratchDirectory dir;
    const std::filesystem::path bin = dir.path() / "bin";
    std::filesystem::create_directory(bin);
    const std::filesystem::path started = dir.path() / "gnuplot-started";
    write_file(bin / "gnuplot", "#!/bin/sh\ntouch '" + started.string() + "'\nsleep 30\nexec '" +
                                    real->string() + "' \"$@\"\n");
    std::filesystem::permissions(bin / "gnuplot", std::filesystem::perms::owner_all);
    std::filesystem::create_directory(dir.path() / "work");
    test::StartOptions options;
    options.path_prefix = bin.string();
    options.own_process_group = true;
    test::RunningProgram p(SIMHOST_PROGRAM, {"--stop-time", "0.05", "--plot", "p.png"},
                           dir.path() / "work", options);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(started); }));
    kill(-p.pid(), SIGINT);
    const ProgramResult r = p.wait();
    EXPECT_EQ(r.exit_code, 130);
    EXPECT_EQ(r.err, "simhost: error: interrupted while drawing the plot; nothing written\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ScratchDirectory::entries_of(dir.path() / "work"), std::vector<std::string>{});
}
#endif

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

bool is_png(const std::filesystem::path& path) {
    return read_file(path).substr(0, 8) == "\x89PNG\r\n\x1a\n";
}

// "single quote, then a system call" as SingleQuoteThenASystemCall.
std::string test_name_of(const test::HostileName& name) {
    std::string out;
    bool word_start = true;
    for (const char* c = name.what; *c; ++c) {
        const bool alphanumeric = std::isalnum(static_cast<unsigned char>(*c)) != 0;
        if (alphanumeric) {
            out +=
                word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        }
        word_start = !alphanumeric;
    }
    return out;
}

class HostileName : public ::testing::TestWithParam<test::HostileName> {};

TEST_P(HostileName, IsOnlyANameForThePlotTheCsvAndTheirDirectory) {
    // The name would run a command (leaving test::hostile_marker), or write
    // elsewhere, if it reached gnuplot as anything but text. Used for the
    // directory, the PNG in it and the CSV beside it, it must give exactly
    // those files.
    if (!gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    // (The picture's name ends in .png, which picks its format.)
    const std::string name = GetParam().text;
    ScratchDirectory dir;
    const ProgramResult r =
        simhost({"--stop-time", "0.005", "--output-file", name + "/" + name + ".csv", "--plot",
                 name + "/" + name + ".png"},
                dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(is_png(dir.path() / name / (name + ".png")));
    EXPECT_EQ(read_output(dir.path() / name / (name + ".csv")).rows(), 501u);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
    EXPECT_EQ(ScratchDirectory::entries_of(dir.path() / name),
              sorted({name + ".png", name + ".csv"}));
}

INSTANTIATE_TEST_SUITE_P(, HostileName, ::testing::ValuesIn(test::hostile_names),
                         [](const auto& param_info) { return test_name_of(param_info.param); });

#if !defined(_WIN32)
TEST(SimhostPlot, NamesWithControlCharactersAreOnlyNames) {
    // gnuplot is given neither the CSV's name nor the picture's (it gets the
    // data inline and hands the picture back on its standard output): what
    // the file system takes is a good name for either.
    if (!gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    for (const test::HostileName& hostile : test::unquotable_names) {
        SCOPED_TRACE(hostile.what);
        const std::string name = hostile.text;
        ScratchDirectory dir;
        const ProgramResult r =
            simhost({"--stop-time", "0.005", "--output-file", name, "--plot", name + ".png"}, dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_output(dir.path() / name).rows(), 501u);
        EXPECT_TRUE(is_png(dir.path() / (name + ".png")));
        EXPECT_EQ(dir.entries(), sorted({name, name + ".png"}));
    }
}
#endif

}  // namespace
}  // namespace simhost
