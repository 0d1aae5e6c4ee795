#pragma once

// Interned texts. The texts of edges (transport names, modes, clock times)
// repeat across millions of edges: each distinct one is kept once, for the
// life of the process, and an edge holds a 4-byte handle to it. Handles of
// equal texts are equal, so texts compare as fast as integers.
//
// Making a Text from a string takes a process-wide lock (at most once per
// call); reading one takes none, on any thread that got the handle through
// a synchronising step (such as the graph's lock). The table only grows, by
// the distinct texts ever made, which for a running service are the texts of
// its graph.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace orvanta::routing {

class Text {
 public:
  constexpr Text() = default;
  // Implicit, so that records holding texts are written with plain strings.
  Text(std::string_view s);                                  // NOLINT(google-explicit-constructor)
  Text(const char* s) : Text(std::string_view(s)) {}         // NOLINT(google-explicit-constructor)
  Text(const std::string& s) : Text(std::string_view(s)) {}  // NOLINT(google-explicit-constructor)

  std::string_view view() const;
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  std::string str() const { return std::string(view()); }
  bool empty() const { return id_ == 0; }
  std::size_t size() const { return view().size(); }

  // The handle: equal for equal texts, 0 for the empty text.
  std::uint32_t id() const { return id_; }

  friend bool operator==(Text, Text) = default;
  friend bool operator==(Text a, std::string_view b) { return a.view() == b; }
  friend bool operator==(Text a, const char* b) { return a.view() == b; }
  friend bool operator==(Text a, const std::string& b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, Text t) { return os << t.view(); }

 private:
  std::uint32_t id_ = 0;
};

}  // namespace orvanta::routing

template <>
struct std::hash<orvanta::routing::Text> {
  std::size_t operator()(orvanta::routing::Text t) const noexcept {
    return std::hash<std::uint32_t>{}(t.id());
  }
};
