// The design page (--design FILE.html): no run here, but a page that runs
// the block and the embedded circuit in the browser, starting from the
// closed-loop run the other flags describe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/reason.h"
#include "cli/mode.h"
#include "controller/parameters.h"
#include "files/design_page.h"

namespace simhost::cli {

class DesignMode final : public Mode {
  public:
    std::filesystem::path page;  // --design FILE.html

    CLI::Option* add_flags(CLI::App& app, SharedFlags& shared) override;
    std::optional<Failure> take(const CLI::App& app, const SharedFlags& shared,
                                Request& request) override;
    Reason check(const Request& request) const override;
    void run(const Request& request, const Cancellation& cancel) const override;

    // Where the page starts, once taken: the circuit's flags, the --set
    // values over the built-in parameters, the FMU given as --library.
    const DesignStart& start() const { return start_; }

  private:
    DesignStart start_;
};

}  // namespace simhost::cli
