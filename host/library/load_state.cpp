#include "library/load_state.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#if defined(__linux__)
#  include <dlfcn.h>
#  include <elf.h>
#  include <link.h>
#endif

namespace simhost {

#if defined(__linux__)
namespace {

// Whether the library file `bytes` takes no symbol from elsewhere (weak
// ones aside, which the C runtime's start files leave): its dynamic symbol
// table has no other undefined entry. A library built with sanitizers, say,
// calls into their runtime, which keeps state of its own about it. False
// where the table cannot be read.
bool imports_nothing(std::span<const unsigned char> bytes) {
    const auto read = [&](std::size_t at, auto& into) {
        if (at > bytes.size() || bytes.size() - at < sizeof into) return false;
        std::memcpy(&into, bytes.data() + at, sizeof into);
        return true;
    };
    ElfW(Ehdr) header;
    if (!read(0, header) || header.e_shentsize != sizeof(ElfW(Shdr))) return false;
    bool table_read = false;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        ElfW(Shdr) section;
        if (!read(header.e_shoff + i * sizeof section, section)) return false;
        if (section.sh_type != SHT_DYNSYM) continue;
        if (section.sh_entsize != sizeof(ElfW(Sym))) return false;
        for (std::size_t k = 1; k < section.sh_size / sizeof(ElfW(Sym)); ++k) {
            ElfW(Sym) symbol;
            if (!read(section.sh_offset + k * sizeof symbol, symbol)) return false;
            const unsigned binding = static_cast<unsigned>(symbol.st_info) >> 4;
            if (symbol.st_shndx == SHN_UNDEF && binding != STB_WEAK) return false;
        }
        table_read = true;
    }
    return table_read;
}

}  // namespace

std::optional<LoadState> LoadState::take(const SharedLibrary& library) {
    if (!imports_nothing(library.private_bytes())) return std::nullopt;
    link_map* map = nullptr;
    if (dlinfo(library.handle(), RTLD_DI_LINKMAP, &map) != 0 || !map) return std::nullopt;
    struct Search {
        const link_map* map = nullptr;
        bool found = false;
        bool whole_state = true;
        std::vector<std::pair<ElfW(Addr), ElfW(Addr)>> writable;  // [from, to)
        std::pair<ElfW(Addr), ElfW(Addr)> read_only_later{0, 0};
    } search;
    search.map = map;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto& s = *static_cast<Search*>(data);
            if (info->dlpi_addr != s.map->l_addr || !info->dlpi_name ||
                std::strcmp(info->dlpi_name, s.map->l_name) != 0) {
                return 0;
            }
            s.found = true;
            for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& p = info->dlpi_phdr[i];
                const ElfW(Addr) from = info->dlpi_addr + p.p_vaddr;
                if (p.p_type == PT_TLS) s.whole_state = false;
                if (p.p_type == PT_LOAD && (p.p_flags & PF_W)) {
                    s.writable.emplace_back(from, from + p.p_memsz);
                }
                if (p.p_type == PT_GNU_RELRO) s.read_only_later = {from, from + p.p_memsz};
                if (p.p_type == PT_DYNAMIC) {
                    for (const auto* d = reinterpret_cast<const ElfW(Dyn)*>(from);
                         d->d_tag != DT_NULL; ++d) {
                        if (d->d_tag == DT_NEEDED) s.whole_state = false;
                    }
                }
            }
            return 1;
        },
        &search);
    if (!search.found || !search.whole_state) return std::nullopt;
    LoadState state;
    const auto [relro_from, relro_to] = search.read_only_later;
    for (auto [from, to] : search.writable) {
        // The read-only part lies at either end of a writable segment.
        if (relro_from <= from && from < relro_to) from = std::min(to, relro_to);
        if (relro_from < to && to <= relro_to) to = std::max(from, relro_from);
        if (from >= to) continue;
        auto* at = reinterpret_cast<unsigned char*>(from);
        state.regions_.push_back(Region{at, std::vector<unsigned char>(at, at + (to - from))});
    }
    return state;
}
#else
std::optional<LoadState> LoadState::take(const SharedLibrary&) { return std::nullopt; }
#endif

void LoadState::restore() const {
    for (const Region& r : regions_) std::memcpy(r.at, r.bytes.data(), r.bytes.size());
}

}  // namespace simhost
