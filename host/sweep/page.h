// The interactive page that a sweep's --plot X.html writes (the page's
// pieces are the single run's, files/scope_page.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sweep/runner.h"

namespace simhost {

// The page of a sweep: the picture sweep_picture chooses, every point with
// its table row as the table prints it. nullopt where there is no picture
// (three names or more).
std::optional<std::string> sweep_page(const SweepRequest& request, const SweepOutcome& outcome,
                                      std::string_view subtitle);

}  // namespace simhost
