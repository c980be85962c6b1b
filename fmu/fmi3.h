/*
 * The FMI 3.0 interface as this FMU implements it: the types and every
 * function an FMU exports (the standard asks for all of them, also those of
 * interface types and capabilities it does not have), written from the
 * standard's text. The export and calling convention are the block
 * library's (invctl.h).
 */
#ifndef INVCTL_FMI3_H
#define INVCTL_FMI3_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "invctl.h"

/* Shorthands for the parameter lists below. */
#define INVCTL_FMI3_GET(T)                                                                     \
  (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences, \
   T values[], size_t nValues)
/* The same list with const values, for the functions that read the master's array. The type is
   pasted in as text after const, which works because the list passes typedef names: const
   fmi3String values[] makes the pointers constant, not only the characters. Values are counted
   apart from references because an FMI 3 variable may be an array: one scalar and one array of 3
   give nValueReferences = 2 and nValues = 4. */
#define INVCTL_FMI3_SET(T)                                                                     \
  (fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences, \
   const T values[], size_t nValues)
/* Without parentheses, unlike the two above, because it is only the start of a parameter list.
   Each use puts it inside parentheses and adds the rest, as in (INVCTL_FMI3_VRS, fmi3Clock
   values[]). Those outer parentheses also make the whole list a single argument of X. Written
   bare, its commas would split it. */
#define INVCTL_FMI3_VRS \
  fmi3Instance instance, const fmi3ValueReference valueReferences[], size_t nValueReferences

