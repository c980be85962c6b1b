// The FMI 2.0 co-simulation entries: argument checks that only FMI 2 has,
// then the shared instance.

#include <cstring>

#include "fmi2.h"
#include "instance.h"

using invctl::fmu::Instance;
using invctl::fmu::Phase;
using invctl::fmu::Status;

namespace {

// Two results only: any status other than ok reaches the master as fmi2Error, so warning, discard
// and fatal do not come from here.
fmi2Status to_fmi2(Status status) { return status == Status::ok ? fmi2OK : fmi2Error; }

// FMI 2 loggers take the message as a printf format and may also expand
// "#r12#" into a variable's name. The message carries text the master chose
// (the instance name, numbers printed by the FMU), so both special
// characters are doubled: the logger then prints it exactly as written.
void log_to_master(const Instance& instance, const char* message) {
    // A fixed buffer on the stack, so reporting an error needs no allocation here. Text that does
    // not fit is cut off.
    char escaped[1024];
    std::size_t n = 0;
    // One pass writes at most two characters, and the terminator needs a third place. The last
    // pass can start at n = 1021, fill 1021 and 1022, and leave 1023 for the zero. A doubled pair
    // is therefore never cut in half, which would leave a lone % at the end. Plain text is cut
    // after 1022 characters.
    for (const char* c = message; *c != '\0' && n + 2 < sizeof escaped; ++c) {
        // Writes the special character once here and again below: "5% #r1#" becomes "5%% ##r1##".
        if (*c == '%' || *c == '#') escaped[n++] = *c;
        escaped[n++] = *c;
    }
    escaped[n] = '\0';
    // The instance keeps the logger as a plain void (*)(), as fmi2Instantiate gave it. It must be
    // cast back to its exact type before the call; calling through another function type is
    // undefined.
    const auto logger = reinterpret_cast<fmi2CallbackLogger>(instance.callback());
    // The escaped text is itself the format and no values follow it. The category is the one name
    // that fmi2SetDebugLogging accepts.
    logger(instance.environment(), instance.name(), fmi2Error, "logStatusError", escaped);
}

// Valid only because fmi2Instantiate returned an Instance pointer as void*. Null stays null, for
// INVCTL_INSTANCE to catch.
Instance* instance_of(fmi2Component c) { return static_cast<Instance*>(c); }

// Every entry below starts with this: a null instance cannot even be told.
#define INVCTL_INSTANCE(c)               \
  Instance* const self = instance_of(c); \
  if (self == nullptr) return fmi2Error;

// The functions for capabilities the model description does not declare.
fmi2Status unsupported(fmi2Component c, const char* function) {
    // Declares self and may return from the function, so it has to be a statement at the top of a
    // body that returns fmi2Status.
    INVCTL_INSTANCE(c)
    return to_fmi2(self->fail(function, "not supported by this FMU"));
}

// Get and set of a type the FMU has no variable of: every reference is unknown.
fmi2Status no_variable_of_type(fmi2Component c, const char* function, const fmi2ValueReference vr[],
                               size_t nvr, const char* type) {
    // Comes before the test for an empty request, so a null instance is an error even when nvr is
    // 0.
    INVCTL_INSTANCE(c)
    if (nvr == 0) return fmi2OK;
    // Reached only with nvr above 0: an empty request may come with a null array.
    if (vr == nullptr) return to_fmi2(self->fail(function, "%zu values with a null array", nvr));
    // Names only the first reference, even when several were asked for; nvr is at least 1 here, so
    // vr[0] exists.
    return to_fmi2(
        self->fail(function, "value reference %u is not a %s: this FMU has none", vr[0], type));
}

}  // namespace

