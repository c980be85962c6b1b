// The FMI 3.0 entries: co-simulation through the shared instance; every other
// interface type and capability refused with a message, as the standard lets
// an FMU that does not declare them.

#include <cstdio>
#include <cstring>

#include "fmi3.h"
#include "instance.h"

using invctl::fmu::Instance;
using invctl::fmu::Status;

namespace {

// Anything other than ok becomes fmi3Error, so a master sees only fmi3OK or fmi3Error from this
// interface, never a warning or a discarded step. A value added to Status would also come out as
// an error until it is given a case here.
fmi3Status to_fmi3(Status status) { return status == Status::ok ? fmi3OK : fmi3Error; }

// FMI 3 messages are plain text: no format is applied to them.
void log_to_master(const Instance& instance, const char* message) {
    // The instance keeps the callback as a plain void (*)(), so it must be cast back to exactly
    // the type fmi3InstantiateCoSimulation cast it from. Calling it through any other function
    // type is undefined behaviour.
    const auto log = reinterpret_cast<fmi3LogMessageCallback>(instance.callback());
    // FMI 3 allows a master without a logger.
    if (log != nullptr) log(instance.environment(), fmi3Error, "logStatusError", message);
}

// The cast checks nothing: a null handle stays null, and any other must come from
// fmi3InstantiateCoSimulation and not have been freed yet.
Instance* instance_of(fmi3Instance instance) { return static_cast<Instance*>(instance); }

// Declares self in the function that uses it and returns from that function on a null handle. It
// therefore belongs once, at the top, in functions returning fmi3Status. A null handle is refused
// without a message, because the logger is reached through the instance.
#define INVCTL_INSTANCE(instance)               \
  Instance* const self = instance_of(instance); \
  if (self == nullptr) return fmi3Error;

// The result is fmi3Error in every phase, since fail logs the message and returns Status::error.
// For fmi3EnterStepMode the master reads "fmi3EnterStepMode: not supported by this FMU".
fmi3Status unsupported(fmi3Instance instance, const char* function) {
    INVCTL_INSTANCE(instance)
    return to_fmi3(self->fail(function, "not supported by this FMU"));
}

// Asking for nothing succeeds, even with a null array; any other request fails. The reference is
// not looked up, so an unknown one gets the same message as one of another type. fmi3GetBoolean
// with references 7 and 9 logs "fmi3GetBoolean: value reference 7 is not a Boolean: this FMU has
// none".
fmi3Status no_variable_of_type(fmi3Instance instance, const char* function,
                               const fmi3ValueReference vr[], size_t nvr, const char* type) {
    INVCTL_INSTANCE(instance)
    if (nvr == 0) return fmi3OK;
    // This has to come before the message below, which reads vr[0].
    if (vr == nullptr) return to_fmi3(self->fail(function, "%zu values with a null array", nvr));
    // Naming the first reference is enough: with no variable of this type, none of the others
    // could be right either.
    return to_fmi3(
        self->fail(function, "value reference %u is not a %s: this FMU has none", vr[0], type));
}

// Every variable is a scalar: as many values as references. The refusal is
// kept out of line, so that a get or set that passes costs one comparison and
// keeps the registers of its fast path free.
#if defined(__GNUC__)
#  define INVCTL_OUT_OF_LINE __attribute__((cold, noinline))
#else
#  define INVCTL_OUT_OF_LINE
#endif
// The counts arrive as references, then values, but the message prints them the other way round: 2
// references with 3 values give "3 values for 2 scalar variables". Taking a reference to the
// instance is fine because callers have already turned a null handle away.
INVCTL_OUT_OF_LINE fmi3Status not_scalars(const Instance& self, const char* function,
                                          size_t nValueReferences, size_t nValues) {
    return to_fmi3(
        self.fail(function, "%zu values for %zu scalar variables", nValues, nValueReferences));
}

// Serves the instantiation entries, which have no instance yet and so cannot use Instance::fail.
// It writes the same "function: message" form, with the same status and category, straight to the
// callback the master passed.
void log_refusal(fmi3InstanceEnvironment environment, fmi3LogMessageCallback log,
                 const char* function, const char* message) {
    // A master without a logger still learns of the refusal from the null instance it gets back.
    if (log == nullptr) return;
    // The text lives on the stack, so the master's logger has to copy it if it wants to keep it
    // after the call.
    char line[256];
    // snprintf cuts a longer message to 255 characters and still terminates it.
    std::snprintf(line, sizeof line, "%s: %s", function, message);
    log(environment, fmi3Error, "logStatusError", line);
}

}  // namespace

