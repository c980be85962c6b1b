/*
 * Gives one view of an FMU's files, whether they lie in a folder or inside a zip archive. open()
 * settles which: a folder leaves its path in folder_, an archive leaves its libzip handle in zip_,
 * and the other methods branch on is_folder(). Names handed to contains() and read() go through
 * is_inner_name() first, so one with ".." is turned away before it reaches the disk or libzip.
 * Without libzip the archive branches shrink to empty answers, since open() refuses archives in
 * such a build.
 */
#include "blocks/fmu_archive.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#if defined(SIMHOST_HAVE_LIBZIP)
#  include <zip.h>
#endif

namespace simhost {
namespace {

// 268,435,456 bytes. A file of exactly this size is still read; one byte more is refused.
constexpr std::uint64_t max_file_size = std::uint64_t{256} << 20;

// A name inside the FMU that stays inside it: relative, no "..", no empty
// parts, no backslashes or drive letters.
bool is_inner_name(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find(':') != std::string::npos) {
        return false;
    }
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = name.find('/', begin);
        // At the last part `end` is npos, and substr() cuts the overlong count at the end of the
        // name. For "a//b" the second part runs from 2 to 2, is empty and refuses the name; "a/"
        // fails likewise on the empty part after its slash.
        const std::string part = name.substr(begin, end - begin);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        begin = end + 1;
    }
}

}  // namespace

#if defined(SIMHOST_HAVE_LIBZIP)
struct FmuArchive::Zip {
    zip_t* archive = nullptr;
    ~Zip() {
        // The archive is opened read-only, so there is nothing to write back: zip_discard() closes
        // it without trying to.
        if (archive) zip_discard(archive);
    }
};
#else
struct FmuArchive::Zip {};
#endif

// Defaulted here, where Zip is a complete type: unique_ptr needs that to delete it, which is also
// why a build without libzip defines an empty Zip.
FmuArchive::FmuArchive(FmuArchive&&) noexcept = default;
FmuArchive& FmuArchive::operator=(FmuArchive&&) noexcept = default;
FmuArchive::~FmuArchive() = default;

Made<FmuArchive> FmuArchive::open(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return Refusal{"no such file or folder"};
    }
    FmuArchive a;
    if (std::filesystem::is_directory(path, ec)) {
        // A non-empty folder_ is what is_folder() tests; zip_ stays null in this case and must not
        // be dereferenced.
        a.folder_ = path;
        return a;
    }
#if defined(SIMHOST_HAVE_LIBZIP)
    // Without ZIP_CHECKCONS: that check refuses archives whose entries are
    // followed by data descriptors, as CMake's (and so scripts/fmu's) are.
    // Every entry read is still checked against its CRC and its size.
    int code = 0;
    zip_t* archive = zip_open(path.string().c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        // The text belongs to `e`, so it is copied before zip_error_fini() releases it.
        const std::string why = zip_error_strerror(&e);
        zip_error_fini(&e);
        return Refusal{code == ZIP_ER_NOZIP    ? std::string("not a zip archive")
                       : code == ZIP_ER_INCONS ? "not a zip archive (" + why + ")"
                                               : "cannot be read as a zip archive (" + why + ")"};
    }
    a.zip_ = std::make_unique<Zip>();
    a.zip_->archive = archive;
    return a;
#else
    return Refusal{
        "a .fmu archive, which this build cannot unpack (it has no zip library): unpack it and "
        "give the folder"};
#endif
}

bool FmuArchive::contains(const std::string& name) const {
    if (!is_inner_name(name)) return false;
    if (is_folder()) {
        std::error_code ec;
        return std::filesystem::is_regular_file(folder_ / name, ec);
    }
#if defined(SIMHOST_HAVE_LIBZIP)
    // The result is the entry's index, which may be 0, or -1 when there is none. With no flags the
    // match is exact, case included.
    return zip_name_locate(zip_->archive, name.c_str(), 0) >= 0;
#else
    return false;
#endif
}