/* Every function of the interface: X(return type, name, (parameters)). */
#define INVCTL_FMI3_FUNCTIONS(X)                                                                \
  X(const char*, fmi3GetVersion, (void))                                                        \
  X(fmi3Status, fmi3SetDebugLogging,                                                            \
    (fmi3Instance instance, fmi3Boolean loggingOn, size_t nCategories,                          \
     const fmi3String categories[]))                                                            \
  X(fmi3Instance, fmi3InstantiateModelExchange,                                                 \
    (fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath,           \
     fmi3Boolean visible, fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment,   \
     fmi3LogMessageCallback logMessage))                                                        \
  X(fmi3Instance, fmi3InstantiateCoSimulation,                                                  \
    (fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath,           \
     fmi3Boolean visible, fmi3Boolean loggingOn, fmi3Boolean eventModeUsed,                     \
     fmi3Boolean earlyReturnAllowed, const fmi3ValueReference requiredIntermediateVariables[],  \
     size_t nRequiredIntermediateVariables, fmi3InstanceEnvironment instanceEnvironment,        \
     fmi3LogMessageCallback logMessage, fmi3IntermediateUpdateCallback intermediateUpdate))     \
  X(fmi3Instance, fmi3InstantiateScheduledExecution,                                            \
    (fmi3String instanceName, fmi3String instantiationToken, fmi3String resourcePath,           \
     fmi3Boolean visible, fmi3Boolean loggingOn, fmi3InstanceEnvironment instanceEnvironment,   \
     fmi3LogMessageCallback logMessage, fmi3ClockUpdateCallback clockUpdate,                    \
     fmi3LockPreemptionCallback lockPreemption, fmi3UnlockPreemptionCallback unlockPreemption)) \
  X(void, fmi3FreeInstance, (fmi3Instance instance))                                            \
  X(fmi3Status, fmi3EnterInitializationMode,                                                    \
    (fmi3Instance instance, fmi3Boolean toleranceDefined, fmi3Float64 tolerance,                \
     fmi3Float64 startTime, fmi3Boolean stopTimeDefined, fmi3Float64 stopTime))                 \
  X(fmi3Status, fmi3ExitInitializationMode, (fmi3Instance instance))                            \
  X(fmi3Status, fmi3EnterEventMode, (fmi3Instance instance))                                    \
  X(fmi3Status, fmi3Terminate, (fmi3Instance instance))                                         \
  X(fmi3Status, fmi3Reset, (fmi3Instance instance))                                             \
  X(fmi3Status, fmi3GetFloat32, INVCTL_FMI3_GET(fmi3Float32))                                   \
  X(fmi3Status, fmi3GetFloat64, INVCTL_FMI3_GET(fmi3Float64))                                   \
  X(fmi3Status, fmi3GetInt8, INVCTL_FMI3_GET(fmi3Int8))                                         \
  X(fmi3Status, fmi3GetUInt8, INVCTL_FMI3_GET(fmi3UInt8))                                       \
  X(fmi3Status, fmi3GetInt16, INVCTL_FMI3_GET(fmi3Int16))                                       \
  X(fmi3Status, fmi3GetUInt16, INVCTL_FMI3_GET(fmi3UInt16))                                     \
  X(fmi3Status, fmi3GetInt32, INVCTL_FMI3_GET(fmi3Int32))                                       \
  X(fmi3Status, fmi3GetUInt32, INVCTL_FMI3_GET(fmi3UInt32))                                     \
  X(fmi3Status, fmi3GetInt64, INVCTL_FMI3_GET(fmi3Int64))                                       \
  X(fmi3Status, fmi3GetUInt64, INVCTL_FMI3_GET(fmi3UInt64))                                     \
  X(fmi3Status, fmi3GetBoolean, INVCTL_FMI3_GET(fmi3Boolean))                                   \
  X(fmi3Status, fmi3GetString, INVCTL_FMI3_GET(fmi3String))                                     \
  X(fmi3Status, fmi3GetBinary,                                                                  \
    (INVCTL_FMI3_VRS, size_t valueSizes[], fmi3Binary values[], size_t nValues))                \
  X(fmi3Status, fmi3GetClock, (INVCTL_FMI3_VRS, fmi3Clock values[]))                            \
  X(fmi3Status, fmi3SetFloat32, INVCTL_FMI3_SET(fmi3Float32))                                   \
  X(fmi3Status, fmi3SetFloat64, INVCTL_FMI3_SET(fmi3Float64))                                   \
  X(fmi3Status, fmi3SetInt8, INVCTL_FMI3_SET(fmi3Int8))                                         \
  X(fmi3Status, fmi3SetUInt8, INVCTL_FMI3_SET(fmi3UInt8))                                       \
  X(fmi3Status, fmi3SetInt16, INVCTL_FMI3_SET(fmi3Int16))                                       \
  X(fmi3Status, fmi3SetUInt16, INVCTL_FMI3_SET(fmi3UInt16))                                     \
  X(fmi3Status, fmi3SetInt32, INVCTL_FMI3_SET(fmi3Int32))                                       \
  X(fmi3Status, fmi3SetUInt32, INVCTL_FMI3_SET(fmi3UInt32))                                     \
  X(fmi3Status, fmi3SetInt64, INVCTL_FMI3_SET(fmi3Int64))                                       \
  X(fmi3Status, fmi3SetUInt64, INVCTL_FMI3_SET(fmi3UInt64))                                     \
  X(fmi3Status, fmi3SetBoolean, INVCTL_FMI3_SET(fmi3Boolean))                                   \
  X(fmi3Status, fmi3SetString, INVCTL_FMI3_SET(fmi3String))                                     \
  X(fmi3Status, fmi3SetBinary,                                                                  \
    (INVCTL_FMI3_VRS, const size_t valueSizes[], const fmi3Binary values[], size_t nValues))    \
  X(fmi3Status, fmi3SetClock, (INVCTL_FMI3_VRS, const fmi3Clock values[]))                      \
  X(fmi3Status, fmi3GetNumberOfVariableDependencies,                                            \
    (fmi3Instance instance, fmi3ValueReference valueReference, size_t * nDependencies))         \
  X(fmi3Status, fmi3GetVariableDependencies,                                                    \
    (fmi3Instance instance, fmi3ValueReference dependent, size_t elementIndicesOfDependent[],   \
     fmi3ValueReference independents[], size_t elementIndicesOfIndependents[],                  \
     fmi3DependencyKind dependencyKinds[], size_t nDependencies))                               \
  X(fmi3Status, fmi3GetFMUState, (fmi3Instance instance, fmi3FMUState * FMUState))              \
  X(fmi3Status, fmi3SetFMUState, (fmi3Instance instance, fmi3FMUState FMUState))                \
  X(fmi3Status, fmi3FreeFMUState, (fmi3Instance instance, fmi3FMUState * FMUState))             \
  X(fmi3Status, fmi3SerializedFMUStateSize,                                                     \
    (fmi3Instance instance, fmi3FMUState FMUState, size_t * size))                              \
  X(fmi3Status, fmi3SerializeFMUState,                                                          \
    (fmi3Instance instance, fmi3FMUState FMUState, fmi3Byte serializedState[], size_t size))    \
  X(fmi3Status, fmi3DeserializeFMUState,                                                        \
    (fmi3Instance instance, const fmi3Byte serializedState[], size_t size,                      \
     fmi3FMUState* FMUState))                                                                   \
  X(fmi3Status, fmi3GetDirectionalDerivative,                                                   \
    (fmi3Instance instance, const fmi3ValueReference unknowns[], size_t nUnknowns,              \
     const fmi3ValueReference knowns[], size_t nKnowns, const fmi3Float64 seed[], size_t nSeed, \
     fmi3Float64 sensitivity[], size_t nSensitivity))                                           \
  X(fmi3Status, fmi3GetAdjointDerivative,                                                       \
    (fmi3Instance instance, const fmi3ValueReference unknowns[], size_t nUnknowns,              \
     const fmi3ValueReference knowns[], size_t nKnowns, const fmi3Float64 seed[], size_t nSeed, \
     fmi3Float64 sensitivity[], size_t nSensitivity))                                           \
  X(fmi3Status, fmi3EnterConfigurationMode, (fmi3Instance instance))                            \
  X(fmi3Status, fmi3ExitConfigurationMode, (fmi3Instance instance))                             \
  X(fmi3Status, fmi3GetIntervalDecimal,                                                         \
    (INVCTL_FMI3_VRS, fmi3Float64 intervals[], fmi3IntervalQualifier qualifiers[]))             \
  X(fmi3Status, fmi3GetIntervalFraction,                                                        \
    (INVCTL_FMI3_VRS, fmi3UInt64 counters[], fmi3UInt64 resolutions[],                          \
     fmi3IntervalQualifier qualifiers[]))                                                       \
  X(fmi3Status, fmi3GetShiftDecimal, (INVCTL_FMI3_VRS, fmi3Float64 shifts[]))                   \
  X(fmi3Status, fmi3GetShiftFraction,                                                           \
    (INVCTL_FMI3_VRS, fmi3UInt64 counters[], fmi3UInt64 resolutions[]))                         \
  X(fmi3Status, fmi3SetIntervalDecimal, (INVCTL_FMI3_VRS, const fmi3Float64 intervals[]))       \
  X(fmi3Status, fmi3SetIntervalFraction,                                                        \
    (INVCTL_FMI3_VRS, const fmi3UInt64 counters[], const fmi3UInt64 resolutions[]))             \
  X(fmi3Status, fmi3SetShiftDecimal, (INVCTL_FMI3_VRS, const fmi3Float64 shifts[]))             \
  X(fmi3Status, fmi3SetShiftFraction,                                                           \
    (INVCTL_FMI3_VRS, const fmi3UInt64 counters[], const fmi3UInt64 resolutions[]))             \
  X(fmi3Status, fmi3EvaluateDiscreteStates, (fmi3Instance instance))                            \
  X(fmi3Status, fmi3UpdateDiscreteStates,                                                       \
    (fmi3Instance instance, fmi3Boolean * discreteStatesNeedUpdate,                             \
     fmi3Boolean * terminateSimulation, fmi3Boolean * nominalsOfContinuousStatesChanged,        \
     fmi3Boolean * valuesOfContinuousStatesChanged, fmi3Boolean * nextEventTimeDefined,         \
     fmi3Float64 * nextEventTime))                                                              \
  X(fmi3Status, fmi3EnterContinuousTimeMode, (fmi3Instance instance))                           \
  X(fmi3Status, fmi3CompletedIntegratorStep,                                                    \
    (fmi3Instance instance, fmi3Boolean noSetFMUStatePriorToCurrentPoint,                       \
     fmi3Boolean * enterEventMode, fmi3Boolean * terminateSimulation))                          \
  X(fmi3Status, fmi3SetTime, (fmi3Instance instance, fmi3Float64 time))                         \
  X(fmi3Status, fmi3SetContinuousStates,                                                        \
    (fmi3Instance instance, const fmi3Float64 continuousStates[], size_t nContinuousStates))    \
  X(fmi3Status, fmi3GetContinuousStateDerivatives,                                              \
    (fmi3Instance instance, fmi3Float64 derivatives[], size_t nContinuousStates))               \
  X(fmi3Status, fmi3GetEventIndicators,                                                         \
    (fmi3Instance instance, fmi3Float64 eventIndicators[], size_t nEventIndicators))            \
  X(fmi3Status, fmi3GetContinuousStates,                                                        \
    (fmi3Instance instance, fmi3Float64 continuousStates[], size_t nContinuousStates))          \
  X(fmi3Status, fmi3GetNominalsOfContinuousStates,                                              \
    (fmi3Instance instance, fmi3Float64 nominals[], size_t nContinuousStates))                  \
  X(fmi3Status, fmi3GetNumberOfEventIndicators,                                                 \
    (fmi3Instance instance, size_t * nEventIndicators))                                         \
  X(fmi3Status, fmi3GetNumberOfContinuousStates,                                                \
    (fmi3Instance instance, size_t * nContinuousStates))                                        \
  X(fmi3Status, fmi3EnterStepMode, (fmi3Instance instance))                                     \
  X(fmi3Status, fmi3GetOutputDerivatives,                                                       \
    (INVCTL_FMI3_VRS, const fmi3Int32 orders[], fmi3Float64 values[], size_t nValues))          \
  X(fmi3Status, fmi3DoStep,                                                                     \
    (fmi3Instance instance, fmi3Float64 currentCommunicationPoint,                              \
     fmi3Float64 communicationStepSize, fmi3Boolean noSetFMUStatePriorToCurrentPoint,           \
     fmi3Boolean * eventHandlingNeeded, fmi3Boolean * terminateSimulation,                      \
     fmi3Boolean * earlyReturn, fmi3Float64 * lastSuccessfulTime))                              \
  X(fmi3Status, fmi3ActivateModelPartition,                                                     \
    (fmi3Instance instance, fmi3ValueReference clockReference, fmi3Float64 activationTime))

