// The FMUs driven as a co-simulation master drives them, compared bit for bit
// with the block library fed the same (t, inputs).

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "fmi3.h"
#include "master.h"
#include "support/block.h"
#include "variables.h"

namespace invctl::fmu::test {
namespace {

constexpr double dt = 1e-6;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Inputs that move every branch: a 50 Hz reference and plant signals that
// follow it, a bus with ripple.
Inputs inputs_at(double t) {
    const double w = 2.0 * std::numbers::pi * 50.0 * t;
    return {50.0, 311.0 * std::sin(w), 8.0 * std::sin(w + 0.3), 400.0 + 5.0 * std::cos(3.0 * w),
            290.0 * std::sin(w - 0.1)};
}

double time_of(int k) { return k * dt; }

// The library's outputs of calls 0..n-1 at t = k * dt.
std::vector<Outputs> library_run(int n) {
    auto block = invctl::test::make_block(invctl::test::BlockKind::fresh_library);
    std::vector<Outputs> outs;
    outs.reserve(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        const Inputs in = inputs_at(time_of(k));
        Outputs out{};
        block->step(time_of(k), dt, in.data(), out.data());
        outs.push_back(out);
    }
    return outs;
}

// All six outputs bit for bit, the first that differs named.
template <class Values>
::testing::AssertionResult same_outputs(const Outputs& out, const Values& expected) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (::testing::AssertionResult same = invctl::test::same_bits(out[i], expected[i]); !same) {
            return same << " (out[" << i << "])";
        }
    }
    return ::testing::AssertionSuccess();
}

// Steps `unit` through calls first..last-1, checking each against `expected`.
void expect_run(Unit& unit, const std::vector<Outputs>& expected, int first, int last) {
    for (int k = first; k < last; ++k) {
        Outputs out{};
        ASSERT_TRUE(unit.step(time_of(k), dt, inputs_at(time_of(k)), out)) << "call " << k;
        ASSERT_TRUE(same_outputs(out, expected[static_cast<std::size_t>(k)])) << "call " << k;
    }
}

std::unique_ptr<Unit> ready(Version version, const char* name = "unit") {
    auto unit = instantiate(version, name);
    EXPECT_NE(unit, nullptr);
    if (unit != nullptr) {
        EXPECT_TRUE(unit->initialize());
    }
    return unit;
}

bool logged(const Unit& unit, const char* words) {
    for (const std::string& m : unit.messages) {
        if (m.find(words) != std::string::npos) return true;
    }
    return false;
}

class EachVersion : public ::testing::TestWithParam<Version> {};

// Half a second of carrier, soft start included.
constexpr int long_run = 500000;

TEST_P(EachVersion, OutputsAreTheLibrarysBitForBitOverALongRun) {
    const auto expected = library_run(long_run);
    auto unit = ready(GetParam());
    ASSERT_NE(unit, nullptr);
    expect_run(*unit, expected, 0, long_run);
    EXPECT_TRUE(unit->messages.empty());
}

// The inputs set one at a time and the outputs read in reverse order, each
// reference checked on its own rather than the whole blocks at once: the
// same bits.
TEST_P(EachVersion, ValuesSetAndReadOneByOneAreTheBlocksValues) {
    const int n = 3000;
    const auto expected = library_run(n);
    auto unit = ready(GetParam());
    ASSERT_NE(unit, nullptr);
    for (int k = 0; k < n; ++k) {
        const Inputs in = inputs_at(time_of(k));
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_TRUE(unit->set_real(&input_vr[i], 1, &in[i]));
        }
        ASSERT_TRUE(unit->do_step(time_of(k), dt));
        const std::uint32_t reversed[6] = {16, 15, 14, 13, 12, 11};
        Outputs out{};
        ASSERT_TRUE(unit->get_real(reversed, 6, out.data()));
        std::reverse(out.begin(), out.end());
        ASSERT_TRUE(same_outputs(out, expected[static_cast<std::size_t>(k)])) << "call " << k;
    }
}

// A master's h is the difference of two rounded communication points; off
// the step by an ulp or two of t, it is still the step and the controller
// still gets exactly dt (1.0000000000000026e-06 would make the peak 49).
TEST_P(EachVersion, StepsOffByTheRoundingOfTheCommunicationPointsKeepTheCarrier) {
    const int n = 300;
    const auto expected = library_run(n);
    auto unit = ready(GetParam());
    ASSERT_NE(unit, nullptr);
    for (int k = 0; k < n; ++k) {
        const double t = time_of(k);
        const double h = time_of(k + 1) - t;  // as a master computes it
        Outputs out{};
        ASSERT_TRUE(unit->step(t, h, inputs_at(t), out)) << "call " << k;
        ASSERT_TRUE(invctl::test::same_bits(out[5], expected[static_cast<std::size_t>(k)][5]));
        ASSERT_TRUE(invctl::test::same_bits(out[4], expected[static_cast<std::size_t>(k)][4]));
    }
    // Late in a long run one ulp of t is about 1e-13 s: still the step.
    auto late = instantiate(GetParam());
    ASSERT_TRUE(late->enter_initialization_from(1000.0) && late->exit_initialization());
    const double t = 1000.0;
    EXPECT_TRUE(late->do_step(t, (t + dt) - t));
    EXPECT_TRUE(late->do_step(t + dt, std::nextafter(std::nextafter(dt, 1.0), 1.0)));
}

