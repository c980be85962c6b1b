// Drives one FMU instance of either FMI version as a co-simulation master
// does, through the exported functions, and keeps what the FMU logged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "variables.h"

namespace invctl::fmu::test {

using Inputs = std::array<double, 5>;
using Outputs = std::array<double, 6>;

// The value references of in[] and out[], from the FMU's variable table.
inline constexpr const std::uint32_t* input_vr = input_block.data();
inline constexpr const std::uint32_t* output_vr = output_block.data();

enum class Version { fmi2, fmi3 };
std::string version_name(Version version);

class Unit {
  public:
    virtual ~Unit() = default;
    // Every call returns true for OK, false for Error (any other status
    // fails the test that made the call).
    virtual bool set_real(const std::uint32_t* vr, std::size_t n, const double* value) = 0;
    virtual bool get_real(const std::uint32_t* vr, std::size_t n, double* value) = 0;
    virtual bool set_integer(const std::uint32_t* vr, std::size_t n, const std::int32_t* v) = 0;
    virtual bool get_integer(const std::uint32_t* vr, std::size_t n, std::int32_t* value) = 0;
    virtual bool enter_initialization() = 0;
    // The same with a stop time defined for the experiment.
    virtual bool enter_initialization_until(double stop_time) = 0;
    virtual bool exit_initialization() = 0;
    virtual bool do_step(double t, double h) = 0;
    virtual bool terminate() = 0;
    virtual bool reset() = 0;
    virtual bool get_state(void** state) = 0;
    virtual bool set_state(void* state) = 0;
    virtual bool free_state(void** state) = 0;
    virtual bool serialize(void* state, std::vector<std::uint8_t>& bytes) = 0;
    virtual bool deserialize(const std::vector<std::uint8_t>& bytes, void** state) = 0;

    // Enters and leaves initialisation: ready for the first doStep.
    bool initialize() { return enter_initialization() && exit_initialization(); }
    // Sets the inputs, makes one step at t of h and reads the outputs.
    bool step(double t, double h, const Inputs& in, Outputs& out) {
        return set_real(input_vr, 5, in.data()) && do_step(t, h) &&
               get_real(output_vr, 6, out.data());
    }

    // The messages logged so far, one per element.
    std::vector<std::string> messages;
};

// A new instance of the FMU of that version, instantiated as a master does
// with the right identity; nullptr (logged into `log`) when refused.
std::unique_ptr<Unit> instantiate(Version version, const char* name = "unit");

// Instantiation with chosen arguments, for the refusal cases. `log` gets what
// the FMU logged. Returns whether an instance was made (and frees it).
struct Instantiation {
    const char* token;     // GUID / instantiation token
    bool wrong_interface;  // FMI 2: model exchange; FMI 3: the ME entry
    bool with_logger;
};
bool try_instantiate(Version version, const Instantiation& how, std::vector<std::string>& log);

}  // namespace invctl::fmu::test
