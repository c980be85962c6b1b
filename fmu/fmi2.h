/*
 * The FMI 2.0 co-simulation interface as this FMU implements it: the types and
 * the functions a co-simulation FMU exports, written from the standard's text.
 * The export and calling convention are the block library's (invctl.h).
 */
#ifndef INVCTL_FMI2_H
#define INVCTL_FMI2_H

#include <stddef.h>

#include "invctl.h"

/* Every function of the co-simulation interface: X(return type, name,
 * (parameters)). */
#define INVCTL_FMI2_FUNCTIONS(X)                                                                  \
  X(const char*, fmi2GetTypesPlatform, (void))                                                    \
  X(const char*, fmi2GetVersion, (void))                                                          \
  X(fmi2Status, fmi2SetDebugLogging,                                                              \
    (fmi2Component c, fmi2Boolean loggingOn, size_t nCategories, const fmi2String categories[]))  \
  X(fmi2Component, fmi2Instantiate,                                                               \
    (fmi2String instanceName, fmi2Type fmuType, fmi2String fmuGUID,                               \
     fmi2String fmuResourceLocation, const fmi2CallbackFunctions* functions, fmi2Boolean visible, \
     fmi2Boolean loggingOn))                                                                      \
  X(void, fmi2FreeInstance, (fmi2Component c))                                                    \
  X(fmi2Status, fmi2SetupExperiment,                                                              \
    (fmi2Component c, fmi2Boolean toleranceDefined, fmi2Real tolerance, fmi2Real startTime,       \
     fmi2Boolean stopTimeDefined, fmi2Real stopTime))                                             \
  X(fmi2Status, fmi2EnterInitializationMode, (fmi2Component c))                                   \
  X(fmi2Status, fmi2ExitInitializationMode, (fmi2Component c))                                    \
  X(fmi2Status, fmi2Terminate, (fmi2Component c))                                                 \
  X(fmi2Status, fmi2Reset, (fmi2Component c))                                                     \
  X(fmi2Status, fmi2GetReal,                                                                      \
    (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Real value[]))               \
  X(fmi2Status, fmi2GetInteger,                                                                   \
    (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Integer value[]))            \
  X(fmi2Status, fmi2GetBoolean,                                                                   \
    (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2Boolean value[]))            \
  X(fmi2Status, fmi2GetString,                                                                    \
    (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, fmi2String value[]))             \
  X(fmi2Status, fmi2SetReal,                                                                      \
    (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Real value[]))         \
  X(fmi2Status, fmi2SetInteger,                                                                   \
    (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer value[]))      \
  X(fmi2Status, fmi2SetBoolean,                                                                   \
    (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Boolean value[]))      \
  X(fmi2Status, fmi2SetString,                                                                    \
    (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2String value[]))       \
  X(fmi2Status, fmi2GetFMUstate, (fmi2Component c, fmi2FMUstate * FMUstate))                      \
  X(fmi2Status, fmi2SetFMUstate, (fmi2Component c, fmi2FMUstate FMUstate))                        \
  X(fmi2Status, fmi2FreeFMUstate, (fmi2Component c, fmi2FMUstate * FMUstate))                     \
  X(fmi2Status, fmi2SerializedFMUstateSize,                                                       \
    (fmi2Component c, fmi2FMUstate FMUstate, size_t * size))                                      \
  X(fmi2Status, fmi2SerializeFMUstate,                                                            \
    (fmi2Component c, fmi2FMUstate FMUstate, fmi2Byte serializedState[], size_t size))            \
  X(fmi2Status, fmi2DeSerializeFMUstate,                                                          \
    (fmi2Component c, const fmi2Byte serializedState[], size_t size, fmi2FMUstate* FMUstate))     \
  X(fmi2Status, fmi2GetDirectionalDerivative,                                                     \
    (fmi2Component c, const fmi2ValueReference vUnknown_ref[], size_t nUnknown,                   \
     const fmi2ValueReference vKnown_ref[], size_t nKnown, const fmi2Real dvKnown[],              \
     fmi2Real dvUnknown[]))                                                                       \
  X(fmi2Status, fmi2SetRealInputDerivatives,                                                      \
    (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer order[],       \
     const fmi2Real value[]))                                                                     \
  X(fmi2Status, fmi2GetRealOutputDerivatives,                                                     \
    (fmi2Component c, const fmi2ValueReference vr[], size_t nvr, const fmi2Integer order[],       \
     fmi2Real value[]))                                                                           \
  X(fmi2Status, fmi2DoStep,                                                                       \
    (fmi2Component c, fmi2Real currentCommunicationPoint, fmi2Real communicationStepSize,         \
     fmi2Boolean noSetFMUStatePriorToCurrentPoint))                                               \
  X(fmi2Status, fmi2CancelStep, (fmi2Component c))                                                \
  X(fmi2Status, fmi2GetStatus, (fmi2Component c, const fmi2StatusKind s, fmi2Status* value))      \
  X(fmi2Status, fmi2GetRealStatus, (fmi2Component c, const fmi2StatusKind s, fmi2Real* value))    \
  X(fmi2Status, fmi2GetIntegerStatus,                                                             \
    (fmi2Component c, const fmi2StatusKind s, fmi2Integer* value))                                \
  X(fmi2Status, fmi2GetBooleanStatus,                                                             \
    (fmi2Component c, const fmi2StatusKind s, fmi2Boolean* value))                                \
  X(fmi2Status, fmi2GetStringStatus, (fmi2Component c, const fmi2StatusKind s, fmi2String* value))

