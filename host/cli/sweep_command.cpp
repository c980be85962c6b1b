/*
 * Carries out a sweep command in two stages, and separately joins the tables of shards into one.
 * prepare_sweep must succeed before execute_sweep: it builds the grid from the axis texts, settles
 * the number of jobs and makes the checks that let the later stage read optionals untested.
 * execute_sweep opens its outputs as pending files, runs the points, fills the table and the
 * picture, and only then commits them, so that a failure or an interrupt during the runs leaves no
 * results under the requested names. Failures are returned, and an empty optional means success.
 */
#include "cli/sweep_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "base/number_text.h"
#include "base/platform.h"
#include "files/csv_writer.h"
#include "files/output_file.h"
#include "files/plot.h"
#include "files/scope_page.h"
#include "files/text_file.h"
#include "sweep/join.h"
#include "sweep/output.h"
#include "sweep/page.h"
#include "sweep/run_files.h"

namespace simhost {
namespace {

// The progress bar over runs: only on a terminal, and only once the sweep
// has taken a second.
class SweepProgressBar {
  public:
    // The one-second delay counts from construction, so the bar is made just before the runs
    // start.
    SweepProgressBar()
        : enabled_(platform::stderr_is_terminal()), started_(std::chrono::steady_clock::now()) {}

    void show(const SweepProgress& p) {
        // A total of zero is turned away here because the fill below divides by it.
        if (!enabled_ || p.total == 0) return;
        if (std::chrono::steady_clock::now() - started_ < std::chrono::seconds(1)) return;
        constexpr int width = 30;
        // The fraction is dropped: 50 of 200 runs give 7.5, so 7 hashes and 23 dots. The
        // precisions in the format cut both literals, which therefore need at least `width`
        // characters.
        const auto filled = static_cast<int>(width * p.done / p.total);
        std::fprintf(stderr, "\rsimhost: [%.*s%.*s] %lld of %lld runs ", filled,
                     "##############################", width - filled,
                     "..............................", static_cast<long long>(p.done),
                     static_cast<long long>(p.total));
        std::fflush(stderr);
        shown_ = true;
    }
    void clear() {
        // The bar's fixed text takes 52 columns, so 70 blanks cover it with up to 18 digits in its
        // two numbers. Nothing is written if no bar was drawn, which keeps redirected output free
        // of control characters.
        if (shown_) std::fprintf(stderr, "\r%70s\r", "");
        shown_ = false;
    }

