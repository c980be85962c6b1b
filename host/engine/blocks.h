// What simhost's engine drives: anything that takes one step of the
// controller as `simuser` does. The engine is a template over it, so the
// call is direct (inlined for an in-process state), never virtual.
//
// Blocks: BlockLibrary (block_library.h: a loaded library's `simuser`, with
// that library's one controller state; a private copy for a state of its
// own), FmuBlock (fmu_block.h: an instance of an FMU, driven through FMI 2
// or 3) and ControllerBlock or TunedControllerBlock (below: a controller
// state in this process, with the library's parameters or others). A
// caller that picks the kind at run time (simhost's LoadedBlock) does so once
// per run, with std::visit, never per step.
#pragma once

#include <concepts>
#include <string>

#include "base/number_text.h"
#include "base/reason.h"
#include "controller/parameters.h"
#include "controller/step.h"

namespace simhost {

// Step n of a run: in[0..4] read, out[0..5] written, as `simuser` does.
template <class B>
concept Block = requires(B& block, double t, double dt, const double* in, double* out) {
    { block.step(t, dt, in, out) } -> std::same_as<void>;
};

// The controller parameters `block` runs with: its own where it tells them
// (an FMU's, as its instance holds them), else the block library's built-in
// ones. What the host rebuilds of the block's carrier is built from them.
template <Block B>
invctl::RuntimeParameters parameters_of(const B& block) {
    if constexpr (requires { block.controller_parameters(); }) {
        return block.controller_parameters();
    } else {
        return invctl::RuntimeParameters{};
    }
}

// Why `value` cannot be the controller's parameter `p`, in the words of its
// rule ("Kp must be positive and finite, not -1"), or nothing when it can.
inline Reason check_parameter(const invctl::Parameter& p, double value) {
    if (invctl::keeps(p.rule, value)) return std::nullopt;
    return std::string(p.name) + " must be " + invctl::rule_words(p.rule) + ", not " +
           message_number(value);
}

// A controller state of its own, as freshly loaded, in this process: with
// the library's parameters, compile-time constants as the block library's
// code has them (ControllerBlock), or with the ones given, as an FMU
// instance takes them, the carrier period worked out once
// (TunedControllerBlock).
template <class Parameters>
class BasicControllerBlock {
  public:
    BasicControllerBlock() = default;
    explicit BasicControllerBlock(const invctl::RuntimeParameters& parameters) requires(
        !std::same_as<Parameters, invctl::LibraryParameters>)
        : parameters_(parameters) {}

    void step(double t, double dt, const double* in, double* out) {
        invctl::controller_step(state_, t, dt, in, out, parameters_);
    }
    const invctl::ControllerState& state() const { return state_; }
    invctl::RuntimeParameters controller_parameters() const {
        if constexpr (std::same_as<Parameters, invctl::LibraryParameters>) {
            return invctl::RuntimeParameters{};
        } else {
            return parameters_;
        }
    }

  private:
    invctl::ControllerState state_{};
    Parameters parameters_{};
};

using ControllerBlock = BasicControllerBlock<invctl::LibraryParameters>;
using TunedControllerBlock = BasicControllerBlock<invctl::PreparedParameters>;

}  // namespace simhost
