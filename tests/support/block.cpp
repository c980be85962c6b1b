#include "block.h"

#include "controller/step.h"
#include "loaded_library.h"

namespace invctl::test {
namespace {

class FreshStateBlock final : public Block {
  public:
    using Block::step;
    void step(double t, double dt, const double* in, double* out) override {
        controller_step(state_, t, dt, in, out);
    }

  private:
    ControllerState state_{};
};

class FreshLibraryBlock final : public Block {
  public:
    using Block::step;
    void step(double t, double dt, const double* in, double* out) override {
        library_.simuser()(t, dt, in, out);
    }

  private:
    LoadedLibrary library_ = LoadedLibrary::open_private_copy(built_library_path());
};

}  // namespace

std::unique_ptr<Block> make_block(BlockKind kind) {
    if (kind == BlockKind::fresh_library) return std::make_unique<FreshLibraryBlock>();
    return std::make_unique<FreshStateBlock>();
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
