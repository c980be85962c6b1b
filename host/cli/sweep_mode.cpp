/*
 * Turns the sweep flags into a plan, runs one closed loop per point of the grid and publishes the
 * table, the picture and the points' own files. take() has to come before check() and plan(),
 * which read the circuit it stores. plan() makes the checks that need no run and throws at the
 * first fault, so a usage error ends run() before the block is loaded or an output opened. The
 * figures stay in memory until the whole sweep has completed, and the table is written only then.
 */
#include "cli/sweep_mode.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "base/number_text.h"
#include "blocks/loaded_block.h"
#include "cli/closed_loop_mode.h"
#include "cli/distinct_files.h"
#include "cli/flags.h"
#include "cli/progress.h"
#include "cli/publish.h"
#include "files/csv_writer.h"
#include "sweep/page.h"
#include "sweep/plot_script.h"
#include "sweep/run_files.h"
#include "sweep/table.h"

namespace simhost::cli {

// The options write straight into this object's members, so it must stay in place until the
// command line is parsed. needs(sweep) makes the parser refuse the other flags when --sweep is
// missing.
CLI::Option* SweepMode::add_flags(CLI::App& app, SharedFlags& shared) {
    CLI::Option* sweep =
        add_repeatable(app, "--sweep", axes, "NAME=FROM:TO:COUNT[:log]",
                       "Sweep: one closed-loop run per point, NAME from FROM to TO in COUNT "
                       "points (log: geometric spacing); repeat for a grid. Writes a table to "
                       "--output-file (default out/sweep.csv), --plot draws it");
    app.add_option("--jobs", jobs,
                   "Sweep: runs side by side, never more than points; 0 (the default): one per "
                   "core this process may run on (its CPU affinity)")
        ->type_name("N")
        ->default_str("0")
        ->needs(sweep);
    // Kept as text here; plan() parses it, so a malformed K/N is reported with the other usage
    // errors.
    app.add_option("--shard", shard,
                   "Sweep: run only part K of N (K from 0) of the points, dealt so that the parts "
                   "cost about the same; its table leads with each row's point, for --join")
        ->type_name("K/N")
        ->needs(sweep);
    app.add_flag("--yes", yes, "Sweep: run a grid of more than 100000 points")->needs(sweep);
    // A callback rather than a bound string, so that run_files stays unset without the flag, while
    // an empty DIR is still seen and refused by plan().
    app.add_option_function<std::string>(
           "--run-files", [this](const std::string& text) { run_files = text; },
           "Sweep: also write each point's own CSV, the one a single run with its values "
           "writes, into DIR as point-NNNN.csv (NNNN: its index in the whole grid)")
        ->type_name("DIR")
        ->needs(sweep);
    // Excludes only the flags already in the list at this call, so the other modes' flags must
    // have been put there first.
    for (CLI::Option* o : shared.mode_flags) sweep->excludes(o);
    return sweep;
}

std::optional<Failure> SweepMode::take(const CLI::App&, const SharedFlags& shared,
                                       Request& request) {
    // Refused rather than ignored: otherwise the table would look as if the values had been used.
    if (!request.parameters.empty()) {
        return Failure{exit_usage,
                       "--set is for a single run; a sweep gives the controller's parameters "
                       "with --sweep NAME=FROM:TO:COUNT (COUNT 1 for a single value)"};
    }
    circuit = *shared.circuit;
    // The count tells a stop time typed on the command line from the default, even when the two
    // values are equal.
    stop_given = shared.stop_time->count() > 0;
    if (shared.output_file->count() == 0) request.output = "out/sweep.csv";
    return std::nullopt;
}

// Checks the circuit as the flags give it; plan() checks the swept points through check_points.
Reason SweepMode::check(const Request& request) const {
    return check_circuit(circuit, request.grid);
}

Reason SweepMode::check_page(const Request&) const { return std::nullopt; }

SweepMode::Plan SweepMode::plan(const Request& request, bool library_is_fmu) const {
    const auto usage = [](std::string message) { return Failure{exit_usage, std::move(message)}; };
    // Takes jobs as given, possibly 0 or negative; both cases are settled below before the plan is
    // returned.
    Plan plan{SweepRequest{}, jobs};
    SweepRequest& r = plan.request;
    r.circuit = circuit;
    r.grid = request.grid;
    r.stop_given = stop_given;
    // Without --shard, r.sharded stays false and the summary prints no shard.
    if (!shard.empty()) {
        ShardParse parsed = parse_shard(shard);
        if (!parsed.shard) throw usage(parsed.error);
        r.shard = *parsed.shard;
        r.sharded = true;
    }
    std::vector<SweepAxis> parsed_axes;
    for (const std::string& text : axes) {
        AxisParse parsed = parse_sweep_axis(text);
        if (!parsed.axis) throw usage(parsed.error);
        parsed_axes.push_back(std::move(*parsed.axis));
    }
    r.sweep = SweepGrid(std::move(parsed_axes));
    // The context points at the plan's own circuit, which therefore has to be filled in before
    // this line.
    const SweepContext context{&r.circuit, library_is_fmu, yes};
    if (auto e = check_sweep(r.sweep, context)) throw usage(*e);
    if (jobs < 0)
        throw usage("--jobs must be 0 (one per core) or more, not " + std::to_string(jobs));
    // Negative values have been refused above, so only 0 is replaced here.
    if (jobs == 0) plan.jobs = default_jobs();
    if (auto e = check_points(r)) throw usage(*e);
    if (request.plot && !sweep_picture(r.sweep)) {
        throw usage("--plot draws sweeps over one or two names; this one sweeps " +
                    std::to_string(r.sweep.axes().size()));
    }
    if (run_files) {
        if (run_files->empty()) throw usage("--run-files must not be empty");
        // A point's file renamed over the table or the picture would lose it.
        std::error_code ec;
        // weakly_canonical also takes a path whose last parts do not exist yet, so the directory
        // need not have been created for the comparison below.
        std::filesystem::path directory = std::filesystem::weakly_canonical(*run_files, ec);
        // A trailing slash leaves an empty last name; dropping it turns /w/runs/ into /w/runs, the
        // form parent_path() gives for a file in it.
        if (!directory.has_filename()) directory = directory.parent_path();  // "runs/"
        std::vector<std::pair<const char*, std::filesystem::path>> outputs{
            {"--output-file", request.output}};
        if (request.plot) outputs.emplace_back("--plot", *request.plot);
        for (const auto& [flag, path] : outputs) {
            const std::filesystem::path place = std::filesystem::weakly_canonical(path, ec);
            // Sharing the directory is allowed; only a name that belongs to a point is refused.
            // The test takes the whole grid and not the shard, so a name that another part would
            // write is refused too.
            if (place.parent_path() == directory &&
                run_file_point(r.sweep, place.filename().string())) {
                throw usage(std::string(flag) + " " + path.string() +
                            " is one of the files --run-files writes");
            }
        }
    }
    return plan;
}

namespace {

// The circuit as the figure's subtitle gives it, without the swept values,
// and the axes.
std::string describe(const SweepRequest& r, const std::vector<std::string>& axis_texts) {
    // True for a name that has an axis; describe_circuit gets it to leave those values out, since
    // the axis texts appended below give their ranges.
    const auto swept = [&r](std::string_view name) {
        for (const SweepAxis& a : r.sweep.axes()) {
            if (a.name == name) return true;
        }
        return false;
    };
    std::string s = "simhost sweep, " + describe_circuit(r.circuit, r.grid.step, swept);
    for (const std::string& axis : axis_texts) s += "; " + axis;
    return s;
}

// The progress bar over runs.
std::string progress_bar(const SweepProgress& p) {
    constexpr int width = 30;
    // Multiplies before dividing and rounds down: 7 of 20 runs give 30 * 7 / 20 = 10 marks and 20
    // dots, and the bar is full only at the last run. The total must not be 0, which the caller
    // tests.
    const auto filled = static_cast<int>(width * p.done / p.total);
    return "simhost: [" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '.') + "] " +
           std::to_string(p.done) + " of " + std::to_string(p.total) + " runs ";
}

}  // namespace

