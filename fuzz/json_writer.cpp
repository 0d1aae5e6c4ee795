// The JSON writer, checked through the reader: whatever the reader accepts,
// written back out reads as the same value; any bytes written as a string read
// back as those bytes (invalid UTF-8 as U+FFFD); any finite double written as a
// number reads back as the same double.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "internal/platform/json/reader.hpp"
#include "internal/platform/json/utf8.hpp"
#include "internal/platform/json/writer.hpp"

namespace json = orvanta::platform::json;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void write(json::Writer& w, const json::Value& v) {
  switch (v.kind) {
    case json::Value::Kind::null:
      w.null_value();
      break;
    case json::Value::Kind::boolean:
      w.boolean(v.boolean);
      break;
    case json::Value::Kind::number:
      if (auto n = json::as_int64(v)) {
        w.integer(*n);
      } else if (auto d = json::as_double(v)) {
        w.number(*d);
      } else {
        w.raw_value(v.text);  // beyond a double's range: kept as written
      }
      break;
    case json::Value::Kind::string:
      w.string(v.text);
      break;
    case json::Value::Kind::array:
      w.begin_array();
      for (const json::Value& item : v.items) write(w, item);
      w.end_array();
      break;
    case json::Value::Kind::object:
      w.begin_object();
      for (const json::Member& m : v.members) {
        w.key(m.key);
        write(w, m.value);
      }
      w.end_object();
      break;
  }
}

bool same_number(const json::Value& a, const json::Value& b) {
  if (auto x = json::as_int64(a)) return json::as_int64(b) == *x;
  auto x = json::as_double(a);
  if (!x) return a.text == b.text;
  auto y = json::as_double(b);
  return y && *x == *y;
}

bool same(const json::Value& a, const json::Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case json::Value::Kind::null:
      return true;
    case json::Value::Kind::boolean:
      return a.boolean == b.boolean;
    case json::Value::Kind::number:
      return same_number(a, b);
    case json::Value::Kind::string:
      return a.text == b.text;
    case json::Value::Kind::array:
      if (a.items.size() != b.items.size()) return false;
      for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (!same(a.items[i], b.items[i])) return false;
      }
      return true;
    case json::Value::Kind::object:
      if (a.members.size() != b.members.size()) return false;
      for (std::size_t i = 0; i < a.members.size(); ++i) {
        if (a.members[i].key != b.members[i].key) return false;
        if (!same(a.members[i].value, b.members[i].value)) return false;
      }
      return true;
  }
  return false;
}

// `s` with every byte that does not start a valid UTF-8 sequence as U+FFFD.
std::string repaired(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = json::utf8_sequence_length(s, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

void round_trip_document(std::string_view input) {
  auto v = json::parse_first(input);
  if (!v) return;
  json::Writer w;
  write(w, *v);
  check(!w.failed());
  auto back = json::parse_first(w.str());
  check(back.has_value());
  check(same(*v, *back));
  // What the writer writes is already in its own form: writing it again changes nothing.
  json::Writer again;
  write(again, *back);
  check(again.str() == w.str());
}

void round_trip_string(std::string_view input) {
  std::string literal;
  json::append_string(literal, input);
  auto back = json::parse_first(literal);
  check(back.has_value() && back->kind == json::Value::Kind::string);
  check(back->text == repaired(input));
}

void round_trip_double(std::string_view input) {
  if (input.size() < sizeof(double)) return;
  double d = 0;
  std::memcpy(&d, input.data(), sizeof d);
  std::string text;
  check(json::append_number(text, d) == std::isfinite(d));
  if (!std::isfinite(d)) return;
  double back = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
  check(ec == std::errc{} && end == text.data() + text.size() && back == d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  round_trip_document(input);
  round_trip_string(input);
  round_trip_double(input);
  return 0;
}