extern "C" {

// Needs no instance, so a master can ask before instantiating. The string is a literal and must
// not be freed.
const char* INVCTL_CALL fmi3GetVersion(void) { return "3.0"; }

// The call only checks the category names and changes nothing in the instance; the flag that turns
// logging on or off is ignored.
fmi3Status INVCTL_CALL fmi3SetDebugLogging(fmi3Instance instance, fmi3Boolean, size_t nCategories,
                                           const fmi3String categories[]) {
    INVCTL_INSTANCE(instance)
    if (nCategories > 0 && categories == nullptr) {
        return to_fmi3(self->fail(__func__, "%zu categories with a null array", nCategories));
    }
    // Errors are the only messages, and they are always logged.
    for (size_t i = 0; i < nCategories; ++i) {
        // The null test must come first, as strcmp may not be given null. The name is the one
        // log_to_master and log_refusal send, so the three have to change together.
        if (categories[i] == nullptr || std::strcmp(categories[i], "logStatusError") != 0) {
            // Checking stops at the first bad name. A null one is replaced by "(null)", because
            // printing a null string with %s is undefined.
            return to_fmi3(self->fail(__func__, "unknown log category %s",
                                      categories[i] != nullptr ? categories[i] : "(null)"));
        }
    }
    return fmi3OK;
}

// Returns null whatever the arguments, which is how instantiation reports failure; only the
// environment and the logger are used, for the message.
fmi3Instance INVCTL_CALL fmi3InstantiateModelExchange(fmi3String, fmi3String, fmi3String,
                                                      fmi3Boolean, fmi3Boolean,
                                                      fmi3InstanceEnvironment instanceEnvironment,
                                                      fmi3LogMessageCallback logMessage) {
    log_refusal(instanceEnvironment, logMessage, __func__, "this FMU is for co-simulation only");
    return nullptr;
}

// The checks run in order and the first to fail gives the message. Nothing is allocated until all
// have passed, so a refusal has nothing to clean up. The unnamed parameters are ignored. The
// instance returned is released with fmi3FreeInstance.
fmi3Instance INVCTL_CALL fmi3InstantiateCoSimulation(
    fmi3String instanceName, fmi3String instantiationToken, fmi3String, fmi3Boolean, fmi3Boolean,
    fmi3Boolean eventModeUsed, fmi3Boolean earlyReturnAllowed, const fmi3ValueReference[],
    size_t nRequiredIntermediateVariables, fmi3InstanceEnvironment instanceEnvironment,
    fmi3LogMessageCallback logMessage, fmi3IntermediateUpdateCallback) {
    // The entry's name is written out because __func__ inside a lambda names the lambda's own call
    // operator.
    const auto refuse = [&](const char* message) -> fmi3Instance {
        log_refusal(instanceEnvironment, logMessage, "fmi3InstantiateCoSimulation", message);
        return nullptr;
    };
    if (instanceName == nullptr || instanceName[0] == '\0') return refuse("no instance name");
    // The comparison is exact, character by character, so the token in the model description and
    // the one compiled in must be identical.
    if (instantiationToken == nullptr ||
        std::strcmp(instantiationToken, invctl::fmu::fmi3_instantiation_token) != 0) {
        return refuse(
            "the instantiation token is not this FMU's: the model description does not match");
    }
    // Agrees with the rest of the interface: fmi3EnterEventMode is refused and fmi3DoStep always
    // reports that no event handling is needed.
    if (eventModeUsed) return refuse("this FMU has no event mode");
    if (earlyReturnAllowed) return refuse("this FMU never returns early");
    // Only the count is tested. A master may still pass an intermediate update callback; it is
    // neither stored nor called.
    if (nRequiredIntermediateVariables > 0) return refuse("this FMU has no intermediate update");
    // The name is copied, so the master's string need only last for this call. The logger and the
    // environment are kept as pointers and must stay valid as long as the instance. A null logger
    // stays null through the cast, and log_to_master tests for it.
    Instance* instance =
        Instance::create(invctl::fmu::Version::fmi3, instanceName, log_to_master,
                         reinterpret_cast<void (*)()>(logMessage), instanceEnvironment);
    // create returns null when either of its allocations, the instance or the copy of the name,
    // fails.
    if (instance == nullptr) return refuse("out of memory");
    return instance;
}

// Refused in the same way as model exchange; the clock and preemption callbacks are not kept.
fmi3Instance INVCTL_CALL fmi3InstantiateScheduledExecution(
    fmi3String, fmi3String, fmi3String, fmi3Boolean, fmi3Boolean,
    fmi3InstanceEnvironment instanceEnvironment, fmi3LogMessageCallback logMessage,
    fmi3ClockUpdateCallback, fmi3LockPreemptionCallback, fmi3UnlockPreemptionCallback) {
    log_refusal(instanceEnvironment, logMessage, __func__, "this FMU is for co-simulation only");
    return nullptr;
}

// A null handle does nothing. Saved states are separate allocations that this does not free: the
// master releases them with fmi3FreeFMUState first, as that call needs a live instance.
void INVCTL_CALL fmi3FreeInstance(fmi3Instance instance) {
    Instance::destroy(instance_of(instance));
}

// The order of the two calls matters: both are allowed only in the instantiated phase, and
// enter_initialization leaves it. The tolerance parameters are ignored. Without a defined stop
// time the limit becomes HUGE_VAL, so no step can run past it.
fmi3Status INVCTL_CALL fmi3EnterInitializationMode(fmi3Instance instance, fmi3Boolean, fmi3Float64,
                                                   fmi3Float64 startTime,
                                                   fmi3Boolean stopTimeDefined,
                                                   fmi3Float64 stopTime) {
    INVCTL_INSTANCE(instance)
    // The start time is only what time reads before the first step: the soft
    // start counts from t = 0 whatever the start.
    if (self->set_experiment(__func__, startTime, stopTimeDefined, stopTime) != Status::ok) {
        // The reason is already logged, and the phase has not changed.
        return fmi3Error;
    }
    return to_fmi3(self->enter_initialization(__func__));
}

// Parameters are range-checked here rather than when they are set, and the prepared parameters are
// computed from them. If one is out of range, the instance stays in initialization mode, where it
// can still be set.
fmi3Status INVCTL_CALL fmi3ExitInitializationMode(fmi3Instance instance) {
    INVCTL_INSTANCE(instance)
    return to_fmi3(self->exit_initialization(__func__));
}

// Allowed only from step mode. Afterwards values can still be read but not set, and only a reset
// or a restored state leads out of the terminated phase.
fmi3Status INVCTL_CALL fmi3Terminate(fmi3Instance instance) {
    INVCTL_INSTANCE(instance)
    return to_fmi3(self->terminate(__func__));
}

// Accepted in any phase. Variables, time, stop time and prepared parameters go back to their
// defaults, while the name, logger and environment stay. States saved earlier remain usable.
fmi3Status INVCTL_CALL fmi3Reset(fmi3Instance instance) {
    INVCTL_INSTANCE(instance)
    self->reset();
    return fmi3OK;
}

fmi3Status INVCTL_CALL fmi3GetFloat64(fmi3Instance instance,
                                      const fmi3ValueReference valueReferences[],
                                      size_t nValueReferences, fmi3Float64 values[],
                                      size_t nValues) {
    INVCTL_INSTANCE(instance)
    if (nValues != nValueReferences) return not_scalars(*self, __func__, nValueReferences, nValues);
    // get_real takes a single count for both arrays, so the comparison above must come first: it
    // is what keeps a shorter values array from being overrun.
    return to_fmi3(self->get_real(__func__, valueReferences, nValueReferences, values));
}

// Inputs and parameters can be set until initialization ends, then inputs only, and nothing once
// terminated. New inputs do not change the outputs until the next fmi3DoStep.
fmi3Status INVCTL_CALL fmi3SetFloat64(fmi3Instance instance,
                                      const fmi3ValueReference valueReferences[],
                                      size_t nValueReferences, const fmi3Float64 values[],
                                      size_t nValues) {
    INVCTL_INSTANCE(instance)
    if (nValues != nValueReferences) return not_scalars(*self, __func__, nValueReferences, nValues);
    return to_fmi3(self->set_real(__func__, valueReferences, nValueReferences, values));
}

fmi3Status INVCTL_CALL fmi3GetInt32(fmi3Instance instance,
                                    const fmi3ValueReference valueReferences[],
                                    size_t nValueReferences, fmi3Int32 values[], size_t nValues) {
    INVCTL_INSTANCE(instance)
    if (nValues != nValueReferences) return not_scalars(*self, __func__, nValueReferences, nValues);
    // Two zero counts succeed even with null arrays, as an empty request has nothing to check.
    return to_fmi3(self->get_integer(__func__, valueReferences, nValueReferences, values));
}

// No integer variable is an input or a parameter, so only an empty call succeeds. The others go
// through set_integer to get a message that fits the reference: unknown, of another type, or not
// settable.
fmi3Status INVCTL_CALL fmi3SetInt32(fmi3Instance instance,
                                    const fmi3ValueReference valueReferences[],
                                    size_t nValueReferences, const fmi3Int32 values[],
                                    size_t nValues) {
    INVCTL_INSTANCE(instance)
    if (nValues != nValueReferences) return not_scalars(*self, __func__, nValueReferences, nValues);
    return to_fmi3(self->set_integer(__func__, valueReferences, nValueReferences, values));
}

// The handle must be null before its first use: null allocates a new state, while anything else is
// read as an existing state and overwritten in place. The copy holds the variables, the phase and
// the times, but not the stop time.
fmi3Status INVCTL_CALL fmi3GetFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
    INVCTL_INSTANCE(instance)
    return to_fmi3(self->get_state(__func__, FMUState));
}

