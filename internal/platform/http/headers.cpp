/*
 * Keeps header fields in a plain list in the order they were added and finds them by linear
 * search, ignoring the case of names. add allows repeated names, get sees the first of them, and
 * set reduces them to one.
 */
#include "internal/platform/http/headers.hpp"

#include <algorithm>

#include "internal/platform/ascii.hpp"

namespace orvanta::platform::http {

using ascii::iequals;

// The view points into the stored field, so a later change to the headers can invalidate it. An
// absent field and an empty value look the same here; has tells them apart.
std::string_view Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (iequals(f.name, name)) return f.value;
  }
  return {};
}

bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return iequals(f.name, name); });
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& f : fields_) {
    if (iequals(f.name, name)) out.emplace_back(f.value);
  }
  return out;
}

void Headers::set(std::string_view name, std::string_view value) {
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const Field& f) { return iequals(f.name, name); });
  if (first == fields_.end()) {
    fields_.push_back(Field{std::string(name), std::string(value)});
    return;
  }
  // The first match keeps its place and the spelling of its name; later duplicates are erased.
  first->value.assign(value);
  auto rest = std::remove_if(first + 1, fields_.end(),
                             [&](const Field& f) { return iequals(f.name, name); });
  fields_.erase(rest, fields_.end());
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.push_back(Field{std::string(name), std::string(value)});
}

void Headers::remove(std::string_view name) {
  auto rest = std::remove_if(fields_.begin(), fields_.end(),
                             [&](const Field& f) { return iequals(f.name, name); });
  fields_.erase(rest, fields_.end());
}

}  // namespace orvanta::platform::http
