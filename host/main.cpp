// simhost: runs the invctl block in a simulated single-phase inverter (or on
// recorded inputs), writes every step's signals to CSV, draws them with
// gnuplot and prints the figures of the run.

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "block_library.h"
#include "csv_reader.h"
#include "csv_writer.h"
#include "netlist_mode.h"
#include "number_text.h"
#include "output_file.h"
#include "platform.h"
#include "plot.h"
#include "simulation.h"
#include "sweep_command.h"
#include "text_file.h"

namespace simhost {
namespace {

// Exit statuses, as docs/simhost.md lists them.
enum Exit : int {
    exit_ok = 0,
    exit_run_failed = 1,    // output not written, gnuplot failed
    exit_usage = 2,         // unknown flag, bad or out-of-range value
    exit_library = 3,       // block library missing or unusable
    exit_input_file = 4,    // input file missing or malformed
    exit_interrupted = 130  // Ctrl-C or SIGTERM
};

// Every failure ends here: one line on stderr, and the exit status.
struct Failure {
    int status;
    std::string message;
};

[[noreturn]] void fail(int status, std::string message) {
    throw Failure{status, std::move(message)};
}

std::string one_line(std::string s) {
    for (char& c : s) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

double number_or_throw(const std::string& flag, const std::string& text) {
    const std::optional<double> v = parse_double(text);
    if (!v) throw CLI::ValidationError(flag, "\"" + text + "\" is not a number");
    return *v;
}

// A floating-point flag, read with the same exact parser as the input file.
CLI::Option* add_number(CLI::App& app, const std::string& flag, double& target,
                        const std::string& help) {
    return app
        .add_option_function<std::string>(
            flag,
            [&target, flag](const std::string& text) { target = number_or_throw(flag, text); },
            help)
        ->type_name("NUMBER")
        ->default_str(shortest_text(target));
}

// --load-step TIME:OHMS, --vdc-step TIME:VOLTS; may be given more than once.
CLI::Option* add_steps(CLI::App& app, const std::string& flag, std::vector<TimedValue>& target,
                       const std::string& value_name, const std::string& help) {
    return app
        .add_option_function<std::vector<std::string>>(
            flag,
            [&target, flag, value_name](const std::vector<std::string>& items) {
                for (const std::string& item : items) {
                    const std::size_t colon = item.find(':');
                    if (colon == std::string::npos) {
                        throw CLI::ValidationError(
                            flag, "expected TIME:" + value_name + ", got \"" + item + "\"");
                    }
                    target.push_back(TimedValue{number_or_throw(flag, item.substr(0, colon)),
                                                number_or_throw(flag, item.substr(colon + 1))});
                }
            },
            help)
        ->type_name("TIME:" + value_name)
        ->take_all()
        ->allow_extra_args(false);
}

std::string describe_circuit(const CircuitSetup& c, const TimeGrid& g) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "%s bridge, Vdc %.6g V, L %.6g mH, C %.6g uF, R %.6g ohm, reference %.6g V at "
                  "%.6g Hz, step %.6g s",
                  c.model == BridgeModel::switched ? "switched" : "average", c.vdc,
                  c.inductance * 1e3, c.capacitance * 1e6, c.resistance, c.amplitude, c.frequency,
                  g.step);
    return text;
}

// The progress line: only on a terminal, and only once the run has taken a
// second, so that short runs and redirected output stay quiet.
class Progress {
  public:
    explicit Progress(const TimeGrid& grid)
        : grid_(grid),
          enabled_(platform::stderr_is_terminal()),
          started_(std::chrono::steady_clock::now()) {}

    bool update(std::int64_t done, std::int64_t total) {
        if (platform::interrupt_requested()) return false;
        if (!enabled_) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - started_ < std::chrono::seconds(1) ||
            now - last_ < std::chrono::milliseconds(200))
            return true;
        last_ = now;
        const double t = grid_.start + static_cast<double>(done - 1) * grid_.step;
        std::fprintf(stderr, "\rsimhost: %3.0f%%  t = %.6g s of %.6g s ",
                     100.0 * static_cast<double>(done) / static_cast<double>(total), t, grid_.stop);
        std::fflush(stderr);
        shown_ = true;
        return true;
    }

    void clear() {
        if (shown_) std::fprintf(stderr, "\r%60s\r", "");
        shown_ = false;
    }