TEST_P(EachVersion, TwoInstancesInterleavedEachGiveTheLibrarysRun) {
    const int n = 20000;
    const auto expected = library_run(n);
    auto a = ready(GetParam(), "a");
    auto b = ready(GetParam(), "b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // b starts 5000 calls later: a's state must not leak into it.
    expect_run(*a, expected, 0, 5000);
    for (int k = 0; k < n - 5000; ++k) {
        expect_run(*a, expected, 5000 + k, 5000 + k + 1);
        expect_run(*b, expected, k, k + 1);
    }
}

// A communication step of k controller steps makes k calls, the inputs set
// for its start held over all of them, call n of the run at n * dt: the
// outputs at each communication point are the library's own run after the
// same calls, however the master rounds its points. A master has them as
// n * h, or adds h up (each addition rounding again: about 100 ulps of t
// off n * h after 10 000 steps of 1 us); h is the difference of two points,
// or the step itself.
TEST_P(EachVersion, AStepOfKControllerStepsIsKCallsWithTheInputsHeld) {
    struct Master {
        const char* name;
        bool adds_up;
    };
    for (const Master master : {Master{"points n * h", false}, Master{"adds h up", true}}) {
        for (const int k : {1, 2, 7, 10, 50, 256}) {
            auto library = invctl::test::make_block(invctl::test::BlockKind::fresh_library);
            auto unit = ready(GetParam());
            ASSERT_NE(unit, nullptr);
            const double h = k * dt;
            const int steps = 40000 / k;
            double t = 0.0;
            int call = 0;
            for (int n = 0; n < steps; ++n) {
                const Inputs in = inputs_at(t);
                Outputs expected{};
                for (int j = 0; j < k; ++j, ++call) {
                    library->step(time_of(call), dt, in.data(), expected.data());
                }
                const double next = master.adds_up ? t + h : (n + 1) * h;
                Outputs out{};
                ASSERT_TRUE(unit->step(t, master.adds_up ? h : next - t, in, out))
                    << master.name << ", k = " << k << ", step " << n << ": "
                    << ::testing::PrintToString(unit->messages);
                ASSERT_TRUE(same_outputs(out, expected))
                    << master.name << ", k = " << k << ", step " << n;
                t = next;
            }
            EXPECT_TRUE(unit->messages.empty()) << master.name << ", k = " << k;
        }
    }
}

// In step mode a read after inputs were set, before the next doStep, gives
// the outputs of the last step and the inputs as set; the run goes on as the
// library's.
TEST_P(EachVersion, AGetAfterASetReadsTheLastStepsOutputsAndTheInputsAsSet) {
    const int n = 200, at = 120;
    const auto expected = library_run(n);
    auto unit = ready(GetParam());
    ASSERT_NE(unit, nullptr);
    expect_run(*unit, expected, 0, at);
    const Inputs in = inputs_at(time_of(at));
    ASSERT_TRUE(unit->set_real(input_vr, 5, in.data()));
    Outputs out{};
    Inputs back{};
    ASSERT_TRUE(unit->get_real(output_vr, 6, out.data()));
    ASSERT_TRUE(unit->get_real(input_vr, 5, back.data()));
    EXPECT_TRUE(same_outputs(out, expected[at - 1]));
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_TRUE(invctl::test::same_bits(back[i], in[i])) << "in[" << i << "]";
    }
    expect_run(*unit, expected, at, n);
    EXPECT_TRUE(unit->messages.empty());
}

// Inputs set right after instantiation, as importers set those of the start
// time, are what the first steps take.
TEST_P(EachVersion, InputsSetBeforeInitialisationAreTheFirstStepsInputs) {
    const Inputs in = inputs_at(0.004);
    auto library = invctl::test::make_block(invctl::test::BlockKind::fresh_library);
    auto unit = instantiate(GetParam());
    ASSERT_NE(unit, nullptr);
    ASSERT_TRUE(unit->set_real(input_vr, 5, in.data()));
    ASSERT_TRUE(unit->initialize());
    for (int k = 0; k < 160; ++k) {
        Outputs expected{}, out{};
        library->step(time_of(k), dt, in.data(), expected.data());
        ASSERT_TRUE(unit->do_step(time_of(k), dt) && unit->get_real(output_vr, 6, out.data()));
        ASSERT_TRUE(same_outputs(out, expected)) << "call " << k;
    }
}

TEST_P(EachVersion, ResetGivesAFreshInstance) {
    const int n = 12000;
    const auto expected = library_run(n);
    auto unit = ready(GetParam());
    ASSERT_NE(unit, nullptr);
    expect_run(*unit, expected, 0, 7777);
    ASSERT_TRUE(unit->terminate());
    ASSERT_TRUE(unit->reset());
    // Parameters return to their start values too.
    double Vbase = 0.0;
    const std::uint32_t Vbase_vr = 21;
    ASSERT_TRUE(unit->set_real(&Vbase_vr, 1, &Vbase));  // settable again
    ASSERT_TRUE(unit->reset());
    ASSERT_TRUE(unit->initialize());
    ASSERT_TRUE(unit->get_real(&Vbase_vr, 1, &Vbase));
    EXPECT_EQ(Vbase, 311.0);
    expect_run(*unit, expected, 0, n);
}

