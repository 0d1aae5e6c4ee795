/*
 * Tallies reading problems by kind and turns them into text. Add counts every occurrence but
 * stores only the first few as examples, so a feed with many bad rows keeps the report small.
 * Lines then gives one summary per kind, in the order the kinds first appeared.
 */
#include "internal/gtfs/report.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace orvanta::gtfs {

std::string Describe(const Place& p) {
  std::string out(p.file);
  if (p.line > 0) out += fmt::format(" line {}", p.line);
  if (!p.column.empty()) out += fmt::format(", column {}", p.column);
  return out;
}

void Report::Add(std::string_view kind, const Place& place, std::string_view detail) {
  auto it =
      std::find_if(kinds_.begin(), kinds_.end(), [&](const Kind& k) { return k.name == kind; });
  if (it == kinds_.end()) {
    kinds_.push_back({.name = std::string(kind)});
    // push_back may reallocate and invalidate the iterator, so it is taken again.
    it = kinds_.end() - 1;
  }
  ++it->count;
  if (it->examples.size() < kExamples) {
    std::string example = Describe(place);
    if (!detail.empty()) example += ": " + std::string(detail);
    it->examples.push_back(std::move(example));
  }
}

std::uint64_t Report::Count(std::string_view kind) const {
  for (const Kind& k : kinds_) {
    if (k.name == kind) return k.count;
  }
  return 0;
}

std::uint64_t Report::Total() const {
  std::uint64_t n = 0;
  for (const Kind& k : kinds_) n += k.count;
  return n;
}

std::vector<std::string> Report::Lines() const {
  std::vector<std::string> out;
  for (const Kind& k : kinds_) {
    out.push_back(fmt::format("{} x {}, e.g. {}", k.count, k.name, fmt::join(k.examples, "; ")));
  }
  return out;
}

std::string Quoted(std::string_view s) {
  constexpr std::size_t kMax = 64;
  std::string out = "\"";
  // The limit counts input bytes, before escaping: 64 quote characters still give 128 characters
  // of output.
  for (std::size_t i = 0; i < s.size() && i < kMax; ++i) {
    // Where char is signed, bytes from 0x80 up would compare below 0x20 and UTF-8 text would be
    // escaped.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  if (s.size() > kMax) out += "...";
  out += '"';
  return out;
}

}  // namespace orvanta::gtfs