extern "C" {

// The platform name that belongs to the typedefs of fmi2.h; it has to change if their sizes do. It
// needs no instance, so a master can ask before instantiating.
const char* INVCTL_CALL fmi2GetTypesPlatform(void) { return "default"; }
const char* INVCTL_CALL fmi2GetVersion(void) { return "2.0"; }

// The loggingOn flag is left unnamed and has no effect. The categories are checked but not stored.
fmi2Status INVCTL_CALL fmi2SetDebugLogging(fmi2Component c, fmi2Boolean, size_t nCategories,
                                           const fmi2String categories[]) {
    INVCTL_INSTANCE(c)
    if (nCategories > 0 && categories == nullptr) {
        // __func__ is the name of the exported entry, so the message tells the master which of its
        // calls failed.
        return to_fmi2(self->fail(__func__, "%zu categories with a null array", nCategories));
    }
    // Errors are the only messages, and they are always logged.
    for (size_t i = 0; i < nCategories; ++i) {
        // The null test must come first, since strcmp may not be given a null pointer.
        if (categories[i] == nullptr || std::strcmp(categories[i], "logStatusError") != 0) {
            // The replacement text is needed because %s with a null pointer is undefined.
            return to_fmi2(self->fail(__func__, "unknown log category %s",
                                      categories[i] != nullptr ? categories[i] : "(null)"));
        }
    }
    return fmi2OK;
}

// Checks its arguments in order, and each refusal returns null. The logger is tested first because
// the later refusals report through it. The resource location, visible and loggingOn are ignored.
fmi2Component INVCTL_CALL fmi2Instantiate(fmi2String instanceName, fmi2Type fmuType,
                                          fmi2String fmuGUID, fmi2String,
                                          const fmi2CallbackFunctions* functions, fmi2Boolean,
                                          fmi2Boolean) {
    // FMI 2 requires a logger: without one nothing could be reported.
    if (functions == nullptr || functions->logger == nullptr) return nullptr;
    // Calls the master's logger directly, since log_to_master needs an instance and none exists
    // yet. The format is a constant and the text goes in through %s, so the text needs no
    // escaping.
    const auto refuse = [&](const char* message) -> fmi2Component {
        functions->logger(functions->componentEnvironment, instanceName, fmi2Error,
                          "logStatusError", "fmi2Instantiate: %s", message);
        return nullptr;
    };
    // An empty name is refused like a missing one.
    if (instanceName == nullptr || instanceName[0] == '\0') return refuse("no instance name");
    if (fmuType != fmi2CoSimulation) return refuse("this FMU is for co-simulation only");
    // The comparison is exact, letter case included. It ties this binary to the model description
    // whose value references the master will use.
    if (fmuGUID == nullptr || std::strcmp(fmuGUID, invctl::fmu::fmi2_guid) != 0) {
        return refuse("the GUID is not this FMU's: the model description does not match");
    }
    // The logger is passed under a generic function type, beside log_to_master, which knows how to
    // turn it back. The instance itself thus needs no FMI 2 types to report an error.
    Instance* instance = Instance::create(invctl::fmu::Version::fmi2, instanceName, log_to_master,
                                          reinterpret_cast<void (*)()>(functions->logger),
                                          functions->componentEnvironment);
    // No instance came back, so this too is reported through the master's logger.
    if (instance == nullptr) return refuse("out of memory");
    return instance;
}

// Returns nothing, so INVCTL_INSTANCE, which returns a status, cannot be used; the handle goes to
// Instance::destroy unchecked.
void INVCTL_CALL fmi2FreeInstance(fmi2Component c) { Instance::destroy(instance_of(c)); }

// The tolerance and its flag are ignored. The stop time goes along with its flag as a bool, any
// non-zero flag counting as true.
fmi2Status INVCTL_CALL fmi2SetupExperiment(fmi2Component c, fmi2Boolean, fmi2Real,
                                           fmi2Real startTime, fmi2Boolean stopTimeDefined,
                                           fmi2Real stopTime) {
    INVCTL_INSTANCE(c)
    // The start time is only what time reads before the first step: the soft
    // start counts from t = 0 whatever the start.
    return to_fmi2(
        self->set_experiment(__func__, startTime, stopTimeDefined != fmi2False, stopTime));
}

// Takes no times: in FMI 2 they come through fmi2SetupExperiment, while FMI 3 passes them in the
// call that enters initialization.
fmi2Status INVCTL_CALL fmi2EnterInitializationMode(fmi2Component c) {
    INVCTL_INSTANCE(c)
    return to_fmi2(self->enter_initialization(__func__));
}

fmi2Status INVCTL_CALL fmi2ExitInitializationMode(fmi2Component c) {
    INVCTL_INSTANCE(c)
    return to_fmi2(self->exit_initialization(__func__));
}

fmi2Status INVCTL_CALL fmi2Terminate(fmi2Component c) {
    INVCTL_INSTANCE(c)
    return to_fmi2(self->terminate(__func__));
}

// The instance's reset reports no status, so the only error here is a null handle.
fmi2Status INVCTL_CALL fmi2Reset(fmi2Component c) {
    INVCTL_INSTANCE(c)
    self->reset();
    return fmi2OK;
}

// The reference and value arrays go on unchecked; the instance gets nvr with them and decides.
fmi2Status INVCTL_CALL fmi2GetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                   fmi2Real value[]) {
    INVCTL_INSTANCE(c)
    return to_fmi2(self->get_real(__func__, vr, nvr, value));
}