// Saved at t1, run on, restored, run again: the same bits both times, in the
// same instance and in another one; the other one set straight from
// deserialised bytes and stepped without any initialisation of its own.
TEST_P(EachVersion, SavedStateContinuesAsTheUninterruptedRun) {
    const int n = 20000, t1 = 7331;
    const auto expected = library_run(n);
    auto unit = ready(GetParam());
    ASSERT_NE(unit, nullptr);
    expect_run(*unit, expected, 0, t1);
    void* saved = nullptr;
    ASSERT_TRUE(unit->get_state(&saved));
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(unit->serialize(saved, bytes));
    expect_run(*unit, expected, t1, n);
    ASSERT_TRUE(unit->set_state(saved));
    expect_run(*unit, expected, t1, n);
    ASSERT_TRUE(unit->free_state(&saved));
    EXPECT_EQ(saved, nullptr);

    auto other = instantiate(GetParam(), "other");
    ASSERT_NE(other, nullptr);
    void* restored = nullptr;
    ASSERT_TRUE(other->deserialize(bytes, &restored));
    ASSERT_TRUE(other->set_state(restored));
    ASSERT_TRUE(other->free_state(&restored));
    expect_run(*other, expected, t1, n);
}

// The format as documented, encoded independently by
// fuzz/make_fmu_state_seeds.py: its state of call 51 of the worked example
// (values from the worked example's table) is taken, and the run goes on as
// the library's from there.
TEST_P(EachVersion, AStateEncodedFromTheFormatsDescriptionIsTaken) {
    std::ifstream file(INVCTL_FMU_STATE_SEEDS "/running_call_51", std::ios::binary);
    ASSERT_TRUE(file) << "cannot read the seed";
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                          std::istreambuf_iterator<char>()};
    auto unit = instantiate(GetParam());
    void* state = nullptr;
    ASSERT_TRUE(unit->deserialize(bytes, &state));
    ASSERT_TRUE(unit->set_state(state));
    ASSERT_TRUE(unit->free_state(&state));
    Outputs out{};
    ASSERT_TRUE(unit->get_real(output_vr, 6, out.data()));
    EXPECT_TRUE(invctl::test::same_bits(out[3], -0.32122465836012865));
    EXPECT_TRUE(invctl::test::same_bits(out[4], 49.0));

    auto library = invctl::test::make_block(invctl::test::BlockKind::fresh_library);
    const auto expected =
        invctl::test::run_calls(*library, 160, dt, invctl::test::worked_example_inputs);
    for (int k = 52; k <= 160; ++k) {
        const invctl::test::Inputs& in = invctl::test::worked_example_inputs;
        ASSERT_TRUE(unit->step(k * dt, dt, {in[0], in[1], in[2], in[3], in[4]}, out));
        ASSERT_TRUE(same_outputs(out, expected[static_cast<std::size_t>(k) - 1])) << "call " << k;
    }
}

// The bytes of a state in the first format version, which FMUs wrote before
// the controller kept its own count of calls, written from that format's
// definition: the tag, version 1, the body's length, the body (the value of
// every variable but time in the table's order, a real as the u64 bits of
// the double, an integer as u32, all little-endian; then phase u32, stepped
// u32, where the last step started and the communication point as u64
// bits), and FNV-1a over all of it. The values are read from `unit`.
std::vector<std::uint8_t> first_version_state(Unit& unit, std::uint32_t phase, double last_t,
                                              double time) {
    std::vector<std::uint8_t> body;
    const auto put = [&body](std::uint64_t bits, int bytes) {
        for (int i = 0; i < bytes; ++i) body.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    };
    const auto put_double = [&put](double x) { put(std::bit_cast<std::uint64_t>(x), 8); };
    for (const Variable& v : variables) {
        if (v.vr == time_vr) continue;
        if (v.type == Type::real) {
            double x = 0.0;
            EXPECT_TRUE(unit.get_real(&v.vr, 1, &x)) << v.name;
            put_double(x);
        } else {
            std::int32_t x = 0;
            EXPECT_TRUE(unit.get_integer(&v.vr, 1, &x)) << v.name;
            put(static_cast<std::uint32_t>(x), 4);
        }
    }
    put(phase, 4);
    put(1, 4);  // stepped
    put_double(last_t);
    put_double(time);
    std::vector<std::uint8_t> bytes{'I', 'N', 'V', 'C', 'T', 'L', 'F', 'S'};
    const std::size_t length = body.size();
    body.swap(bytes);
    put(1, 4);  // the version
    put(length, 4);
    body.insert(body.end(), bytes.begin(), bytes.end());
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : body) hash = (hash ^ b) * 0x100000001b3ULL;
    put(hash, 8);
    return body;
}

