#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orvanta::platform::json {

// Writes compact JSON into one buffer, in the service's exact output form:
// strings with '"', '\' and control characters escaped, '<' '>' '&' as
// \u003c \u003e \u0026, U+2028/U+2029 escaped, invalid UTF-8 as \ufffd and all
// other text raw; numbers in ECMAScript's shortest round-trip form. The caller
// drives structure (begin/end, key, values); commas are placed automatically.
//
// Records get a `write_json(Writer&, const T&)` overload found by argument
// lookup that writes their members in field order; std::map tables come out in
// ascending byte order of their keys.
class Writer {
 public:
  Writer& null_value();
  Writer& boolean(bool v);
  Writer& integer(std::int64_t v);
  // A non-finite number cannot be encoded: it marks the writer failed.
  Writer& number(double v);
  Writer& string(std::string_view v);
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  // Appends text that is already one valid JSON value, as it stands.
  Writer& raw_value(std::string_view json);

  template <class T>
  Writer& member(std::string_view k, const T& v);

  // True once a value could not be encoded; the document must then not be sent.
  bool failed() const { return failed_; }
  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  // Reserves room for `n` bytes. Buffers of many megabytes ask the kernel for
  // huge pages, which cuts the page faults of filling them by ~500x.
  void reserve(std::size_t n);

 private:
  void before_value() {
    if (need_comma_) out_.push_back(',');
    need_comma_ = true;
  }

  std::string out_;
  bool need_comma_ = false;
  bool failed_ = false;
};

// Appends `v` as a JSON string literal (quotes included) with the escaping above.
void append_string(std::string& out, std::string_view v);
// True when append_string writes `v` unchanged between its quotes (no byte
// of it is escaped or replaced).
bool written_unchanged(std::string_view v);
// Appends `v` as ECMAScript's Number::toString writes it; false for NaN or infinity.
bool append_number(std::string& out, double v);

inline void write_json(Writer& w, std::string_view v) { w.string(v); }
inline void write_json(Writer& w, const std::string& v) { w.string(v); }
inline void write_json(Writer& w, const char* v) { w.string(v); }
inline void write_json(Writer& w, bool v) { w.boolean(v); }
inline void write_json(Writer& w, double v) { w.number(v); }
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) void write_json(Writer& w, T v) {
  w.integer(static_cast<std::int64_t>(v));
}
template <class T>
void write_json(Writer& w, const std::vector<T>& items) {
  w.begin_array();
  for (const auto& item : items) write_json(w, item);
  w.end_array();
}
template <class T>
void write_json(Writer& w, const std::map<std::string, T>& table) {
  w.begin_object();
  for (const auto& [k, v] : table) {
    w.key(k);
    write_json(w, v);
  }
  w.end_object();
}
// An absent list or value is written as null.
template <class T>
void write_json(Writer& w, const std::optional<T>& v) {
  if (v) {
    write_json(w, *v);
  } else {
    w.null_value();
  }
}

template <class T>
Writer& Writer::member(std::string_view k, const T& v) {
  key(k);
  write_json(*this, v);
  return *this;
}

// The whole document for `v`; nullopt when some value could not be encoded.
template <class T>
std::optional<std::string> encode(const T& v) {
  Writer w;
  write_json(w, v);
  if (w.failed()) return std::nullopt;
  return w.take();
}

}  // namespace orvanta::platform::json
