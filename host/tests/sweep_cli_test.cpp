// simhost --sweep as a user runs it: the table's bytes whatever --jobs and
// --shard are, its columns, the pictures, the points' own files, and bad
// sweeps refused in one line with nothing written.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#  include <unistd.h>

#  include <csignal>
#endif

#include "base/platform.h"
#include "fmu_test_support.h"
#include "simhost_process.h"

namespace simhost {
namespace {

using test::lines_of;
using test::ProgramResult;
using test::read_file;
using test::ScratchDirectory;
using test::simhost;

// Ten short points (high frequencies settle and show five periods within
// milliseconds) over two axes, so that the grid's order shows in the table.
const std::vector<std::string> grid_sweep = {
    "--model", "average", "--sweep", "frequency=800:2000:5", "--sweep", "resistance=24:48:2"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string table_of(const std::vector<std::string>& args, const ScratchDirectory& dir,
                     const std::string& name) {
    const ProgramResult r = simhost(with(args, {"--output-file", name}), dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return read_file(dir.path() / name);
}

TEST(SimhostSweep, WritesOneRowPerPointInGridOrder) {
    ScratchDirectory dir;
    const std::vector<std::string> lines = lines_of(table_of(grid_sweep, dir, "t.csv"));
    ASSERT_EQ(lines.size(), 11u);
    // Each column with its unit; the last says why a point's figures fall
    // short, empty here.
    EXPECT_EQ(lines[0],
              "frequency_Hz,resistance_ohm,amplitude_ratio,phase_lag_deg,vc_thd_percent,vc_rms_V,"
              "peak_iL_A,why");
    // frequency slowest, resistance fastest; the values as given.
    const char* starts[] = {"800,24,",  "800,48,",  "1100,24,", "1100,48,", "1400,24,",
                            "1400,48,", "1700,24,", "1700,48,", "2000,24,", "2000,48,"};
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(lines[i + 1].rfind(starts[i], 0), 0u) << lines[i + 1];
    }
}

TEST(SimhostSweep, ASweepOfOnePointSaysOnePointAndOneRow) {
    ScratchDirectory dir;
    const ProgramResult r = simhost(
        {"--model", "average", "--sweep", "frequency=1000:1000:1", "--output-file", "t.csv"}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("sweep             1 point"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("1 points"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("table             t.csv (1 row)"), std::string::npos) << r.out;
}

TEST(SimhostSweep, WithALoadStepTheTableEndsWithTheSettlingTime) {
    ScratchDirectory dir;
    const std::vector<std::string> lines = lines_of(table_of(
        {"--model", "average", "--load-step", "0.03:12", "--sweep", "frequency=800:1000:2"}, dir,
        "t.csv"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "frequency_Hz,amplitude_ratio,phase_lag_deg,vc_thd_percent,vc_rms_V,peak_iL_A,"
              "settling_time_s,why");
    for (std::size_t i = 1; i < 3; ++i) {
        ASSERT_EQ(lines[i].back(), ',') << "no why: " << lines[i];
        const std::string row = lines[i].substr(0, lines[i].size() - 1);
        const std::string last = row.substr(row.rfind(',') + 1);
        const double settling = std::stod(last);
        EXPECT_GT(settling, 0.0) << lines[i];
        EXPECT_LT(settling, 0.01) << lines[i];
    }
}

TEST(SimhostSweep, TableIsTheSameBytesForAnyJobsAndItsShardsJoined) {
    ScratchDirectory dir;
    const std::string whole = table_of(grid_sweep, dir, "default.csv");
    EXPECT_EQ(table_of(with(grid_sweep, {"--jobs", "1"}), dir, "one.csv"), whole);
    EXPECT_EQ(table_of(with(grid_sweep, {"--jobs", "4"}), dir, "four.csv"), whole);

    // Each part: the point column, then the whole table's columns, and its
    // rows are rows of the whole table after their point's index.
    const std::vector<std::string> rows = lines_of(whole);
    std::vector<std::string> join = {"--join"};
    std::size_t parts_rows = 0;
    for (const char* shard : {"2/3", "0/3", "1/3"}) {
        const std::string name = std::string("shard") + shard[0] + ".csv";
        const std::vector<std::string> part =
            lines_of(table_of(with(grid_sweep, {"--shard", shard}), dir, name));
        ASSERT_FALSE(part.empty());
        EXPECT_EQ(part[0].substr(0, part[0].find(',')).rfind("point of 10 (sweep ", 0), 0u)
            << part[0];
        EXPECT_EQ(part[0].substr(part[0].find(',') + 1), rows[0]);
        for (std::size_t k = 1; k < part.size(); ++k) {
            const std::size_t i = std::stoul(part[k].substr(0, part[k].find(',')));
            EXPECT_EQ(part[k].substr(part[k].find(',') + 1), rows.at(i + 1)) << part[k];
        }
        parts_rows += part.size() - 1;
        join.push_back(name);
    }
    EXPECT_EQ(parts_rows, 10u);
    // Joined in any order of the parts: the whole table, byte for byte.
    EXPECT_EQ(table_of(join, dir, "joined.csv"), whole);
}

TEST(SimhostSweep, BadSweepsGiveOneLineAndExit2AndWriteNothing) {
    // One refusal of each stage: the flags read, and the sweep planned (with
    // its points' files). What each refuses, command_line_test checks in
    // process.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--jobs", "4"}, "--jobs requires --sweep"},
        {{"--sweep", "frequncy=10:100:3"}, "--sweep frequncy: not a sweepable name"},
        {{"--sweep", "frequency=10:100:3", "--run-files", "runs", "--output-file",
          "runs/point-0002.csv"},
         "--output-file runs/point-0002.csv is one of the files --run-files writes"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        const ProgramResult r = simhost(c.args, dir);
        EXPECT_EQ(r.exit_code, 2) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{}) << c.message;
    }
}

// The summary's line of the workers a sweep ran on.
std::string workers_line(const std::string& out) {
    const std::size_t at = out.find("wall time");
    if (at == std::string::npos) return out;
    const std::size_t on = out.find(" on ", at);
    std::string line = out.substr(on + 4, out.find('\n', on) - on - 4);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows' line end
    return line;
}

TEST(SimhostSweep, RunsOnNoMoreWorkersThanPointsOrCoresItMayUse) {
    ScratchDirectory dir;
    const std::vector<std::string> four = {
        "--model", "average", "--sweep", "frequency=800:2000:4", "--output-file", "t.csv"};
    struct Case {
        std::vector<std::string> jobs;
        const char* workers;
    } cases[] = {
        {{"--jobs", "1000"}, "4 workers"},
        {{"--jobs", "1"}, "1 worker"},
        {{"--jobs", "3"}, "3 workers"},
    };
    for (const Case& c : cases) {
        const ProgramResult r = simhost(with(four, c.jobs), dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(workers_line(r.out), c.workers) << c.jobs[1];
    }
#if defined(__linux__)
    // Started on two cores (as taskset or a batch system's allocation
    // does), the default and --jobs 0 run two workers.
    if (!std::filesystem::exists("/usr/bin/taskset")) GTEST_SKIP() << "no /usr/bin/taskset";
    for (const std::vector<std::string>& jobs :
         {std::vector<std::string>{}, std::vector<std::string>{"--jobs", "0"}}) {
        std::vector<std::string> args = {"-c", "0,1", SIMHOST_PROGRAM};
        args.insert(args.end(), four.begin(), four.end());
        args.insert(args.end(), jobs.begin(), jobs.end());
        const ProgramResult r = test::run_program("/usr/bin/taskset", args, dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(workers_line(r.out), "2 workers");
    }
#endif
}

TEST(SimhostJoin, PartsThatDoNotMakeOneSweepAreOneLineExit2AndWriteNothing) {
    ScratchDirectory dir;
    const std::vector<std::string> quick = {"--model", "average", "--sweep",
                                            "frequency=800:2000:5"};
    for (const char* k : {"0", "1"}) {
        table_of(with(quick, {"--shard", std::string(k) + "/2"}), dir,
                 std::string("p") + k + ".csv");
    }
    table_of({"--model", "average", "--sweep", "frequency=800:2100:5", "--shard", "1/2"}, dir,
             "q1.csv");
    {
        // A part whose copy stopped partway through its last row.
        const std::string p1 = read_file(dir.path() / "p1.csv");
        std::FILE* f = std::fopen((dir.path() / "cut.csv").string().c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(p1.data(), 1, p1.size() - 5, f);
        std::fclose(f);
    }
#if !defined(_WIN32)
    // Another name of a part is the part: writing the table there replaces it.
    std::filesystem::create_hard_link(dir.path() / "p1.csv", dir.path() / "link.csv");
#endif
    const std::vector<std::string> before = dir.entries();
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--join", "p0.csv", "q1.csv"},
         "--join: q1.csv: a part of another sweep than p0.csv (their header lines differ)"},
        {{"--join", "p0.csv"},
         "of the sweep's 5 points (the first missing is point 1) are in none of the parts"},
        {{"--join", "p0.csv", "p1.csv", "p1.csv"}, "--join: p1.csv: line 2: point "},
        {{"--join", "p0.csv", "cut.csv"}, "--join: cut.csv: cut short"},
        {{"--join", "p0.csv", "p2.csv"}, "--join: p2.csv: no such file"},
        {{"--join", "p0.csv", "p1.csv", "--model", "average"},
         "--join takes the parts and --output-file only, not --model"},
        {{"--join", "p0.csv", "p1.csv", "--output-file", "p1.csv"},
         "--join: p1.csv is --output-file too"},
#if !defined(_WIN32)
        {{"--join", "p0.csv", "p1.csv", "--output-file", "link.csv"},
         "--join: p1.csv is --output-file too"},
#endif
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        if (std::find(args.begin(), args.end(), "--output-file") == args.end()) {
            args.insert(args.end(), {"--output-file", "joined.csv"});
        }
        const ProgramResult r = simhost(args, dir);
        EXPECT_EQ(r.exit_code, 2) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.entries(), before) << c.message;
    }
    // The two parts do make the sweep.
    EXPECT_EQ(table_of({"--join", "p1.csv", "p0.csv"}, dir, "joined.csv"),
              table_of(quick, dir, "whole.csv"));
}

// The file names a sweep of `count` points writes with --run-files.
std::vector<std::string> run_file_names(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string index = std::to_string(i);
        names.push_back("point-" + std::string(4 - index.size(), '0') + index + ".csv");
    }
    return names;
}

TEST(SimhostSweepRunFiles, EachIsTheFileASingleRunWithThePointsValuesWrites) {
    // The independent reference is simhost itself, run once per point with
    // that point's values as flags and the sweep's other flags: the switched
    // bridge, a load step (so that the settling observer runs beside the
    // rows) and an output interval of 20 steps.
    // 0.007 s holds the five reference periods of the figures at 800 Hz.
    const std::vector<std::string> common = {"--stop-time", "0.007",       "--output-interval",
                                             "2e-5",        "--load-step", "0.003:30"};
    const std::vector<std::string> sweep =
        with(common, {"--sweep", "frequency=800:2000:2", "--sweep", "resistance=24:48:2"});
    ScratchDirectory dir;
    const ProgramResult r =
        simhost(with(sweep, {"--run-files", "runs", "--output-file", "t.csv"}), dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"runs", "t.csv"}));
    EXPECT_EQ(ScratchDirectory::entries_of(dir.path() / "runs"), run_file_names(4));
    // Grid order: frequency slowest, resistance fastest.
    const char* points[][2] = {{"800", "24"}, {"800", "48"}, {"2000", "24"}, {"2000", "48"}};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string single = "single-" + std::to_string(i) + ".csv";
        const ProgramResult s = simhost(with(common, {"--frequency", points[i][0], "--resistance",
                                                      points[i][1], "--output-file", single}),
                                        dir);
        ASSERT_EQ(s.exit_code, 0) << s.err;
        const std::string expected = read_file(dir.path() / single);
        ASSERT_GT(expected.size(), 350u * 12u) << "351 rows of 12 columns";
        EXPECT_EQ(read_file(dir.path() / "runs" / run_file_names(4)[i]), expected) << i;
    }

