/*
 * Puts FMI 2 and FMI 3 binaries behind one set of operations. Control starts in fmi_interface,
 * which fills a table of function pointers from the library's exports and wraps it in the
 * interface object for that version. That object makes instances, which pass each operation on to
 * the FMU through the table and return its status with the name of the function called. An
 * instance has to be instantiated successfully before its other operations are used. Messages
 * travel the other way, from the FMU through a C callback to the master's logger.
 */
#include "blocks/fmi_interface.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace simhost {
namespace {

// What an instance's logger callback is given: the master's logger and its
// sink. On the heap, so that its address, which the FMU keeps, stays put.
struct LogTarget {
    // Not null in practice: log_target makes no LogTarget without a logger, so the callbacks below
    // call it unchecked.
    FmiLogger logger;
    void* sink;
};

// The cast relies on FmiStatus listing its values in the order of the FMI enumerations: 0 is ok, 3
// is error, and 5, pending, comes from FMI 2 alone. `function` is kept as a pointer, so pass a
// string literal.
FmiResult result(int status, const char* function) {
    return FmiResult{static_cast<FmiStatus>(status), function};
}

// An FMI 2 message is a printf format, with the arguments after it.
extern "C" void log_fmi2(fmi2ComponentEnvironment environment, fmi2String, fmi2Status status,
                         fmi2String, fmi2String message, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;
// Formats the message here, because the arguments are gone once the callback returns and FmiLogger
// takes finished text. The instance name and the category, left unnamed, are not passed on.
extern "C" void log_fmi2(fmi2ComponentEnvironment environment, fmi2String, fmi2Status status,
                         fmi2String, fmi2String message, ...) {
    if (environment == nullptr || message == nullptr) return;
    char text[2048];
    std::va_list arguments;
    va_start(arguments, message);
    // Bounded by the buffer and always terminated: a message of more than 2047 characters is cut
    // there. The text lives on this stack frame, so a logger that wants to keep it must copy it.
    std::vsnprintf(text, sizeof text, message, arguments);
    va_end(arguments);
    const auto& target = *static_cast<const LogTarget*>(environment);
    target.logger(target.sink, static_cast<FmiStatus>(status), text);
}

// An FMI 3 message is finished text and goes on as it stands, so a percent sign in it has no
// special meaning.
extern "C" void log_fmi3(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String,
                         fmi3String message) {
    if (environment == nullptr || message == nullptr) return;
    const auto& target = *static_cast<const LogTarget*>(environment);
    target.logger(target.sink, static_cast<FmiStatus>(status), message);
}

// FMI 2 lets the FMU allocate through the master. calloc gives the zeroed memory the standard asks
// for, and the two functions must stay a pair, since what one allocates the other frees.
extern "C" void* allocate_fmi2(size_t count, size_t size) { return std::calloc(count, size); }
extern "C" void free_fmi2(void* memory) { std::free(memory); }

std::string file_uri(const std::filesystem::path& folder) {
    std::error_code ec;
    std::string path = std::filesystem::absolute(folder, ec).generic_string();
    std::string uri = "file://";
    if (!path.empty() && path.front() != '/') uri += '/';  // C:/... on Windows
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char ch : path) {
        // Unsigned, because a plain char may be negative for bytes above 127 and would then give a
        // negative index into `hex`.
        const auto c = static_cast<unsigned char>(ch);
        // The letters and digits are spelled out as ranges so that the locale has no say. The test
        // for zero is needed because strchr also finds the terminator of its string.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') ||
                           (c != 0 && std::strchr("/-._~:", ch) != nullptr);
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            // High half first, then low: a space, 0x20, gives "%20", and the byte 0xC3 gives 12
            // and 3, so "%C3".
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

// An FMI 2 instance. It is built in two stages, constructor and then instantiate(), so that
// `callbacks_` already has its final address when the FMU first sees it; for the same reason the
// object must not be moved afterwards.
class Fmi2Instance final : public FmiInstance {
  public:
    Fmi2Instance(const Fmi2Functions& f, std::unique_ptr<LogTarget> target)
        : f_(f), target_(std::move(target)) {}
    // Runs before the members are destroyed, so the FMU can still log and free memory through the
    // callbacks while it is being freed. After a refused instantiation there is nothing to free.
    ~Fmi2Instance() override {
        if (c_ != nullptr) f_.fmi2FreeInstance(c_);
    }
    bool instantiate(const FmiInstantiation& how) {
        // The logger and its environment are both set or both null, as `target_` decides. The null
        // between them is the step-finished callback: this master takes no notice of steps that
        // complete later.
        callbacks_ = fmi2CallbackFunctions{target_ ? log_fmi2 : nullptr, allocate_fmi2, free_fmi2,
                                           nullptr, target_.get()};
        // The last two arguments ask for no visible window and no debug logging. The logger can
        // still be called for what the FMU reports regardless.
        c_ = f_.fmi2Instantiate(how.name, how.model_exchange ? fmi2ModelExchange : fmi2CoSimulation,
                                how.token, how.resources, &callbacks_, fmi2False, fmi2False);
        return c_ != nullptr;
    }

    FmiResult set_float64(const std::uint32_t* vr, std::size_t n, const double* v) override {
        return result(f_.fmi2SetReal(c_, vr, n, v), "fmi2SetReal");
    }
    FmiResult get_float64(const std::uint32_t* vr, std::size_t n, double* v) override {
        return result(f_.fmi2GetReal(c_, vr, n, v), "fmi2GetReal");
    }
    FmiResult set_int32(const std::uint32_t* vr, std::size_t n, const std::int32_t* v) override {
        return result(f_.fmi2SetInteger(c_, vr, n, v), "fmi2SetInteger");
    }
    FmiResult get_int32(const std::uint32_t* vr, std::size_t n, std::int32_t* v) override {
        return result(f_.fmi2GetInteger(c_, vr, n, v), "fmi2GetInteger");
    }
    FmiResult enter_initialization(double start_time, std::optional<double> stop_time) override {
        // The first false and 0.0 say that no tolerance is given. Without a stop time the flag is
        // false and the 0.0 after it only fills the place.
        const FmiResult setup = result(
            f_.fmi2SetupExperiment(c_, fmi2False, 0.0, start_time, stop_time ? fmi2True : fmi2False,
                                   stop_time.value_or(0.0)),
            "fmi2SetupExperiment");
        // A refusal ends here, with the setup function named in the result. After ok or a warning
        // the second call is made, and its result is the one returned.
        if (!setup.succeeded()) return setup;
        return result(f_.fmi2EnterInitializationMode(c_), "fmi2EnterInitializationMode");
    }
    FmiResult exit_initialization() override {
        return result(f_.fmi2ExitInitializationMode(c_), "fmi2ExitInitializationMode");
    }
    FmiResult do_step(double t, double h, bool no_earlier_state, FmiStepEnd& end) override {
        const FmiResult r =
            result(f_.fmi2DoStep(c_, t, h, no_earlier_state ? fmi2True : fmi2False), "fmi2DoStep");
        // Overwrites all four values, so flags from an earlier step do not linger in a reused
        // `end`. With t = 1.0 and h = 0.5, last_time becomes 1.5. When the step does not succeed,
        // which includes pending, `end` is left untouched.
        if (r.succeeded()) end = FmiStepEnd{false, false, false, t + h};
        return r;
    }
    FmiResult terminate() override { return result(f_.fmi2Terminate(c_), "fmi2Terminate"); }
    FmiResult reset() override { return result(f_.fmi2Reset(c_), "fmi2Reset"); }
    FmiResult get_state(void** s) override {
        return result(f_.fmi2GetFMUstate(c_, s), "fmi2GetFMUstate");
    }
    FmiResult set_state(void* s) override {
        return result(f_.fmi2SetFMUstate(c_, s), "fmi2SetFMUstate");
    }
    FmiResult free_state(void** s) override {
        return result(f_.fmi2FreeFMUstate(c_, s), "fmi2FreeFMUstate");
    }
    // Takes two calls, since only the FMU knows how large its state is: the first gives the size,
    // the second fills a buffer of that size.
    FmiResult serialize(void* s, std::vector<std::uint8_t>& bytes) override {
        std::size_t size = 0;
        const FmiResult sized =
            result(f_.fmi2SerializedFMUstateSize(c_, s, &size), "fmi2SerializedFMUstateSize");
        if (sized.status != FmiStatus::ok) return sized;
        // Must come before data() is taken below, as resizing can move the buffer. Earlier
        // contents of `bytes` are replaced.
        bytes.resize(size);
        return result(
            f_.fmi2SerializeFMUstate(c_, s, reinterpret_cast<fmi2Byte*>(bytes.data()), size),
            "fmi2SerializeFMUstate");
    }
    // On success `s` receives a state made by the FMU, to be given back through free_state like
    // one from get_state.
    FmiResult deserialize(const std::vector<std::uint8_t>& bytes, void** s) override {
        return result(f_.fmi2DeSerializeFMUstate(
                          c_, reinterpret_cast<const fmi2Byte*>(bytes.data()), bytes.size(), s),
                      "fmi2DeSerializeFMUstate");
    }

  private:
    // Refers to the table inside the Fmi2Interface that made this instance, which is why the
    // interface has to live longer.
    const Fmi2Functions& f_;
    std::unique_ptr<LogTarget> target_;  // null: no logger
    fmi2CallbackFunctions callbacks_{};  // the FMU may keep a pointer to it
    fmi2Component c_ = nullptr;
};

// The FMI 3 counterpart, with the same two stages and the same order of destruction. It has no
// callback structure to keep: logger and environment are passed directly, and FMI 3 has no memory
// callbacks.
class Fmi3Instance final : public FmiInstance {
  public:
    Fmi3Instance(const Fmi3Functions& f, std::unique_ptr<LogTarget> target)
        : f_(f), target_(std::move(target)) {}
    ~Fmi3Instance() override {
        if (i_ != nullptr) f_.fmi3FreeInstance(i_);
    }
    bool instantiate(const FmiInstantiation& how) {
        const fmi3LogMessageCallback logger = target_ ? log_fmi3 : nullptr;
        // FMI 3 has a separate function for each kind. Both are asked for no window and no debug
        // logging. Co-simulation is further told that event mode is not used and early return is
        // not allowed, and it gets no intermediate variables and no callback for them.
        i_ = how.model_exchange
                 ? f_.fmi3InstantiateModelExchange(how.name, how.token, how.resources, false, false,
                                                   target_.get(), logger)
                 : f_.fmi3InstantiateCoSimulation(how.name, how.token, how.resources, false, false,
                                                  false, false, nullptr, 0, target_.get(), logger,
                                                  nullptr);
        return i_ != nullptr;
    }

    FmiResult set_float64(const std::uint32_t* vr, std::size_t n, const double* v) override {
        // `n` is passed twice, as the number of references and as the number of values. The two
        // agree only for scalars: an array variable has one reference but several values, so it
        // does not fit this operation or the three after it.
        return result(f_.fmi3SetFloat64(i_, vr, n, v, n), "fmi3SetFloat64");
    }
    FmiResult get_float64(const std::uint32_t* vr, std::size_t n, double* v) override {
        return result(f_.fmi3GetFloat64(i_, vr, n, v, n), "fmi3GetFloat64");
    }
    FmiResult set_int32(const std::uint32_t* vr, std::size_t n, const std::int32_t* v) override {
        return result(f_.fmi3SetInt32(i_, vr, n, v, n), "fmi3SetInt32");
    }
    FmiResult get_int32(const std::uint32_t* vr, std::size_t n, std::int32_t* v) override {
        return result(f_.fmi3GetInt32(i_, vr, n, v, n), "fmi3GetInt32");
    }
    // FMI 3 takes the experiment's times in the entering call itself, so one call does what needs
    // two in FMI 2. Again no tolerance is given.
    FmiResult enter_initialization(double start_time, std::optional<double> stop_time) override {
        return result(
            f_.fmi3EnterInitializationMode(i_, false, 0.0, start_time, stop_time.has_value(),
                                           stop_time.value_or(0.0)),
            "fmi3EnterInitializationMode");
    }
    FmiResult exit_initialization() override {
        return result(f_.fmi3ExitInitializationMode(i_), "fmi3ExitInitializationMode");
    }
    FmiResult do_step(double t, double h, bool no_earlier_state, FmiStepEnd& end) override {
        // The FMU writes straight into `end`, whatever status it returns, so its values should be
        // read only after checking the result.
        return result(f_.fmi3DoStep(i_, t, h, no_earlier_state, &end.event_needed, &end.terminate,
                                    &end.early_return, &end.last_time),
                      "fmi3DoStep");
    }
    FmiResult terminate() override { return result(f_.fmi3Terminate(i_), "fmi3Terminate"); }
    FmiResult reset() override { return result(f_.fmi3Reset(i_), "fmi3Reset"); }
    FmiResult get_state(void** s) override {
        return result(f_.fmi3GetFMUState(i_, s), "fmi3GetFMUState");
    }
    FmiResult set_state(void* s) override {
        return result(f_.fmi3SetFMUState(i_, s), "fmi3SetFMUState");
    }
    FmiResult free_state(void** s) override {
        return result(f_.fmi3FreeFMUState(i_, s), "fmi3FreeFMUState");
    }
    FmiResult serialize(void* s, std::vector<std::uint8_t>& bytes) override {
        std::size_t size = 0;
        const FmiResult sized =
            result(f_.fmi3SerializedFMUStateSize(i_, s, &size), "fmi3SerializedFMUStateSize");
        if (sized.status != FmiStatus::ok) return sized;
        bytes.resize(size);
        return result(f_.fmi3SerializeFMUState(i_, s, bytes.data(), size), "fmi3SerializeFMUState");
    }
    FmiResult deserialize(const std::vector<std::uint8_t>& bytes, void** s) override {
        return result(f_.fmi3DeserializeFMUState(i_, bytes.data(), bytes.size(), s),
                      "fmi3DeserializeFMUState");
    }

  private:
    const Fmi3Functions& f_;
    std::unique_ptr<LogTarget> target_;  // null: no logger
    fmi3Instance i_ = nullptr;
};

// A null result is how "no logger" reaches the instance, which then passes neither callback nor
// environment. A null sink alongside a logger is fine and is handed to the logger as it is.
std::unique_ptr<LogTarget> log_target(const FmiInstantiation& how) {
    if (how.logger == nullptr) return nullptr;
    return std::make_unique<LogTarget>(LogTarget{how.logger, how.sink});
}

// Holds its own copy of the function table, which its instances refer to. The pointers lead into
// the FMU's binary, so that has to stay loaded as long as either is used.
class Fmi2Interface final : public FmiInterface {
  public:
    explicit Fmi2Interface(const Fmi2Functions& f) : f_(f) {}
    int major_version() const override { return 2; }
    std::string version() const override {
        const char* v = f_.fmi2GetVersion();
        return v ? v : "";
    }
    // An exact comparison: "2.0" passes, while "2.0.1" or an empty string does not.
    bool version_matches() const override { return version() == "2.0"; }
    std::optional<std::string> types_platform() const override {
        const char* types = f_.fmi2GetTypesPlatform();
        return std::string(types ? types : "");
    }
    std::string resource_location(const std::filesystem::path& folder) const override {
        return file_uri(folder);
    }
    std::unique_ptr<FmiInstance> instantiate(const FmiInstantiation& how) const override {
        auto instance = std::make_unique<Fmi2Instance>(f_, log_target(how));
        // The refused instance is destroyed here with a null component, so the FMU is not asked to
        // free it. Its log target existed during the call, so the reason could still be logged.
        if (!instance->instantiate(how)) return nullptr;
        return instance;
    }

  private:
    Fmi2Functions f_;
};

class Fmi3Interface final : public FmiInterface {
  public:
    explicit Fmi3Interface(const Fmi3Functions& f) : f_(f) {}
    int major_version() const override { return 3; }
    std::string version() const override {
        const char* v = f_.fmi3GetVersion();
        return v ? v : "";
    }
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test: "3.0" and "3.1" pass, "13.0" does not.
    bool version_matches() const override { return version().rfind("3.", 0) == 0; }
    std::optional<std::string> types_platform() const override { return std::nullopt; }
    // A native path rather than a URI, so nothing is percent-encoded: a space in the folder's name
    // stays a space.
    std::string resource_location(const std::filesystem::path& folder) const override {
        std::error_code ec;
        return std::filesystem::absolute(folder, ec).string() + "/";
    }
    std::unique_ptr<FmiInstance> instantiate(const FmiInstantiation& how) const override {
        auto instance = std::make_unique<Fmi3Instance>(f_, log_target(how));
        if (!instance->instantiate(how)) return nullptr;
        return instance;
    }

  private:
    Fmi3Functions f_;
};

}  // namespace

// The caller must have settled on 2 or 3 beforehand, as anything other than 2 is looked up as FMI
// 3.
std::unique_ptr<const FmiInterface> fmi_interface(int version, const SharedLibrary& library,
                                                  std::string& missing) {
    // Every function the version's interface has: a binary that lacks one
    // is not the FMU its model description says it is.
    missing.clear();
// Expanded once per function in the version's list. The first name not found is stored in
// `missing`, which turns the remaining lookups into no-ops, so a later gap cannot overwrite it. A
// library without fmi2DoStep thus reports "fmi2DoStep".
#define SIMHOST_FMI_RESOLVE(ret, name, args)                                            \
  if (missing.empty()) {                                                                \
    functions.name = reinterpret_cast<decltype(functions.name)>(library.symbol(#name)); \
    if (functions.name == nullptr) missing = #name;                                     \
  }
    if (version == 2) {
        Fmi2Functions functions;
        INVCTL_FMI2_FUNCTIONS(SIMHOST_FMI_RESOLVE)
        if (missing.empty()) return fmi_interface(functions);
    } else {
        Fmi3Functions functions;
        INVCTL_FMI3_FUNCTIONS(SIMHOST_FMI_RESOLVE)
        if (missing.empty()) return fmi_interface(functions);
    }
#undef SIMHOST_FMI_RESOLVE
    // Reached only with `missing` set; the partly filled table has been dropped.
    return nullptr;
}

// Copies the table, so the caller's may be a temporary or, as above, a local variable. The
// pointers are not checked here, and a null one would show only when it is called.
std::unique_ptr<const FmiInterface> fmi_interface(const Fmi2Functions& functions) {
    return std::make_unique<Fmi2Interface>(functions);
}

std::unique_ptr<const FmiInterface> fmi_interface(const Fmi3Functions& functions) {
    return std::make_unique<Fmi3Interface>(functions);
}

}  // namespace simhost