// The phase is restored too, so a state saved in step mode brings a terminated instance back to
// step mode. The stop time stays as it is. The state is copied, so one handle can be restored many
// times.
fmi3Status INVCTL_CALL fmi3SetFMUState(fmi3Instance instance, fmi3FMUState FMUState) {
    INVCTL_INSTANCE(instance)
    return to_fmi3(self->set_state(__func__, FMUState));
}

// The handle is set to null once freed, and a null handle is accepted, so freeing twice through
// the same variable does no harm.
fmi3Status INVCTL_CALL fmi3FreeFMUState(fmi3Instance instance, fmi3FMUState* FMUState) {
    INVCTL_INSTANCE(instance)
    return to_fmi3(self->free_state(__func__, FMUState));
}

// The size depends on the variable table, not on the state's values, but the state must still be
// valid. It is a 16-byte header, the body and an 8-byte checksum. Ten stored reals and two
// integers would make a body of 80 + 8 + 24 = 112 bytes, 136 in all.
fmi3Status INVCTL_CALL fmi3SerializedFMUStateSize(fmi3Instance instance, fmi3FMUState FMUState,
                                                  size_t* size) {
    INVCTL_INSTANCE(instance)
    return to_fmi3(self->serialized_size(__func__, FMUState, size));
}

// A larger array is accepted and only the needed bytes are written. Reading back demands the exact
// length, so the size to keep is the one from fmi3SerializedFMUStateSize, not the capacity of the
// array.
fmi3Status INVCTL_CALL fmi3SerializeFMUState(fmi3Instance instance, fmi3FMUState FMUState,
                                             fmi3Byte serializedState[], size_t size) {
    INVCTL_INSTANCE(instance)
    return to_fmi3(self->serialize(__func__, FMUState, serializedState, size));
}

