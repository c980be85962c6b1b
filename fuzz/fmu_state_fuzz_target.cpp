// Fuzzes the FMUs' reading of serialised states: arbitrary bytes handed to
// deserialisation, as a master hands over a file it was given. Whatever the
// bytes, the instance either takes a state that is one of its own, or
// refuses with a logged message and stays exactly as it was; never a crash,
// never half of a state.
//
// What must hold, checked after every input:
//   - refused: one message was logged, no state was handed out, and the
//     instance serialises to the same bytes as before;
//   - accepted: the state serialises back to exactly the input bytes when
//     they are of the current format version; bytes of an older version
//     serialise to current ones that are read back to themselves; and an
//     instance set to it runs a few steps when it is in step mode.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "instance.h"

namespace {

using invctl::fmu::Instance;
using invctl::fmu::Phase;
using invctl::fmu::Status;

int g_messages = 0;  // the fuzzer runs one input at a time
void count_message(const Instance&, const char*) { ++g_messages; }

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "fmu state fuzzer: %s\n", what);
    std::abort();
}

std::vector<std::uint8_t> bytes_of(const Instance& instance) {
    void* state = nullptr;
    std::size_t size = 0;
    std::vector<std::uint8_t> bytes;
    if (instance.get_state("fuzz", &state) != Status::ok ||
        instance.serialized_size("fuzz", state, &size) != Status::ok) {
        broken("a state of the instance itself cannot be serialised");
    }
    bytes.resize(size);
    if (instance.serialize("fuzz", state, bytes.data(), size) != Status::ok) {
        broken("a state of the instance itself cannot be serialised");
    }
    instance.free_state("fuzz", &state);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Instance* instance =
        Instance::create(invctl::fmu::Version::fmi3, "fuzz", count_message, nullptr, nullptr);
    if (instance == nullptr) broken("no instance");
    // A used instance, so that "unchanged" means something.
    instance->enter_initialization("fuzz");
    instance->exit_initialization("fuzz");
    for (int k = 0; k < 60; ++k) instance->do_step("fuzz", k * 1e-6, 1e-6);
    const std::vector<std::uint8_t> before = bytes_of(*instance);

    // Copied, so that a read past the end is a read past a heap block of
    // exactly `size` bytes, which AddressSanitizer sees.
    std::vector<std::uint8_t> input(data, data + size);
    void* state = nullptr;
    g_messages = 0;
    const Status status = instance->deserialize("fuzz", input.data(), input.size(), &state);
    if (status != Status::ok) {
        if (g_messages != 1) broken("a refusal logged other than one message");
        if (state != nullptr) broken("a refusal handed out a state");
        if (bytes_of(*instance) != before) broken("a refusal changed the instance");
    } else {
        if (state == nullptr) broken("an accepted state is null");
        if (instance->set_state("fuzz", state) != Status::ok)
            broken("an accepted state is refused");
        const std::vector<std::uint8_t> after = bytes_of(*instance);
        // The version follows the 8-byte tag, and serialisation writes the
        // current one.
        if (std::memcmp(input.data() + 8, after.data() + 8, 4) == 0) {
            if (after != input) broken("an accepted state does not serialise back");
        } else {
            void* again = nullptr;
            if (instance->deserialize("fuzz", after.data(), after.size(), &again) != Status::ok ||
                instance->set_state("fuzz", again) != Status::ok || bytes_of(*instance) != after) {
                broken("an older state, written again, does not read back");
            }
            instance->free_state("fuzz", &again);
        }
        if (instance->phase() == Phase::step) {
            const double dt = 1e-6;  // the state's own dt may differ: then a refusal
            for (int k = 0; k < 3; ++k) instance->do_step("fuzz", instance->time(), dt);
        }
        instance->free_state("fuzz", &state);
    }
    Instance::destroy(instance);
    return 0;
}