    // Without the flag: the same table and no other file.
    ScratchDirectory plain;
    EXPECT_EQ(table_of(sweep, plain, "t.csv"), read_file(dir.path() / "t.csv"));
    EXPECT_EQ(plain.entries(), std::vector<std::string>{"t.csv"});
}

TEST(SimhostSweepRunFiles, ShardsWriteTheWholeSweepsFilesUnderTheirWholeGridIndices) {
    const std::vector<std::string> sweep = with(grid_sweep, {"--stop-time", "0.007"});
    ScratchDirectory dir;
    ASSERT_EQ(
        simhost(with(sweep, {"--run-files", "whole", "--output-file", "whole.csv"}), dir).exit_code,
        0);
    const std::vector<std::string> names = run_file_names(10);
    ASSERT_EQ(ScratchDirectory::entries_of(dir.path() / "whole"), names);

    // The shards one after another into one directory, one worker each:
    // each adds its own points' files and touches no other.
    std::size_t written = 0;
    for (const char* shard : {"0/3", "1/3", "2/3"}) {
        const ProgramResult r =
            simhost(with(sweep, {"--shard", shard, "--jobs", "1", "--run-files", "parts",
                                 "--output-file", std::string("part") + shard[0] + ".csv"}),
                    dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::vector<std::string> now = ScratchDirectory::entries_of(dir.path() / "parts");
        EXPECT_GT(now.size(), written) << shard;
        EXPECT_TRUE(std::includes(names.begin(), names.end(), now.begin(), now.end())) << shard;
        written = now.size();
    }
    ASSERT_EQ(written, names.size());
    for (const std::string& name : names) {
        EXPECT_EQ(read_file(dir.path() / "parts" / name), read_file(dir.path() / "whole" / name))
            << name;
    }
}

TEST(SimhostSweepRunFiles, ABadDirectoryOrAFailedPointPublishesNothing) {
    // The directory is checked before the first run; a point's file that
    // cannot be written fails the sweep when that point comes, and then the
    // other points' files and the table are not published either.
    struct Case {
        const char* name;
        const char* run_files;
        const char* message;
    } cases[] = {
        {"a file", "f", "cannot write the run files into f: not a directory"},
        {"below a file", "f/sub", "cannot write f"},
        {"a point's name taken by a directory", "d", "point-0003.csv: it is a directory"},
    };
    for (const Case& c : cases) {
        ScratchDirectory dir;
        test::write_file(dir.path() / "f", "kept\n");
        std::filesystem::create_directories(dir.path() / "d" / "point-0003.csv");
        const ProgramResult r =
            simhost(with(grid_sweep, {"--stop-time", "0.007", "--run-files", c.run_files}), dir);
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"d", "f"})) << c.name;
        EXPECT_EQ(ScratchDirectory::entries_of(dir.path() / "d"),
                  std::vector<std::string>{"point-0003.csv"})
            << c.name;
        EXPECT_EQ(read_file(dir.path() / "f"), "kept\n") << c.name;
    }
}

