/*
 * Wraps an FMU instance for the tests: each Unit call forwards to the simhost instance and reduces
 * the status it answers to a bool. The two functions at the end make the instances, one keeping
 * the instance in a Unit for further calls, the other only reporting whether it could be made.
 * Both pass the log callback a vector to append to, which must outlive the instance.
 */
#include "master.h"

#include <gtest/gtest.h>

namespace invctl::fmu::test {
namespace {

using simhost::FmiInstantiation;
using simhost::FmiInterface;
using simhost::FmiResult;
using simhost::FmiStatus;

// `sink` is the pointer handed over beside this callback at instantiation and must point to
// exactly this vector type. The status is dropped.
void keep(void* sink, FmiStatus, const char* message) {
    static_cast<std::vector<std::string>*>(sink)->push_back(message);
}

// This FMU answers OK or Error, never anything else.
bool ok(const FmiResult& r) {
    // EXPECT records the failure and carries on, so an unexpected status also returns false to the
    // caller.
    EXPECT_TRUE(r.status == FmiStatus::ok || r.status == FmiStatus::error)
        << r.function << ": status " << static_cast<int>(r.status);
    return r.status == FmiStatus::ok;
}

}  // namespace

bool Unit::set_real(const std::uint32_t* vr, std::size_t n, const double* v) {
    return ok(instance->set_float64(vr, n, v));
}
bool Unit::get_real(const std::uint32_t* vr, std::size_t n, double* v) {
    return ok(instance->get_float64(vr, n, v));
}
bool Unit::set_integer(const std::uint32_t* vr, std::size_t n, const std::int32_t* v) {
    return ok(instance->set_int32(vr, n, v));
}
bool Unit::get_integer(const std::uint32_t* vr, std::size_t n, std::int32_t* v) {
    return ok(instance->get_int32(vr, n, v));
}
bool Unit::enter_initialization() { return ok(instance->enter_initialization(0.0, std::nullopt)); }
bool Unit::enter_initialization_from(double start_time) {
    return ok(instance->enter_initialization(start_time, std::nullopt));
}
bool Unit::enter_initialization_until(double stop_time) {
    return ok(instance->enter_initialization(0.0, stop_time));
}
bool Unit::exit_initialization() { return ok(instance->exit_initialization()); }
bool Unit::do_step(double t, double h) {
    // Set to what a step that ends as asked never leaves.
    simhost::FmiStepEnd end{true, true, true, 0.0};
    const bool done = ok(instance->do_step(t, h, true, end));
    if (done) {
        EXPECT_FALSE(end.event_needed || end.terminate || end.early_return);
        // The comparison is exact: for t = 0.1 and h = 0.2 the sum is 0.30000000000000004, and an
        // end of 0.3 would fail.
        EXPECT_EQ(end.last_time, t + h);
    }
    return done;
}
bool Unit::terminate() { return ok(instance->terminate()); }
bool Unit::reset() { return ok(instance->reset()); }
bool Unit::get_state(void** s) { return ok(instance->get_state(s)); }
bool Unit::set_state(void* s) { return ok(instance->set_state(s)); }
bool Unit::free_state(void** s) { return ok(instance->free_state(s)); }
bool Unit::serialize(void* s, std::vector<std::uint8_t>& bytes) {
    return ok(instance->serialize(s, bytes));
}
bool Unit::deserialize(const std::vector<std::uint8_t>& bytes, void** s) {
    return ok(instance->deserialize(bytes, s));
}

std::unique_ptr<Unit> instantiate(const FmiInterface& fmi, const char* token, const char* name) {
    auto unit = std::make_unique<Unit>();
    // Moving the unique_ptr out leaves the Unit, and so `messages`, at the same address.
    // `messages` is declared before `instance`, so it is destroyed after it.
    unit->instance = fmi.instantiate(FmiInstantiation{name, token, "", keep, &unit->messages});
    // The messages of a refused instantiation are lost with the Unit; try_instantiate keeps them
    // in the caller's vector.
    if (unit->instance == nullptr) return nullptr;
    return unit;
}

bool try_instantiate(const FmiInterface& fmi, const Instantiation& how,
                     std::vector<std::string>& log) {
    // The instance is a temporary, freed before this returns.
    return fmi.instantiate(FmiInstantiation{"unit", how.token, "", how.with_logger ? keep : nullptr,
                                            &log, how.wrong_interface}) != nullptr;
}

}  // namespace invctl::fmu::test
