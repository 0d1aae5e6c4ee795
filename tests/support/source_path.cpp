/*
 * Joins test data paths to a root taken from the environment on each call.
 */
#include "tests/support/source_path.hpp"

#include <cstdlib>

namespace orvanta::testing {

std::string source_path(const std::string& rel) {
  const char* root = std::getenv("ORVANTA_SOURCE_DIR");
  return std::string(root == nullptr ? "." : root) + "/" + rel;
}

}  // namespace orvanta::testing