Made<std::vector<unsigned char>> FmuArchive::read(const std::string& name) const {
    if (!is_inner_name(name) || !contains(name)) {
        return Refusal{"no " + name + " in it"};
    }
    if (is_folder()) {
        std::error_code ec;
        const std::filesystem::path file = folder_ / name;
        const std::uintmax_t size = std::filesystem::file_size(file, ec);
        // The size is checked before a byte is read. On failure `ec` is set and the returned size
        // is the largest uintmax_t, so `ec` has to pick the phrase.
        if (ec || size > max_file_size) {
            return Refusal{ec ? name + " cannot be read" : name + " is larger than 256 MiB"};
        }
        std::ifstream in(file, std::ios::binary);
        std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        if (!in && !in.eof()) {
            return Refusal{name + " cannot be read"};
        }
        return bytes;
    }
#if defined(SIMHOST_HAVE_LIBZIP)
    zip_stat_t st;
    zip_stat_init(&st);
    // The size is needed to make the buffer, so an entry whose size libzip cannot tell is refused.
    if (zip_stat(zip_->archive, name.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        return Refusal{name + " cannot be read from the archive"};
    }
    if (st.size > max_file_size) {
        return Refusal{name + " is larger than 256 MiB"};
    }
    zip_file_t* file = zip_fopen(zip_->archive, name.c_str(), 0);
    if (file == nullptr) {
        return Refusal{name + " cannot be read from the archive (" + zip_strerror(zip_->archive) +
                       ")"};
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(st.size));
    // An empty entry has no buffer to read into and skips this read; the one-byte read below still
    // runs for it.
    const zip_int64_t got = bytes.empty() ? 0 : zip_fread(file, bytes.data(), bytes.size());
    // One more byte must not come: the entry is as long as its header says.
    unsigned char extra;
    const zip_int64_t more = zip_fread(file, &extra, 1);
    // Taken before zip_fclose(), because the text belongs to `file`. libzip's own words win over
    // the byte counts: only when neither read failed does an entry of 100 bytes that gave 60
    // become "60 of its 100 bytes".
    std::string why = got < 0 || more < 0 ? zip_file_strerror(file) : "";
    if (why.empty() && got != static_cast<zip_int64_t>(bytes.size())) {
        why = std::to_string(got) + " of its " + std::to_string(bytes.size()) + " bytes";
    } else if (why.empty() && more != 0) {
        why = "longer than its entry says";
    }
    zip_fclose(file);
    if (got != static_cast<zip_int64_t>(bytes.size()) || more != 0) {
        return Refusal{name + " is damaged in the archive" + (why.empty() ? "" : " (" + why + ")")};
    }
    return bytes;
#else
    return Refusal{"no " + name + " in it"};
#endif
}

std::vector<std::string> FmuArchive::platforms() const {
    // The set sorts the names and merges repeats, as an archive has one entry for each file in a
    // platform's folder.
    std::set<std::string> names;
    if (is_folder()) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder_ / "binaries", ec), end;
             !ec && it != end; it.increment(ec)) {
            if (it->is_directory(ec)) names.insert(it->path().filename().string());
        }
    } else {
#if defined(SIMHOST_HAVE_LIBZIP)
        const zip_int64_t n = zip_get_num_entries(zip_->archive, 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* entry = zip_get_name(zip_->archive, static_cast<zip_uint64_t>(i), 0);
            if (entry == nullptr) continue;
            const std::string s = entry;
            if (s.rfind("binaries/", 0) != 0) continue;
            // "binaries/" is 9 characters long. In "binaries/linux64/a.so" the next slash is at
            // 16, so substr(9, 7) gives "linux64". A file directly under binaries/ has no second
            // slash and is passed over.
            const std::size_t slash = s.find('/', 9);
            if (slash != std::string::npos && slash > 9) names.insert(s.substr(9, slash - 9));
        }
#endif
    }
    return {names.begin(), names.end()};
}

std::vector<FmuArchive::Damage> FmuArchive::damaged_members() const {
    std::vector<Damage> damaged;
#if defined(SIMHOST_HAVE_LIBZIP)
    if (is_folder()) return damaged;
    const zip_int64_t n = zip_get_num_entries(zip_->archive, 0);
    // One 64 KiB buffer serves all entries, so memory use does not grow with an entry's size and
    // the limit of read() is not needed here.
    std::vector<unsigned char> chunk(std::size_t{1} << 16);
    for (zip_int64_t i = 0; i < n; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* entry = zip_get_name(zip_->archive, index, 0);
        const std::string name = entry != nullptr ? entry : "entry " + std::to_string(i + 1);
        zip_stat_t st;
        zip_stat_init(&st);
        zip_file_t* file = zip_stat_index(zip_->archive, index, 0, &st) == 0
                               ? zip_fopen_index(zip_->archive, index, 0)
                               : nullptr;
        if (file == nullptr) {
            damaged.push_back({name, zip_strerror(zip_->archive)});
            continue;
        }
        // libzip checks the CRC when a read reaches the end of the entry.
        std::uint64_t total = 0;
        zip_int64_t got = 0;
        while ((got = zip_fread(file, chunk.data(), chunk.size())) > 0) {
            total += static_cast<std::uint64_t>(got);
        }
        // Each entry yields at most one Damage with the first reason found: a read error, then a
        // wrong length, then a failing close.
        std::string why = got < 0 ? zip_file_strerror(file) : "";
        if (why.empty() && (st.valid & ZIP_STAT_SIZE) && total != st.size) {
            why = std::to_string(total) + " of its " + std::to_string(st.size) + " bytes";
        }
        if (zip_fclose(file) != 0 && why.empty()) why = "it cannot be read to its end";
        if (!why.empty()) damaged.push_back({name, why});
    }
#endif
    return damaged;
}

}  // namespace simhost
