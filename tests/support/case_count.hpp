#pragma once

#include <algorithm>
#include <cstdlib>

namespace orvanta::testing {

// How many random cases a differential test runs: its full count, or the share
// of it that ORVANTA_TEST_CASES_PERCENT (1 to 100) asks for. The sanitizer trees
// run the same tests at a fraction of the speed and set it; every other build
// runs the full count. A threshold that counts what the cases reached is
// scaled the same way.
inline int CaseCount(int full) {
  const char* v = std::getenv("ORVANTA_TEST_CASES_PERCENT");
  if (v == nullptr || *v == '\0') return full;
  const int percent = std::clamp(std::atoi(v), 1, 100);
  return std::max(1, static_cast<int>(static_cast<long long>(full) * percent / 100));
}

}  // namespace orvanta::testing