/* Built once more against the standard's own headers, as a check of the
 * declarations below (INVCTL_FMI_OFFICIAL_HEADERS, in the tests). */
#if defined(INVCTL_FMI_OFFICIAL_HEADERS)
#  include "fmi2Functions.h"
#else

#  ifdef __cplusplus
extern "C" {
#  endif

/* The handle the master holds for one FMU instance. In fmi2_functions.cpp it is an Instance
   pointer: fmi2Instantiate returns it, or null when it refuses, and instance_of casts it back in
   the later calls. */
typedef void* fmi2Component;
/* The master's own pointer. fmi2Instantiate takes it from the callbacks struct, and it goes back
   to the master as the first argument of the logger. */
typedef void* fmi2ComponentEnvironment;
/* The handle of a saved state. Functions that may write the handle (get, free, deserialize) take
   its address; those that only use it (set, size, serialize) take it by value. */
typedef void* fmi2FMUstate;
/* An unsigned int, printed with %u in the messages of fmi2_functions.cpp, so a change of width
   here must also change those formats. */
typedef unsigned int fmi2ValueReference;
typedef double fmi2Real;
/* fmi2_functions.cpp casts arrays of this type to std::int32_t and asserts at compile time that
   the two have the same size. */
typedef int fmi2Integer;
/* The same type as fmi2Integer, so the compiler does not catch one passed for the other. Test it
   against fmi2False, not fmi2True: a master that passes 2 means true, yet 2 == fmi2True is false. */
typedef int fmi2Boolean;
typedef char fmi2Char;
/* A string is a pointer to constant characters ending in a zero; no length travels with it. */
typedef const fmi2Char* fmi2String;
/* Plain char, whose sign depends on the platform. The serialization entries therefore cast to
   std::uint8_t before they handle the bytes. */
typedef char fmi2Byte;

/* Macros, so that C and C++ callers can both use them in constant expressions. */
#  define fmi2True 1
#  define fmi2False 0

/* The values follow from the order, fmi2OK = 0 to fmi2Pending = 5, and a separately compiled
   master relies on them: do not reorder or insert. The entries of this FMU return only fmi2OK and
   fmi2Error. fmi2Pending is for steps that go on after fmi2DoStep returns, which these do not. */
typedef enum { fmi2OK, fmi2Warning, fmi2Discard, fmi2Error, fmi2Fatal, fmi2Pending } fmi2Status;
/* fmi2ModelExchange is 0 and fmi2CoSimulation is 1; fmi2Instantiate refuses anything but the
   second. */
typedef enum { fmi2ModelExchange, fmi2CoSimulation } fmi2Type;
/* What a master may ask about a step through fmi2GetStatus and its typed variants. This FMU
   answers all of those calls as unsupported, whichever kind is asked. */
typedef enum {
    fmi2DoStepStatus,
    fmi2PendingStatus,
    fmi2LastSuccessfulTime,
    fmi2Terminated
} fmi2StatusKind;

/* Variadic: the message is a printf format and its values follow. A stray % in the text would make
   the logger read an argument that was not passed, so log_to_master doubles it. The callback types
   carry no INVCTL_CALL and so use the compiler's default calling convention. */
typedef void (*fmi2CallbackLogger)(fmi2ComponentEnvironment componentEnvironment,
                                   fmi2String instanceName, fmi2Status status, fmi2String category,
                                   fmi2String message, ...);
/* Takes a count and an element size, in the order of calloc, not one size in bytes. */
typedef void* (*fmi2CallbackAllocateMemory)(size_t nobj, size_t size);
typedef void (*fmi2CallbackFreeMemory)(void* obj);
/* Meant for a master that lets steps run asynchronously; here a step is over when fmi2DoStep
   returns. */
typedef void (*fmi2StepFinished)(fmi2ComponentEnvironment componentEnvironment, fmi2Status status);

/* Filled in by the master and read by offset, so the order of the members is part of the binary
   interface. fmi2Instantiate reads the logger and the environment from it and passes those two
   values on to the instance, not the pointer to the struct. */
typedef struct {
    /* The one callback this FMU insists on: with a null logger, fmi2Instantiate returns null and
       reports nothing. */
    fmi2CallbackLogger logger;
    fmi2CallbackAllocateMemory allocateMemory;
    fmi2CallbackFreeMemory freeMemory;
    fmi2StepFinished stepFinished;
    fmi2ComponentEnvironment componentEnvironment;
} fmi2CallbackFunctions;

/* Turns one list entry into a prototype. X(fmi2Status, fmi2Terminate, (fmi2Component c)) becomes
   INVCTL_EXPORT fmi2Status INVCTL_CALL fmi2Terminate (fmi2Component c); and the parentheses around
   the parameters keep their commas from splitting the macro's arguments. */
#  define INVCTL_FMI2_DECLARE(ret, name, args) INVCTL_EXPORT ret INVCTL_CALL name args;
/* The list is only text until this point, which is why it can stand above the typedefs it names.
   The expansion has to come after them, and inside the extern "C" block so that C++ does not
   mangle the exported names. */
INVCTL_FMI2_FUNCTIONS(INVCTL_FMI2_DECLARE)
#  undef INVCTL_FMI2_DECLARE

#  ifdef __cplusplus
} /* extern "C" */
#  endif

#endif /* INVCTL_FMI_OFFICIAL_HEADERS */

#endif /* INVCTL_FMI2_H */
