#include "instance.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "controller/step.h"

namespace invctl::fmu {

namespace {

const char* phase_name(Phase phase) {
    switch (phase) {
        case Phase::instantiated:
            return "instantiated";
        case Phase::initialization:
            return "initialization mode";
        case Phase::step:
            return "step mode";
        case Phase::terminated:
            return "terminated";
    }
    return "an unknown state";
}

// The next double above a positive finite x, by its bits: no call into the
// maths library, whose 32-bit x86 code returns doubles through the x87 unit.
double next_up(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    ++bits;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// How far a time or a step may be off by the rounding of communication
// points: 8 ulps of the larger of |x| and `floor`.
double rounding_tolerance(double x, double floor) {
    const double magnitude = x < 0.0 ? -x : x;
    const double scale = magnitude > floor ? magnitude : floor;
    return 8.0 * (next_up(scale) - scale);
}

// How far a master's communication point may be from the instance's own
// time: the rounding of a point a master computes as start + n * h, 8 ulps
// as for a step, and one ulp more for each call made so far, for a master
// that adds its steps up (each addition rounds by half an ulp at most, and
// each step is at least one call); never half a controller step, where
// another call's time begins.
double point_tolerance(double own, double dt, std::uint64_t calls) {
    const double ulp = rounding_tolerance(own, dt) / 8.0;
    const double tolerance = (8.0 + count_as_double(calls)) * ulp;
    return tolerance < 0.5 * dt ? tolerance : 0.5 * dt;
}

// What a state handle points at. `self` tells this FMU's states from any
// other pointer a master might pass.
struct StateCopy {
    std::uint64_t tag;
    const StateCopy* self;
    Snapshot snapshot;
};
constexpr std::uint64_t state_copy_tag = 0x6574617473637669ULL;  // "ivcstate"

StateCopy* new_state_copy(const Snapshot& snapshot) {
    auto* copy = static_cast<StateCopy*>(std::malloc(sizeof(StateCopy)));
    if (copy == nullptr) return nullptr;
    copy->tag = state_copy_tag;
    copy->self = copy;
    copy->snapshot = snapshot;
    return copy;
}

}  // namespace

Instance* Instance::create(Version version, const char* name, LogSink sink, void (*callback)(),
                           void* environment) {
    void* memory = std::calloc(1, sizeof(Instance));
    if (memory == nullptr) return nullptr;
    const std::size_t length = std::strlen(name);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) {
        std::free(memory);
        return nullptr;
    }
    std::memcpy(copy, name, length + 1);
    Instance* instance = new (memory) Instance();
    instance->name_ = copy;
    instance->sink_ = sink;
    instance->callback_ = callback;
    instance->environment_ = environment;
    instance->version_ = version;
    return instance;
}

void Instance::destroy(Instance* instance) {
    if (instance == nullptr) return;
    std::free(instance->name_);
    instance->~Instance();
    std::free(instance);
}

Status Instance::fail(const char* function, const char* format, ...) const {
    char message[512];
    const int head = std::snprintf(message, sizeof message, "%s: ", function);
    if (head > 0 && static_cast<std::size_t>(head) < sizeof message) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message + head, sizeof message - static_cast<std::size_t>(head), format,
                       args);
        va_end(args);
    }
    if (sink_ != nullptr) sink_(*this, message);
    return Status::error;
}

Status Instance::require(const char* function, Phase phase) const {
    if (now_.phase == phase) return Status::ok;
    return fail(function, "not allowed in %s, only in %s", phase_name(now_.phase),
                phase_name(phase));
}

Status Instance::set_experiment(const char* function, double start_time, bool stop_time_defined,
                                double stop_time) {
    if (require(function, Phase::instantiated) != Status::ok) return Status::error;
    if (!std::isfinite(start_time)) {
        return fail(function, "the start time %g is not finite", start_time);
    }
    if (stop_time_defined && !(stop_time >= start_time)) {
        return fail(function, "the stop time %.17g is not at or after the start time %.17g",
                    stop_time, start_time);
    }
    now_.time = start_time;
    now_.origin = start_time;
    stop_time_ = stop_time_defined ? stop_time : HUGE_VAL;
    return Status::ok;
}

Status Instance::enter_initialization(const char* function) {
    if (require(function, Phase::instantiated) != Status::ok) return Status::error;
    now_.phase = Phase::initialization;
    return Status::ok;
}

Status Instance::exit_initialization(const char* function) {
    if (require(function, Phase::initialization) != Status::ok) return Status::error;
    if (const Variable* bad = first_invalid_parameter(now_.data)) {
        return fail(function, "parameter %s = %g must be %s", bad->name,
                    value_of<double>(now_.data, *bad), rule_words(*bad->rule));
    }
    prepared_ = PreparedParameters(now_.data.parameters);
    now_.phase = Phase::step;
    return Status::ok;
}

