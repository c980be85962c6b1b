// What simhost prints on standard output after a run it published.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "figures.h"
#include "request.h"
#include "simulation.h"

namespace simhost::cli {

// A number for the summary: fixed with `decimals` decimals while that stays
// short, else in exponent form with as many significant digits, so that no
// value prints hundreds of digits.
std::string summary_number(double value, int decimals);

struct PublishedFiles {
    std::filesystem::path csv;
    std::int64_t rows = 0;
    std::optional<std::filesystem::path> plot;
};

// The run's extent and speed; for the closed loop its figures, or why it has
// none; the files written.
void print_summary(std::FILE* out, const RunReport& report,
                   const std::optional<ClosedLoopFigures>& figures, const Request& request,
                   const PublishedFiles& files);

}  // namespace simhost::cli
