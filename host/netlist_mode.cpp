/*
 * Runs the block against a circuit that ngspice simulates from a netlist; a build without ngspice
 * answers with a failure instead. Planning comes first: it checks the wires, the time grid and the
 * file, and yields a plan or null with the reason. The run then forks. The child steps ngspice and
 * the block together and sends one record per step down a pipe, and the parent turns the records
 * back into step views for the CSV, the plot and the window. Nothing else the child changes
 * reaches the parent, so both sides must agree on the record layout and the failure status.
 */
#include "netlist_mode.h"

#if defined(SIMHOST_HAS_NGSPICE)
#  include <chrono>
#  include <cstring>

#  include "isolated_run.h"
#  include "netlist.h"
#  include "number_text.h"
#  include "session.h"
#  include "text_file.h"
#  include "wiring.h"
#endif

namespace simhost {

#if !defined(SIMHOST_HAS_NGSPICE)

// Completes the type for the deleter and for set_aside_cards; plan_netlist_run creates none in
// this build.
struct NetlistPlan {
    std::vector<std::string> set_aside;
};

void NetlistPlanDeleter::operator()(NetlistPlan* plan) const { delete plan; }

NetlistPlanPtr plan_netlist_run(const NetlistFlags&, const CircuitSetup&, const TimeGrid&,
                                NetlistFailure& failure) {
    failure = NetlistFailure{NetlistFailure::Kind::run_failed,
                             "--netlist is not available in this build: it runs ngspice's shared "
                             "library, which simhost loads on Linux only"};
    return nullptr;
}

const std::vector<std::string>& set_aside_cards(const NetlistPlan& plan) { return plan.set_aside; }

// Takes a plan, which this build never hands out; it still sets `failure`, so a call could not
// pass for a run.
RunReport run_netlist(const NetlistPlan&, BlockLibrary&, const RunControl&, RowObserver<CsvWriter>&,
                      PlotRecorder*, FigureWindow&, std::optional<NetlistFailure>& failure) {
    failure = NetlistFailure{NetlistFailure::Kind::run_failed, "--netlist is not available"};
    return RunReport{};
}

#else

// What planning has checked, ready to run. The stepper keeps a reference to it, so it must outlive
// run_netlist.
struct NetlistPlan {
    std::filesystem::path file;
    ngspice::SessionSetup session;
    std::vector<std::string> set_aside;
    Reference reference;
    BridgeModel model;
    double vdc;
    TimeGrid grid;
};

// Defined where NetlistPlan is complete, so that code seeing just its declaration can still
// destroy a plan.
void NetlistPlanDeleter::operator()(NetlistPlan* plan) const { delete plan; }

namespace {

// A step as it crosses from the process running ngspice: t, the five inputs,
// the six outputs, the bridge over Vdc.
constexpr std::size_t record_size = 1 + INVCTL_NUM_INPUTS + INVCTL_NUM_OUTPUTS + 1;

// Sends every step to the parent.
class Forwarder {
  public:
    explicit Forwarder(ngspice::RecordWriter& writer) : writer_(writer) {}
    // With five inputs and six outputs a record is 13 doubles: t at 0, inputs at 1 to 5, outputs
    // at 6 to 11, the bridge at 12. on_record in run_netlist reads the same offsets; change both
    // together.
    void observe(const StepView& s) {
        double r[record_size];
        r[0] = s.t;
        std::copy(s.in, s.in + INVCTL_NUM_INPUTS, r + 1);
        std::copy(s.out, s.out + INVCTL_NUM_OUTPUTS, r + 1 + INVCTL_NUM_INPUTS);
        r[record_size - 1] = s.bridge;
        writer_.write(r);
    }

  private:
    ngspice::RecordWriter& writer_;
};

// The block's side of each ngspice step: the reference and the measured
// inputs in, one step of the block exactly as the embedded engine takes it,
// the wired signals out to the external sources.
template <class Step>
class BlockStepper final : public ngspice::Stepper {
  public:
    // Inverts the wiring: from position in measured[] by wire to position by block input. Wires
    // for inputs 3 and 2, in that order, give slot_[3] = 0 and slot_[2] = 1.
    BlockStepper(const NetlistPlan& plan, Step& step) : plan_(plan), step_(step) {
        const auto& inputs = plan.session.wiring.inputs;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            slot_[static_cast<std::size_t>(inputs[k].input)] = static_cast<int>(k);
        }
    }

