#include "block.h"

#include "engine/blocks.h"
#include "support/library.h"

namespace invctl::test {
namespace {

// Any of simhost's blocks behind the tests' interface; the virtual call is
// the tests' price for choosing the kind at run time.
template <simhost::Block B>
class BlockOf final : public Block {
  public:
    explicit BlockOf(B block) : block_(std::move(block)) {}
    using Block::step;
    void step(double t, double dt, const double* in, double* out) override {
        block_.step(t, dt, in, out);
    }

  private:
    B block_;
};

}  // namespace

std::unique_ptr<Block> make_block(BlockKind kind) {
    if (kind == BlockKind::fresh_library) {
        return std::make_unique<BlockOf<BlockLibrary>>(load_private_copy(built_library_path()));
    }
    return std::make_unique<BlockOf<simhost::ControllerBlock>>(simhost::ControllerBlock{});
}

std::string block_kind_name(BlockKind kind) {
    return kind == BlockKind::fresh_library ? "LoadedLibrary" : "InProcessState";
}

std::vector<Outputs> run_calls(Block& block, int n, double dt, const Inputs& in) {
    std::vector<Outputs> outputs;
    outputs.reserve(static_cast<std::size_t>(n));
    for (int k = 1; k <= n; ++k) outputs.push_back(block.step(k * dt, dt, in));
    return outputs;
}

}  // namespace invctl::test
