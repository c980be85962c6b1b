// Fuzzes the controller block: arbitrary bytes become a sequence of calls on
// a fresh controller state, and after every call the checker verifies what
// must hold whatever the inputs. A violation prints what broke and aborts,
// which libFuzzer reports as a crash together with the input that caused it.
//
// Input format: records, one after another, until the bytes run out (bytes
// missing at the end read as zero).
//   op      1 byte. Bits 0-1: 0 makes one call, 1 makes 1 + (next byte)
//           calls, 2 makes 1 + (next two bytes, little-endian) calls, 3 is a
//           fast-forward of the counter (one more byte; see fast_forward).
//           Bit 2: t holds still instead of advancing by dt after each call.
//   mask    1 byte, absent for a fast-forward. Bit i set: field i takes a new
//           value before the calls, the fields being t, dt, in[0] .. in[4];
//           the others keep theirs. Before the first record t and dt are
//           1 us and in[] holds the worked example's inputs.
//   values  one per set bit, in field order: a selector byte, then, for a
//           raw value, eight bytes of little-endian bit pattern. Selectors
//           below 0x40 pick from the field's own table (for dt, 0x20 to 0x3f
//           are 1 to 32 us), 0x40 to 0x7f from the IEEE-754 edge values, and
//           0x80 and above take the raw pattern.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "controller/step.h"
#include "fuzz_target.h"