  private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point started_;
};

// The circuit as the figure's subtitle gives it, without the swept values.
std::string describe(const SweepCommand& c) {
    const CircuitSetup& k = c.request.circuit;
    // A swept quantity has no single value to quote, so its entry is left out and its axis text is
    // added at the end instead.
    const auto swept = [&](std::string_view name) {
        for (const SweepAxis& a : c.request.sweep.axes()) {
            if (a.name == name) return true;
        }
        return false;
    };
    std::string s = std::string("simhost sweep, ") +
                    (k.model == BridgeModel::switched ? "switched" : "average") + " bridge";
    if (!swept("vdc")) s += ", Vdc " + g_text(k.vdc) + " V";
    // The setup holds base units: 0.0024 H prints as 2.4 mH and, below, 0.000015 F as 15 uF.
    if (!swept("inductance")) s += ", L " + g_text(k.inductance * 1e3) + " mH";
    if (!swept("capacitance")) s += ", C " + g_text(k.capacitance * 1e6) + " uF";
    if (!swept("resistance")) s += ", R " + g_text(k.resistance) + " ohm";
    if (!swept("amplitude")) s += ", reference " + g_text(k.amplitude) + " V";
    if (!swept("frequency")) s += " at " + g_text(k.frequency) + " Hz";
    s += ", step " + g_text(c.request.grid.step) + " s";
    for (const std::string& axis : c.axis_texts) s += "; " + axis;
    return s;
}

}  // namespace

// Reads the parts whole and joins them in memory before the output is created, so a bad part
// leaves the table's path untouched. Unreadable or unjoinable parts give the usage status, and
// trouble with writing gives the run-failed status.
std::optional<Failure> execute_join(std::span<const std::filesystem::path> parts,
                                    const std::filesystem::path& table) {
    const auto usage = [](std::string message) { return Failure{exit_usage, std::move(message)}; };
    if (table.empty()) return usage("--output-file must not be empty");
    std::vector<JoinPart> texts;
    for (const std::filesystem::path& part : parts) {
        std::string error;
        std::string bytes = read_whole_file(part, error);
        // The error text decides, not the bytes: an empty file that was read without error goes on
        // to the join.
        if (!error.empty()) return usage("--join: " + part.string() + ": " + error);
        texts.push_back(JoinPart{part.string(), std::move(bytes)});
    }
    const Joined joined = join_shard_tables(texts);
    if (!joined.error.empty()) return usage(joined.error);

    std::string error;
    std::optional<PendingFile> file = PendingFile::create(table, error);
    if (!file) return Failure{exit_run_failed, "cannot write " + table.string() + ": " + error};
    error = file->write(joined.table);
    // Committed only if the write succeeded; either error ends in the same message below.
    if (error.empty()) error = file->commit();
    if (!error.empty())
        return Failure{exit_run_failed, "cannot write " + table.string() + ": " + error};
    // The header line is not a row: 101 line ends make 100 rows.
    const auto rows = std::count(joined.table.begin(), joined.table.end(), '\n') - 1;
    std::printf("table             %s (%s, from %s)\n", table.string().c_str(),
                count_of(rows, "row", "rows").c_str(),
                count_of(static_cast<long long>(parts.size()), "part", "parts").c_str());
    return {};
}

// Changes the command as well as checking it: the parsed grid and the job count are stored for
// execute_sweep. The axes come first because the checks on points, picture and run files all read
// the grid.
std::optional<Failure> prepare_sweep(SweepCommand& command, bool library_is_fmu) {
    const auto usage = [](std::string message) { return Failure{exit_usage, std::move(message)}; };
    std::vector<SweepAxis> axes;
    for (const std::string& text : command.axis_texts) {
        AxisParse parsed = parse_sweep_axis(text);
        if (!parsed.axis) return usage(parsed.error);
        axes.push_back(std::move(*parsed.axis));
    }
    SweepRequest& request = command.request;
    request.sweep = SweepGrid(std::move(axes));
    const SweepContext context{request.circuit.load_steps.size(), request.circuit.vdc_steps.size(),
                               library_is_fmu, command.yes};
    if (auto e = check_sweep(request.sweep, context)) return usage(*e);
    if (command.jobs < 0)
        return usage("--jobs must be 0 (one per core) or more, not " +
                     std::to_string(command.jobs));
    // Replaced here so that the runs and the worker count in the final summary start from the same
    // number.
    if (command.jobs == 0) command.jobs = default_jobs();
    if (auto e = check_points(request)) return usage(*e);
    if (command.table.empty()) return usage("--output-file must not be empty");
    if (command.plot) {
        // execute_sweep relies on this test and the next one when it dereferences the page and the
        // picture's format.
        if (!sweep_picture(request.sweep)) {
            return usage("--plot draws sweeps over one or two names; this one sweeps " +
                         std::to_string(request.sweep.axes().size()));
        }
        if (!picture_format_of(*command.plot)) {
            return usage(
                "--plot " + command.plot->string() +
                ": the picture's format follows the name's extension, .png, .svg or .html");
        }
        // The files need not exist yet, which weakly_canonical allows. It also evens out spelling,
        // so out/./r.svg and out/r.svg count as the same file.
        std::error_code ec1, ec2;
        if (std::filesystem::weakly_canonical(*command.plot, ec1) ==
            std::filesystem::weakly_canonical(command.table, ec2)) {
            return usage("--plot and --output-file name the same file");
        }
    }
    if (command.run_files) {
        if (command.run_files->empty()) return usage("--run-files must not be empty");
        // A point's file renamed over the table or the picture would lose it.
        std::error_code ec;
        std::filesystem::path directory = std::filesystem::weakly_canonical(*command.run_files, ec);
        // A trailing separator leaves an empty file name; the parent is then the same directory
        // without it, the form that parent_path() gives for the outputs compared below.
        if (!directory.has_filename()) directory = directory.parent_path();  // "runs/"
        std::vector<std::pair<const char*, std::filesystem::path>> outputs{
            {"--output-file", command.table}};
        if (command.plot) outputs.emplace_back("--plot", *command.plot);
        for (const auto& [flag, path] : outputs) {
            const std::filesystem::path place = std::filesystem::weakly_canonical(path, ec);
            // Both conditions must hold: a table inside the run files' directory is accepted as
            // long as its name is not that of a point's file.
            if (place.parent_path() == directory &&
                run_file_point(request.sweep, place.filename().string())) {
                return usage(std::string(flag) + " " + path.string() +
                             " is one of the files --run-files writes");
            }
        }
    }
    return {};
}

// Expects a command that prepare_sweep accepted. The order is block, gnuplot, output files, runs,
// contents, commits, summary; each failure returns at once, before the later commits.
std::optional<Failure> execute_sweep(const SweepCommand& command, const Cancellation& cancel) {
    std::string error;
    // Loaded once, before anything else: every point's block comes from it.
    const std::unique_ptr<PointBlocks> blocks = open_point_blocks(command.library, error);
    if (!blocks) {
        return Failure{exit_library, "block library " + command.library.string() + ": " + error};
    }
    std::optional<std::filesystem::path> gnuplot;
    // An HTML page is built without gnuplot, so the program is looked for only for the other
    // formats, and before the runs, so that its absence costs no computing time.
    if (command.plot && *picture_format_of(*command.plot) != PictureFormat::html) {
        gnuplot = platform::find_program("gnuplot");
        if (!gnuplot) {
            return Failure{exit_run_failed,
                           "--plot needs gnuplot, which is not on PATH (Debian: apt-get install "
                           "gnuplot-nox)"};
        }
    }

    // Both outputs are opened before the runs: a name that cannot be
    // written fails now, not after the whole sweep.
    std::optional<PendingFile> csv = PendingFile::create(command.table, error);
    if (!csv)
        return Failure{exit_run_failed, "cannot write " + command.table.string() + ": " + error};
    // Holds the picture in whichever format was asked for, HTML included; it stays empty without
    // --plot.
    std::optional<PendingFile> png;
    if (command.plot) {
        std::optional<PendingFile> created = PendingFile::create(*command.plot, error);
        if (!created) {
            return Failure{exit_run_failed,
                           "cannot write " + command.plot->string() + ": " + error};
        }
        png.emplace(std::move(*created));
    }
    // After the table: destroyed first, so that a directory both were to
    // go in is empty when the table's pending file removes it.
    std::unique_ptr<RunFiles> run_files;
    if (command.run_files) {
        // Only the points of this command's shard are handed over, chosen from the estimated cost
        // of every point.
        run_files = RunFiles::create(
            *command.run_files, command.request.sweep,
            shard_points(point_costs(command.request), command.request.shard), error);
        if (!run_files) return Failure{exit_run_failed, error};
    }

    SweepProgressBar bar;
    const auto started = std::chrono::steady_clock::now();
    // The callback refers to the bar, which outlives the call. The last argument is null when
    // --run-files is not given.
    const SweepOutcome outcome = run_sweep(
        command.request, *blocks, command.jobs, cancel,
        [&bar](const SweepProgress& p) { bar.show(p); }, run_files.get());
    bar.clear();
    // Covers the runs alone: loading the block, drawing and writing are outside this time.
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // An incomplete sweep is sorted by cause: a file error first, then an error of the block, and
    // with neither text set it is taken as interrupted, with a status derived from the signal.
    if (!outcome.completed) {
        if (!outcome.file_error.empty()) {
            return Failure{exit_run_failed, outcome.file_error + "; nothing written"};
        }
        if (!outcome.error.empty()) {
            return Failure{exit_library,
                           "block library " + command.library.string() + ": " + outcome.error};
        }
        return Failure{platform::exit_status_for_signal(cancel.signal_number()),
                       "interrupted; nothing written"};
    }

    // The rows go to the pending file's stream, and the table takes its name only at the commit
    // further down.
    CsvWriter writer(csv->stream());
    write_sweep_table(writer, command.request, outcome);
    if (std::string e = writer.finish(); !e.empty()) {
        return Failure{exit_run_failed, "cannot write " + command.table.string() + ": " + e};
    }

    if (png) {
        const PictureFormat format = *picture_format_of(*command.plot);
        Drawing drawing;
        if (format == PictureFormat::html) {
            // sweep_picture() has a picture for this grid: checked above.
            drawing.picture = *sweep_page(command.request, outcome, describe(command));
        } else {
            const std::optional<std::string> script =
                sweep_plot_script(command.request, outcome, describe(command), format);
            if (!script) {
                return Failure{exit_run_failed,
                               "--plot: the picture's texts cannot be passed to gnuplot"};
            }
            // Complete or not at all: checked whole, written and closed
            // before anything is renamed into place.
            drawing = draw_picture(*gnuplot, *script, format, cancel);
        }
        // Cancellation is tested before the error text, so an interrupted drawing exits with the
        // signal's status and not as a failed plot.
        if (drawing.cancelled) {
            return Failure{platform::exit_status_for_signal(cancel.signal_number()),
                           "interrupted while drawing the plot; nothing written"};
        }
        if (!drawing.error.empty()) return Failure{exit_run_failed, "--plot: " + drawing.error};
        std::string e = png->write(drawing.picture);
        // Closing here brings out a late write error while neither the table nor the points' files
        // have been committed.
        if (e.empty()) e = png->close_stream();
        if (!e.empty())
            return Failure{exit_run_failed, "cannot write " + command.plot->string() + ": " + e};
    }
    // The points' files before the table: a table in place says they are.
    if (run_files) {
        if (std::string e = run_files->commit(); !e.empty()) return Failure{exit_run_failed, e};
    }
    if (std::string e = csv->commit(); !e.empty()) {
        return Failure{exit_run_failed, "cannot write " + command.table.string() + ": " + e};
    }
    if (png) {
        if (std::string e = png->commit(); !e.empty()) {
            return Failure{exit_run_failed, "cannot write " + command.plot->string() + ": " + e};
        }
    }

    const std::int64_t total = command.request.sweep.size();
    // The total is that of the whole grid, while this counts the points of this outcome; the two
    // are printed side by side for a shard, as in "100 points, shard 2/4: 27 of them".
    const auto count = static_cast<std::int64_t>(outcome.points.size());
    std::printf("sweep             %s", count_of(total, "point", "points").c_str());
    if (command.request.sharded) {
        std::printf(
            ", shard %lld/%lld: %lld of them", static_cast<long long>(command.request.shard.index),
            static_cast<long long>(command.request.shard.count), static_cast<long long>(count));
    }
    // Derived from the number of points as well as from the jobs, so the summary does not simply
    // repeat the --jobs value.
    const int workers = sweep_workers(command.jobs, count);
    std::printf("\nwall time         %.3f s on %s\n", wall,
                count_of(workers, "worker", "workers").c_str());
    std::printf("table             %s (%s)\n", command.table.string().c_str(),
                count_of(writer.rows(), "row", "rows").c_str());
    if (png) std::printf("plot              %s\n", command.plot->string().c_str());
    if (run_files) {
        std::printf("run files         %s (%s)\n", command.run_files->string().c_str(),
                    count_of(run_files->count(), "file", "files").c_str());
    }
    return {};
}

}  // namespace simhost
