/*
 * Turns the netlist flags into a checked plan, then runs ngspice on it in a child process, with
 * the block stepped in there too. Planning comes first and throws on the first bad flag or file;
 * the run only reads the plan, which reaches the child through the fork. Each step goes back over
 * the pipe as one flat record of doubles, which the parent hands to the observers and to a check
 * that the circuit responds at all. Progress, stalls, crashes and cancelling are dealt with in the
 * parent. A build without ngspice refuses at planning.
 */
#include "ngspice/netlist_run.h"

#if defined(SIMHOST_HAS_NGSPICE)
#  include <chrono>
#  include <cmath>
#  include <cstdio>
#  include <cstring>

#  include "base/number_text.h"
#  include "files/text_file.h"
#  include "ngspice/isolated_run.h"
#  include "ngspice/netlist.h"
#  include "ngspice/session.h"
#  include "ngspice/tolerances.h"
#  include "ngspice/wiring.h"
#endif

namespace simhost {

#if !defined(SIMHOST_HAS_NGSPICE)

// Defined in this build too, since the deleter and set_aside_cards need the complete type;
// planning throws, so it never makes one.
struct NetlistPlan {
    std::vector<std::string> set_aside;
};

void NetlistPlanDeleter::operator()(NetlistPlan* plan) const { delete plan; }

NetlistPlanPtr plan_netlist_run(const NetlistFlags&, const CircuitSetup&, const TimeGrid&) {
    throw Failure{exit_run_failed,
                  "--netlist is not available in this build: it runs ngspice's shared "
                  "library, which simhost loads on Linux only"};
}

const std::vector<std::string>& set_aside_cards(const NetlistPlan& plan) { return plan.set_aside; }

// Unlike planning, a run tells its failure through `outcome` and returns a report instead of
// throwing.
RunReport run_netlist(const NetlistPlan&, BlockLibrary&, const RunControl&, const Observers&,
                      NetlistOutcome& outcome) {
    outcome.failure = Failure{exit_run_failed, "--netlist is not available"};
    return RunReport{};
}

#else

// Everything a run needs, settled before the fork. session.last is the index of the last step, so
// a run has last + 1 steps. The grid is held beside the session's own start and step, and both
// must describe the same times.
struct NetlistPlan {
    std::filesystem::path file;
    ngspice::SessionSetup session;
    std::vector<std::string> set_aside;
    Reference reference;
    BridgeModel model;
    // Goes to the bridge's side of the setup as well as to the block, as the value of an input no
    // wire covers.
    double vdc;
    TimeGrid grid;
    double stall_timeout;  // s
};

// Stands below the struct because delete needs the complete type to destroy its members.
void NetlistPlanDeleter::operator()(NetlistPlan* plan) const { delete plan; }

namespace {

// A step as it crosses from the process running ngspice: t, the five inputs,
// the six outputs, the bridge over Vdc.
constexpr std::size_t record_size = 1 + INVCTL_NUM_INPUTS + INVCTL_NUM_OUTPUTS + 1;

// What the process running ngspice tells besides its steps.
enum NoteKind : int { note_loading, note_operating_point, note_transient, note_tolerances };

// Sends every step to the parent.
class Forwarder {
  public:
    explicit Forwarder(ngspice::RecordWriter& writer) : writer_(writer) {}
    // With five inputs and six outputs a record has 13 doubles: t at 0, the inputs at 1 to 5, the
    // outputs at 6 to 11, the bridge at 12. MotionCheck::observe and on_record in run_netlist read
    // by the same offsets, so a change here must be made there too.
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
    // Turns the wiring list round, from wire order to block input order. If the second wire (k =
    // 1) feeds block input 4, slot_[4] becomes 1 and step() reads measured[1] for it.
    BlockStepper(const NetlistPlan& plan, Step& step, ngspice::RecordWriter& writer)
        : plan_(plan), step_(step), writer_(writer) {
        const auto& inputs = plan.session.wiring.inputs;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            slot_[static_cast<std::size_t>(inputs[k].input)] = static_cast<int>(k);
        }
    }

