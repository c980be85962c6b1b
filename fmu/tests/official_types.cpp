// The project's own FMI types against the standard's: the same fundamental
// types, the same enumerator values and the same structure layout, so that a
// binary built from the project's declarations has the standard's interface.
// The standard's headers are read into a namespace of their own; they declare
// types only.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "fmi2.h"
#include "fmi3.h"

namespace official {
#include "fmi2FunctionTypes.h"
#include "fmi3FunctionTypes.h"
}  // namespace official

// Suits only aliases of fundamental and pointer types, which are one type whichever namespace
// names them. An enum or struct declared in both namespaces makes two distinct types, so is_same_v
// would be false even for identical declarations; those are compared by value, size and offset
// below.
#define INVCTL_SAME_TYPE(T) static_assert(std::is_same_v<::T, official::T>, #T);
// The two enumerators belong to different enum types, so both are cast to int before they are
// compared.
#define INVCTL_SAME_VALUE(E) \
  static_assert(static_cast<int>(::E) == static_cast<int>(official::E), #E);
// Size and signedness of the underlying type settle how an enum is passed and stored. The
// enumerators are not covered: a new one needs its own INVCTL_SAME_VALUE line.
#define INVCTL_SAME_ENUM(T)                                                \
  static_assert(sizeof(::T) == sizeof(official::T), #T);                   \
  static_assert(std::is_signed_v<std::underlying_type_t<::T>> ==           \
                    std::is_signed_v<std::underlying_type_t<official::T>>, \
                #T);

// The handles among these are plain pointers, so they can be compared as types too.
INVCTL_SAME_TYPE(fmi2Component)
INVCTL_SAME_TYPE(fmi2ComponentEnvironment)
INVCTL_SAME_TYPE(fmi2FMUstate)
INVCTL_SAME_TYPE(fmi2ValueReference)
INVCTL_SAME_TYPE(fmi2Real)
INVCTL_SAME_TYPE(fmi2Integer)
INVCTL_SAME_TYPE(fmi2Boolean)
INVCTL_SAME_TYPE(fmi2Char)
INVCTL_SAME_TYPE(fmi2String)
INVCTL_SAME_TYPE(fmi2Byte)
INVCTL_SAME_ENUM(fmi2Status)
INVCTL_SAME_ENUM(fmi2Type)
INVCTL_SAME_ENUM(fmi2StatusKind)
INVCTL_SAME_VALUE(fmi2OK)
INVCTL_SAME_VALUE(fmi2Warning)
INVCTL_SAME_VALUE(fmi2Discard)
INVCTL_SAME_VALUE(fmi2Error)
INVCTL_SAME_VALUE(fmi2Fatal)
INVCTL_SAME_VALUE(fmi2Pending)
INVCTL_SAME_VALUE(fmi2ModelExchange)
INVCTL_SAME_VALUE(fmi2CoSimulation)
INVCTL_SAME_VALUE(fmi2DoStepStatus)
INVCTL_SAME_VALUE(fmi2Terminated)
static_assert(sizeof(::fmi2CallbackFunctions) == sizeof(official::fmi2CallbackFunctions));
// Equal size alone would not show two members in exchanged places, as every member is a pointer.
// With 8-byte pointers the size is 40 in any order, while the offsets 0, 8, 16, 24 and 32 tie each
// name to its place.
static_assert(offsetof(::fmi2CallbackFunctions, logger) ==
              offsetof(official::fmi2CallbackFunctions, logger));
static_assert(offsetof(::fmi2CallbackFunctions, allocateMemory) ==
              offsetof(official::fmi2CallbackFunctions, allocateMemory));
// An exchange of allocateMemory and freeMemory would show here: the FMU would call one for the
// other.
static_assert(offsetof(::fmi2CallbackFunctions, freeMemory) ==
              offsetof(official::fmi2CallbackFunctions, freeMemory));
static_assert(offsetof(::fmi2CallbackFunctions, stepFinished) ==
              offsetof(official::fmi2CallbackFunctions, stepFinished));
// The last member: with its offset and the total size equal, nothing can follow it in one
// declaration only.
static_assert(offsetof(::fmi2CallbackFunctions, componentEnvironment) ==
              offsetof(official::fmi2CallbackFunctions, componentEnvironment));

// FMI 3 has no counterpart to the callback structure, since its instantiate functions take the
// callbacks as separate arguments; types and enums are all there is to compare. Its Boolean is a C
// bool where that of FMI 2 is an int, hence <stdbool.h> above.
INVCTL_SAME_TYPE(fmi3Instance)
INVCTL_SAME_TYPE(fmi3InstanceEnvironment)
INVCTL_SAME_TYPE(fmi3FMUState)
INVCTL_SAME_TYPE(fmi3ValueReference)
INVCTL_SAME_TYPE(fmi3Float32)
INVCTL_SAME_TYPE(fmi3Float64)
INVCTL_SAME_TYPE(fmi3Int8)
INVCTL_SAME_TYPE(fmi3UInt8)
INVCTL_SAME_TYPE(fmi3Int16)
INVCTL_SAME_TYPE(fmi3UInt16)
INVCTL_SAME_TYPE(fmi3Int32)
INVCTL_SAME_TYPE(fmi3UInt32)
INVCTL_SAME_TYPE(fmi3Int64)
INVCTL_SAME_TYPE(fmi3UInt64)
INVCTL_SAME_TYPE(fmi3Boolean)
INVCTL_SAME_TYPE(fmi3Char)
INVCTL_SAME_TYPE(fmi3String)
INVCTL_SAME_TYPE(fmi3Byte)
INVCTL_SAME_TYPE(fmi3Binary)
INVCTL_SAME_TYPE(fmi3Clock)
INVCTL_SAME_ENUM(fmi3Status)
INVCTL_SAME_ENUM(fmi3DependencyKind)
INVCTL_SAME_ENUM(fmi3IntervalQualifier)
INVCTL_SAME_VALUE(fmi3OK)
INVCTL_SAME_VALUE(fmi3Warning)
INVCTL_SAME_VALUE(fmi3Discard)
INVCTL_SAME_VALUE(fmi3Error)
INVCTL_SAME_VALUE(fmi3Fatal)
INVCTL_SAME_VALUE(fmi3Independent)
INVCTL_SAME_VALUE(fmi3Dependent)
INVCTL_SAME_VALUE(fmi3IntervalNotYetKnown)
INVCTL_SAME_VALUE(fmi3IntervalChanged)