// A state of the first format version still loads. That format held no
// count of calls: its next call was made at the communication point the
// master passed, so the state goes on from its communication point, call j
// after it at that point + j * dt.
TEST_P(EachVersion, AStateOfTheFirstFormatVersionStillLoads) {
    const int n = 3000, t1 = 1234;
    const auto expected = library_run(n);
    auto source = ready(GetParam());
    ASSERT_NE(source, nullptr);
    expect_run(*source, expected, 0, t1);
    // Phases are numbered instantiated 0, initialisation 1, step 2, terminated 3.
    const std::uint32_t step_mode = 2;
    const std::vector<std::uint8_t> bytes =
        first_version_state(*source, step_mode, time_of(t1 - 1), time_of(t1));
    // 16 bytes of header, 23 reals of the signals, parameters and dt, 18
    // real and 5 integer locals, 24 of the instance's own, 8 of checksum.
    ASSERT_EQ(bytes.size(), 16u + 8u * (5 + 6 + 6 + 1 + 18) + 4u * 5 + 24 + 8);

    auto library = invctl::test::make_block(invctl::test::BlockKind::fresh_library);
    Outputs want{};
    for (int k = 0; k < t1; ++k) {
        library->step(time_of(k), dt, inputs_at(time_of(k)).data(), want.data());
    }
    auto unit = instantiate(GetParam(), "restored");
    void* state = nullptr;
    ASSERT_TRUE(unit->deserialize(bytes, &state)) << ::testing::PrintToString(unit->messages);
    ASSERT_TRUE(unit->set_state(state));
    ASSERT_TRUE(unit->free_state(&state));
    Outputs out{};
    ASSERT_TRUE(unit->get_real(output_vr, 6, out.data()));
    ASSERT_TRUE(same_outputs(out, expected[t1 - 1]));
    for (int k = t1; k < n; ++k) {
        const Inputs in = inputs_at(time_of(k));
        library->step(time_of(t1) + (k - t1) * dt, dt, in.data(), want.data());
        ASSERT_TRUE(unit->step(time_of(k), dt, in, out))
            << ::testing::PrintToString(unit->messages);
        ASSERT_TRUE(same_outputs(out, want)) << "call " << k;
    }
}

// One format for both versions: a state saved by either FMU continues in
// the other.
TEST(FmuStates, SavedByOneVersionContinueInTheOther) {
    const int n = 4000, t1 = 1500;
    const auto expected = library_run(n);
    for (const auto& [from, to] :
         {std::pair{Version::fmi2, Version::fmi3}, std::pair{Version::fmi3, Version::fmi2}}) {
        auto source = ready(from);
        expect_run(*source, expected, 0, t1);
        void* saved = nullptr;
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(source->get_state(&saved));
        ASSERT_TRUE(source->serialize(saved, bytes));
        ASSERT_TRUE(source->free_state(&saved));
        auto target = instantiate(to);
        void* restored = nullptr;
        ASSERT_TRUE(target->deserialize(bytes, &restored));
        ASSERT_TRUE(target->set_state(restored));
        ASSERT_TRUE(target->free_state(&restored));
        expect_run(*target, expected, t1, n);
    }
}

// Bytes that are not a whole, current saved state of this FMU: refused with a
// message, and the instance goes on exactly as before.
TEST_P(EachVersion, BadSavedBytesAreRefusedAndChangeNothing) {
    const int n = 3000, t1 = 1234;
    const auto expected = library_run(n);
    auto source = ready(GetParam());
    ASSERT_NE(source, nullptr);
    expect_run(*source, expected, 0, 500);
    void* saved = nullptr;
    ASSERT_TRUE(source->get_state(&saved));
    std::vector<std::uint8_t> good;
    ASSERT_TRUE(source->serialize(saved, good));
    ASSERT_TRUE(source->free_state(&saved));
    ASSERT_GT(good.size(), 24u);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "too few"});
    cases.push_back({"truncated by one byte", {good.begin(), good.end() - 1}, "truncated"});
    cases.push_back({"cut after the header", {good.begin(), good.begin() + 16}, "truncated"});
    auto longer = good;
    longer.push_back(0);
    cases.push_back({"one byte too many", longer, "bytes long"});
    // The version field follows the 8-byte tag.
    for (const int v : {0, 3}) {
        auto version = good;
        version.at(8) = static_cast<std::uint8_t>(v);
        cases.push_back(
            {"another format version", version, v == 0 ? "format version 0" : "format version 3"});
    }
    auto other_fmu = good;
    std::memcpy(other_fmu.data(), "OTHERFMU", 8);
    cases.push_back({"another FMU's bytes", other_fmu, "not a saved state of this FMU"});
    for (std::size_t at : {std::size_t{20}, good.size() / 2, good.size() - 1}) {
        auto corrupted = good;
        corrupted[at] ^= 0x10;
        cases.push_back({"one bit flipped", corrupted, "corrupted"});
    }

    auto unit = ready(GetParam());
    expect_run(*unit, expected, 0, t1);
    for (const Case& c : cases) {
        unit->messages.clear();
        void* state = nullptr;
        EXPECT_FALSE(unit->deserialize(c.bytes, &state)) << c.name;
        EXPECT_EQ(state, nullptr) << c.name;
        EXPECT_TRUE(logged(*unit, c.message))
            << c.name << ": " << ::testing::PrintToString(unit->messages);
    }
    expect_run(*unit, expected, t1, n);
}

// The four states an instance goes through, and how a master brings a fresh
// instance to each.
enum class State { instantiated, initialization, step, terminated };
constexpr State all_states[] = {State::instantiated, State::initialization, State::step,
                                State::terminated};
