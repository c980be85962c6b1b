#include "sweep/point_blocks.h"

#include <utility>

#include "base/number_text.h"
#include "blocks/block_library.h"
#include "blocks/fmu_block.h"
#include "blocks/loaded_block.h"

namespace simhost {

namespace {

// A plain library's blocks: per worker a private copy of one snapshot,
// its state put back as loaded before every point (LoadState): no loader
// and no file per point. Where that cannot be done the copy is unloaded and
// loaded again, and only where the loader keeps it loaded (so that its
// state would carry over) is a new copy made.
class LibraryBlocks final : public PointBlocks {
  public:
    explicit LibraryBlocks(BlockLibrary snapshot) : snapshot_(std::move(snapshot)) {}

    std::unique_ptr<Worker> worker() const override {
        return std::make_unique<CopyOfItsOwn>(snapshot_);
    }

  private:
    class CopyOfItsOwn final : public Worker {
      public:
        explicit CopyOfItsOwn(const BlockLibrary& snapshot) : snapshot_(snapshot) {}

        PointRun run(const SweepPoint& point, int figure_periods, const Cancellation& cancel,
                     CsvWriter* rows, PointResult& result) override {
            if (std::optional<std::string> e = plain_library_refuses(point.controller)) {
                return PointRun::failed(std::move(*e));
            }
            if (copy_ && as_loaded_) {
                as_loaded_->restore();
            } else if (copy_) {
                std::optional<BlockLibrary> fresh = BlockLibrary::reload(std::move(*copy_));
                copy_.reset();
                if (fresh) copy_.emplace(std::move(*fresh));
            }
            if (!copy_) {
                Made<BlockLibrary> made = snapshot_.another_copy();
                if (!made) return PointRun::failed(made.reason());
                copy_.emplace(std::move(*made));
                as_loaded_ = copy_->load_state();
            }
            return point_run(run_point(point, figure_periods, *copy_, cancel, rows, result));
        }

      private:
        const BlockLibrary& snapshot_;
        std::optional<BlockLibrary> copy_;    // loaded, for the point that ran last
        std::optional<LoadState> as_loaded_;  // copy_'s state at load, if it can be put back
    };

    BlockLibrary snapshot_;
};

// An FMU's blocks: one unit, loaded once, and a new instance of it per
// point with the point's parameters set before initialisation. All six are
// set, so that a point's parameters are what the table and the planned run
// length assumed, whatever start values the FMU declares.
class FmuBlocks final : public PointBlocks {
  public:
    explicit FmuBlocks(std::shared_ptr<const FmuUnit> unit) : unit_(std::move(unit)) {}

    std::unique_ptr<Worker> worker() const override { return std::make_unique<Instances>(unit_); }
    std::vector<std::string> warnings() const override { return unit_->warnings(); }

  private:
    class Instances final : public Worker {
      public:
        explicit Instances(const std::shared_ptr<const FmuUnit>& unit) : unit_(unit) {}
        PointRun run(const SweepPoint& point, int figure_periods, const Cancellation& cancel,
                     CsvWriter* rows, PointResult& result) override;

      private:
        const std::shared_ptr<const FmuUnit>& unit_;
    };

    std::shared_ptr<const FmuUnit> unit_;
};

PointRun FmuBlocks::Instances::run(const SweepPoint& point, int figure_periods,
                                   const Cancellation& cancel, CsvWriter* rows,
                                   PointResult& result) {
    Made<FmuBlock> block = FmuBlock::instantiate(unit_);
    if (!block) return PointRun::failed(block.reason());
    const ControllerParameters& p = point.controller;
    Reason refused;
    for (const invctl::Parameter& q : invctl::parameter_table) {
        if (!refused) refused = block->set_parameter(q.name, p.*q.member);
    }
    if (!refused) refused = block->initialize(point.grid.start, point.grid.step);
    if (refused) return PointRun::failed(std::move(*refused));
    const PointRun ran = point_run(run_point(point, figure_periods, *block, cancel, rows, result));
    if (ran.end != PointRun::End::ran) return ran;
    if (!block->fault().empty()) return PointRun::failed(block->fault());
    return ran;
}

}  // namespace

std::optional<std::string> plain_library_refuses(const ControllerParameters& p) {
    const ControllerParameters own;
    for (const invctl::Parameter& q : invctl::parameter_table) {
        const double value = p.*q.member, built_in = own.*q.member;
        if (!(value == built_in)) {
            return std::string("a plain library has the controller's ") + q.name + " built in (" +
                   shortest_text(built_in) + "); it cannot run with " + q.name + " = " +
                   shortest_text(value);
        }
    }
    return std::nullopt;
}

Made<std::unique_ptr<PointBlocks>> open_point_blocks(const std::filesystem::path& path) {
    if (names_fmu(path)) {
        Made<std::shared_ptr<const FmuUnit>> unit = FmuUnit::open(path);
        if (!unit) return Refusal{unit.reason()};
        return std::unique_ptr<PointBlocks>(std::make_unique<FmuBlocks>(std::move(*unit)));
    }
    Made<BlockLibrary> snapshot = BlockLibrary::open_private_copy(path);
    if (!snapshot) return Refusal{snapshot.reason()};
    return std::unique_ptr<PointBlocks>(std::make_unique<LibraryBlocks>(std::move(*snapshot)));
}

}  // namespace simhost
