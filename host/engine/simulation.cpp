/*
 * Judges recorded rows against a time grid before a replay, answering with the first fault found
 * as a message.
 */
#include "engine/simulation.h"

#include <string>

#include "base/number_text.h"

namespace simhost {

bool first_row_after_start(std::span<const InputRow> rows, const TimeGrid& grid) {
    // A first row beyond the grid's last step gives never, also nonzero, so it counts as late.
    return !rows.empty() && step_at_or_after(grid, rows.front().time, last_step(grid)) != 0;
}

Reason check_replay(std::span<const InputRow> rows, const TimeGrid& grid) {
    if (Reason fault = check_time_grid(grid)) return fault;
    if (rows.empty()) return "no input rows";
    if (first_row_after_start(rows, grid)) {
        return "the first row's time " + shortest_text(rows.front().time) +
               " s is after the start " + shortest_text(grid.start) + " s";
    }
    for (std::size_t k = 1; k < rows.size(); ++k) {
        // Negated so that a NaN time is refused along with equal or falling ones.
        if (!(rows[k].time > rows[k - 1].time)) {
            return "row " + std::to_string(k + 1) + "'s time " + shortest_text(rows[k].time) +
                   " s is not after the previous row's " + shortest_text(rows[k - 1].time) + " s";
        }
    }
    return std::nullopt;
}

}  // namespace simhost
