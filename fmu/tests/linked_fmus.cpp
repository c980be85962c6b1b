// The test master over the two FMUs linked into the test program.
#include "fmi2.h"
#include "fmi3.h"
#include "master.h"
#include "variables.h"

namespace invctl::fmu::test {
namespace {

using simhost::FmiInterface;

// Both interfaces are built on the first call, whichever version is asked for, and live until the
// program ends, so the reference handed out stays valid for every Unit made from it.
const FmiInterface& linked(Version version) {
    static const std::unique_ptr<const FmiInterface> fmi2 =
        simhost::fmi_interface(simhost::Fmi2Functions{INVCTL_FMI2_FUNCTIONS(SIMHOST_FMI_LINKED)});
    static const std::unique_ptr<const FmiInterface> fmi3 =
        simhost::fmi_interface(simhost::Fmi3Functions{INVCTL_FMI3_FUNCTIONS(SIMHOST_FMI_LINKED)});
    return version == Version::fmi2 ? *fmi2 : *fmi3;
}

}  // namespace

std::string version_name(Version version) { return version == Version::fmi2 ? "Fmi2" : "Fmi3"; }

// The token is chosen with the interface, since each FMU has its own identity string.
std::unique_ptr<Unit> instantiate(Version version, const char* name) {
    return instantiate(linked(version),
                       version == Version::fmi2 ? fmi2_guid : fmi3_instantiation_token, name);
}

// Here the token comes from `how`, so a test can pass a wrong one.
bool try_instantiate(Version version, const Instantiation& how, std::vector<std::string>& log) {
    return try_instantiate(linked(version), how, log);
}

}  // namespace invctl::fmu::test