    // `measured` is in the order of wiring.inputs and `sources` in the order of wiring.outputs;
    // neither follows the block's own numbering.
    void step(std::int64_t n, const double* measured, double* sources) override {
        // Taken from the step's index rather than summed up, and from the same grid the parent
        // uses in its messages.
        const double t = time_of(plan_.grid, n);
        double in[INVCTL_NUM_INPUTS];
        in[0] = plan_.reference.frequency;
        in[1] = plan_.reference.at(t);
        // Starts at 2 because the reference's frequency and value come from the plan, not from the
        // circuit. The fallback is the same for each input from here on, so iL and vc must have
        // their wires before a plan gets this far; vdc may go without.
        for (std::size_t i = 2; i < INVCTL_NUM_INPUTS; ++i) {
            in[i] = slot_[i] >= 0 ? measured[slot_[i]] : plan_.vdc;
        }
        // The block steps before out() is read, so that the sources are set from this step and not
        // from the one before.
        const BridgeDrive drive = step_(n, t, in);
        const double* out = step_.out();
        const auto& outputs = plan_.session.wiring.outputs;
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            sources[k] = value_of(outputs[k].signal, out, drive);
        }
    }

    // The parent keeps these notes in order and, if the run stalls, takes the last one as the
    // place where ngspice hung. A note flushes the records before it, so it cannot overtake them.
    void phase(ngspice::SessionPhase p) override {
        switch (p) {
            case ngspice::SessionPhase::loading:
                return writer_.note(note_loading, "");
            case ngspice::SessionPhase::operating_point:
                return writer_.note(note_operating_point, "");
            case ngspice::SessionPhase::transient:
                return writer_.note(note_transient, "");
        }
    }
    void tolerances(const std::string& summary) override { writer_.note(note_tolerances, summary); }
    // Does not return: abandon() sends the waiting records and the verdict, then ends the process
    // without running destructors. The status is exit_run_failed whatever kind of failure `f` is.
    void give_up(const ngspice::SessionFailure& f) override {
        writer_.abandon(ngspice::ChildFailure{exit_run_failed, f.message});
    }

  private:
    // A source wired to the bridge gets volts, one wired to the gate gets the drive relative to
    // Vdc; other signals are the block's outputs as they are.
    static double value_of(ngspice::Signal s, const double* out, const BridgeDrive& drive) {
        switch (s) {
            case ngspice::Signal::bridge:
                return drive.voltage;
            case ngspice::Signal::gate:
                return drive.relative;
            default:
                return out[ngspice::output_index(s)];
        }
    }

    const NetlistPlan& plan_;
    Step& step_;
    ngspice::RecordWriter& writer_;
    // -1 marks an input without a wire. The list must have one entry per block input: an element
    // left out would start at 0, which step() takes as a wire to measured[0].
    int slot_[INVCTL_NUM_INPUTS] = {-1, -1, -1, -1, -1};  // measured[] index per block input
};

}  // namespace

