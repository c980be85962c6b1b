// Drives one FMU instance of either FMI version as a co-simulation master
// does, through simhost's FMI interface (host/blocks/fmi_interface.h): over
// the FMUs linked into the test, or over an FMU's functions resolved from
// its binary. Keeps what the FMU logged; checks every status it answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "blocks/fmi_interface.h"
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
    // Every call returns true for OK, false for Error (any other status
    // fails the test that made the call).
    bool set_real(const std::uint32_t* vr, std::size_t n, const double* value);
    bool get_real(const std::uint32_t* vr, std::size_t n, double* value);
    bool set_integer(const std::uint32_t* vr, std::size_t n, const std::int32_t* v);
    bool get_integer(const std::uint32_t* vr, std::size_t n, std::int32_t* value);
    bool enter_initialization();
    // The same with a stop time defined for the experiment.
    bool enter_initialization_until(double stop_time);
    // The same with an experiment that starts at `start_time`.
    bool enter_initialization_from(double start_time);
    bool exit_initialization();
    // A step that succeeds must end where asked, asking for nothing.
    bool do_step(double t, double h);
    bool terminate();
    bool reset();
    bool get_state(void** state);
    bool set_state(void* state);
    bool free_state(void** state);
    bool serialize(void* state, std::vector<std::uint8_t>& bytes);
    bool deserialize(const std::vector<std::uint8_t>& bytes, void** state);

    // Enters and leaves initialisation: ready for the first doStep.
    bool initialize() { return enter_initialization() && exit_initialization(); }
    // Sets the inputs, makes one step at t of h and reads the outputs.
    bool step(double t, double h, const Inputs& in, Outputs& out) {
        return set_real(input_vr, 5, in.data()) && do_step(t, h) &&
               get_real(output_vr, 6, out.data());
    }

    // The messages logged so far, one per element.
    std::vector<std::string> messages;

    // For instantiate(): the instance is set once the Unit is in place,
    // since the FMU keeps the address of `messages`.
    std::unique_ptr<simhost::FmiInstance> instance;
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

// The same over `fmi`, an FMU's functions however resolved (simhost's
// FmuUnit loads them from the binary), with the FMU's GUID / instantiation
// token `token`. The two above take the FMUs linked into the test.
std::unique_ptr<Unit> instantiate(const simhost::FmiInterface& fmi, const char* token,
                                  const char* name = "unit");
bool try_instantiate(const simhost::FmiInterface& fmi, const Instantiation& how,
                     std::vector<std::string>& log);

}  // namespace invctl::fmu::test