// Always allocates a new state and, unlike fmi3GetFMUState, does not reuse one the handle already
// points at; free that one first. The handle is written only on success. The instance itself does
// not change until fmi3SetFMUState is given the new state.
fmi3Status INVCTL_CALL fmi3DeserializeFMUState(fmi3Instance instance,
                                               const fmi3Byte serializedState[], size_t size,
                                               fmi3FMUState* FMUState) {
    INVCTL_INSTANCE(instance)
    return to_fmi3(self->deserialize(__func__, serializedState, size, FMUState));
}

fmi3Status INVCTL_CALL fmi3DoStep(fmi3Instance instance, fmi3Float64 currentCommunicationPoint,
                                  fmi3Float64 communicationStepSize, fmi3Boolean,
                                  fmi3Boolean* eventHandlingNeeded,
                                  fmi3Boolean* terminateSimulation, fmi3Boolean* earlyReturn,
                                  fmi3Float64* lastSuccessfulTime) {
    INVCTL_INSTANCE(instance)
    if (eventHandlingNeeded == nullptr || terminateSimulation == nullptr ||
        earlyReturn == nullptr || lastSuccessfulTime == nullptr) {
        // Checked before stepping, so that a call refused for a missing result has not moved the
        // controller on.
        return to_fmi3(self->fail(__func__, "a null pointer for a result"));
    }
    // The step must be a whole number of controller steps. With dt = 0.25, a step of 0.75 makes 3
    // calls; 0.625 rounds to 3 calls as well, but misses 0.75 by 0.125 and is refused. On an error
    // the four results are left unwritten.
    if (self->do_step(__func__, currentCommunicationPoint, communicationStepSize) != Status::ok) {
        return fmi3Error;
    }
    *eventHandlingNeeded = false;
    *terminateSimulation = false;
    *earlyReturn = false;
    *lastSuccessfulTime = self->time();
    // The time reported is read after the step, so it is the time the step reached. The three
    // flags are constant, in line with what fmi3InstantiateCoSimulation refuses.
    return fmi3OK;
}

