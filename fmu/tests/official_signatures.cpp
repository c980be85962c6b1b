// Built against the standard's own headers, with the FMUs' entries compiled
// beside it the same way (INVCTL_FMI_OFFICIAL_HEADERS): every function the
// project lists has exactly the standard's function type. A definition whose
// signature differed from the standard's declaration would not compile
// there either.

#include <type_traits>

#include "fmi2.h"
#include "fmi3.h"

#define INVCTL_SAME_AS_STANDARD(ret, name, params)                   \
  static_assert(std::is_same_v<decltype(name), name##TYPE>,          \
                #name " differs from the standard's " #name "TYPE"); \
  static_assert(std::is_same_v<ret params, name##TYPE>, #name "'s listed signature differs");

INVCTL_FMI2_FUNCTIONS(INVCTL_SAME_AS_STANDARD)
INVCTL_FMI3_FUNCTIONS(INVCTL_SAME_AS_STANDARD)
