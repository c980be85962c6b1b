// The steps of the modes that make one run of the block (the closed loop,
// the replay, the netlist) around their own call of the engine: the block
// loaded, the outputs opened, the progress line, the run published with its
// summary.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/cancellation.h"
#include "blocks/loaded_block.h"
#include "cli/progress.h"
#include "cli/publish.h"
#include "cli/request.h"
#include "cli/summary.h"
#include "engine/observers.h"
#include "engine/plot_data.h"
#include "engine/simulation.h"
#include "files/csv_writer.h"
#include "files/plot.h"

namespace simhost::cli {

// What a run leaves besides its rows.
struct Execution {
    RunReport report;
    std::optional<ClosedLoopResult> closed_loop;  // its figures, or why there are none
    PlotData plot;                                // when --plot is given
    std::string summary_end;                      // lines the mode adds below the summary
};

// The block's parameters for the request: the built-in ones, with --set's
// values in their place.
invctl::RuntimeParameters controller_parameters(const Request& request);

// The figures of a completed closed-loop run, or why it has none; the soft
// start is the block's (Tiempo reference periods, --set's if given).
void take_figures(Execution& e, const FigureWindow& window, double frequency,
                  const Request& request);

// What --plot records: every step for an HTML page, else the picture's
// trace and zoom (the zoom around a crest of the reference in closed loop,
// given its frequency).
PlotRecorder plot_recorder(const Request& request, std::optional<double> frequency);

class SingleRun {
  public:
    // The block's path, and the outputs checked against it and the files the
    // mode reads: before the mode reads anything. Throws Failure.
    explicit SingleRun(const Request& request);

    const std::filesystem::path& library() const { return library_; }

    // Loads the block, opens the outputs, calls engine(block, control, rows,
    // execution) with the block's own type (so that each step calls the
    // block directly) and publishes the run, drawn with `text`, with its
    // summary. Throws Failure.
    template <class Engine>
    void run(const PlotText& text, const Cancellation& cancel, Engine engine) const {
        LoadedBlock block = load();
        Outputs outputs = open_outputs(request_);
        CsvWriter writer(outputs.table.stream());
        writer.write_header(output_header);
        Execution e;
        {
            ProgressLine progress;
            const RunControl control = run_control(cancel, progress);
            RowObserver rows(request_.grid, writer);
            std::visit([&](auto& b) { engine(b, control, rows, e); }, block);
        }
        publish_run(block, outputs, writer, e, text, cancel);
    }

  private:
    LoadedBlock load() const;
    RunControl run_control(const Cancellation& cancel, ProgressLine& progress) const;
    void publish_run(const LoadedBlock& block, Outputs& outputs, CsvWriter& writer,
                     const Execution& e, const PlotText& text, const Cancellation& cancel) const;

    const Request& request_;
    std::filesystem::path library_;
};

}  // namespace simhost::cli