// Gets and sets of the types the FMU has no variable of.
#define INVCTL_NO_VARIABLE_OF_TYPE(name, params, type)                                    \
  fmi3Status INVCTL_CALL name params {                                                    \
    return no_variable_of_type(instance, #name, valueReferences, nValueReferences, type); \
  }

// The interface types and capabilities the model description does not
// declare. Their parameters go unused.
#define INVCTL_UNSUPPORTED(ret, name, params) \
  fmi3Status INVCTL_CALL name params { return unsupported(instance, #name); }

#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

// Each line defines a whole entry, whose parameter list must name instance, valueReferences and
// nValueReferences because the macro's body uses them. The function's name is turned into text for
// the message, and the last argument is the type as the master will read it. An empty request
// succeeds in these entries, whereas those made with INVCTL_UNSUPPORTED fail whatever the counts.
INVCTL_NO_VARIABLE_OF_TYPE(fmi3GetFloat32, INVCTL_FMI3_GET(fmi3Float32), "Float32")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3GetInt8, INVCTL_FMI3_GET(fmi3Int8), "Int8")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3GetUInt8, INVCTL_FMI3_GET(fmi3UInt8), "UInt8")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3GetInt16, INVCTL_FMI3_GET(fmi3Int16), "Int16")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3GetUInt16, INVCTL_FMI3_GET(fmi3UInt16), "UInt16")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3GetUInt32, INVCTL_FMI3_GET(fmi3UInt32), "UInt32")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3GetInt64, INVCTL_FMI3_GET(fmi3Int64), "Int64")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3GetUInt64, INVCTL_FMI3_GET(fmi3UInt64), "UInt64")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3GetBoolean, INVCTL_FMI3_GET(fmi3Boolean), "Boolean")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3GetString, INVCTL_FMI3_GET(fmi3String), "String")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3GetBinary,
                           (INVCTL_FMI3_VRS, size_t valueSizes[], fmi3Binary values[],
                            size_t nValues),
                           "Binary")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3GetClock, (INVCTL_FMI3_VRS, fmi3Clock values[]), "Clock")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3SetFloat32, INVCTL_FMI3_SET(fmi3Float32), "Float32")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3SetInt8, INVCTL_FMI3_SET(fmi3Int8), "Int8")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3SetUInt8, INVCTL_FMI3_SET(fmi3UInt8), "UInt8")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3SetInt16, INVCTL_FMI3_SET(fmi3Int16), "Int16")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3SetUInt16, INVCTL_FMI3_SET(fmi3UInt16), "UInt16")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3SetUInt32, INVCTL_FMI3_SET(fmi3UInt32), "UInt32")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3SetInt64, INVCTL_FMI3_SET(fmi3Int64), "Int64")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3SetUInt64, INVCTL_FMI3_SET(fmi3UInt64), "UInt64")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3SetBoolean, INVCTL_FMI3_SET(fmi3Boolean), "Boolean")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3SetString, INVCTL_FMI3_SET(fmi3String), "String")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3SetBinary,
                           (INVCTL_FMI3_VRS, const size_t valueSizes[], const fmi3Binary values[],
                            size_t nValues),
                           "Binary")
