// What simhost prints on standard output after a run it published.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/request.h"
#include "engine/figures.h"
#include "engine/observers.h"
#include "engine/simulation.h"

namespace simhost::cli {

// A number for the summary: fixed with `decimals` decimals while that stays
// short, else in exponent form with as many significant digits, so that no
// value prints hundreds of digits.
std::string summary_number(double value, int decimals);

// Where a run stands after `steps` steps of `grid`, for the progress line
// and a stopped run's message: "at t = 0.15 s" at the last step taken, or
// "before the first step" (no time before the grid's start is shown).
std::string where_the_run_is(const TimeGrid& grid, std::int64_t steps);

struct PublishedFiles {
    std::filesystem::path csv;
    std::int64_t rows = 0;
    std::optional<std::filesystem::path> plot;
};

// The run's extent and speed; for the closed loop its figures, or why it has
// none (it diverged, or it is shorter than the window), and whether their
// window overlaps the soft start; the files written.
void print_summary(std::FILE* out, const RunReport& report, const FigureReport& figures,
                   const Request& request, const PublishedFiles& files);

}  // namespace simhost::cli
