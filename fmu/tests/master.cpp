#include "master.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>

#include "fmi2.h"
#include "fmi3.h"
#include "variables.h"

namespace invctl::fmu::test {
namespace {

// An FMI 2 message is a printf format, as a master's logger treats it.
#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
std::string formatted(const char* format, va_list args) {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif

void fmi2_logger(fmi2ComponentEnvironment env, fmi2String, fmi2Status, fmi2String,
                 fmi2String message, ...) {
    va_list args;
    va_start(args, message);
    static_cast<std::vector<std::string>*>(env)->push_back(formatted(message, args));
    va_end(args);
}

void fmi3_logger(fmi3InstanceEnvironment env, fmi3Status, fmi3String, fmi3String message) {
    static_cast<std::vector<std::string>*>(env)->push_back(message);
}

bool ok2(fmi2Status status) {
    EXPECT_TRUE(status == fmi2OK || status == fmi2Error) << "status " << status;
    return status == fmi2OK;
}

bool ok3(fmi3Status status) {
    EXPECT_TRUE(status == fmi3OK || status == fmi3Error) << "status " << status;
    return status == fmi3OK;
}

class Fmi2Unit final : public Unit {
  public:
    explicit Fmi2Unit(fmi2Component c) : c_(c) {}
    ~Fmi2Unit() override { fmi2FreeInstance(c_); }
    static std::unique_ptr<Unit> make(const char* name, const char* token, fmi2Type type,
                                      bool with_logger, std::vector<std::string>* log) {
        auto unit = std::make_unique<Fmi2Unit>(nullptr);
        std::vector<std::string>* sink = log != nullptr ? log : &unit->messages;
        unit->callbacks_ = {with_logger ? fmi2_logger : nullptr, nullptr, nullptr, nullptr, sink};
        unit->c_ = fmi2Instantiate(name, type, token, "", &unit->callbacks_, fmi2False, fmi2False);
        if (unit->c_ == nullptr) return nullptr;
        return unit;
    }

    bool set_real(const std::uint32_t* vr, std::size_t n, const double* v) override {
        return ok2(fmi2SetReal(c_, vr, n, v));
    }
    bool get_real(const std::uint32_t* vr, std::size_t n, double* v) override {
        return ok2(fmi2GetReal(c_, vr, n, v));
    }
    bool set_integer(const std::uint32_t* vr, std::size_t n, const std::int32_t* v) override {
        return ok2(fmi2SetInteger(c_, vr, n, v));
    }
    bool get_integer(const std::uint32_t* vr, std::size_t n, std::int32_t* v) override {
        return ok2(fmi2GetInteger(c_, vr, n, v));
    }
    bool enter_initialization() override {
        return ok2(fmi2SetupExperiment(c_, fmi2False, 0.0, 0.0, fmi2False, 0.0)) &&
               ok2(fmi2EnterInitializationMode(c_));
    }
    bool enter_initialization_until(double stop_time) override {
        return ok2(fmi2SetupExperiment(c_, fmi2False, 0.0, 0.0, fmi2True, stop_time)) &&
               ok2(fmi2EnterInitializationMode(c_));
    }
    bool exit_initialization() override { return ok2(fmi2ExitInitializationMode(c_)); }
    bool do_step(double t, double h) override { return ok2(fmi2DoStep(c_, t, h, fmi2True)); }
    bool terminate() override { return ok2(fmi2Terminate(c_)); }
    bool reset() override { return ok2(fmi2Reset(c_)); }
    bool get_state(void** s) override { return ok2(fmi2GetFMUstate(c_, s)); }
    bool set_state(void* s) override { return ok2(fmi2SetFMUstate(c_, s)); }
    bool free_state(void** s) override { return ok2(fmi2FreeFMUstate(c_, s)); }
    bool serialize(void* s, std::vector<std::uint8_t>& bytes) override {
        std::size_t size = 0;
        if (!ok2(fmi2SerializedFMUstateSize(c_, s, &size))) return false;
        bytes.resize(size);
        return ok2(fmi2SerializeFMUstate(c_, s, reinterpret_cast<fmi2Byte*>(bytes.data()), size));
    }
    bool deserialize(const std::vector<std::uint8_t>& bytes, void** s) override {
        return ok2(fmi2DeSerializeFMUstate(c_, reinterpret_cast<const fmi2Byte*>(bytes.data()),
                                           bytes.size(), s));
    }

  private:
    fmi2Component c_;
    fmi2CallbackFunctions callbacks_{};
};

class Fmi3Unit final : public Unit {
  public:
    explicit Fmi3Unit(fmi3Instance i) : i_(i) {}
    ~Fmi3Unit() override { fmi3FreeInstance(i_); }
    static std::unique_ptr<Unit> make(const char* name, const char* token, bool model_exchange,
                                      bool with_logger, std::vector<std::string>* log) {
        auto unit = std::make_unique<Fmi3Unit>(nullptr);
        std::vector<std::string>* sink = log != nullptr ? log : &unit->messages;
        fmi3LogMessageCallback logger = with_logger ? fmi3_logger : nullptr;
        unit->i_ = model_exchange
                       ? fmi3InstantiateModelExchange(name, token, "", false, false, sink, logger)
                       : fmi3InstantiateCoSimulation(name, token, "", false, false, false, false,
                                                     nullptr, 0, sink, logger, nullptr);
        if (unit->i_ == nullptr) return nullptr;
        return unit;
    }

    bool set_real(const std::uint32_t* vr, std::size_t n, const double* v) override {
        return ok3(fmi3SetFloat64(i_, vr, n, v, n));
    }
    bool get_real(const std::uint32_t* vr, std::size_t n, double* v) override {
        return ok3(fmi3GetFloat64(i_, vr, n, v, n));
    }
    bool set_integer(const std::uint32_t* vr, std::size_t n, const std::int32_t* v) override {
        return ok3(fmi3SetInt32(i_, vr, n, v, n));
    }
    bool get_integer(const std::uint32_t* vr, std::size_t n, std::int32_t* v) override {
        return ok3(fmi3GetInt32(i_, vr, n, v, n));
    }
    bool enter_initialization() override {
        return ok3(fmi3EnterInitializationMode(i_, false, 0.0, 0.0, false, 0.0));
    }
    bool enter_initialization_until(double stop_time) override {
        return ok3(fmi3EnterInitializationMode(i_, false, 0.0, 0.0, true, stop_time));
    }
    bool exit_initialization() override { return ok3(fmi3ExitInitializationMode(i_)); }
    bool do_step(double t, double h) override {
        bool event = true, terminate = true, early = true;
        double last = 0.0;
        const bool ok = ok3(fmi3DoStep(i_, t, h, true, &event, &terminate, &early, &last));
        if (ok) {
            EXPECT_FALSE(event || terminate || early);
            EXPECT_EQ(last, t + h);
        }
        return ok;
    }
    bool terminate() override { return ok3(fmi3Terminate(i_)); }
    bool reset() override { return ok3(fmi3Reset(i_)); }
    bool get_state(void** s) override { return ok3(fmi3GetFMUState(i_, s)); }
    bool set_state(void* s) override { return ok3(fmi3SetFMUState(i_, s)); }
    bool free_state(void** s) override { return ok3(fmi3FreeFMUState(i_, s)); }
    bool serialize(void* s, std::vector<std::uint8_t>& bytes) override {
        std::size_t size = 0;
        if (!ok3(fmi3SerializedFMUStateSize(i_, s, &size))) return false;
        bytes.resize(size);
        return ok3(fmi3SerializeFMUState(i_, s, bytes.data(), size));
    }
    bool deserialize(const std::vector<std::uint8_t>& bytes, void** s) override {
        return ok3(fmi3DeserializeFMUState(i_, bytes.data(), bytes.size(), s));
    }

  private:
    fmi3Instance i_;
};

}  // namespace

std::string version_name(Version version) { return version == Version::fmi2 ? "Fmi2" : "Fmi3"; }

std::unique_ptr<Unit> instantiate(Version version, const char* name) {
    if (version == Version::fmi2) {
        return Fmi2Unit::make(name, fmi2_guid, fmi2CoSimulation, true, nullptr);
    }
    return Fmi3Unit::make(name, fmi3_instantiation_token, false, true, nullptr);
}

bool try_instantiate(Version version, const Instantiation& how, std::vector<std::string>& log) {
    if (version == Version::fmi2) {
        return Fmi2Unit::make("unit", how.token,
                              how.wrong_interface ? fmi2ModelExchange : fmi2CoSimulation,
                              how.with_logger, &log) != nullptr;
    }
    return Fmi3Unit::make("unit", how.token, how.wrong_interface, how.with_logger, &log) != nullptr;
}

}  // namespace invctl::fmu::test