    void step(std::int64_t n, const double* measured, double* sources) override {
        const double t = time_of(plan_.grid, n);
        double in[INVCTL_NUM_INPUTS];
        // Inputs 0 and 1 come from the plan's reference, so their slots are never looked up.
        in[0] = plan_.reference.frequency;
        in[1] = plan_.reference.at(t);
        for (std::size_t i = 2; i < INVCTL_NUM_INPUTS; ++i) {
            // An input from 2 on without a wire is fed the plan's constant vdc.
            in[i] = slot_[i] >= 0 ? measured[slot_[i]] : plan_.vdc;
        }
        // The block must step before out() is read, so that the sources get this step's outputs
        // and not the last one's.
        const BridgeDrive drive = step_(n, t, in);
        const double* out = step_.out();
        const auto& outputs = plan_.session.wiring.outputs;
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            sources[k] = value_of(outputs[k].signal, out, drive);
        }
    }

  private:
    // The default case uses the enumerator as an index, so the block outputs must keep the values
    // 0 to 5 in the block's order. A further signal that is no block output needs a case of its
    // own, or it would read past them.
    static double value_of(ngspice::Signal s, const double* out, const BridgeDrive& drive) {
        switch (s) {
            case ngspice::Signal::bridge:
                return drive.voltage;
            case ngspice::Signal::gate:
                return drive.relative;
            default:
                return out[static_cast<int>(s)];  // the six outputs, in order
        }
    }

    const NetlistPlan& plan_;
    Step& step_;
    // One -1 per input: with a larger INVCTL_NUM_INPUTS the entries not listed would start at 0
    // and read measured[0] as if wired.
    int slot_[INVCTL_NUM_INPUTS] = {-1, -1, -1, -1, -1};  // measured[] index per block input
};

}  // namespace

// The first problem found ends planning, as bad_input. No process is started here, so a mistake in
// the flags or the netlist's text costs no run.
NetlistPlanPtr plan_netlist_run(const NetlistFlags& flags, const CircuitSetup& circuit,
                                const TimeGrid& grid, NetlistFailure& failure) {
    // Returns a plain nullptr, which each `return bad(...)` converts to an empty NetlistPlanPtr.
    const auto bad = [&failure](std::string message) {
        failure = NetlistFailure{NetlistFailure::Kind::bad_input, std::move(message)};
        return nullptr;
    };
    std::vector<ngspice::OutputWire> outputs;
    for (const std::string& text : flags.outputs) {
        ngspice::OutputWire w;
        if (auto e = ngspice::parse_output_wire(text, w)) return bad(*e);
        outputs.push_back(std::move(w));
    }
    std::vector<ngspice::InputWire> inputs;
    for (const std::string& text : flags.inputs) {
        ngspice::InputWire w;
        if (auto e = ngspice::parse_input_wire(text, w)) return bad(*e);
        inputs.push_back(std::move(w));
    }
    ngspice::Wiring wiring;
    if (auto e = ngspice::complete_wiring(std::move(outputs), std::move(inputs), wiring)) {
        return bad(*e);
    }
    // The index of the last step, counted from 0: 0 would mean a single step, 1 means two.
    const std::int64_t last = last_step(grid);
    if (last < 1) return bad("--netlist needs at least two steps: --stop-time after --start-time");

    std::string error;
    const std::filesystem::path path(flags.file);
    const std::string text = read_whole_file(path, error);
    if (!error.empty()) return bad("netlist " + flags.file + ": " + error);
    ngspice::PreparedNetlist prepared = ngspice::prepare_netlist(text);
    if (prepared.problem) {
        return bad(flags.file + ":" + std::to_string(prepared.problem->line) + ": " +
                   prepared.problem->message);
    }

    std::error_code ec;
    const std::filesystem::path directory = std::filesystem::absolute(path, ec).parent_path();
    // The initialisers follow the order of the fields in NetlistPlan and SessionSetup; a field
    // moved there must move here too.
    NetlistPlanPtr plan(new NetlistPlan{
        path,
        ngspice::SessionSetup{std::move(prepared.lines), directory, grid.start, grid.step, last,
                              std::move(wiring)},
        std::move(prepared.set_aside), Reference{circuit.frequency, circuit.amplitude},
        circuit.model, circuit.vdc, grid});
    return plan;
}

