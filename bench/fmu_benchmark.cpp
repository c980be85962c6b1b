// One FMI step as a master makes it (set the five inputs, doStep, get the six
// outputs) beside one direct `simuser` call of the library, in the same run,
// at dt = 1 us with the worked example's inputs. Target: the FMI step takes
// at most 4 times the direct call.
//
// Each iteration times a batch of 1000 FMI steps, then 1000 library calls,
// each between its own pair of clock reads: interleaved, a change of clock
// speed or load shifts both alike and their ratio holds (the Time column is
// the whole iteration). The figures are in the counters, in ns per step.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <stdexcept>

#include "fmi2.h"
#include "fmi3.h"
#include "support/library.h"
#include "variables.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double dt = 1e-6;
constexpr int steps_per_batch = 1000;
constexpr std::array<double, 5> inputs{50.0, 155.5, 2.0, 400.0, 100.0};
constexpr const fmi2ValueReference* input_vr = invctl::fmu::input_block.data();
constexpr const fmi2ValueReference* output_vr = invctl::fmu::output_block.data();

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void ignore_messages(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String,
                     ...) {}

// The FMI 2 unit, instantiated and initialised.
class Fmi2Steps {
  public:
    Fmi2Steps() {
        c_ = fmi2Instantiate("bench", fmi2CoSimulation, invctl::fmu::fmi2_guid, "", &callbacks_,
                             fmi2False, fmi2False);
        if (c_ == nullptr || fmi2EnterInitializationMode(c_) != fmi2OK ||
            fmi2ExitInitializationMode(c_) != fmi2OK) {
            throw std::runtime_error("the FMI 2 FMU did not initialise");
        }
    }
    ~Fmi2Steps() { fmi2FreeInstance(c_); }
    bool step(std::int64_t k) {
        return fmi2SetReal(c_, input_vr, 5, inputs.data()) == fmi2OK &&
               fmi2DoStep(c_, static_cast<double>(k) * dt, dt, fmi2True) == fmi2OK &&
               fmi2GetReal(c_, output_vr, 6, out_.data()) == fmi2OK;
    }

  private:
    fmi2CallbackFunctions callbacks_{ignore_messages, nullptr, nullptr, nullptr, nullptr};
    fmi2Component c_ = nullptr;
    std::array<double, 6> out_{};
};

class Fmi3Steps {
  public:
    Fmi3Steps() {
        i_ =
            fmi3InstantiateCoSimulation("bench", invctl::fmu::fmi3_instantiation_token, "", false,
                                        false, false, false, nullptr, 0, nullptr, nullptr, nullptr);
        if (i_ == nullptr ||
            fmi3EnterInitializationMode(i_, false, 0.0, 0.0, false, 0.0) != fmi3OK ||
            fmi3ExitInitializationMode(i_) != fmi3OK) {
            throw std::runtime_error("the FMI 3 FMU did not initialise");
        }
    }
    ~Fmi3Steps() { fmi3FreeInstance(i_); }
    bool step(std::int64_t k) {
        bool event = false, terminate = false, early = false;
        double last = 0.0;
        return fmi3SetFloat64(i_, input_vr, 5, inputs.data(), 5) == fmi3OK &&
               fmi3DoStep(i_, static_cast<double>(k) * dt, dt, true, &event, &terminate, &early,
                          &last) == fmi3OK &&
               fmi3GetFloat64(i_, output_vr, 6, out_.data(), 6) == fmi3OK;
    }

  private:
    fmi3Instance i_ = nullptr;
    std::array<double, 6> out_{};
};

template <class Steps>
void BM_FmiStepBesideDirectCall(benchmark::State& state) {
    try {
        Steps fmu;
        auto library = invctl::test::load_private_copy(invctl::test::built_library_path());
        const invctl_simuser_fn simuser = library.simuser();
        std::array<double, 6> out{};
        std::int64_t k = 0, call = 0;
        double fmu_seconds = 0.0, direct_seconds = 0.0;
        for (auto _ : state) {
            const auto fmu_start = Clock::now();
            for (int i = 0; i < steps_per_batch; ++i) {
                if (!fmu.step(k++)) {
                    state.SkipWithError("an FMI call failed");
                    return;
                }
            }
            const auto fmu_stop = Clock::now();
            for (int i = 0; i < steps_per_batch; ++i) {
                simuser(static_cast<double>(call++) * dt, dt, inputs.data(), out.data());
            }
            benchmark::DoNotOptimize(out);
            const auto direct_stop = Clock::now();
            fmu_seconds += seconds(fmu_stop - fmu_start);
            direct_seconds += seconds(direct_stop - fmu_stop);
        }
        const double steps = static_cast<double>(state.iterations()) * steps_per_batch;
        state.counters["fmi_ns_per_step"] = fmu_seconds / steps * 1e9;
        state.counters["simuser_ns_per_call"] = direct_seconds / steps * 1e9;
        state.counters["fmi_over_simuser"] =
            direct_seconds > 0 ? fmu_seconds / direct_seconds : 0.0;
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_FmiStepBesideDirectCall<Fmi2Steps>)->Name("BM_Fmi2StepBesideDirectCall");
BENCHMARK(BM_FmiStepBesideDirectCall<Fmi3Steps>)->Name("BM_Fmi3StepBesideDirectCall");

}  // namespace

BENCHMARK_MAIN();
