// The FMI co-simulation interface as a master calls it: one set of
// operations, one implementation per FMI version (2.0, 3.0), over the
// functions of the project's own declarations (fmu/fmi2.h, fmu/fmi3.h).
// simhost's importer (fmu_block.h) resolves them from the FMU's binary,
// loaded as a SharedLibrary; the FMUs' own tests take them from the FMU
// linked into the test program. Either way every call goes through here,
// so that the two masters differ only in what they do with the answers.
//
//     std::unique_ptr<const FmiInterface> fmi = fmi_interface(3, library, missing);
//     std::unique_ptr<FmiInstance> instance = fmi->instantiate({"name", token, nullptr});
//     FmiStepEnd end;
//     const FmiResult r = instance->do_step(t, h, true, end);
//     if (!r.succeeded()) ... r.function ...  // "fmi3DoStep"
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fmu/fmi2.h"
#include "fmu/fmi3.h"
#include "library/shared_library.h"

namespace simhost {

// Every function of each version's interface, by its name in the standard.
struct Fmi2Functions {
#define SIMHOST_FMI_POINTER(ret, name, args) ret(INVCTL_CALL* name) args = nullptr;
    INVCTL_FMI2_FUNCTIONS(SIMHOST_FMI_POINTER)
};
struct Fmi3Functions {
    INVCTL_FMI3_FUNCTIONS(SIMHOST_FMI_POINTER)
#undef SIMHOST_FMI_POINTER
};
// The functions of an FMU linked into the program, as the tables'
// initialisers: Fmi2Functions{INVCTL_FMI2_FUNCTIONS(SIMHOST_FMI_LINKED)}.
#define SIMHOST_FMI_LINKED(ret, name, args) &name,

// Both versions number their statuses alike (FMI 2 adds Pending).
enum class FmiStatus { ok, warning, discard, error, fatal, pending };

// What a call gave, and the FMI function that gave it: the one that
// refused, where an operation is two calls (FMI 2's initialisation).
struct FmiResult {
    FmiStatus status;
    const char* function;  // "fmi2SetReal"
    // OK or Warning: the call did what was asked.
    bool succeeded() const { return status == FmiStatus::ok || status == FmiStatus::warning; }
};

// How a step ended, besides its status: FMI 3's doStep says so in four
// values, which it writes over whatever the caller put there; an FMI 2 step
// that succeeds ends at t + h and asks for nothing.
struct FmiStepEnd {
    bool event_needed = false;
    bool terminate = false;
    bool early_return = false;
    double last_time = 0.0;
};

// Where an instance's messages go: each message as text (FMI 2's printf
// format applied), with the status it came with.
using FmiLogger = void (*)(void* sink, FmiStatus status, const char* message);

struct FmiInstantiation {
    const char* name;
    const char* token;           // FMI 2's GUID, FMI 3's instantiation token
    const char* resources;       // resource_location(), or null for none
    FmiLogger logger = nullptr;  // null: the FMU is given no logger
    void* sink = nullptr;
    // FMI 2: as model exchange; FMI 3: through fmi3InstantiateModelExchange.
    // A co-simulation FMU refuses either.
    bool model_exchange = false;
};

// One instance, freed (fmi2FreeInstance, fmi3FreeInstance) with the object.
// Its FmiInterface must outlive it.
class FmiInstance {
  public:
    virtual ~FmiInstance() = default;
    virtual FmiResult set_float64(const std::uint32_t* vr, std::size_t n, const double* v) = 0;
    virtual FmiResult get_float64(const std::uint32_t* vr, std::size_t n, double* v) = 0;
    virtual FmiResult set_int32(const std::uint32_t* vr, std::size_t n, const std::int32_t* v) = 0;
    virtual FmiResult get_int32(const std::uint32_t* vr, std::size_t n, std::int32_t* v) = 0;
    // Enters initialisation for an experiment from `start_time`, with a stop
    // time where one is given (FMI 2: fmi2SetupExperiment, then
    // fmi2EnterInitializationMode).
    virtual FmiResult enter_initialization(double start_time, std::optional<double> stop_time) = 0;
    virtual FmiResult exit_initialization() = 0;
    // One communication step at t of h; `no_earlier_state`: the master will
    // set no state from before t (noSetFMUStatePriorToCurrentPoint).
    virtual FmiResult do_step(double t, double h, bool no_earlier_state, FmiStepEnd& end) = 0;
    virtual FmiResult terminate() = 0;
    virtual FmiResult reset() = 0;
    virtual FmiResult get_state(void** state) = 0;
    virtual FmiResult set_state(void* state) = 0;
    virtual FmiResult free_state(void** state) = 0;
    virtual FmiResult serialize(void* state, std::vector<std::uint8_t>& bytes) = 0;
    virtual FmiResult deserialize(const std::vector<std::uint8_t>& bytes, void** state) = 0;
};

// One FMU's functions of one version, resolved.
class FmiInterface {
  public:
    virtual ~FmiInterface() = default;
    virtual int major_version() const = 0;
    // The binary's own word on its version (fmi2GetVersion, fmi3GetVersion),
    // "" for none.
    virtual std::string version() const = 0;
    // Whether `version()` is this version's: "2.0"; "3.x".
    virtual bool version_matches() const = 0;
    // fmi2GetTypesPlatform ("" for none); nullopt in FMI 3, which has none.
    virtual std::optional<std::string> types_platform() const = 0;
    // The FMU's resources folder as this version passes it: FMI 2 a file
    // URI, FMI 3 an absolute path ending in a separator.
    virtual std::string resource_location(const std::filesystem::path& folder) const = 0;
    // A new instance, or nullptr when the FMU refuses (what it logged has
    // gone to how.logger).
    virtual std::unique_ptr<FmiInstance> instantiate(const FmiInstantiation& how) const = 0;
};

// The functions of FMI `version` (2 or 3) exported by `library`, which must
// outlive the result: nullptr with `missing` set to the first function of
// the version's interface that it lacks.
std::unique_ptr<const FmiInterface> fmi_interface(int version, const SharedLibrary& library,
                                                  std::string& missing);
// Over functions given (an FMU linked in): every pointer must be set.
std::unique_ptr<const FmiInterface> fmi_interface(const Fmi2Functions& functions);
std::unique_ptr<const FmiInterface> fmi_interface(const Fmi3Functions& functions);

}  // namespace simhost