Status Instance::terminate(const char* function) {
    if (require(function, Phase::step) != Status::ok) return Status::error;
    now_.phase = Phase::terminated;
    return Status::ok;
}

void Instance::reset() {
    now_ = Snapshot{};
    stop_time_ = HUGE_VAL;
    prepared_ = PreparedParameters{};
}

// The mask of the variables of `type` that may be read, or set, now.
detail::Mask Instance::allowed(Type type, bool setting) const {
    const detail::Mask of_type = type == Type::real ? real_variables : integer_variables;
    return of_type & (setting ? access_now().set : access_now().read);
}

Status Instance::check_access(const char* function, const std::uint32_t* vr, std::size_t n,
                              const void* values, Type type, bool setting) const {
    if (n == 0) return Status::ok;
    if (vr == nullptr || values == nullptr) {
        return fail(function, "%zu values requested with a null array", n);
    }
    const detail::Mask mask = allowed(type, setting);
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_in(mask, vr[i])) return refuse_access(function, vr[i], type, setting);
    }
    return Status::ok;
}

// Why `vr` may not be read or set now, in words.
Status Instance::refuse_access(const char* function, std::uint32_t vr, Type type,
                               bool setting) const {
    const bool fmi2 = version_ == Version::fmi2;
    const Variable* v = fmi2 && vr == time_vr ? nullptr : find_variable(vr);
    if (v == nullptr) return fail(function, "unknown value reference %u", vr);
    if (v->type != type) {
        return fail(function, "%s (value reference %u) is of another type", v->name, vr);
    }
    if (!setting) {
        return fail(function, "no value can be read before initialization mode");
    }
    switch (v->causality) {
        case Causality::input:
            return fail(function, "input %s cannot be set once terminated", v->name);
        case Causality::parameter:
            return fail(function,
                        "parameter %s is fixed: it can be set only before initialization ends",
                        v->name);
        default:
            return fail(function, "%s is not an input or parameter", v->name);
    }
}

Status Instance::get_real_checked(const char* function, const std::uint32_t* vr, std::size_t n,
                                  double* value) {
    if (check_access(function, vr, n, value, Type::real, false) != Status::ok) {
        return Status::error;
    }
    for (std::size_t i = 0; i < n; ++i) {
        value[i] = vr[i] == time_vr ? now_.time : value_of<double>(now_.data, vr[i]);
    }
    return Status::ok;
}

Status Instance::set_real_checked(const char* function, const std::uint32_t* vr, std::size_t n,
                                  const double* value) {
    if (check_access(function, vr, n, value, Type::real, true) != Status::ok) {
        return Status::error;
    }
    for (std::size_t i = 0; i < n; ++i) {
        value_of<double>(now_.data, vr[i]) = value[i];
    }
    return Status::ok;
}

Status Instance::get_integer(const char* function, const std::uint32_t* vr, std::size_t n,
                             std::int32_t* value) {
    if (check_access(function, vr, n, value, Type::integer, false) != Status::ok) {
        return Status::error;
    }
    for (std::size_t i = 0; i < n; ++i) {
        value[i] = value_of<std::int32_t>(now_.data, vr[i]);
    }
    return Status::ok;
}

Status Instance::set_integer(const char* function, const std::uint32_t* vr, std::size_t n,
                             const std::int32_t* value) {
    // No integer is an input or a parameter: this refuses every reference.
    if (check_access(function, vr, n, value, Type::integer, true) != Status::ok) {
        return Status::error;
    }
    return Status::ok;
}

