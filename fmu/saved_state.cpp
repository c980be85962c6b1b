#include "saved_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "instance.h"  // INVCTL_FMU_PRINTF

namespace invctl::fmu {

namespace {

// Serialised layout, every field little-endian whatever the platform, so a
// state saved on one platform restores on another:
//   tag      8 bytes  "INVCTLFS"
//   version  u32      format_version
//   length   u32      bytes of the body that follows
//   body     the value of every variable of the table but time, in table
//            order (real: the u64 bits of the double; integer: the u32 bits),
//            then the instance's own:
//              version 2: phase u32, time, origin as u64 bits, calls u64
//              version 1: phase u32, stepped u32 (0 or 1), last_t and time
//                         as u64 bits
//   checksum u64      FNV-1a of every byte before it
// A new variable or a new meaning changes the version. Version 1 knew no
// count of calls: its next call was made at the communication point a
// master passed, which a state read from it takes as its origin.
constexpr unsigned char format_tag[8] = {'I', 'N', 'V', 'C', 'T', 'L', 'F', 'S'};
constexpr std::uint32_t format_version = 2;
constexpr std::uint32_t first_format_version = 1;
constexpr std::size_t header_size = 16;
constexpr std::size_t checksum_size = 8;

// The bytes of the variables' values, the same in every version.
std::size_t values_size() {
    std::size_t size = 0;
    for (std::size_t k = 0; k < variable_count; ++k) {
        if (variables[k].slot == no_slot) continue;
        size += variables[k].type == Type::real ? std::size_t{8} : std::size_t{4};
    }
    return size;
}

std::size_t body_size(std::uint32_t version) {
    return values_size() + (version == 1 ? std::size_t{4 + 4 + 8 + 8} : std::size_t{4 + 8 + 8 + 8});
}

std::uint64_t fnv1a(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

class Writer {
  public:
    explicit Writer(std::uint8_t* at) : at_(at) {}
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) *at_++ = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) *at_++ = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }

  private:
    std::uint8_t* at_;
};

class Reader {
  public:
    explicit Reader(const std::uint8_t* at) : at_(at) {}
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(*at_++) << (8 * i);
        return v;
    }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(*at_++) << (8 * i);
        return v;
    }
    double f64() {
        const std::uint64_t bits = u64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

  private:
    const std::uint8_t* at_;
};

// The body of a snapshot, read back; nullptr when every value is one the
// controller can hold, else what is wrong.
const char* invalid_snapshot(const Snapshot& s) {
    const ControllerState& c = s.data.state;
    if (c.calculo_u != 0 && c.calculo_u != 1) return "calculo_u is neither 0 nor 1";
    if (c.muestreo != 0 && c.muestreo != 1) return "muestreo is neither 0 nor 1";
    if (c.direccion != 1 && c.direccion != -1) return "direccion is neither +1 nor -1";
    if (c.muestra != 0.0 && c.muestra != 1.0) return "muestra is neither 0 nor 1";
    if (s.phase == Phase::step || s.phase == Phase::terminated) {
        if (first_invalid_parameter(s.data) != nullptr) return "a parameter is out of range";
    }
    return nullptr;
}

bool refuse(Refusal& why, const char* format, ...) INVCTL_FMU_PRINTF(2, 3);
bool refuse(Refusal& why, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(why.message, sizeof why.message, format, args);
    va_end(args);
    return false;
}

}  // namespace

std::size_t serialized_size() { return header_size + body_size(format_version) + checksum_size; }

void serialize(const Snapshot& snapshot, std::uint8_t* bytes) {
    const std::size_t body = body_size(format_version);
    std::memcpy(bytes, format_tag, sizeof format_tag);
    Writer out(bytes + sizeof format_tag);
    out.u32(format_version);
    out.u32(static_cast<std::uint32_t>(body));
    for (std::size_t k = 0; k < variable_count; ++k) {
        const Variable& v = variables[k];
        if (v.slot == no_slot) continue;
        if (v.type == Type::real) {
            out.f64(value_of<double>(snapshot.data, v));
        } else {
            out.u32(static_cast<std::uint32_t>(value_of<std::int32_t>(snapshot.data, v)));
        }
    }
    out.u32(static_cast<std::uint32_t>(snapshot.phase));
    out.f64(snapshot.time);
    out.f64(snapshot.origin);
    out.u64(snapshot.calls);
    out.u64(fnv1a(bytes, header_size + body));
}

bool deserialize(const std::uint8_t* bytes, std::size_t size, Snapshot& snapshot, Refusal& why) {
    if (size > 0 && bytes == nullptr) return refuse(why, "the byte array is null");
    if (size < header_size) {
        return refuse(why, "%zu bytes are too few for a saved state of this FMU", size);
    }
    if (std::memcmp(bytes, format_tag, sizeof format_tag) != 0) {
        return refuse(why, "the bytes are not a saved state of this FMU");
    }
    Reader header(bytes + sizeof format_tag);
    const std::uint32_t version = header.u32();
    const std::uint32_t length = header.u32();
    if (version < first_format_version || version > format_version) {
        return refuse(why, "saved state format version %u; this FMU reads versions %u to %u",
                      version, first_format_version, format_version);
    }
    const std::size_t body = body_size(version);
    if (length != body || size != header_size + body + checksum_size) {
        return refuse(why, "a saved state of %zu bytes must be %zu bytes long (truncated?)", size,
                      header_size + body + checksum_size);
    }
    if (Reader(bytes + header_size + body).u64() != fnv1a(bytes, header_size + body)) {
        return refuse(why, "the saved state's checksum does not match: the bytes are corrupted");
    }
    Snapshot read{};
    Reader in(bytes + header_size);
    for (std::size_t k = 0; k < variable_count; ++k) {
        const Variable& v = variables[k];
        if (v.slot == no_slot) continue;
        if (v.type == Type::real) {
            value_of<double>(read.data, v) = in.f64();
        } else {
            value_of<std::int32_t>(read.data, v) = static_cast<std::int32_t>(in.u32());
        }
    }
    const std::uint32_t phase = in.u32();
    std::uint32_t stepped = 0;
    if (version == 1) {
        stepped = in.u32();
        in.f64();  // last_t: where the last step started, which the count replaces
        read.time = in.f64();
        read.origin = read.time;
        read.calls = 0;
    } else {
        read.time = in.f64();
        read.origin = in.f64();
        read.calls = in.u64();
    }
    if (phase >= phase_count || stepped > 1) {
        return refuse(why, "the saved state holds an unknown life-cycle state");
    }
    read.phase = static_cast<Phase>(phase);
    if (const char* wrong = invalid_snapshot(read)) {
        return refuse(why, "the saved state cannot be restored: %s", wrong);
    }
    snapshot = read;
    return true;
}

}  // namespace invctl::fmu