// Checks the flags first, then the time grid, then the file, and stops at the first problem, so a
// mistyped flag is told before the netlist is even read.
NetlistPlanPtr plan_netlist_run(const NetlistFlags& flags, const CircuitSetup& circuit,
                                const TimeGrid& grid) {
    // Never returns. The declared return type only lets each check below be written as `return
    // bad(...)`.
    const auto bad = [](std::string message) -> NetlistPlanPtr {
        throw Failure{exit_input_file, std::move(message)};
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
    std::vector<ngspice::ToleranceSetting> tolerances;
    for (const std::string& text : flags.tolerances) {
        ngspice::ToleranceSetting t;
        if (auto e = ngspice::parse_tolerance(text, t)) return bad(*e);
        // The last setting of a name wins and takes its place at the end: reltol=1e-3,
        // abstol=1e-12, reltol=1e-4 leaves abstol, then reltol=1e-4. Must come before the move
        // below, which empties the name compared here.
        std::erase_if(tolerances, [&t](const auto& given) { return given.name == t.name; });
        tolerances.push_back(std::move(t));
    }
    const std::int64_t last = last_step(grid);
    // `last` is an index: 0 would be a single step, 1 is the shortest run accepted, with steps 0
    // and 1.
    if (last < 1) return bad("--netlist needs at least two steps: --stop-time after --start-time");

    const std::filesystem::path path(flags.file);
    const Made<std::string> read = read_whole_file(path);
    if (!read) return bad("netlist " + flags.file + ": " + read.reason());
    const std::string& text = *read;
    ngspice::PreparedNetlist prepared = ngspice::prepare_netlist(text);
    if (prepared.problem) {
        return bad(flags.file + ":" + std::to_string(prepared.problem->line) + ": " +
                   prepared.problem->message);
    }

    std::error_code ec;
    // Made absolute so that it does not depend on the working directory later. With `ec` an error
    // does not throw but gives an empty path, and so an empty directory.
    const std::filesystem::path directory = std::filesystem::absolute(path, ec).parent_path();
    // Has to read the lines before they are moved into the plan below.
    std::vector<std::string> named = ngspice::tolerances_named(prepared.lines);
    // The values are matched to the members by position, here and in SessionSetup, so their order
    // must follow the structs.
    NetlistPlanPtr plan(new NetlistPlan{
        path,
        ngspice::SessionSetup{std::move(prepared.lines), directory, grid.start, grid.step, last,
                              std::move(wiring), std::move(named), std::move(tolerances)},
        std::move(prepared.set_aside), Reference{circuit.frequency, circuit.amplitude},
        circuit.model, circuit.vdc, grid, flags.stall_timeout});
    return plan;
}

// The reference is good only while the plan lives.
const std::vector<std::string>& set_aside_cards(const NetlistPlan& plan) { return plan.set_aside; }

namespace {

// Whether each wired iL and vc and each driven source moved during the run:
// a filter left on a node of its own (a mistyped node name) runs without an
// error, its inputs at 0 while the bridge switches.
class MotionCheck {
  public:
    // Keeps a reference, so the wiring must outlive the check; run_netlist passes the plan's own.
    explicit MotionCheck(const ngspice::Wiring& wiring) : wiring_(wiring) {}

    void observe(std::span<const double> record) {
        const double* in = record.data() + 1;
        const double* out = in + INVCTL_NUM_INPUTS;
        const double relative = record[record.size() - 1];
        // The first record sets the values to compare with. Both vectors hold the inputs first,
        // then the sources, an order that the loops below and warning() rely on.
        if (first_.empty()) {
            for (const auto& w : wiring_.inputs) first_.push_back(in[static_cast<int>(w.input)]);
            for (const auto& w : wiring_.outputs) first_.push_back(driven(w.signal, out, relative));
            moved_.assign(first_.size(), false);
        }
        std::size_t k = 0;
        for (const auto& w : wiring_.inputs) {
            // Compared with step 0, not with the step before, so a slow drift counts: 0, 4e-7,
            // 8e-7, 1.2e-6 has moved at the last value, though no single step exceeds the
            // threshold. Once set, the mark stays.
            moved_[k] = moved_[k] || std::fabs(in[static_cast<int>(w.input)] - first_[k]) > still;
            ++k;
        }
        for (const auto& w : wiring_.outputs) {
            // Compared exactly, with no threshold: these values come from the block and the bridge
            // model, not from ngspice's solver, so any difference is a real change.
            moved_[k] = moved_[k] || driven(w.signal, out, relative) != first_[k];
            ++k;
        }
    }

    // The warning, or nothing: every iL and vc wired to the circuit that
    // never moved while a driven source did. A constant vdc is no sign of
    // anything, a stiff link is one.
    std::optional<std::string> warning(const std::string& file) const {
        if (first_.empty()) return std::nullopt;
        const std::size_t inputs = wiring_.inputs.size();
        std::string driving;
        for (std::size_t k = 0; k < wiring_.outputs.size(); ++k) {
            // The sources' marks follow the inputs': with three input wires, source 0 is at
            // moved_[3].
            if (!moved_[inputs + k]) continue;
            const auto& w = wiring_.outputs[k];
            driving += (driving.empty() ? "" : ", ") + w.source + " (" +
                       std::string(ngspice::signal_name(w.signal)) + ")";
        }
        std::string still_inputs;
        for (std::size_t k = 0; k < inputs; ++k) {
            const auto& w = wiring_.inputs[k];
            if (moved_[k] || w.input == ngspice::Measured::vdc) continue;
            still_inputs += (still_inputs.empty() ? "" : ", ") +
                            std::string(ngspice::measured_name(w.input)) + " from " + w.vector +
                            " stayed at " + shortest_text(first_[k]) + " " +
                            ngspice::input_signal(w.input).unit;
        }
        // Both are needed: with no source moving, still inputs are what one would expect.
        if (driving.empty() || still_inputs.empty()) return std::nullopt;
        return file + ": " + still_inputs + " the whole run while " + driving +
               " moved: is the filter connected to the driven source? A mistyped node name "
               "leaves an element on a node of its own; check the netlist's nodes and the "
               "--input wiring";
    }

  private:
    // The record carries the bridge relative to Vdc and not its volts; that is enough to see
    // whether it moved, so bridge and gate share it.
    static double driven(ngspice::Signal s, const double* out, double relative) {
        return s == ngspice::Signal::bridge || s == ngspice::Signal::gate
                   ? relative
                   : out[ngspice::output_index(s)];
    }

    static constexpr double still = 1e-6;  // V or A: below this, a value has not moved

    const ngspice::Wiring& wiring_;
    std::vector<double> first_;  // the inputs', then the sources' values at step 0
    std::vector<bool> moved_;
};

// Where a run that stopped making progress was, and what to try.
std::string stalled_message(const NetlistPlan& plan, const ngspice::IsolatedResult& result,
                            std::int64_t steps) {
    // A child that hung before its first note counts as loading. Tolerance notes are skipped
    // below, since they do not mark a stage.
    int phase = note_loading;
    for (const ngspice::ChildNote& n : result.notes) {
        if (n.kind != note_tolerances) phase = n.kind;
    }
    std::string where;
    // `steps` counts records, so the last step reached is steps - 1: after 250 records the message
    // names step 249.
    if (phase == note_loading) {
        where = "did not finish reading the netlist (and the files it includes)";
    } else if (phase == note_operating_point) {
        where = "found no operating point";
    } else if (steps == 0) {
        where = "could not reach step 0 (t = " + shortest_text(plan.grid.start) +
                " s), the start of the transient analysis";
    } else {
        where = "got no further than step " + std::to_string(steps - 1) +
                " (t = " + g_text(time_of(plan.grid, steps - 1)) + " s)";
    }
    const std::string what_to_try =
        phase == note_loading
            ? "a file it includes that does not end (a pipe, a stalled network share) holds "
              "ngspice there; check them, or allow more time with --stall-timeout"
            : "an element that jumps with its own node's voltage (a B source with a "
              "condition, a switch without hysteresis) can leave it no solution; make the jump "
              "smooth or give it hysteresis, or allow more time with --stall-timeout";
    return "ngspice " + where + " in " + shortest_text(plan.stall_timeout) +
           " s and was stopped, after " + std::to_string(steps) + " of " +
           std::to_string(plan.session.last + 1) + " steps: " + what_to_try;
}

}  // namespace

// `work` runs in the child, `on_record` and `stop` in this process. The block therefore advances
// only in the child's copy of memory, and what it computed is known here solely through the
// records.
RunReport run_netlist(const NetlistPlan& plan, BlockLibrary& block, const RunControl& control,
                      const Observers& observers, NetlistOutcome& outcome) {
    const std::int64_t total = plan.session.last + 1;
    const auto work =
        [&plan, &block](ngspice::RecordWriter& writer) -> std::optional<ngspice::ChildFailure> {
        // Each of these objects is handed on to a later one by reference or for its use, so they
        // are built in this order and live until run_session is back.
        Bridge bridge(plan.model, parameters_of(block), plan.grid.step);
        Forwarder forward(writer);
        BlockStep step(block, plan.grid.step, bridge, forward);
        BlockStepper stepper(plan, step, writer);
        const std::optional<ngspice::SessionFailure> f =
            ngspice::run_session(plan.session, stepper);
        if (!f) return std::nullopt;
        // Only trouble with the netlist itself gets the input file status and the file's name in
        // front; anything else counts as a failed run.
        const bool bad_input = f->kind == ngspice::SessionFailure::Kind::netlist;
        return ngspice::ChildFailure{
            bad_input ? exit_input_file : exit_run_failed,
            (bad_input ? plan.file.string() + ": " : std::string()) + f->message};
    };

    std::int64_t n = 0;
    MotionCheck motion(plan.session.wiring);
    const auto on_record = [&](std::span<const double> r) {
        // Records carry no index; `n` is right because they arrive in order, one call each. The
        // view points into a buffer that the next record overwrites, so an observer must copy what
        // it wants to keep.
        const StepView view{n, r[0], r.data() + 1, r.data() + 1 + INVCTL_NUM_INPUTS,
                            r[record_size - 1]};
        observers.observe(view);
        motion.observe(r);
        ++n;
    };
    const auto stop = [&] {
        // Reported from here rather than per record, so progress is also called, with an unchanged
        // `n`, while ngspice is still loading or sends nothing.
        if (control.progress) control.progress(n, total);
        return control.cancel != nullptr && control.cancel->requested();
    };

    const auto started = std::chrono::steady_clock::now();
    const ngspice::IsolatedResult result =
        ngspice::run_isolated(record_size, work, on_record, stop,
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(plan.stall_timeout)));
    RunReport report;
    // Covers the whole life of the child, with loading and the operating point, not just the
    // steps.
    report.loop_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    report.steps = n;
    // Done before the early returns, so that the tolerances are known for a failed or cancelled
    // run too.
    for (const ngspice::ChildNote& note : result.notes) {
        if (note.kind == note_tolerances) outcome.tolerances = note.text;
    }
    // A cancelled run is no failure: outcome.failure stays unset. Tested first, so a cancel wins
    // over a failure that the child had already sent.
    if (result.interrupted) return report;
    // A stall leaves result.failure empty, so without this test it would be told as a run that
    // delivered too few steps.
    if (result.stalled) {
        outcome.failure = Failure{exit_run_failed, stalled_message(plan, result, n)};
        return report;
    }
    if (result.failure) {
        // Kept as it is when the child sent its own verdict; a crash or a silent end gets a new
        // text that names ngspice, the file and the steps done.
        std::string message = result.failure->message;
        const std::string after = " running " + plan.file.string() + ", after " +
                                  std::to_string(n) + " of " + std::to_string(total) + " steps";
        if (result.signal != 0) {
            const char* name = strsignal(result.signal);
            message = "ngspice crashed (" + std::string(name ? name : "signal") + ", signal " +
                      std::to_string(result.signal) + ")" + after;
        } else if (result.silent_exit >= 0) {
            message = "ngspice's process ended without a word (exit status " +
                      std::to_string(result.silent_exit) + ")" + after;
        }
        // The status the process running ngspice gave its failure.
        outcome.failure = Failure{result.failure->status, std::move(message)};
        return report;
    }
    // The child can report success and still have sent too few records: 1000 of 1001 is a failure
    // here.
    report.completed = n == total;
    if (!report.completed) {
        outcome.failure = Failure{exit_run_failed, "ngspice delivered " + std::to_string(n) +
                                                       " of " + std::to_string(total) + " steps"};
        return report;
    }
    // Asked only after a complete run, since one cut short may have ended before the circuit had
    // time to respond.
    if (auto w = motion.warning(plan.file.string())) outcome.warnings.push_back(std::move(*w));
    return report;
}

#endif

}  // namespace simhost