const std::vector<std::string>& set_aside_cards(const NetlistPlan& plan) { return plan.set_aside; }

// Observers run in this process, the block in the forked child: what the run does to the block's
// state is not seen in `block` here afterwards.
RunReport run_netlist(const NetlistPlan& plan, BlockLibrary& block, const RunControl& control,
                      RowObserver<CsvWriter>& rows, PlotRecorder* plot, FigureWindow& window,
                      std::optional<NetlistFailure>& failure) {
    // Steps run from 0 to `last` inclusive, hence one more than `last`.
    const std::int64_t total = plan.session.last + 1;
    // Called in the child, after the fork. Its return value is sent as the child's last frame, and
    // nullopt there means success.
    const auto work =
        [&plan, &block](ngspice::RecordWriter& writer) -> std::optional<ngspice::ChildFailure> {
        Bridge bridge(plan.model, plan.grid.step);
        Forwarder forward(writer);
        BlockStep step(block, plan.grid.step, bridge, forward);
        BlockStepper stepper(plan, step);
        const std::optional<ngspice::SessionFailure> f =
            ngspice::run_session(plan.session, stepper);
        if (!f) return std::nullopt;
        // Status 4 marks a fault in the netlist and is mapped back to bad_input below. Its message
        // gets the file's name here, because the parent passes it on unchanged.
        const bool bad_input = f->kind == ngspice::SessionFailure::Kind::netlist;
        return ngspice::ChildFailure{
            bad_input ? 4 : 1,
            (bad_input ? plan.file.string() + ": " : std::string()) + f->message};
    };

    std::int64_t n = 0;
    // A record carries no step number: records arrive in order, so counting them gives it. The
    // view points into a buffer that the next record overwrites, so an observer must copy what it
    // keeps.
    const auto on_record = [&](std::span<const double> r) {
        const StepView view{n, r[0], r.data() + 1, r.data() + 1 + INVCTL_NUM_INPUTS,
                            r[record_size - 1]};
        rows.observe(view);
        if (plot) plot->observe(view);
        window.observe(view);
        ++n;
    };
    // Polled before each read of the pipe, also while no record arrives, so a cancel is noticed
    // even when ngspice is busy within a step.
    const auto stop = [&] {
        if (control.progress) control.progress(n, total);
        return control.cancel != nullptr && control.cancel->requested();
    };

    // The time measured includes starting the child and setting up the session, not just the
    // steps.
    const auto started = std::chrono::steady_clock::now();
    const ngspice::IsolatedResult result =
        ngspice::run_isolated(record_size, work, on_record, stop);
    RunReport report;
    report.loop_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Set ahead of the early returns, so that an interrupted or failed run still reports how far
    // it got.
    report.steps = n;
    // A cancelled run is no failure: `failure` stays as the caller passed it.
    if (result.interrupted) return report;
    if (result.failure) {
        std::string message = result.failure->message;
        const std::string after = " running " + plan.file.string() + ", after " +
                                  std::to_string(n) + " of " + std::to_string(total) + " steps";
        // A child that died or left without a verdict could send no message, so one is made here
        // with the file and the progress, such as "after 500 of 1001 steps".
        if (result.signal != 0) {
            const char* name = strsignal(result.signal);
            message = "ngspice crashed (" + std::string(name ? name : "signal") + ", signal " +
                      std::to_string(result.signal) + ")" + after;
        } else if (result.silent_exit >= 0) {
            message = "ngspice's process ended without a word (exit status " +
                      std::to_string(result.silent_exit) + ")" + after;
        }
        failure = NetlistFailure{result.failure->status == 4 ? NetlistFailure::Kind::bad_input
                                                             : NetlistFailure::Kind::run_failed,
                                 std::move(message)};
        return report;
    }
    // A child may finish without an error and yet have sent too few steps; 1000 of 1001 is
    // reported as a failed run.
    report.completed = n == total;
    if (!report.completed) {
        failure = NetlistFailure{
            NetlistFailure::Kind::run_failed,
            "ngspice delivered " + std::to_string(n) + " of " + std::to_string(total) + " steps"};
    }
    return report;
}

#endif

}  // namespace simhost
