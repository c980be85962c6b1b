// The controller as an FMU, driven the way an FMI master drives a
// co-simulation FMU (FMI 2.0 or 3.0): a Block (blocks.h) like the library.
//
// FmuUnit is the FMU as loaded: its archive or folder read (fmu_archive.h),
// its model description checked (fmu_model_description.h), the binary for
// this platform checked and loaded through the one loader (SharedLibrary,
// library/shared_library.h) and every function of its FMI version resolved. Any
// number of FmuBlocks, each an instance of its own, run from one unit.
//
// Use, as a sweep does for each point:
//
//     Made<std::shared_ptr<const FmuUnit>> unit = FmuUnit::open("invctl_fmi3.fmu");
//     Made<FmuBlock> block = FmuBlock::instantiate(*unit);
//     block->set_parameter("Kp", 0.9);                // any parameter, by its name in
//     block->set_parameter("fc", 20e3);               // the model description
//     block->initialize(grid.start, grid.step);
//     run_closed_loop(circuit, grid, *block, control, observers...);
//     if (!block->fault().empty()) ...                // a call the FMU refused
//
// Opening and instantiating are refused with one phrase (Made's reason);
// setting a parameter and initialising return that phrase as their Reason.
// It usually ends in the FMU's own logged message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/reason.h"
#include "blocks/fmi_interface.h"
#include "blocks/fmu_model_description.h"
#include "controller/parameters.h"
#include "controller/signals.h"
#include "invctl.h"
#include "library/shared_library.h"

namespace simhost {

// The names of the FMU's variables that carry the block's signals, in the
// order of simuser's in[] and out[], and the parameter that the run's step
// is given to (controller/signals.h names the signals).
template <std::size_t N>
constexpr std::array<const char*, N> fmu_names_of(const invctl::Signal (&signals)[N]) {
    std::array<const char*, N> names{};
    for (std::size_t i = 0; i < N; ++i) names[i] = signals[i].fmu_name;
    return names;
}
inline constexpr auto fmu_input_names = fmu_names_of(invctl::input_signals);
inline constexpr auto fmu_output_names = fmu_names_of(invctl::output_signals);
inline constexpr const char* fmu_step_parameter = "dt";

// The binaries/ folder names of this build's platform: FMI 2 ("linux64",
// "win32", "win64"; empty on aarch64, which FMI 2 names no folder for) and
// FMI 3 ("x86_64-linux", "x86-windows", "x86_64-windows", "aarch64-linux"),
// as the table of FMU platforms (cmake/InvctlFmuPlatforms.cmake) gives them.
std::string fmu_platform(int fmi_major_version);
// The file name suffix of an FMU binary for this platform (".so", ".dll").
std::string fmu_binary_suffix();

class FmuUnit {
  public:
    // Reads `path` (a .fmu archive, or a folder holding an unpacked FMU),
    // checks it and loads its binary for this platform. A binary inside an
    // archive is loaded from a private copy in the temporary directory,
    // removed with the unit; a folder's binary is loaded in place.
    static Made<std::shared_ptr<const FmuUnit>> open(const std::filesystem::path& path);

    ~FmuUnit();
    FmuUnit(const FmuUnit&) = delete;
    FmuUnit& operator=(const FmuUnit&) = delete;

    const FmuModelDescription& description() const { return description_; }
    int fmi_version() const { return description_.major_version; }
    // "binaries/linux64/invctl_fmi2.so", as found in the FMU.
    const std::string& binary_name() const { return binary_name_; }

    // Its FMI version's functions, resolved from the binary.
    const FmiInterface& fmi() const { return *fmi_; }

    // What was found wrong that does not stop this platform's run, one
    // line each: the archive's damaged members, which the run never reads
    // (a master on another platform would).
    const std::vector<std::string>& warnings() const { return warnings_; }

  private:
    FmuUnit() = default;
    FmuModelDescription description_;
    std::string binary_name_;
    std::string resource_location_;  // FMI 2: a file URI; FMI 3: a path; empty: none
    std::vector<std::string> warnings_;
    std::optional<SharedLibrary> library_;
    std::unique_ptr<const FmiInterface> fmi_;
    std::uint32_t in_vr_[INVCTL_NUM_INPUTS] = {};
    std::uint32_t out_vr_[INVCTL_NUM_OUTPUTS] = {};
    std::uint32_t step_vr_ = 0;
    friend class FmuBlock;
};

class FmuBlock {
  public:
    // A new instance of `unit`, instantiated, not yet initialised.
    static Made<FmuBlock> instantiate(std::shared_ptr<const FmuUnit> unit);
    // FmuUnit::open and one instance.
    static Made<FmuBlock> open(const std::filesystem::path& path);

    FmuBlock(FmuBlock&& other) noexcept;
    FmuBlock& operator=(FmuBlock&&) = delete;
    FmuBlock(const FmuBlock&) = delete;
    FmuBlock& operator=(const FmuBlock&) = delete;
    // Terminates the instance if it was initialised, and frees it.
    ~FmuBlock();

    const FmuUnit& unit() const { return *unit_; }

    // Before initialize(): sets the
    // parameter `name` of the model description (causality "parameter", a
    // Real / Float64) to `value`. The FMU checks the value when
    // initialisation ends, so a bad one fails initialize(). The controller's
    // are Vbase, Ibase, KiT, Kp, fc and Tiempo; dt is the run's step,
    // always set by initialize().
    Reason set_parameter(std::string_view name, double value);
    // Sets dt to `step`, then enters and exits initialisation at
    // `start_time`: the instance is ready to step from there. In between, the
    // binary is held to its model description: every input and output it
    // declares is read, and each input must start at the description's start
    // value (a description whose value references are not the binary's is
    // refused here, before any step).
    Reason initialize(double start_time, double step);

    // One step, as the engine calls a Block: sets the five inputs at t, calls
    // doStep(t, dt), reads the six outputs, which are that step's. After a
    // call that the FMU refuses, the outputs are NaN from then on and fault()
    // says what happened; the steps call nothing further.
    void step(double t, double dt, const double* in, double* out) {
        if (!faulted_) {
            step_fmu(t, dt, in, out);
        } else {
            fill_nan(out);
        }
    }
    // The first refused step ("doStep at t = ... s: <message>"), or empty.
    const std::string& fault() const { return fault_; }
    // The controller parameters the instance runs with, read from it once
    // initialised (the built-in ones for any it does not have): what the
    // host's bridge and zoom rebuild its carrier from.
    const invctl::RuntimeParameters& controller_parameters() const { return parameters_; }

  private:
    struct Environment;  // what the FMU's logger callback writes into
    FmuBlock(std::shared_ptr<const FmuUnit> unit, std::unique_ptr<Environment> environment,
             std::unique_ptr<FmiInstance> instance);
    void step_fmu(double t, double dt, const double* in, double* out);
    Reason check_signals();
    static void fill_nan(double* out);
    // `what` plus the FMU's last logged message, for a refused call.
    std::string refusal(const std::string& what) const;

    std::shared_ptr<const FmuUnit> unit_;
    std::unique_ptr<Environment> environment_;
    std::unique_ptr<FmiInstance> instance_;  // freed before the unit
    bool initialized_ = false;
    invctl::RuntimeParameters parameters_{};
    bool faulted_ = false;
    std::string fault_;
};

}  // namespace simhost
