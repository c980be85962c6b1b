/*
 * Carries an FMU between a folder on disk, a map in memory from file name to content, and a zip
 * archive. The map is the common form: a folder is read into it, and both writers take it, so
 * content can be edited between reading and writing without touching the source folder. Failures
 * are reported as exceptions.
 */
#include "fmu_test_support.h"

#include <stdexcept>

#include "blocks/fmu_block.h"
#include "run_program.h"

#if defined(SIMHOST_HAVE_LIBZIP)
#  include <zip.h>
#endif

namespace simhost::test {

std::filesystem::path built_fmu_folder(int version) {
    return std::filesystem::path(SIMHOST_FMU_DIR) / ("invctl-fmi" + std::to_string(version));
}

std::filesystem::path built_fmu_binary(int version) {
    return std::filesystem::path(SIMHOST_FMU_DIR) /
           ("invctl_fmi" + std::to_string(version) + fmu_binary_suffix());
}

bool fmu_runs_here(int version) { return !fmu_platform(version).empty(); }

FmuFiles read_fmu_files(const std::filesystem::path& folder) {
    FmuFiles files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        // The generic form keeps '/' as separator on Windows too, as zip entry names need. Empty
        // directories get no entry.
        files[std::filesystem::relative(e.path(), folder).generic_string()] = read_file(e.path());
    }
    // A missing folder already throws in the iterator; this catches one that exists but holds no
    // files.
    if (files.empty()) throw std::runtime_error("no files in " + folder.string());
    return files;
}

void write_fmu_folder(const FmuFiles& files, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (const auto& [name, content] : files) {
        const std::filesystem::path file = folder / name;
        std::filesystem::create_directories(file.parent_path());
        write_file(file, content);
    }
}

#if defined(SIMHOST_HAVE_LIBZIP)

bool archives_supported() { return true; }

void write_fmu_archive(const FmuFiles& files, const std::filesystem::path& archive) {
    int code = 0;
    zip_t* zip = zip_open(archive.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (zip == nullptr) throw std::runtime_error("cannot create " + archive.string());
    for (const auto& [name, content] : files) {
        // libzip reads the buffer when the archive is closed: it must live
        // until then, which the map's strings do.
        zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
        if (source == nullptr || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // The archive owns a source only once zip_file_add succeeds, so after a failed add it
            // must be freed here.
            if (source) zip_source_free(source);
            zip_discard(zip);
            throw std::runtime_error("cannot add " + name + " to " + archive.string());
        }
    }
    if (zip_close(zip) != 0) {
        // A failed zip_close leaves the handle open, and the message belongs to it: copy it before
        // discarding.
        const std::string why = zip_strerror(zip);
        zip_discard(zip);
        throw std::runtime_error("cannot write " + archive.string() + ": " + why);
    }
}

#else

bool archives_supported() { return false; }

void write_fmu_archive(const FmuFiles&, const std::filesystem::path& archive) {
    throw std::runtime_error("no zip library in this build to write " + archive.string());
}

#endif

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // With "a=1 a=2", "a=" and "b=", at is 0 and the result "b=1 a=2".
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("\"" + from + "\" not found");
    return text.replace(at, from.size(), to);
}

}  // namespace simhost::test
