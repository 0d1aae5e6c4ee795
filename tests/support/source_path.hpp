#pragma once

#include <string>

namespace orvanta::testing {

// A file of the source tree, `rel` from its root: ctest gives the tests that
// root in ORVANTA_SOURCE_DIR; without it, the working directory.
std::string source_path(const std::string& rel);

}  // namespace orvanta::testing