  private:
    TimeGrid grid_;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point last_{};
};

void print_summary(const RunReport& report, const std::optional<ClosedLoopFigures>& figures,
                   const TimeGrid& grid, double wall_seconds,
                   const std::optional<CircuitSetup>& circuit, int figure_periods) {
    const double simulated = static_cast<double>(report.steps - 1) * grid.step;
    std::printf("simulated time    %.6g s (%.6g s to %.6g s)\n", simulated, grid.start,
                grid.start + simulated);
    std::printf("steps             %lld of %.6g s\n", static_cast<long long>(report.steps),
                grid.step);
    std::printf("wall time         %.3f s (the time loop)\n", wall_seconds);
    std::printf("steps per second  %.3g\n", wall_seconds > 0.0
                                                ? static_cast<double>(report.steps) / wall_seconds
                                                : std::numeric_limits<double>::infinity());
    if (!circuit) return;
    if (!figures) {
        std::printf("(the run is shorter than %d reference periods: no closed-loop figures)\n",
                    figure_periods);
        return;
    }
    const ClosedLoopFigures& f = *figures;
    std::printf("last %d reference periods, %.6g s to %.6g s:\n", figure_periods, f.window_start,
                f.window_end);
    std::printf("  vc RMS           %.4g V\n", f.vc_rms);
    std::printf("  amplitude ratio  %.4f (fundamental of vc over the reference's)\n",
                f.amplitude_ratio);
    std::printf("  phase lag        %.2f degrees (vc behind the reference)\n", f.phase_lag_deg);
    std::printf("  vc THD           %.3g %% (harmonics 2 to %d)\n", 100.0 * f.vc_thd,
                max_thd_harmonic);
    std::printf("  peak iL          %.4g A\n", f.peak_iL);
}

int run_sweep_mode(SweepCommand& sweep, const CircuitSetup& circuit, const TimeGrid& grid,
                   bool stop_given, const std::string& shard_text, const std::string& table,
                   std::optional<std::filesystem::path> plot, const std::string& library_text,
                   const std::filesystem::path& default_library) {
    sweep.request.circuit = circuit;
    sweep.request.grid = grid;
    sweep.request.stop_given = stop_given;
    if (!shard_text.empty()) {
        ShardParse shard = parse_shard(shard_text);
        if (!shard.shard) fail(exit_usage, shard.error);
        sweep.request.shard = *shard.shard;
    }
    sweep.table = table;
    sweep.plot = std::move(plot);
    sweep.library = library_text.empty() ? default_library : std::filesystem::path(library_text);
    if (sweep.library.empty()) {
        fail(exit_library, "cannot find the block library beside simhost; give --library PATH");
    }
    const bool fmu = sweep.library.extension() == ".fmu";
    if (CommandResult r = prepare_sweep(sweep, fmu); r.status != 0) fail(r.status, r.error);
    if (CommandResult r = execute_sweep(sweep); r.status != 0) fail(r.status, r.error);
    return exit_ok;
}

