/*
 * Carries one run of a block from a checked request to published files. The constructor settles
 * which library to use and checks the files, load() opens the block, and run_control() connects
 * cancellation and progress to the engine. Meanwhile the mode's callback fills an Execution, with
 * take_figures and plot_recorder to help it. publish_run() then either turns that Execution into a
 * Failure or writes the table, picture and summary from it.
 */
#include "cli/single_run.h"

#include <algorithm>
#include <cstdio>

#include "base/number_text.h"
#include "cli/distinct_files.h"
#include "cli/mode.h"
#include "files/scope_page.h"
#include "analysis/assumptions.h"

namespace simhost::cli {

void take_figures(Execution& e, const FigureWindow& window, const CircuitSetup& circuit,
                  const TimeGrid& grid, bool lc_plant,
                  const invctl::RuntimeParameters& controller) {
    // A run that stopped early gets neither figures nor notes; publish_run refuses it anyway.
    if (!e.report.completed) return;
    e.closed_loop = ClosedLoopResult{window.report(controller), circuit.frequency};
    // Must follow the assignment above, since the facts point at the figures stored in e.
    e.notes = operating_notes(
        RunFacts{grid, controller, &circuit, lc_plant, &e.closed_loop->figures, {}});
}

PlotRecorder plot_recorder(const Request& request, std::optional<double> frequency,
                           const invctl::RuntimeParameters& controller) {
    // The request must have a plot; callers test that first. An HTML page records each step and
    // needs to know only whether the loop is closed, while a closed-loop PNG or SVG also needs the
    // frequency itself.
    if (*picture_format_of(*request.plot) == PictureFormat::html) {
        return PlotRecorder::every_step(request.grid, frequency.has_value(), controller);
    }
    return frequency ? PlotRecorder::closed_loop(request.grid, *frequency, controller)
                     : PlotRecorder::open_loop(request.grid, controller);
}

namespace {

// The summary's lines about the run, its figures and the notes on them (as
// print_summary prints them, and the lines the mode adds below), for the
// run's page; the wall time and the files written are not the run's.
PageFacts page_facts(const Execution& e, const TimeGrid& grid) {
    PageFacts facts;
    facts.summary = run_lines(e.report, grid);
    for (std::string& l : result_lines(grid, e.closed_loop ? &*e.closed_loop : nullptr, e.notes))
        facts.summary.push_back(std::move(l));
    if (e.closed_loop) facts.frequency = e.closed_loop->frequency;
    // Splits at newlines without adding an empty last line: "a\nb\n" yields "a" from 0 to 1 and
    // "b" from 2 to 3, then at is 4, the size, and the loop ends. The min covers a last line with
    // no newline, where find returns npos.
    for (std::size_t at = 0; at < e.summary_end.size();) {
        const std::size_t end = std::min(e.summary_end.find('\n', at), e.summary_end.size());
        facts.summary.push_back(e.summary_end.substr(at, end - at));
        at = end + 1;
    }
    return facts;
}

}  // namespace

void warn_about_fmu(const std::filesystem::path& fmu, const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings) {
        std::fprintf(stderr, "simhost: warning: FMU %s: %s\n", fmu.string().c_str(), w.c_str());
    }
}

// With a source other than the library the path stays empty and no default is looked for, so such
// a run cannot fail for want of a block library.
SingleRun::SingleRun(const Request& request, BlockSource source)
    : request_(request),
      library_(source == BlockSource::library ? library_path(request) : std::filesystem::path{}) {
    if (std::optional<Failure> f = check_distinct_files(request, library_)) throw *f;
}

LoadedBlock SingleRun::load() const {
    Made<LoadedBlock> loaded =
        open_block(library_, request_.grid.start, request_.grid.step, request_.parameters);
    if (!loaded) {
        throw Failure{exit_library, (names_fmu(library_) ? "FMU " : "block library ") +
                                        library_.string() + ": " + loaded.reason()};
    }
    if (const FmuBlock* fmu = std::get_if<FmuBlock>(&*loaded)) {
        warn_about_fmu(library_, fmu->unit().warnings());
    }
    return std::move(*loaded);
}

// The returned control borrows both arguments: it holds a pointer to cancel and a reference to
// progress, so they must outlive it. The grid is copied into the callback.
RunControl SingleRun::run_control(const Cancellation& cancel, ProgressLine& progress) const {
    RunControl control;
    control.cancel = &cancel;
    control.progress = [&progress, grid = request_.grid](std::int64_t done, std::int64_t total) {
        // Asked first, so that the text is not formatted for steps that will not show it.
        if (!progress.due()) return;
        char percent[16];
        // The fixed width keeps the line from shifting as it grows: step 250 of 1000 prints "
        // 25%", the last one "100%".
        std::snprintf(percent, sizeof percent, "%3.0f%%",
                      100.0 * static_cast<double>(done) / static_cast<double>(total));
        progress.show("simhost: " + std::string(percent) + "  " + where_the_run_is(grid, done) +
                      " of " + time_text(grid.stop) + " s ");
    };
    return control;
}

// The tests run from the most specific cause to the least, so an FMU's fault is reported even if
// the user also interrupted the run. A null block just skips the FMU test.
void SingleRun::publish_run(const LoadedBlock* block, Outputs& outputs, CsvWriter& writer,
                            const Execution& e, const PlotText& text,
                            const Cancellation& cancel) const {
    // The modes check the grid and the circuit first, to name the flag; the
    // engine's own refusal is the last word on a run that never started,
    // with the status an unexpected error has.
    if (e.report.refused) throw Failure{exit_run_failed, *e.report.refused};
    // A step that the FMU refused: its outputs are NaN from there on, so the
    // run is not one to publish.
    if (const FmuBlock* fmu = block ? std::get_if<FmuBlock>(block) : nullptr;
        fmu && !fmu->fault().empty()) {
        throw Failure{exit_run_failed,
                      "FMU " + library_.string() + ": " + fmu->fault() + "; nothing written"};
    }
    // A signal that arrives after the last step still counts: a completed run is not published
    // once cancellation is requested.
    if (!e.report.completed || cancel.requested()) {
        interrupted(cancel, where_the_run_is(request_.grid, e.report.steps));
    }
    // Finishes the table's contents before publish, which only commits the file.
    check_written(request_.output, writer.finish());
    // Called by publish only when a picture was requested, and before any commit, so a Failure
    // thrown in here leaves the targets as they were.
    const auto picture = [&](PictureFormat format) {
        if (format == PictureFormat::html)
            return run_page(e.plot, text, page_facts(e, request_.grid));
        // Works on a copy because the caller's text is const and the divergence time is known only
        // now.
        PlotText drawn = text;
        if (e.closed_loop && e.closed_loop->figures.divergence) {
            drawn.divergence_time = e.closed_loop->figures.divergence->time;
        }
        std::optional<std::string> script = gnuplot_script(e.plot, drawn, format);
        if (!script) {
            throw Failure{exit_run_failed,
                          "--plot: the figure's texts cannot be passed to gnuplot"};
        }
        return std::move(*script);
    };
    publish(request_, outputs, picture, cancel, [&] {
        print_summary(stdout, e.report, request_.grid, e.closed_loop ? &*e.closed_loop : nullptr,
                      e.notes, PublishedFiles{request_.output, writer.rows(), request_.plot});
        // Follows print_summary, so the mode's own lines close the summary, as they do on the HTML
        // page.
        std::fputs(e.summary_end.c_str(), stdout);
    });
}

}  // namespace simhost::cli