const char* state_name(State s) {
    switch (s) {
        case State::instantiated:
            return "instantiated";
        case State::initialization:
            return "initialization mode";
        case State::step:
            return "step mode";
        case State::terminated:
            return "terminated";
    }
    return "?";
}
std::unique_ptr<Unit> unit_in(Version version, State state) {
    auto unit = instantiate(version);
    if (unit == nullptr) return unit;
    bool ok = true;
    if (state != State::instantiated) ok = ok && unit->enter_initialization();
    if (state == State::step || state == State::terminated) {
        ok = ok && unit->exit_initialization() && unit->do_step(0.0, dt);
    }
    if (state == State::terminated) ok = ok && unit->terminate();
    EXPECT_TRUE(ok) << state_name(state);
    return unit;
}

// The whole instance as bytes: its saved state, which holds every value and
// where the instance is in its life cycle.
std::vector<std::uint8_t> bytes_of(Unit& unit) {
    void* state = nullptr;
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(unit.get_state(&state));
    EXPECT_TRUE(unit.serialize(state, bytes));
    EXPECT_TRUE(unit.free_state(&state));
    return bytes;
}

// Each call in each state, against the tables of the FMI 2.0 co-simulation
// state machine ("allowed function calls in the respective states") and of
// FMI 3.0's states (Instantiated, Initialization Mode, Step Mode,
// Terminated). Where the standard allows a call it returns OK and logs
// nothing; where it does not, it is an Error with a message, and the
// instance is byte for byte as before.
TEST_P(EachVersion, EachCallIsAllowedInTheStatesTheStandardAllowsItOnly) {
    static const std::uint32_t in_fr = 1, out_uk = 11, Vbase = 21, vc = 31;
    static const double fifty = 50.0, volts = 311.0;
    const bool fmi2 = GetParam() == Version::fmi2;
    using I = std::vector<State>;
    const I from_initialization{State::initialization, State::step, State::terminated};
    const I every_state{State::instantiated, State::initialization, State::step, State::terminated};
    struct Case {
        const char* name;
        bool (*call)(Unit&);
        I allowed_in;
    };
    const Case cases[] = {
        {"enter initialisation",
         [](Unit& u) { return u.enter_initialization(); },
         {State::instantiated}},
        {"exit initialisation",
         [](Unit& u) { return u.exit_initialization(); },
         {State::initialization}},
        {"doStep", [](Unit& u) { return u.do_step(1.0e-6, dt); }, {State::step}},
        {"terminate", [](Unit& u) { return u.terminate(); }, {State::step}},
        // FMI 3 gives start values from instantiation on; FMI 2 nothing
        // before initialisation mode.
        {"get an output",
         [](Unit& u) {
             double v;
             return u.get_real(&out_uk, 1, &v);
         },
         fmi2 ? from_initialization : every_state},
        {"get a local",
         [](Unit& u) {
             double v;
             return u.get_real(&vc, 1, &v);
         },
         fmi2 ? from_initialization : every_state},
        // The whole block of outputs, or of inputs, as a master passes it
        // around every step: the same rules as for one value.
        {"get every output at once",
         [](Unit& u) {
             Outputs v{};
             return u.get_real(output_vr, v.size(), v.data());
         },
         fmi2 ? from_initialization : every_state},
        // Inputs from instantiation on, as values initialisation starts
        // from (FMI 3's start values; FMI 2 lets an FMU take them there, as
        // importers set them). Nothing once terminated.
        {"set an input", [](Unit& u) { return u.set_real(&in_fr, 1, &fifty); },
         I{State::instantiated, State::initialization, State::step}},
        {"set every input at once",
         [](Unit& u) {
             const Inputs v = inputs_at(0.0);
             return u.set_real(input_vr, v.size(), v.data());
         },
         I{State::instantiated, State::initialization, State::step}},
        // Fixed parameters: until initialisation ends.
        {"set a parameter",
         [](Unit& u) { return u.set_real(&Vbase, 1, &volts); },
         {State::instantiated, State::initialization}},
        {"get and free a state",
         [](Unit& u) {
             void* s = nullptr;
             return u.get_state(&s) && u.free_state(&s);
         },
         every_state},
        {"set its own state",
         [](Unit& u) {
             void* s = nullptr;
             const bool ok = u.get_state(&s) && u.set_state(s);
             return u.free_state(&s) && ok;
         },
         every_state},
        {"serialise and deserialise",
         [](Unit& u) {
             void* s = nullptr;
             std::vector<std::uint8_t> bytes;
             bool ok = u.get_state(&s) && u.serialize(s, bytes) && u.free_state(&s);
             ok = ok && u.deserialize(bytes, &s);
             return u.free_state(&s) && ok;
         },
         every_state},
        {"reset", [](Unit& u) { return u.reset(); }, every_state},
    };
    for (const Case& c : cases) {
        for (State state : all_states) {
            const bool allowed =
                std::find(c.allowed_in.begin(), c.allowed_in.end(), state) != c.allowed_in.end();
            auto unit = unit_in(GetParam(), state);
            ASSERT_NE(unit, nullptr);
            const auto before = bytes_of(*unit);
            unit->messages.clear();
            EXPECT_EQ(c.call(*unit), allowed) << c.name << " in " << state_name(state);
            if (allowed) {
                EXPECT_TRUE(unit->messages.empty()) << c.name << " in " << state_name(state) << ": "
                                                    << ::testing::PrintToString(unit->messages);
            } else {
                EXPECT_EQ(unit->messages.size(), 1u)
                    << c.name << " in " << state_name(state) << ": "
                    << ::testing::PrintToString(unit->messages);
                EXPECT_EQ(bytes_of(*unit), before) << c.name << " in " << state_name(state);
            }
        }
    }
}