int run(int argc, char** argv) {
    CLI::App app{
        "simhost: runs the invctl controller block in a simulated single-phase inverter (DC bus, "
        "full bridge, LC filter, resistive load) or on recorded inputs, writes every signal to "
        "CSV and prints the run's figures.",
        "simhost"};
    app.option_defaults()->always_capture_default();

    std::string library_text;
    const std::filesystem::path default_library = default_library_path();
    app.add_option("--library", library_text, "Block library to load")
        ->type_name("PATH")
        ->default_str(default_library.string());

    CircuitSetup circuit;
    TimeGrid grid;
    std::string model_text = "switched";
    std::vector<CLI::Option*> circuit_options;
    circuit_options.push_back(
        app.add_option(
               "--model", model_text,
               "Bridge model: switched (+-Vdc against the carrier) or average (out[0] x Vdc)")
            ->check(CLI::IsMember({"switched", "average"}))
            ->default_str("switched"));
    circuit_options.push_back(add_number(app, "--vdc", circuit.vdc, "DC-bus voltage, V"));
    circuit_options.push_back(
        add_number(app, "--inductance", circuit.inductance, "Filter inductance, H"));
    circuit_options.push_back(
        add_number(app, "--capacitance", circuit.capacitance, "Filter capacitance, F"));
    circuit_options.push_back(
        add_number(app, "--resistance", circuit.resistance, "Load resistance, ohm (inf: no load)"));
    circuit_options.push_back(
        add_number(app, "--amplitude", circuit.amplitude, "Peak of the voltage reference, V"));
    circuit_options.push_back(
        add_number(app, "--frequency", circuit.frequency, "Frequency of the reference, Hz"));
    circuit_options.push_back(add_steps(app, "--load-step", circuit.load_steps, "OHMS",
                                        "Load resistance changes to OHMS at TIME s (repeatable)"));
    circuit_options.push_back(add_steps(app, "--vdc-step", circuit.vdc_steps, "VOLTS",
                                        "DC bus changes to VOLTS at TIME s (repeatable)"));

    std::string input_text;
    CLI::Option* input_option =
        app.add_option("--input-file", input_text,
                       "Open loop: replay the inputs of this CSV (header time,fr,vref,iL,vdc,vc) "
                       "instead of the circuit")
            ->type_name("FILE.csv");
    for (CLI::Option* o : circuit_options) o->excludes(input_option);

    SweepCommand sweep;
    CLI::Option* sweep_option =
        app.add_option("--sweep", sweep.axis_texts,
                       "Sweep: one closed-loop run per point, NAME from FROM to TO in COUNT "
                       "points (log: geometric spacing); repeat for a grid. Writes a table to "
                       "--output-file (default out/sweep.csv), --plot draws it")
            ->type_name("NAME=FROM:TO:COUNT[:log]")
            ->take_all()
            ->allow_extra_args(false)
            ->excludes(input_option);
    app.add_option("--jobs", sweep.jobs, "Sweep: runs side by side (default: one per core)")
        ->type_name("N")
        ->default_str("cores")
        ->needs(sweep_option);
    std::string shard_text;
    app.add_option("--shard", shard_text,
                   "Sweep: run only part K of N (K from 0) of the points, for spreading a sweep "
                   "over machines")
        ->type_name("K/N")
        ->needs(sweep_option);
    app.add_flag("--yes", sweep.yes, "Sweep: run a grid of more than 100000 points")
        ->needs(sweep_option);

    NetlistFlags netlist_flags;
    CLI::Option* netlist_option =
        app.add_option("--netlist", netlist_flags.file,
                       "Closed loop on this ngspice netlist instead of the embedded circuit "
                       "(--vdc, --amplitude, --frequency and --model still apply)")
            ->type_name("FILE.cir")
            ->excludes(input_option)
            ->excludes(sweep_option);
    for (CLI::Option* o : circuit_options) {
        const std::string name = o->get_name();
        if (name != "--vdc" && name != "--amplitude" && name != "--frequency" &&
            name != "--model") {
            o->excludes(netlist_option);
        }
    }
    app.add_option("--output", netlist_flags.outputs,
                   "With --netlist: the external source SOURCE carries SIGNAL (uk ui rd e contador "
                   "muestra bridge gate); repeatable (default vbridge=bridge)")
        ->type_name("SOURCE=SIGNAL")
        ->allow_extra_args(false)
        ->needs(netlist_option);
    app.add_option("--input", netlist_flags.inputs,
                   "With --netlist: block input iL, vc or vdc is read from ngspice vector VECTOR "
                   "(node name, or NAME#branch); repeatable (defaults iL=l1#branch, vc=out, vdc "
                   "from --vdc)")
        ->type_name("INPUT=VECTOR")
        ->allow_extra_args(false)
        ->needs(netlist_option);

    add_number(app, "--start-time", grid.start, "Time of the first step, s");
    CLI::Option* stop_option =
        add_number(app, "--stop-time", grid.stop,
                   "Time of the last step, s (a sweep's default: long enough for each point's "
                   "figures)");
    add_number(app, "--step-size", grid.step, "Time step, s");
    add_number(app, "--output-interval", grid.output_interval,
               "Time between output rows, s (0: every step)");
    std::string output_text = "out/result.csv";
    CLI::Option* output_option =
        app.add_option("--output-file", output_text, "CSV file to write")->type_name("FILE.csv");
    std::string plot_text;
    app.add_option("--plot", plot_text, "Also draw the run into this PNG file (needs gnuplot)")
        ->type_name("FILE.png");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fail(exit_usage, e.what());
    }

    // Values.
    circuit.model = model_text == "average" ? BridgeModel::average : BridgeModel::switched;
    const bool closed_loop = input_option->count() == 0;
    const bool on_netlist = netlist_option->count() > 0;
    if (std::optional<std::string> e = check_time_grid(grid)) fail(exit_usage, *e);
    if (closed_loop) {
        if (std::optional<std::string> e = check_circuit(circuit, grid)) fail(exit_usage, *e);
    }
    const std::filesystem::path output_path(output_text);
    if (output_text.empty()) fail(exit_usage, "--output-file must not be empty");
    const bool plotting = !plot_text.empty();
    const std::filesystem::path plot_path(plot_text);
    if (plotting) {
        if (std::optional<std::string> e = unplottable_path(plot_path)) {
            fail(exit_usage, "--plot: " + *e);
        }
    }

    if (sweep_option->count() > 0) {
        return run_sweep_mode(sweep, circuit, grid, stop_option->count() > 0, shard_text,
                              output_option->count() > 0 ? output_text : "out/sweep.csv",
                              plotting ? std::optional(plot_path) : std::nullopt, library_text,
                              default_library);
    }

    // Netlist: read and the wiring parsed now; its names are checked against
    // the circuit before the run's first step.
    NetlistPlanPtr netlist;
    if (on_netlist) {
        NetlistFailure f;
        netlist = plan_netlist_run(netlist_flags, circuit, grid, f);
        if (!netlist) {
            fail(f.kind == NetlistFailure::Kind::bad_input ? exit_input_file : exit_run_failed,
                 f.message);
        }
        if (const auto& cards = set_aside_cards(*netlist); !cards.empty()) {
            std::string list;
            for (const std::string& c : cards) list += (list.empty() ? "" : "; ") + c;
            std::fprintf(stderr, "simhost: note: %s: not run, simhost runs the analysis: %s\n",
                         netlist_flags.file.c_str(), one_line(list).c_str());
        }
    }

    // Input file.
    InputFileResult input;
    if (!closed_loop) {
        std::string error;
        const std::string content = read_whole_file(input_text, error);
        if (!error.empty()) fail(exit_input_file, "input file " + input_text + ": " + error);
        input = parse_input_file(content);
        if (input.error) {
            fail(exit_input_file, input_text + ":" + std::to_string(input.error->line) + ":" +
                                      std::to_string(input.error->column) + ": " +
                                      input.error->message);
        }
        if (input.rows.front().time - 1e-6 * grid.step > grid.start) {
            fail(exit_input_file, input_text + ":" + std::to_string(input.first_row_line) +
                                      ":1: the first row's time " +
                                      shortest_text(input.rows.front().time) +
                                      " s is after --start-time " + shortest_text(grid.start) +
                                      " s; the inputs before it are unknown");
        }
    }

    // Library.
    const std::filesystem::path library_path =
        library_text.empty() ? default_library : std::filesystem::path(library_text);
    if (library_path.empty()) {
        fail(exit_library, "cannot find the block library beside simhost; give --library PATH");
    }
    std::string library_error;
    std::optional<BlockLibrary> library = BlockLibrary::open(library_path, library_error);
    if (!library) {
        fail(exit_library, "block library " + library_path.string() + ": " + library_error);
    }

    std::optional<std::filesystem::path> gnuplot;
    if (plotting) {
        gnuplot = platform::find_program("gnuplot");
        if (!gnuplot) {
            fail(
                exit_run_failed,
                "--plot needs gnuplot, which is not on PATH (Debian: apt-get install gnuplot-nox)");
        }
    }

    // Output: created only now that every input is known to be good.
    std::string file_error;
    std::optional<PendingFile> csv = PendingFile::create(output_path, file_error);
    if (!csv) fail(exit_run_failed, "cannot write " + output_path.string() + ": " + file_error);
    CsvWriter writer(csv->stream());
    writer.write_header(output_header);

    platform::catch_interrupts();
    Progress progress(grid);
    Cancellation cancel;
    RunControl control;
    control.cancel = &cancel;
    control.progress = [&progress, &cancel](std::int64_t done, std::int64_t total) {
        if (!progress.update(done, total)) cancel.request();
    };
    RowObserver rows(grid, writer);
    std::optional<PlotRecorder> plot;
    std::optional<ClosedLoopFigures> figures;
    RunReport report;
    if (on_netlist) {
        if (plotting) plot = PlotRecorder::closed_loop(grid, circuit.frequency);
        FigureWindow window(grid, circuit.frequency, default_figure_periods);
        std::optional<NetlistFailure> failure;
        report = run_netlist(*netlist, *library, control, rows, plot ? &*plot : nullptr, window,
                             failure);
        if (failure) {
            progress.clear();
            fail(failure->kind == NetlistFailure::Kind::bad_input ? exit_input_file
                                                                  : exit_run_failed,
                 failure->message + "; nothing written");
        }
        if (report.completed) figures = window.figures();
    } else if (closed_loop) {
        if (plotting) plot = PlotRecorder::closed_loop(grid, circuit.frequency);
        FigureWindow window(grid, circuit.frequency, default_figure_periods);
        report = plotting ? run_closed_loop(circuit, grid, *library, control, rows, *plot, window)
                          : run_closed_loop(circuit, grid, *library, control, rows, window);
        if (report.completed) figures = window.figures();
    } else {
        if (plotting) plot = PlotRecorder::open_loop(grid);
        report = plotting ? replay_inputs(input.rows, grid, *library, control, rows, *plot)
                          : replay_inputs(input.rows, grid, *library, control, rows);
    }
    progress.clear();
    if (!report.completed) {
        const double t = grid.start + static_cast<double>(report.steps - 1) * grid.step;
        fail(exit_interrupted, "interrupted at t = " + shortest_text(t) + " s; nothing written");
    }

    if (std::string e = writer.finish(); !e.empty()) {
        fail(exit_run_failed, "cannot write " + output_path.string() + ": " + e);
    }

    std::optional<PendingFile> png;
    if (plotting) {
        std::optional<PendingFile> created = PendingFile::create(plot_path, file_error);
        if (!created) {
            fail(exit_run_failed, "cannot write " + plot_path.string() + ": " + file_error);
        }
        png.emplace(std::move(*created));
        png->close_stream();  // gnuplot writes it
        const std::string subtitle =
            on_netlist ? "simhost, closed loop on ngspice netlist " + netlist_flags.file +
                             ", step " + shortest_text(grid.step) + " s"
            : closed_loop
                ? "simhost, closed loop: " + describe_circuit(circuit, grid)
                : "simhost, open loop on recorded inputs, step " + shortest_text(grid.step) + " s";
        const std::optional<std::string> script =
            gnuplot_script(plot->take(), png->temporary(), subtitle);
        if (!script) {
            fail(exit_usage,
                 "--plot: " + plot_path.string() + " cannot be passed to gnuplot safely");
        }
        if (std::string e = run_gnuplot(*gnuplot, *script); !e.empty()) {
            fail(exit_run_failed, "--plot: " + e);
        }
        std::error_code ec;
        if (png->replaces_target() &&
            (std::filesystem::file_size(png->temporary(), ec) == 0 || ec)) {
            fail(exit_run_failed, "--plot: gnuplot wrote no picture");
        }
    }

    if (std::string e = csv->commit(); !e.empty()) {
        fail(exit_run_failed, "cannot write " + output_path.string() + ": " + e);
    }
    if (png) {
        if (std::string e = png->commit(); !e.empty()) {
            fail(exit_run_failed, "cannot write " + plot_path.string() + ": " + e);
        }
    }

    print_summary(report, figures, grid, report.loop_seconds,
                  closed_loop ? std::optional<CircuitSetup>(circuit) : std::nullopt,
                  default_figure_periods);
    std::printf("output            %s (%lld rows)\n", output_path.string().c_str(),
                static_cast<long long>(writer.rows()));
    if (png) std::printf("plot              %s\n", plot_path.string().c_str());
    return exit_ok;
}

}  // namespace
}  // namespace simhost

int main(int argc, char** argv) {
    try {
        return simhost::run(argc, argv);
    } catch (const simhost::Failure& f) {
        std::fflush(stdout);
        std::fprintf(stderr, "simhost: error: %s\n", simhost::one_line(f.message).c_str());
        return f.status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simhost: error: %s\n", simhost::one_line(e.what()).c_str());
        return simhost::exit_run_failed;
    }
}