void SweepMode::run(const Request& request, const Cancellation& cancel) const {
    const std::filesystem::path library = library_path(request);
    // The local variable hides the method of the same name, hence this->.
    const Plan plan = this->plan(request, names_fmu(library));
    const SweepRequest& r = plan.request;
    // Comes before open_outputs, so that two flags naming one file end the run with no output
    // opened.
    if (std::optional<Failure> f = check_distinct_files(request, library)) throw *f;

    // Loaded once, before anything else: every point's block comes from it.
    const Made<std::unique_ptr<PointBlocks>> blocks = open_point_blocks(library);
    if (!blocks) {
        throw Failure{exit_library, "block library " + library.string() + ": " + blocks.reason()};
    }
    warn_about_fmu(library, (*blocks)->warnings());
    Outputs outputs = open_outputs(request);
    if (run_files) {
        // Only the points of this shard get files, chosen from the points' costs as the shards are
        // dealt.
        Made<std::unique_ptr<RunFiles>> files =
            RunFiles::create(*run_files, r.sweep, shard_points(point_costs(r), r.shard));
        if (!files) throw Failure{exit_run_failed, files.reason()};
        // outputs owns the files from here on, so they reach publish() together with the table.
        outputs.run_files = std::move(*files);
    }

    // Times the runs alone, without loading the block before them or writing the table after.
    const auto started = std::chrono::steady_clock::now();
    SweepOutcome outcome;
    {
        // The inner block ends the progress line's life before an error or the summary is printed.
        ProgressLine progress;
        outcome = run_sweep(
            r, **blocks, plan.jobs, cancel,
            [&progress](const SweepProgress& p) {
                // The total is tested first because progress_bar divides by it; due() then spares
                // building a bar that would not be shown.
                if (p.total > 0 && progress.due()) progress.show(progress_bar(p));
            },
            outputs.run_files.get());
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A file error is reported ahead of a block error, each with its own exit status. With neither
    // text set, the sweep was stopped through cancel. The code below needs a completed outcome.
    if (!outcome.completed) {
        if (!outcome.file_error.empty()) {
            throw Failure{exit_run_failed, outcome.file_error + "; nothing written"};
        }
        if (!outcome.error.empty()) {
            throw Failure{exit_library, "block library " + library.string() + ": " + outcome.error};
        }
        interrupted(cancel, "");
    }

    CsvWriter writer(outputs.table.stream());
    write_sweep_table(writer, r, outcome);
    // Checked before publish(), so that a table that could not be written in full is not
    // published.
    check_written(request.output, writer.finish());
    // Makes the picture's content when publish() asks for it in a format: a whole page for HTML,
    // otherwise a gnuplot script.
    const auto picture = [&](PictureFormat format) {
        // sweep_picture() has a picture for this grid: checked by plan().
        if (format == PictureFormat::html) {
            // The page says why it draws no prediction under its title.
            std::string subtitle = describe(r, axes);
            if (const std::optional<std::string> why = why_no_prediction(r)) {
                subtitle += "; " + *why;
            }
            return *sweep_page(r, outcome, subtitle);
        }
        std::optional<std::string> script =
            sweep_plot_script(r, outcome, describe(r, axes), format);
        // Only the script can fail this way; the throw leaves the table unpublished as well, since
        // it comes from within publish().
        if (!script) {
            throw Failure{exit_run_failed,
                          "--plot: the picture's texts cannot be passed to gnuplot"};
        }
        return std::move(*script);
    };
    publish(request, outputs, picture, cancel, [&] {
        // The points this process ran: with --shard a part of the grid, whose full size the first
        // line prints beside it.
        const auto count = static_cast<std::int64_t>(outcome.points.size());
        std::printf("sweep             %s", count_of(r.sweep.size(), "point", "points").c_str());
        if (r.sharded) {
            std::printf(", shard %lld/%lld: %lld of them", static_cast<long long>(r.shard.index),
                        static_cast<long long>(r.shard.count), static_cast<long long>(count));
        }
        std::printf("\npoints            %s\n", describe(count_points(outcome)).c_str());
        // Works out the workers from both the jobs and this part's points, so the line need not
        // show the number given to --jobs.
        std::printf("wall time         %.3f s on %s\n", wall,
                    count_of(sweep_workers(plan.jobs, count), "worker", "workers").c_str());
        std::printf("table             %s (%s)\n", request.output.string().c_str(),
                    count_of(writer.rows(), "row", "rows").c_str());
        if (request.plot) std::printf("plot              %s\n", request.plot->string().c_str());
        // outputs.run_files was set under this same condition, so it is not null here.
        if (run_files) {
            std::printf("run files         %s (%s)\n", run_files->string().c_str(),
                        count_of(outputs.run_files->count(), "file", "files").c_str());
        }
    });
}

}  // namespace simhost::cli
