#pragma once

// Letter case of ASCII text: header names, URL schemes and hosts, JSON keys,
// file extensions. Bytes outside A-Z and a-z are never changed, so UTF-8 text
// passes through untouched.

#include <string>
#include <string_view>

namespace orvanta::platform::ascii {

constexpr char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_lower(std::string_view s);

// The text with its first byte lower-cased: "Connection refused" reads as
// "connection refused" after a colon.
std::string lower_first(std::string s);

bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view s, std::string_view prefix);

}  // namespace orvanta::platform::ascii
