// Open loop: the block fed from recorded inputs (--input-file).
#pragma once

#include <filesystem>
#include <vector>

#include "cli/mode.h"
#include "engine/input_rows.h"
#include "files/plot.h"

namespace simhost::cli {

class ReplayMode final : public Mode {
  public:
    std::filesystem::path input_file;

    // --input-file, which selects the mode and excludes the circuit's flags.
    CLI::Option* add_flags(CLI::App& app, SharedFlags& shared) override;
    std::vector<NamedFile> files_read() const override;
    void run(const Request& request, const Cancellation& cancel) const override;

    // Reads and checks the input file for this grid. Throws Failure (exit 4)
    // when it cannot be read, is malformed or starts after the first step.
    std::vector<InputRow> read_inputs(const TimeGrid& grid) const;
    PlotText plot_text(const TimeGrid& grid) const;
};

}  // namespace simhost::cli