namespace {

using invctl::ControllerState;
using Inputs = std::array<double, 5>;
using Outputs = std::array<double, 6>;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// Enough for 80 sampling instants at 1 us, and keeps one input fast enough
// for libFuzzer to try thousands of them per second.
constexpr std::uint64_t kMaxCallsPerInput = 8192;

constexpr int kFieldCount = 7;  // t, dt, in[0] .. in[4]
constexpr Inputs kWorkedExampleInputs{50.0, 155.5, 2.0, 400.0, 100.0};

bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// ---------------------------------------------------------------------------
// Decoding

class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool exhausted() const { return position_ >= size_; }
    std::uint8_t byte() { return position_ < size_ ? data_[position_++] : std::uint8_t{0}; }
    std::uint64_t little_endian(int byte_count) {
        std::uint64_t value = 0;
        for (int i = 0; i < byte_count; ++i) value |= std::uint64_t{byte()} << (8 * i);
        return value;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

template <std::size_t N>
double pick(const std::array<double, N>& table, unsigned index) {
    return table[index % N];
}

// Values on the edges of double arithmetic and of the int32 conversion.
const std::array<double, 24>& edge_values() {
    static const std::array<double, 24> values{
        0.0,
        -0.0,
        kInf,
        -kInf,
        kNaN,
        -kNaN,
        std::bit_cast<double>(std::uint64_t{0x7ff0000000000001}),  // signalling NaN
        std::bit_cast<double>(std::uint64_t{0xfff4000000000000}),  // negative signalling NaN
        std::bit_cast<double>(std::uint64_t{0x7ff80000deadbeef}),  // quiet NaN with a payload
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        std::bit_cast<double>(std::uint64_t{0x000fffffffffffff}),  // largest subnormal
        std::numeric_limits<double>::min(),
        -std::numeric_limits<double>::min(),
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
        1.0,
        -1.0,
        1e-300,
        1e300,
        2147483648.0,
        -2147483649.0,
        2147483647.5,
        std::nextafter(-2147483649.0, 0.0),
    };
    return values;
}

// Steps that divide the carrier period or not, that give a peak of 1 or
// less, and whose step count sits at the edges of the int32 range.
const std::array<double, 27>& step_values() {
    const double carrier_period = 1.0 / invctl::fc;
    static const std::array<double, 27> values{
        1e-6,
        3e-6,
        50e-6,
        100e-6,
        200e-6,
        0.0,
        -0.0,
        1e-9,
        0.5e-6,
        0.1e-6,
        2e-6,
        10e-6,
        25e-6,
        30e-6,  // 3 steps per period: peak 1
        40e-6,
        60e-6,  // 1 step per period: peak 0
        -1e-6,
        -50e-6,
        1e-3,
        1.0,
        1e-15,
        carrier_period / 2147483648.0,
        std::nextafter(carrier_period / 2147483648.0, kInf),
        carrier_period / 2147483647.0,
        -carrier_period / 2147483648.0,
        std::nextafter(-carrier_period / 2147483648.0, -kInf),
        std::numeric_limits<double>::denorm_min(),
    };
    return values;
}

// Times around the soft-start end at 50 Hz (4 periods = 0.08 s).
const std::array<double, 12>& time_values() {
    static const std::array<double, 12> values{
        0.0, -0.0, 1e-6, 51e-6, 0.04, 0.08, std::nextafter(0.08, 0.0), 0.1, 1.0, -0.04, -1.0, 1e6,
    };
    return values;
}

// Signal levels a circuit may feed; entry 0 of each input is its worked value.
const std::array<double, 15>& signal_values() {
    static const std::array<double, 15> values{
        50.0,  60.0,  155.5, -155.5, 311.0,  2.0, -2.0, 20.0,
        400.0, 200.0, 10.0,  100.0,  -100.0, 0.5, 1e-3,
    };
    return values;
}

double decode_value(ByteReader& reader, int field) {
    const std::uint8_t selector = reader.byte();
    if (selector >= 0x80) return std::bit_cast<double>(reader.little_endian(8));
    if (selector >= 0x40) return pick(edge_values(), selector - 0x40u);
    switch (field) {
        case 0:
            return pick(time_values(), selector);
        case 1:
            // Whole microseconds from 1 to 32 us give every step count from
            // 100 down to 3, odd and even.
            if (selector >= 0x20) return static_cast<double>(selector - 0x1f) * 1e-6;
            return pick(step_values(), selector);
        default: {
            const auto input = static_cast<std::size_t>(field - 2);
            if (selector == 0) return kWorkedExampleInputs[input];
            return pick(signal_values(), selector - 1u);
        }
    }
}

// ---------------------------------------------------------------------------
// Checking

std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Drives a fresh state and a twin through the same calls. The primary's out[]
// holds the previous outputs when a call starts, as a simulator leaves it;
// the twin's holds junk. Since out[] is never read, both must give the same
// bits.
class CheckedBlock {
  public:
    void call(double t, double dt, const Inputs& fields) {
        ++call_number_;
        // Not const, so that a write through the block's const pointer would be
        // a defined change that the check below sees, not something the
        // compiler may assume away.
        double in[5] = {fields[0], fields[1], fields[2], fields[3], fields[4]};
        double out[6] = {previous_[0], previous_[1], previous_[2],
                         previous_[3], previous_[4], previous_[5]};
        const double junk = std::bit_cast<double>(std::uint64_t{0x7ff4000000000000} | call_number_);
        double twin_out[6] = {junk, junk, junk, junk, junk, junk};

        invctl::controller_step(state_, t, dt, in, out);
        invctl::controller_step(twin_, t, dt, in, twin_out);

        Outputs now{};
        for (std::size_t i = 0; i < now.size(); ++i) {
            now[i] = out[i];
            if (!same_bits(out[i], twin_out[i])) fail("outputs depend on what out[] held", now);
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!same_bits(in[i], fields[i])) fail("in[] was written", now);
        }
        check(now);
        previous_ = now;
    }

    // Stands for many calls at a 200 us step (peak 0), none of which samples:
    // from a counter that has left the valley behind and moves away from it,
    // such calls only move the counter (the values they derive are recomputed
    // before any use). Brings the counter within `distance` steps of the
    // int32 limit it is heading for, so that a few calls reach the wrap.
    void fast_forward(std::uint8_t distance) {
        if (state_.calculo_u != 0) return;  // the first skipped call would compute
        std::int32_t target = state_.contador;
        if (state_.direccion == 1 && state_.contador > 0) {
            target = std::max(state_.contador, kInt32Max - distance);
        } else if (state_.direccion == -1 && state_.contador < 0) {
            target = std::min(state_.contador, kInt32Min + distance);
        }
        state_.contador = twin_.contador = counter_ = target;
        previous_[4] = static_cast<double>(target);
    }

  private:
    void check(const Outputs& now) {
        const bool sampled = same_bits(now[5], 50.0);
        if (!sampled && !same_bits(now[5], 0.0)) fail("out[5] is neither 0.0 nor 50.0", now);

        const std::int32_t up = wrapping_add(counter_, 1);
        const std::int32_t down = wrapping_add(counter_, -1);
        if (same_bits(now[4], static_cast<double>(up))) {
            counter_ = up;
        } else if (same_bits(now[4], static_cast<double>(down))) {
            counter_ = down;
        } else {
            fail("out[4] is not the previous counter plus or minus one", now);
        }

        const bool computing = same_bits(previous_[5], 50.0);
        for (std::size_t i = 1; i <= 3 && !computing; ++i) {
            if (!same_bits(now[i], previous_[i]))
                fail("out[1..3] changed outside a computing call", now);
        }
        if (!sampled && !same_bits(now[0], previous_[0])) {
            fail("out[0] changed outside a sampling call", now);
        }

        const ControllerState& s = state_;
        if (s.muestreo != 0) fail("muestreo is not 0 at the end of the call", now);
        if (s.calculo_u != 0 && s.calculo_u != 1) fail("calculo_u is not a flag", now);
        if (s.calculo_u != (sampled ? 1 : 0)) fail("calculo_u does not follow the sampling", now);
        if (s.direccion != 1 && s.direccion != -1) fail("direccion is not +1 or -1", now);
        if (!same_bits(s.muestra, sampled ? 1.0 : 0.0)) fail("muestra does not mark the call", now);
        if (s.contador != counter_) fail("out[4] does not show the counter", now);
    }

    [[noreturn]] void fail(const char* what, const Outputs& now) const {
        std::fprintf(stderr, "invariant broken in call %llu: %s\n",
                     static_cast<unsigned long long>(call_number_), what);
        for (std::size_t i = 0; i < now.size(); ++i) {
            std::fprintf(stderr, "  out[%zu] %a (%.17g), previous call %a\n", i, now[i], now[i],
                         previous_[i]);
        }
        std::fprintf(stderr, "  contador %d, direccion %d, Ncont %d, calculo_u %d, muestreo %d\n",
                     state_.contador, state_.direccion, state_.Ncont, state_.calculo_u,
                     state_.muestreo);
        std::abort();
    }

    ControllerState state_{};
    ControllerState twin_{};
    std::uint64_t call_number_ = 0;
    std::int32_t counter_ = 0;  // what out[4] showed last; 0 for a fresh state
    Outputs previous_{};        // a fresh state's outputs are all 0.0
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader reader(data, size);
    CheckedBlock block;
    double t = 1e-6;
    double dt = 1e-6;
    Inputs in = kWorkedExampleInputs;
    std::uint64_t calls = 0;
    while (!reader.exhausted() && calls < kMaxCallsPerInput) {
        const std::uint8_t op = reader.byte();
        std::uint64_t repeat = 1;
        switch (op & 3u) {
            case 1:
                repeat += reader.byte();
                break;
            case 2:
                repeat += reader.little_endian(2);
                break;
            case 3:
                block.fast_forward(reader.byte());
                continue;
            default:
                break;
        }
        const bool hold_time = (op & 4u) != 0;
        const std::uint8_t mask = reader.byte();
        for (int field = 0; field < kFieldCount; ++field) {
            if ((mask >> field & 1u) == 0) continue;
            const double value = decode_value(reader, field);
            if (field == 0) {
                t = value;
            } else if (field == 1) {
                dt = value;
            } else {
                in[static_cast<std::size_t>(field - 2)] = value;
            }
        }
        for (; repeat > 0 && calls < kMaxCallsPerInput; --repeat, ++calls) {
            block.call(t, dt, in);
            if (!hold_time) t += dt;
        }
    }
    return 0;
}