#if !defined(_WIN32)
TEST(SimhostSweepRunFiles, CtrlCPublishesNoneOfThem) {
    // Long points (2 s each at 1 us), stopped once the first files are being
    // written.
    ScratchDirectory dir;
    test::RunningProgram p(SIMHOST_PROGRAM,
                           {"--sweep", "frequency=50:60:4", "--stop-time", "2", "--jobs", "2",
                            "--run-files", "out/runs", "--output-file", "out/t.csv"},
                           dir.path());
    ASSERT_TRUE(p.started());
    const auto writing = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir.path() / "out" / "runs", ec)) {
            if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
        }
        return false;
    };
    bool started = false;
    for (int i = 0; i < 20000 && !started; ++i) {
        started = writing();
        if (!started) usleep(1000);
    }
    ASSERT_TRUE(started);
    kill(p.pid(), SIGINT);
    const ProgramResult r = p.wait();
    EXPECT_EQ(r.exit_code, 130) << r.err;
    EXPECT_EQ(r.err, "simhost: error: interrupted; nothing written\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}
#endif

TEST(SimhostSweep, AMissingLibraryIsExit3WithNothingWritten) {
    ScratchDirectory dir;
    const ProgramResult r = test::run_program(
        SIMHOST_PROGRAM, with(grid_sweep, {"--library", (dir.path() / "none.so").string()}),
        dir.path());
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

TEST(SimhostSweep, DrawsABodePlotFiguresAgainstAValueAndHeatMaps) {
    if (!platform::find_program("gnuplot")) GTEST_SKIP() << "gnuplot is not installed";
    const std::vector<std::string> sweeps[] = {
        {"--model", "average", "--sweep", "frequency=800:2000:4:log"},
        {"--model", "average", "--frequency", "1000", "--sweep", "resistance=10:100:3:log"},
        grid_sweep,
    };
    for (const std::vector<std::string>& sweep : sweeps) {
        ScratchDirectory dir;
        const ProgramResult r =
            simhost(with(sweep, {"--output-file", "t.csv", "--plot", "p.png"}), dir);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"p.png", "t.csv"}));
        const std::string png = read_file(dir.path() / "p.png");
        ASSERT_GT(png.size(), 8u);
        EXPECT_EQ(png.substr(1, 3), "PNG");
    }
}

