#include "blocks/fmu_block.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/number_text.h"
#include "library/shared_library.h"
#include "blocks/fmu_archive.h"
#include "blocks/xml_document.h"
#include "fmi2.h"
#include "fmi3.h"

namespace simhost {

// Every function of the FMU's version, resolved by name; those of the other
// version stay null.
struct FmuUnit::Api {
#define SIMHOST_FMI_POINTER(ret, name, args) ret(INVCTL_CALL* name) args = nullptr;
    INVCTL_FMI2_FUNCTIONS(SIMHOST_FMI_POINTER)
    INVCTL_FMI3_FUNCTIONS(SIMHOST_FMI_POINTER)
#undef SIMHOST_FMI_POINTER
};

struct FmuUnit::Library {
    SharedLibrary library;
};

// What the FMU's logger writes into: the last message of a warning or
// worse. On the heap, so that its address, which the FMU keeps, survives
// moves of the block.
struct FmuBlock::Environment {
    std::string last_message;
    fmi2CallbackFunctions fmi2_callbacks{};  // FMI 2 may keep a pointer to it
};

namespace {

// The FMU formats its message as printf does, with the arguments after it.
extern "C" void log_fmi2(fmi2ComponentEnvironment environment, fmi2String, fmi2Status status,
                         fmi2String, fmi2String message, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;
extern "C" void log_fmi2(fmi2ComponentEnvironment environment, fmi2String, fmi2Status status,
                         fmi2String, fmi2String message, ...) {
    if (environment == nullptr || message == nullptr || status == fmi2OK) return;
    char text[1024];
    std::va_list arguments;
    va_start(arguments, message);
    std::vsnprintf(text, sizeof text, message, arguments);
    va_end(arguments);
    static_cast<std::string*>(environment)->assign(text);
}

extern "C" void log_fmi3(fmi3InstanceEnvironment environment, fmi3Status status, fmi3String,
                         fmi3String message) {
    if (environment == nullptr || message == nullptr || status == fmi3OK) return;
    static_cast<std::string*>(environment)->assign(message);
}

extern "C" void* allocate_fmi2(size_t count, size_t size) { return std::calloc(count, size); }
extern "C" void free_fmi2(void* memory) { std::free(memory); }

// Both versions number their statuses OK, Warning, Discard, Error, Fatal
// alike: a call succeeded when it gave OK or Warning.
bool succeeded(int status) { return status == 0 || status == 1; }

std::string shared_library_extension() {
#if defined(_WIN32)
    return ".dll";
#else
    return ".so";
#endif
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

bool resolve(const SharedLibrary& library, int version, FmuUnit::Api& api, std::string& missing) {
    // Every function the version's interface has: a binary that lacks one
    // is not the FMU its model description says it is.
#define SIMHOST_FMI_RESOLVE(ret, name, args)                                \
  if (missing.empty()) {                                                    \
    api.name = reinterpret_cast<decltype(api.name)>(library.symbol(#name)); \
    if (api.name == nullptr) missing = #name;                               \
  }
    if (version == 2) {
        INVCTL_FMI2_FUNCTIONS(SIMHOST_FMI_RESOLVE)
    } else {
        INVCTL_FMI3_FUNCTIONS(SIMHOST_FMI_RESOLVE)
    }
#undef SIMHOST_FMI_RESOLVE
    return missing.empty();
}

// The value reference of the model description's variable `name`, which
// must have `causality` and be a Real / Float64.
std::optional<std::uint32_t> signal_reference(const FmuModelDescription& d, const char* name,
                                              const char* causality, std::string& error) {
    const FmuVariable* v = d.find(name);
    const char* type = d.major_version == 2 ? "Real" : "Float64";
    if (v == nullptr) {
        error = std::string("the model description has no ") + causality + " " + name +
                ": not this controller's FMU";
        return std::nullopt;
    }
    if (v->causality != causality || !v->is_float64()) {
        error = std::string("the model description's ") + name + " is a " + v->causality + " " +
                v->type + ", not a " + causality + " " + type;
        return std::nullopt;
    }
    return v->value_reference;
}

std::string file_uri(const std::filesystem::path& folder) {
    std::error_code ec;
    std::string path = std::filesystem::absolute(folder, ec).generic_string();
    std::string uri = "file://";
    if (!path.empty() && path.front() != '/') uri += '/';  // C:/... on Windows
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') ||
                           (c != 0 && std::strchr("/-._~:", ch) != nullptr);
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

}  // namespace

std::string fmu_platform(int fmi_major_version) {
#if defined(_WIN32) && defined(_WIN64)
    return fmi_major_version == 2 ? "win64" : "x86_64-windows";
#elif defined(_WIN32)
    return fmi_major_version == 2 ? "win32" : "x86-windows";
#elif defined(__linux__) && defined(__x86_64__)
    return fmi_major_version == 2 ? "linux64" : "x86_64-linux";
#elif defined(__linux__) && defined(__i386__)
    return fmi_major_version == 2 ? "linux32" : "x86-linux";
#elif defined(__linux__) && defined(__aarch64__)
    return fmi_major_version == 2 ? "linux64" : "aarch64-linux";
#else
#  error "no FMU platform folder for this platform"
#endif
}

FmuUnit::~FmuUnit() = default;

std::shared_ptr<const FmuUnit> FmuUnit::open(const std::filesystem::path& path,
                                             std::string& error) {
    std::optional<FmuArchive> archive = FmuArchive::open(path, error);
    if (!archive) return nullptr;

    std::optional<std::vector<unsigned char>> xml_bytes =
        archive->read("modelDescription.xml", error);
    if (!xml_bytes) {
        if (!archive->contains("modelDescription.xml")) {
            error = archive->is_folder()
                        ? "a directory with no modelDescription.xml: not an FMU unpacked into a "
                          "folder"
                        : "no modelDescription.xml in the archive: not an FMU";
        }
        return nullptr;
    }
    const XmlParse xml = parse_xml(
        std::string_view(reinterpret_cast<const char*>(xml_bytes->data()), xml_bytes->size()));
    if (!xml.root) {
        error = "modelDescription.xml is not well-formed XML (" + xml.error + ")";
        return nullptr;
    }
    std::string why;
    std::optional<FmuModelDescription> description = read_model_description(*xml.root, why);
    if (!description) {
        error = "modelDescription.xml: " + why;
        return nullptr;
    }

    std::shared_ptr<FmuUnit> unit(new FmuUnit());
    unit->description_ = std::move(*description);
    const FmuModelDescription& d = unit->description_;
    for (std::size_t i = 0; i < INVCTL_NUM_INPUTS; ++i) {
        const std::optional<std::uint32_t> vr =
            signal_reference(d, fmu_input_names[i], "input", error);
        if (!vr) return nullptr;
        unit->in_vr_[i] = *vr;
    }
    for (std::size_t i = 0; i < INVCTL_NUM_OUTPUTS; ++i) {
        const std::optional<std::uint32_t> vr =
            signal_reference(d, fmu_output_names[i], "output", error);
        if (!vr) return nullptr;
        unit->out_vr_[i] = *vr;
    }
    const std::optional<std::uint32_t> step_vr =
        signal_reference(d, fmu_step_parameter, "parameter", error);
    if (!step_vr) return nullptr;
    unit->step_vr_ = *step_vr;

    // The binary for this platform, named after the model identifier.
    const std::string platform = fmu_platform(d.major_version);
    unit->binary_name_ =
        "binaries/" + platform + "/" + d.model_identifier + shared_library_extension();
    if (!archive->contains(unit->binary_name_)) {
        const std::vector<std::string> platforms = archive->platforms();
        bool has_platform = false;
        for (const std::string& p : platforms) has_platform |= p == platform;
        if (has_platform) {
            error = "no " + unit->binary_name_ + ": no binary named after modelIdentifier \"" +
                    d.model_identifier + "\" (the model description does not match the binary)";
        } else {
            error = "no binary for this platform (" + platform + "; it has " +
                    (platforms.empty() ? std::string("no binaries") : joined(platforms)) + ")";
        }
        return nullptr;
    }
    const auto load = [&]() -> std::optional<SharedLibrary> {
        if (archive->is_folder()) {
            return SharedLibrary::open(archive->folder() / unit->binary_name_, why);
        }
        std::optional<std::vector<unsigned char>> bytes = archive->read(unit->binary_name_, why);
        if (!bytes) return std::nullopt;
        return SharedLibrary::open_bytes(*bytes, shared_library_extension(), why);
    };
    std::optional<SharedLibrary> library = load();
    if (!library) {
        // The archive's own phrases name the file already.
        error = why.rfind(unit->binary_name_, 0) == 0 ? why : unit->binary_name_ + ": " + why;
        return nullptr;
    }
    unit->library_ = std::make_unique<Library>(Library{std::move(*library)});
    unit->api_ = std::make_unique<Api>();
    std::string missing;
    if (!resolve(unit->library_->library, d.major_version, *unit->api_, missing)) {
        error = unit->binary_name_ + " does not export " + missing + ": not an FMI " +
                d.fmi_version +
                " binary (the model description does not "
                "match the binary)";
        return nullptr;
    }

    // The binary's own word on its version and types.
    const Api& api = *unit->api_;
    const char* binary_version = d.major_version == 2 ? api.fmi2GetVersion() : api.fmi3GetVersion();
    const std::string version = binary_version ? binary_version : "";
    const bool version_matches =
        d.major_version == 2 ? version == "2.0" : version.rfind("3.", 0) == 0;
    if (!version_matches) {
        error = unit->binary_name_ + " is FMI \"" + version + "\", the model description FMI " +
                d.fmi_version;
        return nullptr;
    }
    if (d.major_version == 2) {
        const char* types = api.fmi2GetTypesPlatform();
        if (types == nullptr || std::strcmp(types, "default") != 0) {
            error = unit->binary_name_ + " has the types platform \"" +
                    std::string(types ? types : "") + "\", not \"default\"";
            return nullptr;
        }
    }
    if (archive->is_folder()) {
        std::error_code ec;
        const std::filesystem::path resources = archive->folder() / "resources";
        if (std::filesystem::is_directory(resources, ec)) {
            unit->resource_location_ =
                d.major_version == 2 ? file_uri(resources)
                                     : std::filesystem::absolute(resources, ec).string() + "/";
        }
    }
    return unit;
}

FmuBlock::FmuBlock(std::shared_ptr<const FmuUnit> unit, std::unique_ptr<Environment> environment,
                   void* instance)
    : unit_(std::move(unit)), environment_(std::move(environment)), instance_(instance) {}

FmuBlock::FmuBlock(FmuBlock&& other) noexcept
    : unit_(std::move(other.unit_)),
      environment_(std::move(other.environment_)),
      instance_(other.instance_),
      initialized_(other.initialized_),
      faulted_(other.faulted_),
      fault_(std::move(other.fault_)),
      states_(std::move(other.states_)) {
    other.instance_ = nullptr;
    other.states_.clear();
}

FmuBlock::~FmuBlock() {
    if (instance_ == nullptr) return;
    const FmuUnit::Api& api = unit_->api();
    if (unit_->fmi_version() == 2) {
        for (SavedState& s : states_) api.fmi2FreeFMUstate(instance_, &s.state);
        if (initialized_) api.fmi2Terminate(instance_);
        api.fmi2FreeInstance(instance_);
    } else {
        for (SavedState& s : states_) api.fmi3FreeFMUState(instance_, &s.state);
        if (initialized_) api.fmi3Terminate(instance_);
        api.fmi3FreeInstance(instance_);
    }
}

std::optional<FmuBlock> FmuBlock::instantiate(std::shared_ptr<const FmuUnit> unit,
                                              std::string& error) {
    if (!unit) {
        error = "no FMU";
        return std::nullopt;
    }
    // Each instance gets a name of its own, for the FMU's messages.
    static std::atomic<unsigned> next_instance{1};
    const std::string name = "simhost" + std::to_string(next_instance++);
    auto environment = std::make_unique<Environment>();
    const FmuUnit::Api& api = unit->api();
    const FmuModelDescription& d = unit->description();
    const char* resources =
        unit->resource_location_.empty() ? nullptr : unit->resource_location_.c_str();
    void* instance = nullptr;
    if (d.major_version == 2) {
        environment->fmi2_callbacks = fmi2CallbackFunctions{log_fmi2, allocate_fmi2, free_fmi2,
                                                            nullptr, &environment->last_message};
        instance = api.fmi2Instantiate(name.c_str(), fmi2CoSimulation, d.token.c_str(), resources,
                                       &environment->fmi2_callbacks, fmi2False, fmi2False);
    } else {
        instance = api.fmi3InstantiateCoSimulation(name.c_str(), d.token.c_str(), resources, false,
                                                   false, false, false, nullptr, 0,
                                                   &environment->last_message, log_fmi3, nullptr);
    }
    if (instance == nullptr) {
        error =
            "the FMU refused to instantiate" +
            (environment->last_message.empty() ? std::string() : ": " + environment->last_message);
        return std::nullopt;
    }
    return FmuBlock(std::move(unit), std::move(environment), instance);
}

std::optional<FmuBlock> FmuBlock::open(const std::filesystem::path& path, std::string& error) {
    std::shared_ptr<const FmuUnit> unit = FmuUnit::open(path, error);
    if (!unit) return std::nullopt;
    return instantiate(std::move(unit), error);
}

std::string FmuBlock::refusal(const std::string& what) const {
    const std::string& m = environment_->last_message;
    return what + (m.empty() ? std::string(" was refused") : " was refused: " + m);
}

bool FmuBlock::set_parameter(std::string_view name, double value, std::string& error) {
    const FmuModelDescription& d = unit_->description();
    const FmuVariable* v = d.find(name);
    if (v == nullptr || v->causality != "parameter" || !v->is_float64()) {
        error = "the FMU has no " + std::string(d.major_version == 2 ? "Real" : "Float64") +
                " parameter " + std::string(name);
        return false;
    }
    if (initialized_) {
        error = "parameter " + std::string(name) + " set after initialisation";
        return false;
    }
    const FmuUnit::Api& api = unit_->api();
    environment_->last_message.clear();
    const std::uint32_t vr = v->value_reference;
    const int status = d.major_version == 2
                           ? static_cast<int>(api.fmi2SetReal(instance_, &vr, 1, &value))
                           : static_cast<int>(api.fmi3SetFloat64(instance_, &vr, 1, &value, 1));
    if (!succeeded(status)) {
        error = refusal("setting " + std::string(name) + " = " + shortest_text(value));
        return false;
    }
    return true;
}

bool FmuBlock::initialize(double start_time, double step, std::string& error) {
    if (initialized_) {
        error = "the FMU instance is initialised already";
        return false;
    }
    if (!set_parameter(fmu_step_parameter, step, error)) return false;
    const FmuUnit::Api& api = unit_->api();
    environment_->last_message.clear();
    if (unit_->fmi_version() == 2) {
        if (!succeeded(
                api.fmi2SetupExperiment(instance_, fmi2False, 0.0, start_time, fmi2False, 0.0))) {
            error = refusal("fmi2SetupExperiment");
            return false;
        }
        if (!succeeded(api.fmi2EnterInitializationMode(instance_))) {
            error = refusal("fmi2EnterInitializationMode");
            return false;
        }
        if (!check_signals(error)) return false;
        if (!succeeded(api.fmi2ExitInitializationMode(instance_))) {
            error = refusal("fmi2ExitInitializationMode");
            return false;
        }
    } else {
        if (!succeeded(
                api.fmi3EnterInitializationMode(instance_, false, 0.0, start_time, false, 0.0))) {
            error = refusal("fmi3EnterInitializationMode");
            return false;
        }
        if (!check_signals(error)) return false;
        if (!succeeded(api.fmi3ExitInitializationMode(instance_))) {
            error = refusal("fmi3ExitInitializationMode");
            return false;
        }
    }
    initialized_ = true;
    return true;
}

bool FmuBlock::check_signals(std::string& error) {
    const FmuUnit& u = *unit_;
    const FmuUnit::Api& api = u.api();
    const bool v2 = u.fmi_version() == 2;
    const auto read = [&](const std::uint32_t* vr, std::size_t n, double* values) {
        return succeeded(v2 ? static_cast<int>(api.fmi2GetReal(instance_, vr, n, values))
                            : static_cast<int>(api.fmi3GetFloat64(instance_, vr, n, values, n)));
    };
    const char* mismatch = " (the model description does not match the binary)";
    double in[INVCTL_NUM_INPUTS];
    double out[INVCTL_NUM_OUTPUTS];
    environment_->last_message.clear();
    if (!read(u.in_vr_, INVCTL_NUM_INPUTS, in)) {
        error = refusal("reading the inputs the model description declares") + mismatch;
        return false;
    }
    if (!read(u.out_vr_, INVCTL_NUM_OUTPUTS, out)) {
        error = refusal("reading the outputs the model description declares") + mismatch;
        return false;
    }
    for (std::size_t i = 0; i < INVCTL_NUM_INPUTS; ++i) {
        const FmuVariable* v = u.description().find(fmu_input_names[i]);
        if (v->start && !(in[i] == *v->start)) {
            error = std::string("input ") + fmu_input_names[i] + " starts at " +
                    shortest_text(in[i]) + " in the binary, at " + shortest_text(*v->start) +
                    " in the model description" + mismatch;
            return false;
        }
    }
    return true;
}

void FmuBlock::fill_nan(double* out) {
    for (std::size_t i = 0; i < INVCTL_NUM_OUTPUTS; ++i) {
        out[i] = std::numeric_limits<double>::quiet_NaN();
    }
}

void FmuBlock::step_fmu(double t, double dt, const double* in, double* out) {
    const FmuUnit& u = *unit_;
    const FmuUnit::Api& api = u.api();
    const char* refused = nullptr;
    // A block that has saved a state may set it again, earlier than this
    // step: the FMU is told so, and may keep what that needs.
    const bool no_earlier_state = states_.empty();
    if (!initialized_) {
        refused = "a step before initialisation";
    } else if (u.fmi_version() == 2) {
        if (!succeeded(api.fmi2SetReal(instance_, u.in_vr_, INVCTL_NUM_INPUTS, in))) {
            refused = "fmi2SetReal";
        } else if (!succeeded(
                       api.fmi2DoStep(instance_, t, dt, no_earlier_state ? fmi2True : fmi2False))) {
            refused = "fmi2DoStep";
        } else if (!succeeded(api.fmi2GetReal(instance_, u.out_vr_, INVCTL_NUM_OUTPUTS, out))) {
            refused = "fmi2GetReal";
        }
    } else {
        bool event_needed = false;
        bool terminate = false;
        bool early_return = false;
        double last_time = 0.0;
        if (!succeeded(api.fmi3SetFloat64(instance_, u.in_vr_, INVCTL_NUM_INPUTS, in,
                                          INVCTL_NUM_INPUTS))) {
            refused = "fmi3SetFloat64";
        } else if (!succeeded(api.fmi3DoStep(instance_, t, dt, no_earlier_state, &event_needed,
                                             &terminate, &early_return, &last_time))) {
            refused = "fmi3DoStep";
        } else if (terminate) {
            refused = "fmi3DoStep (the FMU asked to terminate)";
        } else if (!succeeded(api.fmi3GetFloat64(instance_, u.out_vr_, INVCTL_NUM_OUTPUTS, out,
                                                 INVCTL_NUM_OUTPUTS))) {
            refused = "fmi3GetFloat64";
        }
    }
    if (refused == nullptr) return;
    faulted_ = true;
    fault_ = refusal(std::string(refused) + " at t = " + shortest_text(t) + " s");
    fill_nan(out);
}

bool FmuBlock::reset(std::string& error) {
    const FmuUnit::Api& api = unit_->api();
    environment_->last_message.clear();
    const int status = unit_->fmi_version() == 2 ? static_cast<int>(api.fmi2Reset(instance_))
                                                 : static_cast<int>(api.fmi3Reset(instance_));
    if (!succeeded(status)) {
        error = refusal(unit_->fmi_version() == 2 ? "fmi2Reset" : "fmi3Reset");
        return false;
    }
    initialized_ = false;
    faulted_ = false;
    fault_.clear();
    return true;
}

std::optional<FmuBlock::StateId> FmuBlock::save_state(std::string& error) {
    const FmuUnit::Api& api = unit_->api();
    environment_->last_message.clear();
    void* state = nullptr;
    const int status = unit_->fmi_version() == 2
                           ? static_cast<int>(api.fmi2GetFMUstate(instance_, &state))
                           : static_cast<int>(api.fmi3GetFMUState(instance_, &state));
    if (!succeeded(status) || state == nullptr) {
        error = refusal(unit_->fmi_version() == 2 ? "fmi2GetFMUstate" : "fmi3GetFMUState");
        return std::nullopt;
    }
    states_.push_back(SavedState{state, initialized_});
    return states_.size() - 1;
}

bool FmuBlock::restore_state(StateId id, std::string& error) {
    if (id >= states_.size()) {
        error = "no saved FMU state " + std::to_string(id);
        return false;
    }
    const FmuUnit::Api& api = unit_->api();
    environment_->last_message.clear();
    void* state = states_[id].state;
    const int status = unit_->fmi_version() == 2
                           ? static_cast<int>(api.fmi2SetFMUstate(instance_, state))
                           : static_cast<int>(api.fmi3SetFMUState(instance_, state));
    if (!succeeded(status)) {
        error = refusal(unit_->fmi_version() == 2 ? "fmi2SetFMUstate" : "fmi3SetFMUState");
        return false;
    }
    // A state carries its place in the life cycle: one saved while stepping
    // steps on.
    initialized_ = states_[id].initialized;
    faulted_ = false;
    fault_.clear();
    return true;
}

}  // namespace simhost
