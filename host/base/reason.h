// A check's answer: why it refuses what it was given, or nothing when it
// passes. Checks in every part return one and neither throw nor end the
// run; the caller that cannot go on makes a Failure of it (exit_status.h),
// with the exit status and the words only it knows.
#pragma once

#include <optional>
#include <string>

namespace simhost {

using Reason = std::optional<std::string>;

}  // namespace simhost
