/*
 * Refuses a replay whose first step would have no input to hold, either because there are no rows
 * or because the first one falls after step 0.
 */
#include "simulation.h"

#include "number_text.h"

namespace simhost {

std::optional<std::string> check_replay(std::span<const InputRow> rows, const TimeGrid& grid) {
    if (rows.empty()) return "no input rows";
    if (step_at_or_after(grid, rows.front().time, last_step(grid)) != 0) {
        return "the first row's time " + shortest_text(rows.front().time) +
               " s is after the start " + shortest_text(grid.start) + " s";
    }
    return std::nullopt;
}

}  // namespace simhost
