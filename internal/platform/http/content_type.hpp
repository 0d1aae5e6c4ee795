#pragma once

#include <cstddef>
#include <string_view>

// Content types: from a file name's extension, or guessed from the first
// bytes of a body. Used by the file server and by the server for answers
// that name none.
namespace orvanta::platform::http {

// How many leading bytes sniff_content_type() looks at.
inline constexpr std::size_t kSniffBytes = 512;

// The Content-Type for a file name's extension ("text/css; charset=utf-8"),
// or "" when the extension is unknown.
std::string_view content_type_for(std::string_view file_name);

// The Content-Type guessed from the first kSniffBytes bytes of a body (longer
// input is read only that far).
std::string_view sniff_content_type(std::string_view head);

}  // namespace orvanta::platform::http
