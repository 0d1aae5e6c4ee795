#pragma once

#include <string>
#include <string_view>

namespace orvanta::platform::http {

// Whether a path is still percent-escaped (as received) or already decoded.
enum class PathForm { escaped, decoded };

// The clean form of a URL path, shared by the router and the file server: a
// leading "/", one "/" between segments, "." segments removed, each ".."
// removed with the segment before it (never climbing above "/"), and a
// trailing "/" kept. In an escaped path, segments spelled with "%2e" count as
// dot segments too.
std::string clean_path(std::string_view path, PathForm form = PathForm::escaped);

// Whether clean_path gives the path back unchanged, as it does for nearly
// every request's path.
bool is_clean_path(std::string_view path, PathForm form = PathForm::escaped);

}  // namespace orvanta::platform::http