// FMI 2 has time implicitly: value reference 0 is FMI 3's time alone.
TEST_P(EachVersion, TimeHasAValueReferenceInFmi3Only) {
    auto unit = ready(GetParam());
    ASSERT_TRUE(unit->do_step(0.0, dt));
    const std::uint32_t time = 0;
    double t = -1.0;
    if (GetParam() == Version::fmi2) {
        EXPECT_FALSE(unit->get_real(&time, 1, &t));
        EXPECT_TRUE(logged(*unit, "unknown value reference 0"));
    } else {
        ASSERT_TRUE(unit->get_real(&time, 1, &t));
        EXPECT_EQ(t, dt);  // the communication point after the step
    }
}

// Arguments no FMU can take: each is an Error with a message, and the
// instance carries on.
TEST_P(EachVersion, MisuseIsAnErrorWithAMessageAndChangesNothing) {
    struct Case {
        const char* name;
        bool (*call)(Unit&);
        const char* message;
    };
    static const std::uint32_t out_uk = 11, vc = 31, contador = 50, unknown = 999;
    static const double value = 1.0;
    static const std::int32_t one = 1;
    const Case cases[] = {
        {"set an output", [](Unit& u) { return u.set_real(&out_uk, 1, &value); },
         "out_uk is not an input"},
        {"set a local", [](Unit& u) { return u.set_real(&vc, 1, &value); }, "vc is not an input"},
        {"set an integer local", [](Unit& u) { return u.set_integer(&contador, 1, &one); },
         "contador is not an input"},
        {"unknown value reference",
         [](Unit& u) {
             double v;
             return u.get_real(&unknown, 1, &v);
         },
         "unknown value reference 999"},
        {"real read of an integer",
         [](Unit& u) {
             double v;
             return u.get_real(&contador, 1, &v);
         },
         "another type"},
        {"null values with a count", [](Unit& u) { return u.get_real(&out_uk, 1, nullptr); },
         "null array"},
        {"null references with a count",
         [](Unit& u) {
             double v;
             return u.get_real(nullptr, 1, &v);
         },
         "null array"},
        // The message says what to do, in the numbers the user wrote.
        {"step of no whole number of dt", [](Unit& u) { return u.do_step(0.0, 2.5e-6); },
         "communication step 2.5e-06 is not a whole number of controller steps dt = 1e-06: "
         "each doStep makes one controller call per dt, the inputs held; take a step of k * "
         "1e-06 (k = 1, 2, 3, ...), or set the parameter dt to a step that divides 2.5e-06"},
        {"step of the size off by far more than rounding",
         [](Unit& u) { return u.do_step(0.0, 1.0000000001e-6); }, "not a whole number"},
        {"step of 100 dt off by far more than rounding",
         [](Unit& u) { return u.do_step(0.0, 1.00000001e-4); }, "not a whole number"},
        {"step shorter than dt", [](Unit& u) { return u.do_step(0.0, 0.5e-6); },
         "not a whole number"},
        {"zero step", [](Unit& u) { return u.do_step(0.0, 0.0); }, "not positive and finite"},
        {"negative step", [](Unit& u) { return u.do_step(0.0, -1e-6); }, "not positive and finite"},
        {"NaN step", [](Unit& u) { return u.do_step(0.0, kNaN); }, "not positive and finite"},
        {"infinite step", [](Unit& u) { return u.do_step(0.0, kInf); }, "not positive and finite"},
        {"step of more calls than a count holds", [](Unit& u) { return u.do_step(0.0, 1e4); },
         "more than 2147483647 controller calls"},
        {"NaN time", [](Unit& u) { return u.do_step(kNaN, dt); }, "not finite"},
        {"infinite time", [](Unit& u) { return u.do_step(kInf, dt); }, "not finite"},
        {"set a null FMU state", [](Unit& u) { return u.set_state(nullptr); }, "null"},
        {"set a pointer that is no FMU state",
         [](Unit& u) {
             static double x[16];
             return u.set_state(x);
         },
         "not made by this FMU"},
        {"get a state into nowhere", [](Unit& u) { return u.get_state(nullptr); }, "null"},
    };
    const auto expected = library_run(120);
    for (const Case& c : cases) {
        auto unit = ready(GetParam());
        ASSERT_NE(unit, nullptr);
        const auto before = bytes_of(*unit);
        EXPECT_FALSE(c.call(*unit)) << c.name;
        EXPECT_TRUE(logged(*unit, c.message))
            << c.name << ": " << ::testing::PrintToString(unit->messages);
        EXPECT_EQ(bytes_of(*unit), before) << c.name;
        // Still usable, from the start.
        unit->messages.clear();
        expect_run(*unit, expected, 0, 120);
        EXPECT_TRUE(unit->messages.empty()) << c.name;
    }
}

