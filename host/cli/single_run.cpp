#include "cli/single_run.h"

#include <cstdio>

#include "base/number_text.h"
#include "cli/distinct_files.h"
#include "cli/mode.h"
#include "files/scope_page.h"

namespace simhost::cli {

invctl::RuntimeParameters controller_parameters(const Request& request) {
    invctl::RuntimeParameters p;
    for (const auto& [name, value] : request.parameters) {
        for (const invctl::Parameter& q : invctl::parameter_table) {
            if (name == q.name) p.*q.member = value;
        }
    }
    return p;
}

void take_figures(Execution& e, const FigureWindow& window, double frequency,
                  const Request& request) {
    if (!e.report.completed) return;
    e.closed_loop = ClosedLoopResult{window.report(controller_parameters(request)), frequency};
}

PlotRecorder plot_recorder(const Request& request, std::optional<double> frequency) {
    if (*picture_format_of(*request.plot) == PictureFormat::html) {
        return PlotRecorder::every_step(request.grid, frequency.has_value());
    }
    return frequency ? PlotRecorder::closed_loop(request.grid, *frequency)
                     : PlotRecorder::open_loop(request.grid);
}

SingleRun::SingleRun(const Request& request) : request_(request), library_(library_path(request)) {
    if (std::optional<Failure> f = check_distinct_files(request, library_)) throw *f;
}

LoadedBlock SingleRun::load() const {
    std::string error;
    std::optional<LoadedBlock> loaded =
        open_block(library_, request_.grid.start, request_.grid.step, error, request_.parameters);
    if (!loaded) {
        throw Failure{exit_library, (names_fmu(library_) ? "FMU " : "block library ") +
                                        library_.string() + ": " + error};
    }
    return std::move(*loaded);
}

RunControl SingleRun::run_control(const Cancellation& cancel, ProgressLine& progress) const {
    RunControl control;
    control.cancel = &cancel;
    control.progress = [&progress, grid = request_.grid](std::int64_t done, std::int64_t total) {
        if (!progress.due()) return;
        char percent[16];
        std::snprintf(percent, sizeof percent, "%3.0f%%",
                      100.0 * static_cast<double>(done) / static_cast<double>(total));
        progress.show("simhost: " + std::string(percent) + "  " + where_the_run_is(grid, done) +
                      " of " + time_text(grid.stop) + " s ");
    };
    return control;
}

void SingleRun::publish_run(const LoadedBlock& block, Outputs& outputs, CsvWriter& writer,
                            const Execution& e, const PlotText& text,
                            const Cancellation& cancel) const {
    // The modes check the grid and the circuit first, to name the flag; the
    // engine's own refusal is the last word on a run that never started.
    if (e.report.refused) throw Failure{exit_run_failed, *e.report.refused};
    // A step that the FMU refused: its outputs are NaN from there on, so the
    // run is not one to publish.
    if (const FmuBlock* fmu = std::get_if<FmuBlock>(&block); fmu && !fmu->fault().empty()) {
        throw Failure{exit_run_failed,
                      "FMU " + library_.string() + ": " + fmu->fault() + "; nothing written"};
    }
    if (!e.report.completed || cancel.requested()) {
        interrupted(cancel, where_the_run_is(request_.grid, e.report.steps));
    }
    check_written(request_.output, writer.finish());
    const auto picture = [&](PictureFormat format) {
        if (format == PictureFormat::html) return run_page(e.plot, text);
        std::optional<std::string> script = gnuplot_script(e.plot, text, format);
        if (!script) {
            throw Failure{exit_run_failed,
                          "--plot: the figure's texts cannot be passed to gnuplot"};
        }
        return std::move(*script);
    };
    publish(request_, outputs, picture, cancel, [&] {
        print_summary(stdout, e.report, request_.grid, e.closed_loop ? &*e.closed_loop : nullptr,
                      PublishedFiles{request_.output, writer.rows(), request_.plot});
        std::fputs(e.summary_end.c_str(), stdout);
    });
}

}  // namespace simhost::cli
