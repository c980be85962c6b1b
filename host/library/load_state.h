// A loaded library's state put back as it was at load, without the loader:
// the ELF program headers of a loaded library read for its writable memory.
#pragma once

#include <optional>
#include <vector>

#include "library/shared_library.h"

namespace simhost {

// The memory of a loaded library that it can write, as it was when taken:
// its data and zero-initialised segments, less the part the loader makes
// read-only after relocation. For a library that imports nothing (no
// library it needs, no symbol from elsewhere: no heap, no files, no
// sanitizer runtime) and has no thread-local storage,
// that memory is all of its state, and putting it back gives the state of a
// fresh load without the loader, which serves one thread at a time. ELF
// libraries only.
class LoadState {
  public:
    // Taken now, from `library`, a private copy; nullopt where that memory
    // is not all of its state, or on a platform whose libraries this does
    // not read.
    static std::optional<LoadState> take(const SharedLibrary& library);
    // Puts the memory back as it was taken. The library must stay loaded,
    // and no call into it may run meanwhile.
    void restore() const;

  private:
    struct Region {
        unsigned char* at;
        std::vector<unsigned char> bytes;
    };
    std::vector<Region> regions_;
};

}  // namespace simhost