INVCTL_NO_VARIABLE_OF_TYPE(fmi3SetClock, (INVCTL_FMI3_VRS, const fmi3Clock values[]), "Clock")

INVCTL_UNSUPPORTED(fmi3Status, fmi3EnterEventMode, (fmi3Instance instance))
INVCTL_UNSUPPORTED(fmi3Status, fmi3GetNumberOfVariableDependencies,
                   (fmi3Instance instance, fmi3ValueReference valueReference,
                    size_t* nDependencies))
INVCTL_UNSUPPORTED(fmi3Status, fmi3GetVariableDependencies,
                   (fmi3Instance instance, fmi3ValueReference dependent,
                    size_t elementIndicesOfDependent[], fmi3ValueReference independents[],
                    size_t elementIndicesOfIndependents[], fmi3DependencyKind dependencyKinds[],
                    size_t nDependencies))
INVCTL_UNSUPPORTED(fmi3Status, fmi3GetDirectionalDerivative,
                   (fmi3Instance instance, const fmi3ValueReference unknowns[], size_t nUnknowns,
                    const fmi3ValueReference knowns[], size_t nKnowns, const fmi3Float64 seed[],
                    size_t nSeed, fmi3Float64 sensitivity[], size_t nSensitivity))
INVCTL_UNSUPPORTED(fmi3Status, fmi3GetAdjointDerivative,
                   (fmi3Instance instance, const fmi3ValueReference unknowns[], size_t nUnknowns,
                    const fmi3ValueReference knowns[], size_t nKnowns, const fmi3Float64 seed[],
                    size_t nSeed, fmi3Float64 sensitivity[], size_t nSensitivity))
INVCTL_UNSUPPORTED(fmi3Status, fmi3EnterConfigurationMode, (fmi3Instance instance))
INVCTL_UNSUPPORTED(fmi3Status, fmi3ExitConfigurationMode, (fmi3Instance instance))
INVCTL_UNSUPPORTED(fmi3Status, fmi3GetIntervalDecimal,
                   (INVCTL_FMI3_VRS, fmi3Float64 intervals[], fmi3IntervalQualifier qualifiers[]))
INVCTL_UNSUPPORTED(fmi3Status, fmi3GetIntervalFraction,
                   (INVCTL_FMI3_VRS, fmi3UInt64 counters[], fmi3UInt64 resolutions[],
                    fmi3IntervalQualifier qualifiers[]))
INVCTL_UNSUPPORTED(fmi3Status, fmi3GetShiftDecimal, (INVCTL_FMI3_VRS, fmi3Float64 shifts[]))
INVCTL_UNSUPPORTED(fmi3Status, fmi3GetShiftFraction,
                   (INVCTL_FMI3_VRS, fmi3UInt64 counters[], fmi3UInt64 resolutions[]))