TEST(SimhostSweep, SweepsTheControllersParametersThroughAnFmu) {
    // Kp over its built-in value through each FMU, unpacked and archived:
    // the plain library's table, the Kp column aside, byte for byte.
    ScratchDirectory dir;
    const std::vector<std::string> frequencies = {"--model", "average", "--sweep",
                                                  "frequency=800:2000:5"};
    const std::string plain = table_of(frequencies, dir, "plain.csv");
    std::vector<std::filesystem::path> fmus;
    for (int version : {2, 3}) {
        if (test::fmu_runs_here(version)) fmus.push_back(test::built_fmu_folder(version));
    }
    if (test::archives_supported()) {
        for (int version : {2, 3}) {
            if (!test::fmu_runs_here(version)) continue;
            fmus.push_back(dir.path() / ("invctl-fmi" + std::to_string(version) + ".fmu"));
            test::write_fmu_archive(test::read_fmu_files(test::built_fmu_folder(version)),
                                    fmus.back());
        }
    }
    for (std::size_t i = 0; i < fmus.size(); ++i) {
        const std::string table =
            table_of(with(frequencies, {"--library", fmus[i].string(), "--sweep", "Kp=0.8:0.8:1"}),
                     dir, "fmu" + std::to_string(i) + ".csv");
        std::string without_kp;
        for (const std::string& line : lines_of(table)) {
            const std::size_t comma = line.find(',');
            const std::string kp = line.substr(comma, line.find(',', comma + 1) - comma);
            EXPECT_EQ(kp, without_kp.empty() ? ",Kp" : ",0.8") << fmus[i];
            without_kp += line.substr(0, comma) + line.substr(comma + kp.size()) + "\n";
        }
        EXPECT_EQ(without_kp, plain) << fmus[i];
    }

    // A value the FMU would refuse at its initialisation is refused before
    // any run, naming the point.
    ScratchDirectory empty;
    const ProgramResult r = simhost(
        {"--library", fmus[0].string(), "--sweep", "Kp=-1:1:3", "--output-file", "t.csv"}, empty);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    // Windows' C runtime ends the line with CR LF; the line itself is the same.
    EXPECT_EQ(r.err.substr(0, r.err.find_first_of("\r\n")),
              "simhost: error: --sweep: at Kp=-1: Kp must be positive and finite, not -1");
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_EQ(empty.entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace simhost
