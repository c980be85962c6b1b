/*
 * Loads an FMU and runs it as a block of the simulation. FmuUnit::open() goes from the archive to
 * the model description, the signals' value references, the binary and its FMI functions, and
 * stops at the first thing that does not fit. FmuBlock::instantiate() makes an instance that
 * shares the unit; parameters are set next, then initialize() is called, then step() repeatedly.
 * The FMU's logger writes into the block's Environment, from which refusal() takes the words for
 * an error. A refused step marks the block as faulted for the rest of its life.
 */
#include "blocks/fmu_block.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "base/number_text.h"
#include "base/text_fields.h"
#include "blocks/fmu_archive.h"
#include "blocks/xml_document.h"
#include "fmu_platform_names.h"

namespace simhost {

// What the FMU's logger writes into: the last message of a warning or
// worse. On the heap, so that its address, which the FMU keeps, survives
// moves of the block.
struct FmuBlock::Environment {
    // Emptied before many of the calls into the FMU, so that an old warning is not quoted as the
    // reason for a new refusal.
    std::string last_message;
};

namespace {

// Keeps the last message of a warning or worse.
void keep_last_message(void* sink, FmiStatus status, const char* message) {
    // `sink` is the address of Environment::last_message that instantiate() hands over, so this
    // cast and that argument must change together. assign() copies the text, and the FMU may reuse
    // its buffer afterwards.
    if (status != FmiStatus::ok) static_cast<std::string*>(sink)->assign(message);
}

// The value reference of the model description's variable `name`, which
// must have `causality` and be a Real / Float64.
Made<std::uint32_t> signal_reference(const FmuModelDescription& d, const char* name,
                                     const char* causality) {
    // A missing variable and one of the wrong kind get different phrases: the first points to
    // another model's FMU, the second to a description that declares the signal differently.
    const FmuVariable* v = d.find(name);
    if (v == nullptr) {
        return Refusal{std::string("the model description has no ") + causality + " " + name +
                       ": not this controller's FMU"};
    }
    if (v->causality != causality || !v->is_float64()) {
        return Refusal{std::string("the model description's ") + name + " is a " + v->causality +
                       " " + v->type + ", not a " + causality + " " + d.float64_type()};
    }
    return v->value_reference;
}

}  // namespace

std::string fmu_platform(int fmi_major_version) {
    // Any version other than 2 gets the FMI 3 name, so a further major version would need a case
    // of its own here.
    return fmi_major_version == 2 ? generated::fmi2_platform : generated::fmi3_platform;
}

std::string fmu_binary_suffix() { return generated::binary_suffix; }

// Members go in reverse order of declaration: fmi_, with the functions resolved from the binary,
// is destroyed before library_. Keep library_ declared first.
FmuUnit::~FmuUnit() = default;

Made<std::shared_ptr<const FmuUnit>> FmuUnit::open(const std::filesystem::path& path) {
    Made<FmuArchive> archive = FmuArchive::open(path);
    if (!archive) return Refusal{archive.reason()};

    const Made<std::vector<unsigned char>> xml_bytes = archive->read("modelDescription.xml");
    if (!xml_bytes) {
        // read() refuses both a missing and an unreadable file; asking contains() again tells them
        // apart, so that only a missing description is called "not an FMU".
        if (!archive->contains("modelDescription.xml")) {
            return Refusal{archive->is_folder()
                               ? "a directory with no modelDescription.xml: not an FMU unpacked "
                                 "into a folder"
                               : "no modelDescription.xml in the archive: not an FMU"};
        }
        return Refusal{xml_bytes.reason()};
    }
    // The parser gets a view into xml_bytes, not a copy; xml_bytes lives until open() returns.
    const XmlParse xml = parse_xml(
        std::string_view(reinterpret_cast<const char*>(xml_bytes->data()), xml_bytes->size()));
    if (!xml.root) {
        return Refusal{"modelDescription.xml is not well-formed XML (" + xml.error + ")"};
    }
    Made<FmuModelDescription> description = read_model_description(*xml.root);
    if (!description) return Refusal{"modelDescription.xml: " + description.reason()};

    // The constructor is private, which rules out make_shared. The unit can be changed while
    // open() fills it and is handed out as const, so that blocks can share it.
    std::shared_ptr<FmuUnit> unit(new FmuUnit());
    unit->description_ = std::move(*description);
    const FmuModelDescription& d = unit->description_;
    // in_vr_[i] belongs to in[i] and out_vr_[i] to out[i], in the order of the name tables. That
    // lets step_fmu() pass the block's arrays straight to the FMU, one call for each direction.
    for (std::size_t i = 0; i < INVCTL_NUM_INPUTS; ++i) {
        const Made<std::uint32_t> vr = signal_reference(d, fmu_input_names[i], "input");
        if (!vr) return Refusal{vr.reason()};
        unit->in_vr_[i] = *vr;
    }
    for (std::size_t i = 0; i < INVCTL_NUM_OUTPUTS; ++i) {
        const Made<std::uint32_t> vr = signal_reference(d, fmu_output_names[i], "output");
        if (!vr) return Refusal{vr.reason()};
        unit->out_vr_[i] = *vr;
    }
    // Looked up here so that an FMU without the step parameter is refused on opening, not later in
    // initialize().
    const Made<std::uint32_t> step_vr = signal_reference(d, fmu_step_parameter, "parameter");
    if (!step_vr) return Refusal{step_vr.reason()};
    unit->step_vr_ = *step_vr;

    // The binary for this platform, named after the model identifier.
    const std::string platform = fmu_platform(d.major_version);
    // Must come before the path is built: an empty platform would give "binaries//...", which the
    // archive turns away as a bad name, and the refusal would then blame a missing binary.
    if (platform.empty()) {
        return Refusal{"FMI " + std::to_string(d.major_version) +
                       ".0 has no platform folder for this platform (FMI 3.0 calls it " +
                       fmu_platform(3) + "): run the FMI 3.0 FMU"};
    }
    unit->binary_name_ = "binaries/" + platform + "/" + d.model_identifier + fmu_binary_suffix();
    if (!archive->contains(unit->binary_name_)) {
        // Two causes are told apart: the platform's folder is there but holds no binary of the
        // expected name, or the FMU was not built for this platform at all. The second refusal
        // lists the platforms it does have.
        const std::vector<std::string> platforms = archive->platforms();
        bool has_platform = false;
        for (const std::string& p : platforms) has_platform |= p == platform;
        if (has_platform) {
            return Refusal{"no " + unit->binary_name_ +
                           ": no binary named after modelIdentifier \"" + d.model_identifier +
                           "\" (the model description does not match the binary)"};
        }
        return Refusal{"no binary for this platform (" + platform + "; it has " +
                       (platforms.empty() ? std::string("no binaries") : joined(platforms, ", ")) +
                       ")"};
    }
    const auto load = [&]() -> Made<SharedLibrary> {
        if (archive->is_folder()) {
            return SharedLibrary::open(archive->folder() / unit->binary_name_);
        }
        const Made<std::vector<unsigned char>> bytes = archive->read(unit->binary_name_);
        if (!bytes) return Refusal{bytes.reason()};
        return SharedLibrary::open_bytes(*bytes, fmu_binary_suffix());
    };
    Made<SharedLibrary> library = load();
    if (!library) {
        // The archive's own phrases name the file already.
        const std::string& why = library.reason();
        // A reason such as "binaries/linux64/m.so is damaged in the archive" passes unchanged; one
        // that does not begin with the binary's name gets it put in front.
        return Refusal{why.rfind(unit->binary_name_, 0) == 0 ? why
                                                             : unit->binary_name_ + ": " + why};
    }
    // The library moves into the unit before its functions are resolved, so fmi_ is built on the
    // object that lives as long as it does, not on the local one.
    unit->library_.emplace(std::move(*library));
    std::string missing;
    unit->fmi_ = fmi_interface(d.major_version, *unit->library_, missing);
    if (!unit->fmi_) {
        return Refusal{unit->binary_name_ + " does not export " + missing + ": not an FMI " +
                       d.fmi_version +
                       " binary (the model description does not "
                       "match the binary)"};
    }

    // The binary's own word on its version and types.
    const FmiInterface& fmi = *unit->fmi_;
    if (!fmi.version_matches()) {
        return Refusal{unit->binary_name_ + " is FMI \"" + fmi.version() +
                       "\", the model description FMI " + d.fmi_version};
    }
    // An interface that reports no types platform gives nullopt and passes; one that reports it
    // must say "default".
    if (const std::optional<std::string> types = fmi.types_platform();
        types && *types != "default") {
        return Refusal{unit->binary_name_ + " has the types platform \"" + *types +
                       "\", not \"default\""};
    }
    // Resources are offered from an unpacked FMU alone. For an archive, or a folder without
    // resources/, the location stays empty and instantiate() passes a null pointer.
    if (archive->is_folder()) {
        std::error_code ec;
        const std::filesystem::path resources = archive->folder() / "resources";
        if (std::filesystem::is_directory(resources, ec)) {
            unit->resource_location_ = fmi.resource_location(resources);
        }
    }
    // What this run reads is sound by now (a damaged entry is refused when
    // read); any other member is checked so that a broken archive is not
    // passed on in silence.
    for (const FmuArchive::Damage& damage : archive->damaged_members()) {
        unit->warnings_.push_back(damage.name + " is damaged in the archive (" + damage.why +
                                  "); this run does not read it");
    }
    return std::shared_ptr<const FmuUnit>(std::move(unit));
}

FmuBlock::FmuBlock(std::shared_ptr<const FmuUnit> unit, std::unique_ptr<Environment> environment,
                   std::unique_ptr<FmiInstance> instance)
    : unit_(std::move(unit)),
      environment_(std::move(environment)),
      instance_(std::move(instance)) {}

// The moved-from block loses its instance_ but keeps the value of initialized_, which is why the
// destructor tests both.
FmuBlock::FmuBlock(FmuBlock&& other) noexcept = default;

FmuBlock::~FmuBlock() {
    // An instance whose initialisation did not complete is not terminated, just freed. After this
    // body the members go in reverse order: instance_ first, while the Environment it logs into
    // and the unit with its code still exist.
    if (instance_ && initialized_) instance_->terminate();
}

Made<FmuBlock> FmuBlock::instantiate(std::shared_ptr<const FmuUnit> unit) {
    if (!unit) {
        return Refusal{"no FMU"};
    }
    // Each instance gets a name of its own, for the FMU's messages.
    static std::atomic<unsigned> next_instance{1};
    const std::string name = "simhost" + std::to_string(next_instance++);
    auto environment = std::make_unique<Environment>();
    const FmuModelDescription& d = unit->description();
    const char* resources =
        unit->resource_location_.empty() ? nullptr : unit->resource_location_.c_str();
    // The FMU gets the address of last_message inside the heap object. Moving `environment` into
    // the block moves the pointer, not the string, so that address stays good.
    std::unique_ptr<FmiInstance> instance = unit->fmi().instantiate(FmiInstantiation{
        name.c_str(), d.token.c_str(), resources, keep_last_message, &environment->last_message});
    if (instance == nullptr) {
        // There is no block yet to call refusal() on, so the message is read from the local
        // environment.
        return Refusal{"the FMU refused to instantiate" + (environment->last_message.empty()
                                                               ? std::string()
                                                               : ": " + environment->last_message)};
    }
    return FmuBlock(std::move(unit), std::move(environment), std::move(instance));
}

Made<FmuBlock> FmuBlock::open(const std::filesystem::path& path) {
    Made<std::shared_ptr<const FmuUnit>> unit = FmuUnit::open(path);
    if (!unit) return Refusal{unit.reason()};
    return instantiate(std::move(*unit));
}

std::string FmuBlock::refusal(const std::string& what) const {
    const std::string& m = environment_->last_message;
    // For `what` = "setting fc = -1" and a logged "fc must be positive" this gives "setting fc =
    // -1 was refused: fc must be positive". The message is the last one kept since last_message
    // was cleared.
    return what + (m.empty() ? std::string(" was refused") : " was refused: " + m);
}

Reason FmuBlock::set_parameter(std::string_view name, double value) {
    const FmuModelDescription& d = unit_->description();
    const FmuVariable* v = d.find(name);
    if (v == nullptr || v->causality != "parameter" || !v->is_float64()) {
        return "the FMU has no " + std::string(d.float64_type()) + " parameter " +
               std::string(name);
    }
    // Checked after the lookup, so an unknown name is reported as unknown even when it also comes
    // too late.
    if (initialized_) {
        return "parameter " + std::string(name) + " set after initialisation";
    }
    environment_->last_message.clear();
    const std::uint32_t vr = v->value_reference;
    if (!instance_->set_float64(&vr, 1, &value).succeeded()) {
        return refusal("setting " + std::string(name) + " = " + shortest_text(value));
    }
    return std::nullopt;
}

// The order matters. dt is set before initialisation is entered, the signals are checked inside it
// while the inputs still have their start values, and the parameters are read back after it has
// ended. Each failure returns at once with initialized_ still false.
Reason FmuBlock::initialize(double start_time, double step) {
    if (initialized_) {
        return "the FMU instance is initialised already";
    }
    if (Reason e = set_parameter(fmu_step_parameter, step)) return e;
    environment_->last_message.clear();
    // nullopt stands for the stop time: the FMU is told of none.
    if (const FmiResult r = instance_->enter_initialization(start_time, std::nullopt);
        !r.succeeded()) {
        return refusal(r.function);
    }
    if (Reason e = check_signals()) return e;
    if (const FmiResult r = instance_->exit_initialization(); !r.succeeded()) {
        return refusal(r.function);
    }
    const FmuModelDescription& d = unit_->description();
    // Reads back what the instance really runs with, values given to set_parameter() included. A
    // parameter the FMU does not have as a Real is skipped, and its field in parameters_ keeps the
    // built-in value.
    for (const invctl::Parameter& p : invctl::parameter_table) {
        const FmuVariable* v = d.find(p.name);
        if (v == nullptr || v->causality != "parameter" || !v->is_float64()) continue;
        const std::uint32_t vr = v->value_reference;
        if (const FmiResult r = instance_->get_float64(&vr, 1, &(parameters_.*p.member));
            !r.succeeded()) {
            return refusal(r.function) + " (reading " + p.name + ")";
        }
    }
    // Set last: until then step_fmu() refuses to step, and from here on set_parameter() refuses to
    // set.
    initialized_ = true;
    return std::nullopt;
}

Reason FmuBlock::check_signals() {
    const FmuUnit& u = *unit_;
    const auto read = [&](const std::uint32_t* vr, std::size_t n, double* values) {
        return instance_->get_float64(vr, n, values).succeeded();
    };
    const char* mismatch = " (the model description does not match the binary)";
    double in[INVCTL_NUM_INPUTS];
    double out[INVCTL_NUM_OUTPUTS];
    environment_->last_message.clear();
    if (!read(u.in_vr_, INVCTL_NUM_INPUTS, in)) {
        return refusal("reading the inputs the model description declares") + mismatch;
    }
    // The outputs are read just to see that their references are accepted; the values are not
    // compared with anything.
    if (!read(u.out_vr_, INVCTL_NUM_OUTPUTS, out)) {
        return refusal("reading the outputs the model description declares") + mismatch;
    }
    for (std::size_t i = 0; i < INVCTL_NUM_INPUTS; ++i) {
        const FmuVariable* v = u.description().find(fmu_input_names[i]);
        // `v` cannot be null, as FmuUnit::open() found each of these names in the same
        // description. An input without a start value is not compared. The match must be exact: a
        // start of 400 read back as 0 is refused, and so is a NaN.
        if (v->start && !(in[i] == *v->start)) {
            return std::string("input ") + fmu_input_names[i] + " starts at " +
                   shortest_text(in[i]) + " in the binary, at " + shortest_text(*v->start) +
                   " in the model description" + mismatch;
        }
    }
    return std::nullopt;
}

void FmuBlock::fill_nan(double* out) {
    for (std::size_t i = 0; i < INVCTL_NUM_OUTPUTS; ++i) {
        out[i] = std::numeric_limits<double>::quiet_NaN();
    }
}

void FmuBlock::step_fmu(double t, double dt, const double* in, double* out) {
    const FmuUnit& u = *unit_;
    // Nothing sets faulted_ back, so step() fills in NaN from here on without calling the FMU.
    // fill_nan() also overwrites outputs that a failed read may have written in part.
    const auto refused = [&](const std::string& what) {
        faulted_ = true;
        fault_ = refusal(what + " at t = " + shortest_text(t) + " s");
        fill_nan(out);
    };
    // This too is a lasting fault: a block stepped too early stays faulted even if initialize()
    // succeeds afterwards.
    if (!initialized_) return refused("a step before initialisation");
    FmiResult r = instance_->set_float64(u.in_vr_, INVCTL_NUM_INPUTS, in);
    // simhost sets no earlier state again, and tells the FMU so.
    FmiStepEnd end;
    if (r.succeeded()) r = instance_->do_step(t, dt, true, end);
    // do_step() can succeed and still ask for the end of the run. That counts as a fault, and the
    // outputs of this step are not read.
    if (r.succeeded() && end.terminate) {
        return refused(std::string(r.function) + " (the FMU asked to terminate)");
    }
    if (r.succeeded()) r = instance_->get_float64(u.out_vr_, INVCTL_NUM_OUTPUTS, out);
    if (!r.succeeded()) refused(r.function);
}

}  // namespace simhost