/* Built once more against the standard's own headers, as a check of the
 * declarations below (INVCTL_FMI_OFFICIAL_HEADERS, in the tests). */
#if defined(INVCTL_FMI_OFFICIAL_HEADERS)
#  include "fmi3Functions.h"
#else

#  ifdef __cplusplus
extern "C" {
#  endif

/* An untyped handle: the three instantiate functions return it, and every other function except
   fmi3GetVersion takes it as its first parameter. Being void*, it converts silently from any
   object pointer in C++, so the compiler does not notice a wrong one. */
typedef void* fmi3Instance;
/* The master's own pointer, given at instantiation and handed back as the first argument of the
   log, clock and intermediate update callbacks. The two preemption callbacks do not receive it. */
typedef void* fmi3InstanceEnvironment;
/* The handle of a saved state. Get, free and deserialize take its address, as they may write the
   handle; set, size and serialize take it by value. */
typedef void* fmi3FMUState;
/* Exactly 32 bits, where FMI 2 says unsigned int. Where the two are the same type, arrays of
   references can pass to common code without a copy. */
typedef uint32_t fmi3ValueReference;
/* FMI 3 has a get and a set function for each width, where FMI 2 has a single real type. An array
   of these cannot be read as fmi3Float64: the elements are half as large. */
typedef float fmi3Float32;
/* Besides the values of variables, this type carries the times of the interface: start and stop
   time, communication point, step size and next event time. */
typedef double fmi3Float64;
/* The integer types have exact widths, so the FMU and a master built by another compiler agree on
   the layout of an array. Each type has its own pair of functions in the list above. */
typedef int8_t fmi3Int8;
typedef uint8_t fmi3UInt8;
typedef int16_t fmi3Int16;
typedef uint16_t fmi3UInt16;
/* The counterpart of fmi2Integer, here with its width fixed by the type itself. It also gives the
   orders in fmi3GetOutputDerivatives. */
typedef int32_t fmi3Int32;
typedef uint32_t fmi3UInt32;
typedef int64_t fmi3Int64;
/* Also holds the counters and resolutions of the fraction functions, which give an interval or a
   shift as a ratio of whole numbers: counter 1 with resolution 1000 is a thousandth of a second. */
typedef uint64_t fmi3UInt64;
/* The C and C++ bool, not an int as in FMI 2. The two usually differ in size, so an array of one
   must not be cast to the other; single values convert with a comparison against fmi2False. */
typedef bool fmi3Boolean;
typedef char fmi3Char;
/* Ends in a zero, like an FMI 2 string. Data that may contain zero bytes needs fmi3Binary instead. */
typedef const fmi3Char* fmi3String;
/* Unsigned, where fmi2Byte is plain char. Serialized states can go to code that works on uint8_t
   without the cast that the FMI 2 entries need. */
typedef uint8_t fmi3Byte;
/* Only a pointer: it has no length and no terminator. That is why fmi3GetBinary and fmi3SetBinary
   have a valueSizes array beside the values, with the size of each in bytes. */
typedef const fmi3Byte* fmi3Binary;
/* The same type as fmi3Boolean, so the compiler accepts one for the other. The clock functions
   take no nValues, since a clock is a scalar: values holds one entry per reference. */
typedef bool fmi3Clock;

/* The values run from fmi3OK = 0 to fmi3Fatal = 4 and match the first five of fmi2Status. There is
   no pending status: FMI 3 has no asynchronous steps. A master compiled elsewhere relies on the
   numbers, so the order must stay. */
typedef enum { fmi3OK, fmi3Warning, fmi3Discard, fmi3Error, fmi3Fatal } fmi3Status;
/* Says how an output depends on another variable. fmi3GetVariableDependencies fills an array of
   these, one per dependency, and the master learns how long to make it from
   fmi3GetNumberOfVariableDependencies. The values, 0 to 5, follow from the order and are part of
   the binary interface. */
typedef enum {
    fmi3Independent,
    fmi3Constant,
    fmi3Fixed,
    fmi3Tunable,
    fmi3Discrete,
    fmi3Dependent
} fmi3DependencyKind;
/* Goes with each interval that fmi3GetIntervalDecimal and fmi3GetIntervalFraction return, and
   tells the master whether to use the number: not known yet (0), the same as before (1) or new
   (2). As with the other enums, the order fixes the values. */
typedef enum {
    fmi3IntervalNotYetKnown,
    fmi3IntervalUnchanged,
    fmi3IntervalChanged
} fmi3IntervalQualifier;

/* Not variadic, unlike the FMI 2 logger: the message is finished text, so a % in it needs no
   doubling, and escaping it as for FMI 2 would show the master two. The instance name is not
   passed either; a master that serves several instances can tell them apart by the environment.
   Like the other callback types here it has no INVCTL_CALL, so the default calling convention
   applies. */
typedef void (*fmi3LogMessageCallback)(fmi3InstanceEnvironment instanceEnvironment,
                                       fmi3Status status, fmi3String category, fmi3String message);
/* Passed only to fmi3InstantiateScheduledExecution. It carries no clock reference: the call says
   that something about the clocks changed, and the master has to ask which. */
typedef void (*fmi3ClockUpdateCallback)(fmi3InstanceEnvironment instanceEnvironment);
/* Passed only to fmi3InstantiateCoSimulation, and called by an FMU in the middle of a step. The
   time and the four flags after it go to the master. The last two parameters are pointers through
   which the master answers: whether it wants the step to end early, and at what time. Its answer
   counts only where canReturnEarly is true. */
typedef void (*fmi3IntermediateUpdateCallback)(
    fmi3InstanceEnvironment instanceEnvironment, fmi3Float64 intermediateUpdateTime,
    fmi3Boolean intermediateVariableSetRequested, fmi3Boolean intermediateVariableGetAllowed,
    fmi3Boolean intermediateStepFinished, fmi3Boolean canReturnEarly,
    fmi3Boolean* earlyReturnRequested, fmi3Float64* earlyReturnTime);
/* The two preemption callbacks work as a pair around a section that must not be interrupted: what
   one locks the other has to unlock, on every path out. Both belong to scheduled execution and
   take no argument, not even the environment. */
typedef void (*fmi3LockPreemptionCallback)(void);
/* The same type as the lock callback, so swapping the two arguments of
   fmi3InstantiateScheduledExecution would compile without a warning. */
typedef void (*fmi3UnlockPreemptionCallback)(void);

/* Turns one list entry into a prototype, as in fmi2.h. Where the parameters are a shorthand, that
   is expanded too: the entry for fmi3SetInt8 ends as a function with the instance, the references
   and their count, const fmi3Int8 values[] and nValues. The shorthands must therefore still be
   defined at this point. */
#  define INVCTL_FMI3_DECLARE(ret, name, args) INVCTL_EXPORT ret INVCTL_CALL name args;
/* Declares the whole interface from the one list, so a function added there is declared here
   without further work. The typedefs have to come first, since the list's type names are looked up
   only now. The surrounding extern "C" keeps the exported names as written, which is how a master
   finds them in the library. */
INVCTL_FMI3_FUNCTIONS(INVCTL_FMI3_DECLARE)
#  undef INVCTL_FMI3_DECLARE

#  ifdef __cplusplus
} /* extern "C" */
#  endif

#endif /* INVCTL_FMI_OFFICIAL_HEADERS */

#endif /* INVCTL_FMI3_H */
