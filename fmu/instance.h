// One controller instance behind either FMI version: its parameters, inputs,
// outputs and controller state, where it is in the FMI life cycle, and every
// check of a call against that. The FMI 2 and FMI 3 entries only translate
// their arguments and status codes to and from this.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "controller/step.h"
#include "life_cycle.h"
#include "saved_state.h"
#include "variables.h"

// Messages are formatted by the C library's vsnprintf; MinGW's is its own
// C99 one (with %zu), not msvcrt's, and its format checks must say so.
#if defined(__MINGW32__)
#  define INVCTL_FMU_PRINTF(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__)
#  define INVCTL_FMU_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#  define INVCTL_FMU_PRINTF(f, a)
#endif

namespace invctl::fmu {

enum class Status { ok, error };

class Instance;
// Hands one finished message to the master's logger.
using LogSink = void (*)(const Instance& instance, const char* message);

class Instance {
  public:
    // `name` is copied; `callback` and `environment` are the master's, kept
    // for the sink.
    static Instance* create(Version version, const char* name, LogSink sink, void (*callback)(),
                            void* environment);
    static void destroy(Instance* instance);

    const char* name() const { return name_; }
    void (*callback() const)() { return callback_; }
    void* environment() const { return environment_; }
    Phase phase() const { return now_.phase; }
    double time() const { return now_.time; }

    // Logs "function: message" as an error and returns Status::error.
    Status fail(const char* function, const char* format, ...) const INVCTL_FMU_PRINTF(3, 4);

    // Before initialisation: the time that time reads until the first step.
    // The stop time, when the master defines one, is where steps end: a step
    // past it is refused. It belongs to this instance's experiment, not to
    // its saved states.
    Status set_experiment(const char* function, double start_time, bool stop_time_defined,
                          double stop_time);
    Status enter_initialization(const char* function);
    Status exit_initialization(const char* function);
    Status terminate(const char* function);
    void reset();
    // Refuses unless the instance is in `phase`.
    Status require(const char* function, Phase phase) const;

    // Scalars only: one value per reference. Nothing is written or read
    // beyond n elements, and nothing changes when any reference is refused.
    //
    // The whole block of outputs, or of inputs, in the order of their value
    // references is what a master passes around every step when it lists
    // them as the model description does: for it one comparison of the
    // references and one copy, here in the caller; other lists are checked
    // reference by reference.
    Status get_real(const char* function, const std::uint32_t* vr, std::size_t n, double* value) {
        if (n == INVCTL_NUM_OUTPUTS && covers(access_now().read, output_variables) &&
            is_block(vr, output_block) && value != nullptr) {
            // One double at a time, as the controller stored them: a wider
            // load of two would wait for both stores to retire, and the
            // volatile keeps a compiler from merging the loads.
            const volatile double* out = now_.data.out;
            for (std::size_t i = 0; i < INVCTL_NUM_OUTPUTS; ++i) value[i] = out[i];
            return Status::ok;
        }
        return get_real_checked(function, vr, n, value);
    }
    Status set_real(const char* function, const std::uint32_t* vr, std::size_t n,
                    const double* value) {
        if (n == INVCTL_NUM_INPUTS && covers(access_now().set, input_variables) &&
            is_block(vr, input_block) && value != nullptr) {
            std::memcpy(now_.data.in, value, sizeof now_.data.in);
            return Status::ok;
        }
        return set_real_checked(function, vr, n, value);
    }
    Status get_integer(const char* function, const std::uint32_t* vr, std::size_t n,
                       std::int32_t* value);
    Status set_integer(const char* function, const std::uint32_t* vr, std::size_t n,
                       const std::int32_t* value);

    // The controller calls of a communication step from t of h = k * dt:
    // k calls, the inputs set for t held over all of them. A master whose
    // step is the controller step itself passes dt as h, and its t is the
    // instance's own time: that step, in order, is taken here in the
    // caller, every other one is checked.
    Status do_step(const char* function, double t, double h) {
        if (access_now().step && h == now_.data.dt && t == controller_time(now_) &&
            t + h <= stop_time_) {
            step(t, h, 1);
            return Status::ok;
        }
        return do_step_checked(function, t, h);
    }

    Status get_state(const char* function, void** state) const;
    Status set_state(const char* function, const void* state);
    Status free_state(const char* function, void** state) const;
    Status serialized_size(const char* function, const void* state, std::size_t* size) const;
    Status serialize(const char* function, const void* state, std::uint8_t* bytes,
                     std::size_t size) const;
    Status deserialize(const char* function, const std::uint8_t* bytes, std::size_t size,
                       void** state) const;

  private:
    Instance() = default;
    const Access& access_now() const { return access(version_, now_.phase); }
    template <std::size_t N>
    static bool is_block(const std::uint32_t* vr, const std::array<std::uint32_t, N>& block) {
        return vr != nullptr && std::memcmp(vr, block.data(), sizeof block) == 0;
    }
    Status do_step_checked(const char* function, double t, double h);
    // Call n of the run is made at origin + n * dt, from the count of calls
    // made: the library's times, bit for bit, however a master rounds or
    // adds up its communication points.
    void step(double t, double h, std::uint32_t calls) {
        const double dt = now_.data.dt;
        for (std::uint32_t j = 0; j < calls; ++j) {
            controller_step(now_.data.state, controller_time(now_), dt, now_.data.in, now_.data.out,
                            prepared_);
            ++now_.calls;
        }
        now_.time = t + h;
    }
    Status get_real_checked(const char* function, const std::uint32_t* vr, std::size_t n,
                            double* value);
    Status set_real_checked(const char* function, const std::uint32_t* vr, std::size_t n,
                            const double* value);
    detail::Mask allowed(Type type, bool setting) const;
    Status check_access(const char* function, const std::uint32_t* vr, std::size_t n,
                        const void* values, Type type, bool setting) const;
    Status refuse_access(const char* function, std::uint32_t vr, Type type, bool setting) const;
    // The snapshot behind a state handle, or nullptr (logged) when the
    // handle is not one of this FMU's states.
    const Snapshot* snapshot_of(const char* function, const void* state) const;

    char* name_ = nullptr;
    LogSink sink_ = nullptr;
    void (*callback_)() = nullptr;
    void* environment_ = nullptr;
    Version version_ = Version::fmi2;
    double stop_time_ = HUGE_VAL;  // none defined
    Snapshot now_{};
    // now_.data.parameters as the step takes them: made whenever the instance
    // enters step mode, the only mode that steps, in which they are fixed.
    PreparedParameters prepared_{};
};

}  // namespace invctl::fmu