fmi2Status INVCTL_CALL fmi2GetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                      fmi2Integer value[]) {
    INVCTL_INSTANCE(c)
    static_assert(sizeof(fmi2Integer) == sizeof(std::int32_t));
    // The instance works in std::int32_t for both versions of FMI; the assertion above guards this
    // cast and the one in fmi2SetInteger.
    return to_fmi2(self->get_integer(__func__, vr, nvr, reinterpret_cast<std::int32_t*>(value)));
}

// The value array is unnamed because nothing is written to it: either nvr is 0 and the call
// succeeds, or it fails.
fmi2Status INVCTL_CALL fmi2GetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                      fmi2Boolean[]) {
    return no_variable_of_type(c, __func__, vr, nvr, "Boolean");
}

fmi2Status INVCTL_CALL fmi2GetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                     fmi2String[]) {
    return no_variable_of_type(c, __func__, vr, nvr, "String");
}

fmi2Status INVCTL_CALL fmi2SetReal(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                   const fmi2Real value[]) {
    INVCTL_INSTANCE(c)
    return to_fmi2(self->set_real(__func__, vr, nvr, value));
}

fmi2Status INVCTL_CALL fmi2SetInteger(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                      const fmi2Integer value[]) {
    INVCTL_INSTANCE(c)
    return to_fmi2(
        self->set_integer(__func__, vr, nvr, reinterpret_cast<const std::int32_t*>(value)));
}

// Setting fails just as getting does, and an empty request succeeds.
fmi2Status INVCTL_CALL fmi2SetBoolean(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                      const fmi2Boolean[]) {
    return no_variable_of_type(c, __func__, vr, nvr, "Boolean");
}

fmi2Status INVCTL_CALL fmi2SetString(fmi2Component c, const fmi2ValueReference vr[], size_t nvr,
                                     const fmi2String[]) {
    return no_variable_of_type(c, __func__, vr, nvr, "String");
}

fmi2Status INVCTL_CALL fmi2GetFMUstate(fmi2Component c, fmi2FMUstate* FMUstate) {
    INVCTL_INSTANCE(c)
    return to_fmi2(self->get_state(__func__, FMUstate));
}

fmi2Status INVCTL_CALL fmi2SetFMUstate(fmi2Component c, fmi2FMUstate FMUstate) {
    INVCTL_INSTANCE(c)
    return to_fmi2(self->set_state(__func__, FMUstate));
}

fmi2Status INVCTL_CALL fmi2FreeFMUstate(fmi2Component c, fmi2FMUstate* FMUstate) {
    INVCTL_INSTANCE(c)
    return to_fmi2(self->free_state(__func__, FMUstate));
}