// FMI 3's gets and sets take a count of values besides the count of
// references. Every variable here is a scalar, so any other count is an Error
// with a message, and nothing is written.
TEST(Fmi3Values, ACountOtherThanTheReferencesIsRefused) {
    std::vector<std::string> log;
    const fmi3LogMessageCallback logger = [](fmi3InstanceEnvironment environment, fmi3Status,
                                             fmi3String, fmi3String message) {
        static_cast<std::vector<std::string>*>(environment)->push_back(message);
    };
    const fmi3Instance i =
        fmi3InstantiateCoSimulation("counts", fmi3_instantiation_token, "", false, false, false,
                                    false, nullptr, 0, &log, logger, nullptr);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(fmi3EnterInitializationMode(i, false, 0.0, 0.0, false, 0.0), fmi3OK);
    ASSERT_EQ(fmi3ExitInitializationMode(i), fmi3OK);
    const std::uint32_t in_fr = 1, out_uk = 11, contador = 50;
    const double sixty[2] = {60.0, 60.0};
    double reals[2] = {};
    std::int32_t integers[2] = {};
    EXPECT_EQ(fmi3SetFloat64(i, &in_fr, 1, sixty, 2), fmi3Error);
    EXPECT_EQ(fmi3GetFloat64(i, &out_uk, 1, reals, 0), fmi3Error);
    EXPECT_EQ(fmi3SetInt32(i, &contador, 1, integers, 2), fmi3Error);
    EXPECT_EQ(fmi3GetInt32(i, &contador, 1, integers, 2), fmi3Error);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(log[0].find("2 values for 1 scalar variables"), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("0 values for 1 scalar variables"), std::string::npos) << log[1];
    // The refused set wrote nothing: in_fr keeps its start value, 50 Hz.
    double fr = 0.0;
    EXPECT_EQ(fmi3GetFloat64(i, &in_fr, 1, &fr, 1), fmi3OK);
    EXPECT_EQ(fr, 50.0);
    fmi3FreeInstance(i);
}

// Each step starts where the last one ended, the first at the start time:
// a communication point that goes back or skips ahead of the instance's own
// time is an Error and changes nothing, and the step from the right point
// is then taken.
TEST_P(EachVersion, ACommunicationPointOffTheInstancesTimeIsAnError) {
    struct Case {
        const char* name;
        int steps_before;  // steps of dt from 0 taken first
        double t;
        const char* message;
    };
    const Case cases[] = {
        {"the first step after the start", 0, 10 * dt, "skips ahead of 0, the start time"},
        {"the first step before the start", 0, -dt, "goes back from 0, the start time"},
        // 10 * 1e-6 is 9.9999999999999991e-06 in doubles (%.17g).
        {"a step taken again", 10, 9 * dt,
         "goes back from 9.9999999999999991e-06, the end of the last step"},
        {"a step skipped", 10, 11 * dt,
         "skips ahead of 9.9999999999999991e-06, the end of the last step"},
        // A tenth of a step off: no rounding of any master's.
        {"a point between calls", 10, 10.1 * dt, "skips ahead"},
    };
    for (const Case& c : cases) {
        auto unit = ready(GetParam());
        for (int k = 0; k < c.steps_before; ++k) ASSERT_TRUE(unit->do_step(time_of(k), dt));
        const auto before = bytes_of(*unit);
        EXPECT_FALSE(unit->do_step(c.t, dt)) << c.name;
        EXPECT_TRUE(logged(*unit, c.message))
            << c.name << ": " << ::testing::PrintToString(unit->messages);
        EXPECT_EQ(bytes_of(*unit), before) << c.name;
        EXPECT_TRUE(unit->do_step(time_of(c.steps_before), dt)) << c.name;
    }
}

// A stop time defined for the experiment ends the steps: the step that would
// end past it is an Error and changes nothing, the one that ends on it (a
// rounding past, as a master sums its steps) is taken. A stop time before
// the start is refused when it is given.
TEST_P(EachVersion, AStepPastTheStopTimeIsAnError) {
    struct Case {
        const char* name;
        double stop_time;
        int last_step;  // the last k whose step at t = k * dt is taken
    };
    // In doubles (Python's floats are the same), the stop time 10 * 1e-6 is
    // 9.999999999999999e-06 and the last step's end 9 * 1e-6 + 1e-6 is
    // 1e-05, one ulp past it: taken. 199999 * 1e-6 + 1e-6 is
    // 0.19999999999999998, the next step's end 0.20000099999999998.
    const Case cases[] = {{"10 us", 10 * dt, 9}, {"0.2 s", 0.2, 199999}};
    for (const Case& c : cases) {
        auto unit = instantiate(GetParam());
        ASSERT_TRUE(unit->enter_initialization_until(c.stop_time)) << c.name;
        ASSERT_TRUE(unit->exit_initialization()) << c.name;
        for (int k = 0; k <= c.last_step; ++k) {
            ASSERT_TRUE(unit->do_step(time_of(k), dt)) << c.name << ", call " << k;
        }
        const auto before = bytes_of(*unit);
        EXPECT_FALSE(unit->do_step(time_of(c.last_step + 1), dt)) << c.name;
        EXPECT_TRUE(logged(*unit, "goes past the stop time")) << c.name;
        EXPECT_EQ(bytes_of(*unit), before) << c.name;
    }
    for (double stop : {-1e-6, kNaN}) {
        auto unit = instantiate(GetParam());
        EXPECT_FALSE(unit->enter_initialization_until(stop)) << stop;
        EXPECT_TRUE(logged(*unit, "stop time")) << stop;
    }
}

