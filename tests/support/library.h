// The block library as the tests and benchmarks load it: simhost's loader,
// with a failure thrown, since a test cannot go on without its library.
#pragma once

#include <string>

#include "blocks/block_library.h"

namespace invctl::test {

using simhost::BlockLibrary;

// Loads `path` itself: a second load of the same path shares its state.
BlockLibrary load_library(const std::string& path);
// Loads a private copy of `path`: a controller state of its own, as fresh.
BlockLibrary load_private_copy(const std::string& path);

// The library under test, as built beside the tests.
std::string built_library_path();

}  // namespace invctl::test
