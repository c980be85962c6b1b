/*
 * Takes a command line from its arguments to an exit status. run() sets up cancellation by
 * signals, parses, and passes the request to run_request(), which sends joins and sweeps to their
 * own functions and takes a single run through prepare(), execute() and publish(), in that order.
 * Prepared holds the inputs, block and open files that the three share, and Execution carries the
 * results from the engine to the summary. Errors are thrown, mostly as Failure, and run() turns
 * them into a message and a status.
 */
#include "cli/run.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/cancellation.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "blocks/loaded_block.h"
#include "cli/closed_loop_mode.h"
#include "cli/command_line.h"
#include "cli/distinct_files.h"
#include "cli/replay_mode.h"
#include "cli/summary.h"
#include "cli/sweep_mode.h"
#include "engine/figures.h"
#include "engine/observers.h"
#include "engine/simulation.h"
#include "files/csv_writer.h"
#include "files/output_file.h"
#include "files/plot.h"
#include "files/scope_page.h"
#include "ngspice/netlist_mode.h"
#include "sweep/sampled_loop.h"

namespace simhost::cli {
namespace {

[[noreturn]] void fail(int status, std::string message) {
    throw Failure{status, std::move(message)};
}

std::string one_line(std::string s) {
    // Messages may come from libraries and span lines. "a\nb\n" becomes "a b", so each stays one
    // line on stderr.
    for (char& c : s) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// What each mode has read before the run.
struct ClosedLoopSetup {
    // Points into the Request, which must therefore outlive the setup; run_request() holds both.
    const CircuitSetup* circuit;
};
struct ReplaySetup {
    std::vector<InputRow> rows;
};
struct NetlistSetup {
    NetlistPlanPtr plan;  // the netlist read, the wiring parsed
    double frequency;     // the reference's, for the figures
};
using ModeSetup = std::variant<ClosedLoopSetup, ReplaySetup, NetlistSetup>;

// Used for failures of planning and of the run alike: only bad_input blames the user's file, and
// every other kind counts as a failed run.
int netlist_status(const NetlistFailure& f) {
    return f.kind == NetlistFailure::Kind::bad_input ? exit_input_file : exit_run_failed;
}

NetlistSetup set_up_netlist(const NetlistRequest& request, const TimeGrid& grid) {
    NetlistFailure f;
    NetlistPlanPtr plan = plan_netlist_run(request.netlist, request.circuit, grid, f);
    // A null plan means that f was filled in; its kind picks the exit status.
    if (!plan) fail(netlist_status(f), f.message);
    if (const auto& cards = set_aside_cards(*plan); !cards.empty()) {
        std::string list;
        // The separator is added only once the list has text, so two cards "a" and "b" give "a;
        // b".
        for (const std::string& c : cards) list += (list.empty() ? "" : "; ") + c;
        std::fprintf(stderr, "simhost: note: %s: not run, simhost runs the analysis: %s\n",
                     request.netlist.file.c_str(), one_line(list).c_str());
    }
    return NetlistSetup{std::move(plan), request.circuit.frequency};
}

// The modes of a single run; a sweep is run_sweep_request's.
ModeSetup set_up(const ModeRequest& mode, const TimeGrid& grid) {
    if (const auto* replay = std::get_if<ReplayRequest>(&mode)) {
        return ReplaySetup{read_replay_inputs(*replay, grid)};
    }
    if (const auto* netlist = std::get_if<NetlistRequest>(&mode)) {
        return set_up_netlist(*netlist, grid);
    }
    // std::get throws for any other mode, so joins and sweeps must have been taken out before;
    // run_request() does that.
    return ClosedLoopSetup{&std::get<ClosedLoopRequest>(mode).circuit};
}

PlotText plot_text(const Request& request) {
    if (const auto* replay = std::get_if<ReplayRequest>(&request.mode)) {
        return replay_plot_text(*replay, request.grid);
    }
    if (const auto* netlist = std::get_if<NetlistRequest>(&request.mode)) {
        return PlotText{"simhost, closed loop on ngspice netlist " + netlist->netlist.file +
                            ", step " + shortest_text(request.grid.step) + " s",
                        {}};
    }
    // The same precondition as in set_up(): what is neither a replay nor a netlist must be the
    // embedded closed loop.
    return closed_loop_plot_text(std::get<ClosedLoopRequest>(request.mode), request.grid);
}

// Everything the run needs from outside the process, in the order it is
// destroyed after a failure: the picture, then the CSV (so that a directory
// both were to go in is empty again when the CSV removes it), then the rest.
struct Prepared {
    std::optional<LoadedBlock> library;  // a block library or an FMU
    ModeSetup setup;
    std::optional<std::filesystem::path> gnuplot;
    std::optional<PendingFile> csv;
    // Declared after csv and so destroyed before it, because it writes to csv's stream.
    std::optional<CsvWriter> writer;
    std::optional<PendingFile> picture;
};

std::filesystem::path library_path(const Request& request) {
    // A path given by the user is taken as it is; whether it can be loaded shows only in
    // open_block().
    if (!request.library.empty()) return request.library;
    std::filesystem::path beside = default_library_path();
    if (beside.empty()) {
        fail(exit_library, "cannot find the block library beside simhost; give --library PATH");
    }
    return beside;
}

PendingFile open_output(const std::filesystem::path& path) {
    std::string error;
    std::optional<PendingFile> file = PendingFile::create(path, error);
    if (!file) fail(exit_run_failed, "cannot write " + path.string() + ": " + error);
    return std::move(*file);
}

Prepared prepare(const Request& request) {
    const std::filesystem::path library = library_path(request);
    // Comes before any file is read or created, so that a clash between the named files is refused
    // while all of them are untouched.
    if (std::optional<Failure> f = check_distinct_files(request, library)) throw *f;
    // set_up() reads the netlist or the CSV here, so a bad input file is reported before a block
    // that cannot be loaded. The other members start empty and are filled below.
    Prepared p{std::nullopt, set_up(request.mode, request.grid),
               std::nullopt, std::nullopt,
               std::nullopt, std::nullopt};

    const bool fmu = names_fmu(library);
    // run_mode() has no code for this pair, so it must be refused here; otherwise the run would
    // end with an untouched Execution.
    if (fmu && std::holds_alternative<NetlistSetup>(p.setup)) {
        fail(exit_usage, "--netlist runs a block library, not an FMU (" + library.string() + ")");
    }
    std::string error;
    std::optional<LoadedBlock> loaded =
        open_block(library, request.grid.start, request.grid.step, error);
    if (!loaded) {
        fail(exit_library, (fmu ? "FMU " : "block library ") + library.string() + ": " + error);
    }
    p.library.emplace(std::move(*loaded));

    // An HTML page is made without gnuplot. For the other formats the program is looked up before
    // the outputs are created, so that its absence leaves no pending file behind.
    if (request.plot && *picture_format_of(*request.plot) != PictureFormat::html) {
        p.gnuplot = platform::find_program("gnuplot");
        if (!p.gnuplot) {
            fail(
                exit_run_failed,
                "--plot needs gnuplot, which is not on PATH (Debian: apt-get install gnuplot-nox)");
        }
    }
    // Both outputs are opened before the first step: a name that cannot be
    // written fails now, not after a long run.
    p.csv.emplace(open_output(request.output));
    // The writer needs the stream of the pending file, so csv comes first, and the header goes out
    // before the engine adds any row.
    p.writer.emplace(p.csv->stream());
    p.writer->write_header(output_header);
    if (request.plot) p.picture.emplace(open_output(*request.plot));
    return p;
}

// The progress line: only on a terminal, and only once the run has taken a
// second, so that short runs and redirected output stay quiet.
class Progress {
  public:
    explicit Progress(const TimeGrid& grid)
        : grid_(grid),
          enabled_(platform::stderr_is_terminal()),
          started_(std::chrono::steady_clock::now()) {}

    void update(std::int64_t done, std::int64_t total) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        // Both limits must have passed. After a text at 1.0 s, a call at 1.1 s is dropped and one
        // at 1.2 s is shown, however often the engine reports.
        if (now - started_ < std::chrono::seconds(1) ||
            now - last_ < std::chrono::milliseconds(200))
            return;
        last_ = now;
        // The carriage return puts each text over the one before. With 250 of 1000 steps done the
        // line starts "simhost:  25%".
        std::fprintf(stderr, "\rsimhost: %3.0f%%  %s of %s s ",
                     100.0 * static_cast<double>(done) / static_cast<double>(total),
                     where_the_run_is(grid_, done).c_str(), time_text(grid_.stop).c_str());
        std::fflush(stderr);
        shown_ = true;
    }

    ~Progress() {
        // Also runs when an exception leaves execute(), so the error message starts on an emptied
        // line. Nothing is printed if no progress was shown.
        if (shown_) std::fprintf(stderr, "\r%60s\r", "");
    }

  private:
    TimeGrid grid_;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point last_{};
};

// What a run leaves besides its rows.
struct Execution {
    RunReport report;
    FigureReport figures;    // closed loop: the figures, or why there are none
    PlotData plot;           // when --plot is given
    std::string tolerances;  // --netlist: ngspice's, with their sources
};

// The figures of a completed closed-loop run, or why it has none; the soft
// start is the block's own (Tiempo reference periods).
void take_figures(Execution& e, const FigureWindow& window, double frequency) {
    // A run cut short keeps empty figures; publish() throws for it before the summary would need
    // them.
    if (!e.report.completed) return;
    e.figures.figures = window.figures();
    e.figures.divergence = window.divergence();
    // Periods divided by hertz give seconds: 2 periods at 50 Hz would end at 0.04 s.
    e.figures.soft_start_end = ControllerParameters{}.Tiempo / frequency;
}

// What --plot records: every step for an HTML page, else the picture's
// trace and zoom (the zoom around a crest of the reference in closed loop).
PlotRecorder plot_recorder(const Request& request, std::optional<double> frequency) {
    // The frequency doubles as the sign of a closed loop: std::nullopt means recorded inputs, with
    // no reference to place a zoom by.
    if (*picture_format_of(*request.plot) == PictureFormat::html) {
        return PlotRecorder::every_step(request.grid, frequency.has_value());
    }
    return frequency ? PlotRecorder::closed_loop(request.grid, *frequency)
                     : PlotRecorder::open_loop(request.grid);
}

// The modes' runs with one kind of block: the engine is a template over it,
// so each step calls the block directly.
template <Block B>
void run_mode(const Request& request, const ModeSetup& setup, B& block, const RunControl& control,
              RowObserver<CsvWriter>& rows, Execution& e) {
    const TimeGrid& grid = request.grid;
    // The second of two dispatches: execute() has already fixed the block's type B, and this visit
    // picks the mode. A new kind of setup needs its own lambda here, or the visit does not
    // compile.
    std::visit(
        overloaded{
            [&](const ClosedLoopSetup& s) {
                // The window gathers its data as an observer during the run, so it is made before
                // the engine call and read by take_figures() after it.
                FigureWindow window(grid, s.circuit->frequency, default_figure_periods);
                if (request.plot) {
                    // Observers are separate arguments, so a run without --plot passes no recorder
                    // at all. take() comes after the engine call, when the recorder has seen the
                    // steps.
                    PlotRecorder plot = plot_recorder(request, s.circuit->frequency);
                    e.report =
                        run_closed_loop(*s.circuit, grid, block, control, rows, plot, window);
                    e.plot = plot.take();
                } else {
                    e.report = run_closed_loop(*s.circuit, grid, block, control, rows, window);
                }
                take_figures(e, window, s.circuit->frequency);
            },
            [&](const ReplaySetup& s) {
                if (request.plot) {
                    // No frequency and no window: a replay leaves e.figures as it was made.
                    PlotRecorder plot = plot_recorder(request, std::nullopt);
                    e.report = replay_inputs(s.rows, grid, block, control, rows, plot);
                    e.plot = plot.take();
                } else {
                    e.report = replay_inputs(s.rows, grid, block, control, rows);
                }
            },
            [&](const NetlistSetup& s) {
                // prepare() refused an FMU here already.
                if constexpr (std::is_same_v<B, BlockLibrary>) {
                    FigureWindow window(grid, s.frequency, default_figure_periods);
                    std::optional<PlotRecorder> plot;
                    if (request.plot) plot = plot_recorder(request, s.frequency);
                    NetlistOutcome outcome;
                    // This engine call takes the recorder as a pointer, null without --plot, where
                    // the other modes leave the argument out.
                    e.report = run_netlist(*s.plan, block, control, rows, plot ? &*plot : nullptr,
                                           window, outcome);
                    // A failure is thrown before warnings, tolerances or figures are looked at, so
                    // the user sees the one error that ended the run.
                    if (const auto& failure = outcome.failure) {
                        fail(netlist_status(*failure), failure->message + "; nothing written");
                    }
                    for (const std::string& w : outcome.warnings) {
                        std::fprintf(stderr, "simhost: warning: %s\n", one_line(w).c_str());
                    }
                    e.tolerances = outcome.tolerances;
                    if (plot) e.plot = plot->take();
                    take_figures(e, window, s.frequency);
                }
            }},
        setup);
}

// The one place that calls the engine.
Execution execute(const Request& request, Prepared& p, const Cancellation& cancel) {
    // Lives only as long as this function, so the line is wiped before publish() prints the
    // summary. It is declared ahead of control, whose callback refers to it.
    Progress progress(request.grid);
    RunControl control;
    // The engine gets a pointer to the object that the signals set. A stop is not thrown here: it
    // shows in the report, and publish() acts on it.
    control.cancel = &cancel;
    control.progress = [&progress](std::int64_t done, std::int64_t total) {
        progress.update(done, total);
    };
    // Rows go through p.writer into the pending CSV while the run goes on, not into the target
    // itself.
    RowObserver rows(request.grid, *p.writer);
    Execution e;
    // The visit compiles run_mode() once per type of block in LoadedBlock.
    std::visit([&](auto& block) { run_mode(request, p.setup, block, control, rows, e); },
               *p.library);
    // A step that the FMU refused: its outputs are NaN from there on, so the
    // run is not one to publish.
    if (const FmuBlock* fmu = std::get_if<FmuBlock>(&*p.library); fmu && !fmu->fault().empty()) {
        // Thrown ahead of publish(), so neither pending file is committed.
        fail(exit_run_failed,
             "FMU " + library_path(request).string() + ": " + fmu->fault() + "; nothing written");
    }
    return e;
}

[[noreturn]] void interrupted(const Cancellation& cancel, const std::string& when) {
    // By the 128-plus-number rule, SIGINT, signal 2, ends with status 130.
    fail(platform::exit_status_for_signal(cancel.signal_number()),
         "interrupted " + when + "; nothing written");
}

// The picture, drawn and written into its pending file (not yet renamed
// into place): a failure here leaves every target as it was.
void draw(const Request& request, Prepared& p, const PlotData& plot, const Cancellation& cancel) {
    const PictureFormat format = *picture_format_of(*request.plot);
    Drawing drawing;
    if (format == PictureFormat::html) {
        // The page is built in this process, so only the gnuplot branch below can be cancelled
        // while drawing.
        drawing.picture = run_page(plot, plot_text(request));
    } else {
        const std::optional<std::string> script = gnuplot_script(plot, plot_text(request), format);
        if (!script)
            fail(exit_run_failed, "--plot: the figure's texts cannot be passed to gnuplot");
        drawing = draw_picture(*p.gnuplot, *script, format, cancel);
    }
    // Goes before the error test, so a drawing stopped by a signal ends with the signal's status
    // and not as a plot failure.
    if (drawing.cancelled) interrupted(cancel, "while drawing the plot");
    if (!drawing.error.empty()) fail(exit_run_failed, "--plot: " + drawing.error);
    const std::string name = request.plot->string();
    if (std::string e = p.picture->write(drawing.picture); !e.empty()) {
        fail(exit_run_failed, "cannot write " + name + ": " + e);
    }
    // Closing can bring up a write error that buffering had held back, so it is done and checked
    // before publish() renames anything.
    if (std::string e = p.picture->close_stream(); !e.empty()) {
        fail(exit_run_failed, "cannot write " + name + ": " + e);
    }
}

void publish(const Request& request, Prepared& p, const Execution& run,
             const Cancellation& cancel) {
    const RunReport& report = run.report;
    // A signal that arrives after the last step still counts: the run is complete then, but
    // cancel.requested() keeps it from being published.
    if (!report.completed || cancel.requested()) {
        interrupted(cancel, where_the_run_is(request.grid, report.steps));
    }
    const std::string csv_name = request.output.string();
    // The table is finished before the picture is drawn, so a failed write is reported without the
    // wait for gnuplot.
    if (std::string e = p.writer->finish(); !e.empty()) {
        fail(exit_run_failed, "cannot write " + csv_name + ": " + e);
    }
    if (request.plot) draw(request, p, run.plot, cancel);
    // The renames come after all writing and drawing, the table first. If the picture's rename
    // then fails, the new table is already in place.
    if (std::string e = p.csv->commit(); !e.empty()) {
        fail(exit_run_failed, "cannot write " + csv_name + ": " + e);
    }
    if (p.picture) {
        if (std::string e = p.picture->commit(); !e.empty()) {
            fail(exit_run_failed, "cannot write " + request.plot->string() + ": " + e);
        }
    }
    // Printed last, so the summary names only files that are in place.
    print_summary(stdout, report, run.figures, request,
                  PublishedFiles{request.output, p.writer->rows(), request.plot});
    // Empty unless the netlist branch of run_mode() set it, so other modes print no such line.
    if (!run.tolerances.empty()) {
        std::fprintf(stdout, "ngspice tolerances %s\n", run.tolerances.c_str());
    }
}

int run_request(const Request& request, Cancellation& cancel) {
    // A join leaves before validate(), so run_join_request() cannot count on those checks; sweeps
    // and single runs both pass them first.
    if (const auto* join = std::get_if<JoinRequest>(&request.mode)) {
        run_join_request(request, *join);
        return exit_ok;
    }
    if (std::optional<Failure> f = validate(request)) throw *f;
    if (const auto* sweep = std::get_if<SweepModeRequest>(&request.mode)) {
        run_sweep_request(request, *sweep, cancel);
        return exit_ok;
    }
    // prepared may point into request and is destroyed on every way out, which drops the pending
    // files that were not committed.
    Prepared prepared = prepare(request);
    const Execution run = execute(request, prepared, cancel);
    publish(request, prepared, run, cancel);
    return exit_ok;
}

}  // namespace

int run(std::span<const std::string> arguments) {
    // Static because the signal handling set up below can refer to it for as long as the process
    // lives, beyond the return of this function.
    static Cancellation cancel;
    platform::cancel_on_signals(cancel);
    try {
        const CommandLine command_line = parse_command_line(arguments);
        if (const auto* help = std::get_if<Help>(&command_line)) {
            std::fputs(help->text.c_str(), stdout);
            return exit_ok;
        }
        // The parser returns its failure as a value; throwing it here sends it through the same
        // handler as the failures of the run.
        if (const auto* failure = std::get_if<Failure>(&command_line)) throw *failure;
        return run_request(std::get<Request>(command_line), cancel);
    } catch (const Failure& f) {
        // stdout is flushed first so that, where both streams go to one place, the error stands
        // after the output before it.
        std::fflush(stdout);
        std::fprintf(stderr, "simhost: error: %s\n", one_line(f.message).c_str());
        return f.status;
    } catch (const std::exception& e) {
        // Other exceptions, such as std::bad_alloc, carry no exit status of their own, so they
        // count as a failed run.
        std::fflush(stdout);
        std::fprintf(stderr, "simhost: error: %s\n", one_line(e.what()).c_str());
        return exit_run_failed;
    }
}

}  // namespace simhost::cli
