// The parts' tables of a sharded sweep joined into the whole sweep's table
// (--join): no run.
#pragma once

#include <filesystem>
#include <vector>

#include "cli/mode.h"

namespace simhost::cli {

class JoinMode final : public Mode {
  public:
    std::vector<std::filesystem::path> parts;

    CLI::Option* add_flags(CLI::App& app, SharedFlags& shared) override;
    // The parts hold the sweep: any flag of a run would be ignored, and is
    // refused.
    std::optional<Failure> take(const CLI::App& app, const SharedFlags& shared,
                                Request& request) override;
    // Writes the whole sweep's table (sweep/join.h) to --output-file whole or
    // not at all, and a summary. Exit 2 with one line naming the part and
    // what is wrong when the parts do not make one sweep's table (a part of
    // another sweep, a point missing or twice, a part cut short or
    // unreadable, a part that is --output-file), with nothing written; 1 when
    // the table cannot be written.
    void run(const Request& request, const Cancellation& cancel) const override;

  private:
    const CLI::Option* flag_ = nullptr;
};

}  // namespace simhost::cli