INVCTL_UNSUPPORTED(fmi3Status, fmi3SetIntervalDecimal,
                   (INVCTL_FMI3_VRS, const fmi3Float64 intervals[]))
INVCTL_UNSUPPORTED(fmi3Status, fmi3SetIntervalFraction,
                   (INVCTL_FMI3_VRS, const fmi3UInt64 counters[], const fmi3UInt64 resolutions[]))
INVCTL_UNSUPPORTED(fmi3Status, fmi3SetShiftDecimal, (INVCTL_FMI3_VRS, const fmi3Float64 shifts[]))
INVCTL_UNSUPPORTED(fmi3Status, fmi3SetShiftFraction,
                   (INVCTL_FMI3_VRS, const fmi3UInt64 counters[], const fmi3UInt64 resolutions[]))
INVCTL_UNSUPPORTED(fmi3Status, fmi3EvaluateDiscreteStates, (fmi3Instance instance))
INVCTL_UNSUPPORTED(fmi3Status, fmi3UpdateDiscreteStates,
                   (fmi3Instance instance, fmi3Boolean* discreteStatesNeedUpdate,
                    fmi3Boolean* terminateSimulation,
                    fmi3Boolean* nominalsOfContinuousStatesChanged,
                    fmi3Boolean* valuesOfContinuousStatesChanged, fmi3Boolean* nextEventTimeDefined,
                    fmi3Float64* nextEventTime))
INVCTL_UNSUPPORTED(fmi3Status, fmi3EnterContinuousTimeMode, (fmi3Instance instance))
INVCTL_UNSUPPORTED(fmi3Status, fmi3CompletedIntegratorStep,
                   (fmi3Instance instance, fmi3Boolean noSetFMUStatePriorToCurrentPoint,
                    fmi3Boolean* enterEventMode, fmi3Boolean* terminateSimulation))
INVCTL_UNSUPPORTED(fmi3Status, fmi3SetTime, (fmi3Instance instance, fmi3Float64 time))
INVCTL_UNSUPPORTED(fmi3Status, fmi3SetContinuousStates,
                   (fmi3Instance instance, const fmi3Float64 continuousStates[],
                    size_t nContinuousStates))
INVCTL_UNSUPPORTED(fmi3Status, fmi3GetContinuousStateDerivatives,
                   (fmi3Instance instance, fmi3Float64 derivatives[], size_t nContinuousStates))
INVCTL_UNSUPPORTED(fmi3Status, fmi3GetEventIndicators,
                   (fmi3Instance instance, fmi3Float64 eventIndicators[], size_t nEventIndicators))
INVCTL_UNSUPPORTED(fmi3Status, fmi3GetContinuousStates,
                   (fmi3Instance instance, fmi3Float64 continuousStates[],
                    size_t nContinuousStates))
INVCTL_UNSUPPORTED(fmi3Status, fmi3GetNominalsOfContinuousStates,
                   (fmi3Instance instance, fmi3Float64 nominals[], size_t nContinuousStates))
INVCTL_UNSUPPORTED(fmi3Status, fmi3GetNumberOfEventIndicators,
                   (fmi3Instance instance, size_t* nEventIndicators))
INVCTL_UNSUPPORTED(fmi3Status, fmi3GetNumberOfContinuousStates,
                   (fmi3Instance instance, size_t* nContinuousStates))
INVCTL_UNSUPPORTED(fmi3Status, fmi3EnterStepMode, (fmi3Instance instance))
INVCTL_UNSUPPORTED(fmi3Status, fmi3GetOutputDerivatives,
                   (INVCTL_FMI3_VRS, const fmi3Int32 orders[], fmi3Float64 values[],
                    size_t nValues))
INVCTL_UNSUPPORTED(fmi3Status, fmi3ActivateModelPartition,
                   (fmi3Instance instance, fmi3ValueReference clockReference,
                    fmi3Float64 activationTime))

#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif

}  // extern "C"
