#include "ngspice/session.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The types of ngspice's shared interface, from its own header.
#include <ngspice/sharedspice.h>

#include "base/number_text.h"

namespace simhost::ngspice {
namespace {

constexpr const char* library_name = "libngspice.so.0";

// Accepted time points between two steps beyond which ngspice is taken to be
// stuck: a step takes one or two, a few dozen around a switching edge that
// ngspice rejects and retries.
constexpr std::int64_t points_inside_a_step = 10000;

// ngspice's functions, looked up in the loaded library.
struct Api {
    decltype(&::ngSpice_Init) init = nullptr;
    decltype(&::ngSpice_Init_Sync) init_sync = nullptr;
    decltype(&::ngSpice_Command) command = nullptr;
    decltype(&::ngSpice_Circ) circ = nullptr;
    decltype(&::ngSpice_CurPlot) current_plot = nullptr;
    decltype(&::ngSpice_AllVecs) all_vectors = nullptr;
    decltype(&::ngSpice_SetBkpt) set_breakpoint = nullptr;
};

std::string collapse_spaces(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

bool starts_with_no_case(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

class Session {
  public:
    Session(const SessionSetup& setup, Stepper& stepper)
        : setup_(setup),
          stepper_(stepper),
          measured_(setup.wiring.inputs.size(), 0.0),
          sources_(setup.wiring.outputs.size(), 0.0),
          tolerance_(1e-6 * setup.step) {}

    std::optional<SessionFailure> run() {
        if (auto f = load()) return f;
        if (auto f = load_circuit()) return f;
        if (auto f = operating_point()) return f;
        set_tolerances();
        return transient();
    }

  private:
    std::optional<SessionFailure> load() {
        void* handle = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            return unavailable(std::string("cannot load ngspice's shared library ") + library_name +
                               " (Debian: apt-get install libngspice0): " + dlerror());
        }
        const auto resolve = [handle](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
            return fn != nullptr;
        };
        if (!resolve(api_.init, "ngSpice_Init") || !resolve(api_.init_sync, "ngSpice_Init_Sync") ||
            !resolve(api_.command, "ngSpice_Command") || !resolve(api_.circ, "ngSpice_Circ") ||
            !resolve(api_.current_plot, "ngSpice_CurPlot") ||
            !resolve(api_.all_vectors, "ngSpice_AllVecs") ||
            !resolve(api_.set_breakpoint, "ngSpice_SetBkpt")) {
            return unavailable(std::string(library_name) +
                               " lacks the shared interface simhost needs (ngspice 39 or later)");
        }
        // Relative .include paths are the netlist's own directory's.
        setenv("NGSPICE_INPUT_DIR", setup_.directory.string().c_str(), 1);
        // ngspice sends each point's values (on_data) only to a caller that
        // takes the plot's description (on_plot) as well.
        api_.init(&Session::on_text, nullptr, &Session::on_exit, &Session::on_data,
                  &Session::on_plot, nullptr, this);
        int ident = 0;
        api_.init_sync(&Session::on_source, &Session::on_source, &Session::on_sync, &ident, this);
        return std::nullopt;
    }

    std::optional<SessionFailure> load_circuit() {
        std::vector<std::string> lines = setup_.lines;
        std::vector<char*> pointers;
        for (std::string& line : lines) pointers.push_back(line.data());
        pointers.push_back(nullptr);
        errors_.clear();
        enter(SessionPhase::loading);
        api_.circ(pointers.data());
        for (const std::string& line : errors_) {
            if (starts_with_no_case(line, "error")) return netlist(summarise_errors(errors_));
        }
        return std::nullopt;
    }

    // Runs the operating point, which asks for every external source by name
    // and leaves every vector in its plot: the names the wiring may use.
    std::optional<SessionFailure> operating_point() {
        enter(SessionPhase::operating_point);
        errors_.clear();
        command("op");
        if (exited_) return netlist("ngspice gave up on the netlist: " + summarise_errors(errors_));
        const char* plot = api_.current_plot();
        if (plot == nullptr || std::strncmp(plot, "op", 2) != 0) {
            return netlist(errors_.empty() ? "ngspice found no circuit in it"
                                           : summarise_errors(errors_));
        }
        std::vector<std::string> vectors;
        if (char** names = api_.all_vectors(const_cast<char*>(plot))) {
            for (; *names != nullptr; ++names) vectors.emplace_back(*names);
        }
        if (auto e = check_wiring(setup_.wiring, external_sources_, vectors)) return netlist(*e);
        // A failed operating point still leaves its plot; only the text
        // says that ngspice gave up, and the analysis would start from it.
        for (const std::string& line : errors_) {
            if (starts_with_no_case(line, "error") ||
                line.find("simulation(s) aborted") != std::string::npos) {
                return netlist("the circuit has no operating point: " + summarise_errors(errors_));
            }
        }
        return std::nullopt;
    }

    // The netlist's .options are in force once the operating point has run
    // (ngspice applies them to each analysis), included files' too: what
    // ngspice lists then is what the netlist set, and simhost sets the rest.
    void set_tolerances() {
        listing_.clear();
        listing_wanted_ = true;
        command("option");
        listing_wanted_ = false;
        const ToleranceChoice choice = choose_tolerances(
            parse_option_listing(listing_), setup_.tolerances_named, setup_.tolerance_flags);
        std::string set = "option";
        for (const ToleranceSetting& t : choice.to_set) {
            set += " " + t.name + "=" + shortest_text(t.value);
        }
        if (!choice.to_set.empty()) command(set);
        stepper_.tolerances(choice.summary);
    }

    std::optional<SessionFailure> transient() {
        // ngspice keeps every saved vector of every time point in memory
        // until the analysis ends, and hands every vector to on_data whether
        // saved or not: the block reads its values there, and nothing is
        // kept, so that memory does not grow with the run.
        command("save none");

        enter(SessionPhase::transient);
        errors_.clear();
        const double stop = static_cast<double>(setup_.last) * setup_.step;
        command("tran " + shortest_text(setup_.step) + " " + shortest_text(stop));
        // ngspice reports an aborted analysis only in its text output.
        if (next_ <= setup_.last || exited_ || !skipped_.empty()) {
            const std::string why = !skipped_.empty() ? skipped_
                                    : errors_.empty() ? "it stopped without saying why"
                                                      : summarise_errors(errors_);
            if (next_ == 0) {
                return SessionFailure{SessionFailure::Kind::run,
                                      "ngspice stopped before step 0: " + why};
            }
            return SessionFailure{SessionFailure::Kind::run,
                                  "ngspice stopped after step " + std::to_string(next_ - 1) +
                                      " of " + std::to_string(setup_.last) +
                                      " (t = " + g_text(reached()) + " s): " + why};
        }
        return std::nullopt;
    }

    void command(const std::string& text) {
        std::string copy = text;
        api_.command(copy.data());
    }

    static std::optional<SessionFailure> unavailable(std::string message) {
        return SessionFailure{SessionFailure::Kind::unavailable, std::move(message)};
    }
    static std::optional<SessionFailure> netlist(std::string message) {
        return SessionFailure{SessionFailure::Kind::netlist, std::move(message)};
    }

    // ngspice's printf: its errors go to stderr.
    static int on_text(char* text, int, void* self) {
        auto& s = *static_cast<Session*>(self);
        std::string_view line(text);
        if (s.listing_wanted_ && line.starts_with("stdout ")) {
            s.listing_.emplace_back(line.substr(7));
            return 0;
        }
        if (!line.starts_with("stderr ")) return 0;
        line.remove_prefix(7);
        // Said on every start where ngspice's own script folder is absent;
        // it needs none of it here.
        if (line.find("can't find the initialization file spinit") != std::string_view::npos) {
            return 0;
        }
        std::string clean = collapse_spaces(line);
        if (!clean.empty() && s.errors_.size() < 64) s.errors_.push_back(std::move(clean));
        return 0;
    }

    static int on_exit(int status, NG_BOOL, NG_BOOL, int, void* self) {
        auto& s = *static_cast<Session*>(self);
        s.exited_ = true;
        s.errors_.push_back("ngspice exited with status " + std::to_string(status));
        return 0;
    }

    // An external source's value for a trial time point: what the block set
    // at the last step, held.
    static int on_source(double* value, double, char* name, int, void* self) {
        auto& s = *static_cast<Session*>(self);
        if (s.phase_ == SessionPhase::operating_point) s.note_external_source(name);
        const auto& outputs = s.setup_.wiring.outputs;
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            if (outputs[k].source == name) {
                *value = s.sources_[k];
                return 0;
            }
        }
        *value = 0.0;
        return 0;
    }

    void note_external_source(const char* name) {
        for (const std::string& known : external_sources_) {
            if (known == name) return;
        }
        external_sources_.emplace_back(name);
    }

    // Shapes every step so that ngspice lands on each whole step n * step:
    // the step it proposes, cut to end there, or split into equal parts
    // when it proposes less than half of what is left (no slivers).
    static int on_sync(double time, double* delta, double, int redo, int, int, void* self) {
        auto& s = *static_cast<Session*>(self);
        if (s.phase_ != SessionPhase::transient) return 0;
        std::int64_t target = s.next_;
        if (static_cast<double>(target) * s.setup_.step - time <= s.tolerance_) ++target;
        const double left = static_cast<double>(target) * s.setup_.step - time;
        // A retry after a rejected point gets no more than ngspice asked for.
        if (*delta >= left || (!redo && *delta >= 0.5 * left)) {
            *delta = left;
        } else {
            *delta = left / std::ceil(left / *delta);
        }
        return 0;
    }

    // A new plot begins: its vectors are found again at its first point.
    static int on_plot(pvecinfoall, int, void* self) {
        static_cast<Session*>(self)->columns_.clear();
        return 0;
    }

    // Called once per accepted time point, after it is final: where the
    // block runs.
    static int on_data(pvecvaluesall values, int count, int, void* self) {
        auto& s = *static_cast<Session*>(self);
        if (s.phase_ != SessionPhase::transient || s.next_ > s.setup_.last || s.gave_up_) return 0;
        if (s.columns_.empty() && !s.find_columns(values, count)) return 0;
        const double time = values->vecsa[s.time_column_]->creal;
        const double due = static_cast<double>(s.next_) * s.setup_.step;
        if (time < due - s.tolerance_) {  // a point inside a step
            if (++s.points_inside_ == points_inside_a_step) s.give_up_chattering(time);
            s.last_point_ = time;
            return 0;
        }
        if (time > due + s.tolerance_) {
            if (s.skipped_.empty()) {
                s.skipped_ = "it passed step " + std::to_string(s.next_) + " (at " +
                             shortest_text(time) + " s)";
            }
            return 0;
        }
        for (std::size_t k = 0; k < s.columns_.size(); ++k) {
            s.measured_[k] = values->vecsa[s.columns_[k]]->creal;
        }
        s.points_inside_ = 0;
        s.last_point_ = time;
        s.previous_ = s.sources_;  // same size: no allocation
        s.stepper_.step(s.next_, s.measured_.data(), s.sources_.data());
        ++s.next_;
        // A source that jumps here would, under the trapezoidal rule, be
        // averaged with its old value over the next step, which puts every
        // switching edge half a step late. A breakpoint now makes ngspice
        // restart from this point with a first-order step.
        if (s.sources_ != s.previous_) s.api_.set_breakpoint(time);
        return 0;
    }

    // ngspice accepts point after point a femtosecond apart where an element
    // switches on its own node's voltage and back (a chatter that can last
    // for hours), and never says that it is stuck.
    void give_up_chattering(double time) {
        const std::string at = next_ == 0 ? "before step 0"
                                          : "after step " + std::to_string(next_ - 1) +
                                                " (t = " + g_text(reached()) + " s)";
        const std::string apart = g_text(time - last_point_, 2);
        skipped_ = "ngspice took " + std::to_string(points_inside_a_step) + " time points " + at +
                   " without reaching step " + std::to_string(next_) + ", the last " + apart +
                   " s apart: an element that jumps with its own node's voltage (a B source with "
                   "a condition, a switch without hysteresis) chatters there; make the jump "
                   "smooth or give it hysteresis";
        gave_up_ = true;
        stepper_.give_up(SessionFailure{SessionFailure::Kind::run, skipped_});
    }

    bool find_columns(pvecvaluesall values, int count) {
        std::vector<std::size_t> columns;
        bool have_time = false;
        for (const InputWire& w : setup_.wiring.inputs) {
            bool found = false;
            for (int i = 0; i < count; ++i) {
                if (values->vecsa[i]->is_scale) {
                    time_column_ = static_cast<std::size_t>(i);
                    have_time = true;
                } else if (w.vector == values->vecsa[i]->name) {
                    columns.push_back(static_cast<std::size_t>(i));
                    found = true;
                    break;
                }
            }
            if (!found) {
                skipped_ = "ngspice does not report vector " + w.vector + " during the analysis";
                return false;
            }
        }
        for (int i = 0; i < count && !have_time; ++i) {
            if (values->vecsa[i]->is_scale) {
                time_column_ = static_cast<std::size_t>(i);
                have_time = true;
            }
        }
        if (!have_time) {
            skipped_ = "ngspice reports no time during the analysis";
            return false;
        }
        columns_ = std::move(columns);
        return true;
    }

    // The phase, told to the stepper as it changes.
    void enter(SessionPhase phase) {
        phase_ = phase;
        stepper_.phase(phase);
    }
    // The time of the last step taken (next_ >= 1).
    double reached() const { return setup_.start + static_cast<double>(next_ - 1) * setup_.step; }

    const SessionSetup& setup_;
    Stepper& stepper_;
    Api api_;
    SessionPhase phase_ = SessionPhase::loading;
    std::vector<std::string> errors_;
    std::vector<std::string> listing_;  // ngspice's standard output, while wanted
    bool listing_wanted_ = false;
    std::vector<std::string> external_sources_;
    std::vector<double> measured_;
    std::vector<double> sources_;
    std::vector<double> previous_;      // sources_ before this step
    std::vector<std::size_t> columns_;  // of measured_, in SendData's values
    std::size_t time_column_ = 0;
    double tolerance_;
    std::int64_t next_ = 0;  // the step the block is called for next
    bool exited_ = false;
    std::int64_t points_inside_ = 0;  // accepted since the last step
    double last_point_ = 0.0;         // the time of the last accepted point
    bool gave_up_ = false;
    std::string skipped_;  // why the steps went wrong, if they did
};

bool g_started = false;

}  // namespace

std::optional<SessionFailure> run_session(const SessionSetup& setup, Stepper& stepper) {
    if (g_started) {
        return SessionFailure{SessionFailure::Kind::unavailable,
                              "ngspice was started once in this process already; it cannot be "
                              "started again"};
    }
    g_started = true;
    Session session(setup, stepper);
    return session.run();
}

std::string summarise_errors(std::span<const std::string> lines) {
    constexpr std::string_view on_line = "Error on line ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (!l.starts_with(on_line)) continue;
        std::size_t digits = on_line.size();
        while (digits < l.size() && std::isdigit(static_cast<unsigned char>(l[digits]))) ++digits;
        if (digits == on_line.size()) continue;
        const std::string number = l.substr(on_line.size(), digits - on_line.size());
        const std::string card = i + 1 < lines.size() ? lines[i + 1] : std::string();
        const std::string reason = i + 2 < lines.size() ? lines[i + 2] : "error";
        return "line " + number + ": " + reason + " (" + card + ")";
    }
    // What ngspice tried on the way (its gmin and source stepping, each
    // with a warning) is noise beside why it gave up: the first warning
    // stays, for the cause it names, and every other line once.
    std::vector<std::string_view> kept;
    bool warned = false;
    for (const std::string& l : lines) {
        if (starts_with_no_case(l, "note:") || starts_with_no_case(l, "trying gmin") ||
            starts_with_no_case(l, "supplies reduced")) {
            continue;
        }
        if (starts_with_no_case(l, "warning")) {
            if (warned) continue;
            warned = true;
        }
        if (std::find(kept.begin(), kept.end(), l) == kept.end()) kept.push_back(l);
    }
    if (kept.empty() && !lines.empty()) kept.push_back(lines.front());
    std::string joined;
    for (std::string_view l : kept) {
        if (!joined.empty()) joined += "; ";
        joined += l;
    }
    return joined.empty() ? "no reason given" : joined;
}

}  // namespace simhost::ngspice