// Gives the master the size of the buffer to allocate before it calls fmi2SerializeFMUstate with
// the same state.
fmi2Status INVCTL_CALL fmi2SerializedFMUstateSize(fmi2Component c, fmi2FMUstate FMUstate,
                                                  size_t* size) {
    INVCTL_INSTANCE(c)
    return to_fmi2(self->serialized_size(__func__, FMUstate, size));
}

// The size is passed along with the buffer so that the instance knows how much room the master
// gave it.
fmi2Status INVCTL_CALL fmi2SerializeFMUstate(fmi2Component c, fmi2FMUstate FMUstate,
                                             fmi2Byte serializedState[], size_t size) {
    INVCTL_INSTANCE(c)
    return to_fmi2(self->serialize(__func__, FMUstate,
                                   reinterpret_cast<std::uint8_t*>(serializedState), size));
}

// Makes a new state handle from the bytes; fmi2SetFMUstate is the call that takes such a handle to
// restore an instance.
fmi2Status INVCTL_CALL fmi2DeSerializeFMUstate(fmi2Component c, const fmi2Byte serializedState[],
                                               size_t size, fmi2FMUstate* FMUstate) {
    INVCTL_INSTANCE(c)
    return to_fmi2(self->deserialize(
        __func__, reinterpret_cast<const std::uint8_t*>(serializedState), size, FMUstate));
}

// Fails without reading or writing the arrays, so the master must not use dvUnknown afterwards.
fmi2Status INVCTL_CALL fmi2GetDirectionalDerivative(fmi2Component c, const fmi2ValueReference[],
                                                    size_t, const fmi2ValueReference[], size_t,
                                                    const fmi2Real[], fmi2Real[]) {
    return unsupported(c, __func__);
}

fmi2Status INVCTL_CALL fmi2SetRealInputDerivatives(fmi2Component c, const fmi2ValueReference[],
                                                   size_t, const fmi2Integer[], const fmi2Real[]) {
    return unsupported(c, __func__);
}

fmi2Status INVCTL_CALL fmi2GetRealOutputDerivatives(fmi2Component c, const fmi2ValueReference[],
                                                    size_t, const fmi2Integer[], fmi2Real[]) {
    return unsupported(c, __func__);
}

// The last argument, the master's promise not to go back before this point, is ignored.
fmi2Status INVCTL_CALL fmi2DoStep(fmi2Component c, fmi2Real currentCommunicationPoint,
                                  fmi2Real communicationStepSize, fmi2Boolean) {
    INVCTL_INSTANCE(c)
    return to_fmi2(self->do_step(__func__, currentCommunicationPoint, communicationStepSize));
}

// Every step completes before fmi2DoStep returns: there is nothing to cancel
// or to ask about.
fmi2Status INVCTL_CALL fmi2CancelStep(fmi2Component c) { return unsupported(c, __func__); }

// The value is left untouched, here and in the four typed variants below, so only the returned
// fmi2Error means anything.
fmi2Status INVCTL_CALL fmi2GetStatus(fmi2Component c, const fmi2StatusKind, fmi2Status*) {
    return unsupported(c, __func__);
}

fmi2Status INVCTL_CALL fmi2GetRealStatus(fmi2Component c, const fmi2StatusKind, fmi2Real*) {
    return unsupported(c, __func__);
}

fmi2Status INVCTL_CALL fmi2GetIntegerStatus(fmi2Component c, const fmi2StatusKind, fmi2Integer*) {
    return unsupported(c, __func__);
}

fmi2Status INVCTL_CALL fmi2GetBooleanStatus(fmi2Component c, const fmi2StatusKind, fmi2Boolean*) {
    return unsupported(c, __func__);
}

fmi2Status INVCTL_CALL fmi2GetStringStatus(fmi2Component c, const fmi2StatusKind, fmi2String*) {
    return unsupported(c, __func__);
}

}  // extern "C"