Status Instance::do_step_checked(const char* function, double t, double h) {
    if (!access_now().step) return require(function, Phase::step);
    if (!std::isfinite(t)) return fail(function, "the communication point %g is not finite", t);
    const double own = controller_time(now_);
    const double apart = t > own ? t - own : own - t;
    if (!(apart <= point_tolerance(own, now_.data.dt, now_.calls))) {
        return fail(function, "the communication point %.17g %s %.17g, %s", t,
                    t < own ? "goes back from" : "skips ahead of", own,
                    now_.calls == 0 ? "the start time" : "the end of the last step");
    }
    // A communication step is a whole number k of controller steps: k calls
    // of dt. h is a difference of two communication points, each rounded to
    // a double, so it may be off k * dt by about one ulp of t. Eight ulps of
    // the larger of t and the step leave room for that in long runs (about
    // 1e-12 s at t = 1000 s) and still tell any other step from this one.
    const double dt = now_.data.dt;
    std::uint32_t calls = 1;  // of this step
    // A master whose step is the controller step passes the step itself.
    if (h != dt) {
        if (!(h > 0.0) || !std::isfinite(h)) {
            return fail(function, "communication step %.15g is not %s", h,
                        rule_words(Rule::positive));
        }
        const double q = h / dt;
        if (!(q < 2147483647.5)) {
            return fail(function,
                        "communication step %.15g makes more than 2147483647 controller calls of "
                        "dt = %.15g: take a shorter one",
                        h, dt);
        }
        calls = q < 1.0 ? 1 : static_cast<std::uint32_t>(q + 0.5);
        const double whole = count_as_double(calls) * dt;
        const double off = h > whole ? h - whole : whole - h;
        if (!(off <= rounding_tolerance(t, whole))) {
            return fail(function,
                        "communication step %.15g is not a whole number of controller steps "
                        "dt = %.15g: each doStep makes one controller call per dt, the inputs "
                        "held; take a step of k * %.15g (k = 1, 2, 3, ...), or set the parameter "
                        "dt to a step that divides %.15g",
                        h, dt, dt, h);
        }
    }
    // The last step may end a rounding past the stop time, as a master
    // that adds steps up to it computes its end: 8 ulps, as for h, of the
    // stop time or of one controller step.
    if (t + h > stop_time_) {
        if (!(t + h - stop_time_ <= rounding_tolerance(stop_time_, dt))) {
            return fail(function, "the step from %.17g to %.17g goes past the stop time %.17g", t,
                        t + h, stop_time_);
        }
    }
    step(t, h, calls);
    return Status::ok;
}

const Snapshot* Instance::snapshot_of(const char* function, const void* state) const {
    const auto* copy = static_cast<const StateCopy*>(state);
    if (copy == nullptr) {
        fail(function, "the FMU state is null");
        return nullptr;
    }
    if (copy->tag != state_copy_tag || copy->self != copy) {
        fail(function, "the FMU state was not made by this FMU");
        return nullptr;
    }
    return &copy->snapshot;
}

Status Instance::get_state(const char* function, void** state) const {
    if (state == nullptr) return fail(function, "the FMU state pointer is null");
    StateCopy* copy = static_cast<StateCopy*>(*state);
    if (copy != nullptr) {
        // Overwritten in place, as the standard lets a master ask.
        if (snapshot_of(function, copy) == nullptr) return Status::error;
        copy->snapshot = now_;
    } else {
        copy = new_state_copy(now_);
        if (copy == nullptr) return fail(function, "out of memory");
    }
    *state = copy;
    return Status::ok;
}

Status Instance::set_state(const char* function, const void* state) {
    const Snapshot* snapshot = snapshot_of(function, state);
    if (snapshot == nullptr) return Status::error;
    now_ = *snapshot;
    prepared_ = PreparedParameters(now_.data.parameters);
    return Status::ok;
}

Status Instance::free_state(const char* function, void** state) const {
    if (state == nullptr) return fail(function, "the FMU state pointer is null");
    if (*state == nullptr) return Status::ok;
    if (snapshot_of(function, *state) == nullptr) return Status::error;
    auto* copy = static_cast<StateCopy*>(*state);
    copy->tag = 0;
    std::free(copy);
    *state = nullptr;
    return Status::ok;
}

Status Instance::serialized_size(const char* function, const void* state, std::size_t* size) const {
    if (snapshot_of(function, state) == nullptr) return Status::error;
    if (size == nullptr) return fail(function, "the size pointer is null");
    *size = fmu::serialized_size();
    return Status::ok;
}

Status Instance::serialize(const char* function, const void* state, std::uint8_t* bytes,
                           std::size_t size) const {
    const Snapshot* snapshot = snapshot_of(function, state);
    if (snapshot == nullptr) return Status::error;
    const std::size_t needed = fmu::serialized_size();
    if (bytes == nullptr) return fail(function, "the byte array is null");
    if (size < needed) return fail(function, "%zu bytes given, %zu needed", size, needed);
    fmu::serialize(*snapshot, bytes);
    return Status::ok;
}

Status Instance::deserialize(const char* function, const std::uint8_t* bytes, std::size_t size,
                             void** state) const {
    if (state == nullptr) return fail(function, "the FMU state pointer is null");
    Snapshot snapshot{};
    Refusal why{};
    if (!fmu::deserialize(bytes, size, snapshot, why)) return fail(function, "%s", why.message);
    // Only now, with everything checked, is anything handed out.
    StateCopy* copy = new_state_copy(snapshot);
    if (copy == nullptr) return fail(function, "out of memory");
    *state = copy;
    return Status::ok;
}

}  // namespace invctl::fmu