// Each parameter refused at the end of initialisation with its name, for
// each way of being out of range.
TEST_P(EachVersion, BadParametersAreNamedWhenInitialisationEnds) {
    struct Case {
        const char* name;
        std::uint32_t vr;
        double value;
    };
    const Case cases[] = {
        {"Vbase", 21, 0.0},  {"Vbase", 21, -311.0}, {"Vbase", 21, kNaN},  {"Ibase", 22, 0.0},
        {"Ibase", 22, kInf}, {"KiT", 23, -0.1},     {"Kp", 24, 0.0},      {"fc", 25, 0.0},
        {"fc", 25, kNaN},    {"Tiempo", 26, -1.0},  {"Tiempo", 26, kInf}, {"dt", 27, 0.0},
        {"dt", 27, -1e-6},   {"dt", 27, kNaN},
    };
    for (const Case& c : cases) {
        auto unit = instantiate(GetParam());
        ASSERT_TRUE(unit->set_real(&c.vr, 1, &c.value)) << c.name;
        ASSERT_TRUE(unit->enter_initialization());
        EXPECT_FALSE(unit->exit_initialization()) << c.name << " = " << c.value;
        const std::string words = std::string("parameter ") + c.name + " = ";
        EXPECT_TRUE(logged(*unit, words.c_str())) << ::testing::PrintToString(unit->messages);
        // Set right, the same initialisation ends.
        const double good = c.vr == 27 ? 1e-6 : 1.0;
        EXPECT_TRUE(unit->set_real(&c.vr, 1, &good));
        EXPECT_TRUE(unit->exit_initialization()) << c.name;
    }
    // No soft start at all is a valid choice.
    auto unit = instantiate(GetParam());
    const std::uint32_t Tiempo = 26;
    const double zero = 0.0;
    ASSERT_TRUE(unit->set_real(&Tiempo, 1, &zero));
    EXPECT_TRUE(unit->initialize());
}

// A parameter set before initialisation reaches the controller: at 5 kHz the
// first sampling call (marker 50) is call 100, not 50.
TEST_P(EachVersion, ParametersSetBeforeInitialisationReachTheController) {
    auto unit = instantiate(GetParam());
    const std::uint32_t fc = 25;
    const double five_kHz = 5000.0;
    ASSERT_TRUE(unit->set_real(&fc, 1, &five_kHz));
    ASSERT_TRUE(unit->initialize());
    // The first sampling call at 5 kHz is the 100th.
    for (int k = 0; k < 100; ++k) {
        Outputs out{};
        ASSERT_TRUE(unit->step(time_of(k), dt, inputs_at(time_of(k)), out));
        EXPECT_EQ(out[5], k == 99 ? 50.0 : 0.0) << "call " << k;
    }
    const std::uint32_t Ncont = 48;
    std::int32_t value = 0;
    ASSERT_TRUE(unit->get_integer(&Ncont, 1, &value));
    EXPECT_EQ(value, 200);
}

TEST_P(EachVersion, InstantiationIsRefusedForAnotherModelOrInterface) {
    const char* token = GetParam() == Version::fmi2 ? fmi2_guid : fmi3_instantiation_token;
    struct Case {
        const char* name;
        Instantiation how;
        const char* message;  // nullptr: none can be logged
    };
    const Case cases[] = {
        {"another model's token",
         {"{00000000-0000-0000-0000-000000000000}", false, true},
         "does not match"},
        {"no token", {nullptr, false, true}, "does not match"},
        {"another interface type", {token, true, true}, "co-simulation only"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        EXPECT_FALSE(try_instantiate(GetParam(), c.how, log)) << c.name;
        ASSERT_EQ(log.size(), 1u) << c.name;
        EXPECT_NE(log[0].find(c.message), std::string::npos) << log[0];
    }
    std::vector<std::string> log;
    // FMI 2 requires a logger; FMI 3 lets a master go without one.
    EXPECT_EQ(try_instantiate(GetParam(), {token, false, false}, log), GetParam() == Version::fmi3);
}

// Distinct instances in threads at once give the bits of the library run,
// the same as one by one.
TEST_P(EachVersion, InstancesInThreadsAtOnceGiveTheSameBits) {
    const int n = 30000;
    const auto expected = library_run(n);
    std::vector<std::unique_ptr<Unit>> units;
    for (int i = 0; i < 4; ++i) units.push_back(ready(GetParam()));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(units.size(), -1);
    for (std::size_t i = 0; i < units.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < n; ++k) {
                Outputs out{};
                if (!units[i]->step(time_of(k), dt, inputs_at(time_of(k)), out) ||
                    std::memcmp(out.data(), expected[static_cast<std::size_t>(k)].data(),
                                sizeof out) != 0) {
                    mismatches[i] = k;
                    return;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(mismatches[i], -1) << "instance " << i << " differs from call " << mismatches[i];
    }
}

INSTANTIATE_TEST_SUITE_P(, EachVersion, ::testing::Values(Version::fmi2, Version::fmi3),
                         [](const auto& param_info) { return version_name(param_info.param); });

}  // namespace
}  // namespace invctl::fmu::test
