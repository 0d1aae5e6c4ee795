/*
 * Produces compact JSON text by appending to a single buffer. The Writer's methods share one comma
 * flag: a value or key writes a comma if the flag asks for one, opening a container or writing a
 * key clears it, and finishing a value or container sets it. Nesting is not tracked, so the caller
 * must balance begin and end calls and put a key before each object member. Strings and
 * floating-point numbers go through the free functions, which can also be used on their own.
 */
#include "internal/platform/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "internal/platform/huge_pages.hpp"
#include "internal/platform/json/utf8.hpp"

namespace orvanta::platform::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned code) {
  out.append("\\u");
  out.push_back(kHex[(code >> 12) & 0xf]);
  out.push_back(kHex[(code >> 8) & 0xf]);
  out.push_back(kHex[(code >> 4) & 0xf]);
  out.push_back(kHex[code & 0xf]);
}

}  // namespace

// Must refuse exactly what append_string escapes or replaces; a change to the set of escaped
// characters has to be made in both.
bool written_unchanged(std::string_view v) {
  for (std::size_t i = 0; i < v.size();) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
      ++i;
      continue;
    }
    std::size_t n = utf8_sequence_length(v, i);
    if (n == 0) return false;
    if (n == 3 && c == 0xe2 && static_cast<unsigned char>(v[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(v[i + 2]) == 0xa8 ||
         static_cast<unsigned char>(v[i + 2]) == 0xa9)) {
      return false;
    }
    i += n;
  }
  return true;
}

void append_string(std::string& out, std::string_view v) {
  out.push_back('"');
  std::size_t i = 0;
  std::size_t plain_start = 0;
  // Copies the pending run [plain_start, i) in one go. It must run before an escape is written,
  // and plain_start must then move past the escaped bytes, or text would be lost or repeated.
  auto flush = [&] { out.append(v.substr(plain_start, i - plain_start)); };
  while (i < v.size()) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t n = utf8_sequence_length(v, i);
      // U+2028 and U+2029 are e2 80 a8 and e2 80 a9 in UTF-8; n == 3 guarantees that the two later
      // bytes exist.
      if (n == 3 && c == 0xe2 && static_cast<unsigned char>(v[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(v[i + 2]) == 0xa8 ||
           static_cast<unsigned char>(v[i + 2]) == 0xa9)) {
        flush();
        append_u_escape(out, static_cast<unsigned char>(v[i + 2]) == 0xa8 ? 0x2028 : 0x2029);
        i += 3;
        plain_start = i;
      } else if (n == 0) {
        flush();
        out.append("\\ufffd");
        i += 1;
        plain_start = i;
      } else {
        i += n;
      }
      continue;
    }
    flush();
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        append_u_escape(out, c);
        break;
    }
    ++i;
    plain_start = i;
  }
  flush();
  out.push_back('"');
}

bool append_number(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  // Catches negative zero too, which is written without its sign.
  if (v == 0) {
    out.push_back('0');
    return true;
  }
  // Shortest round-trip digits in scientific form, "d.ddde±XX", re-laid out
  // by ECMAScript's rules: plain decimal for exponents -7 < e < 21.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e_pos)) {
    if (ch != '.') digits.push_back(ch);
  }
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  int k = static_cast<int>(digits.size());
  // For 1234.5 the scientific form is 1.2345e+03, so digits is "12345", k is 5 and n is 4: the
  // second branch below writes 1234, a point and 5. 1e20 has n = 21 and is padded with zeros,
  // while 1e21 has n = 22 and becomes 1e+21. 0.00001 has n = -4 and gets four zeros after "0.".
  int n = exponent + 1;  // position of the decimal point relative to the digits
  if (k <= n && n <= 21) {
    out.append(digits).append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n)).push_back('.');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-n), '0').append(digits);
  } else {
    out.push_back(digits[0]);
    if (k > 1) out.append(".").append(digits, 1);
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    out.append(std::to_string(std::abs(n - 1)));
  }
  return true;
}

void Writer::reserve(std::size_t n) {
  out_.reserve(n);
  // From 8 MiB of capacity on. The advice covers the buffer as it is now; if later appends outgrow
  // it, the new buffer is not advised.
  if (out_.capacity() >= 4 * platform::kHugePage)
    platform::advise_huge_pages(out_.data(), out_.capacity());
}

Writer& Writer::null_value() {
  before_value();
  out_.append("null");
  return *this;
}

Writer& Writer::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
  return *this;
}

Writer& Writer::integer(std::int64_t v) {
  before_value();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
  return *this;
}

Writer& Writer::number(double v) {
  before_value();
  // Nothing is appended for the value, though its comma or key may already be out, so the text is
  // no longer valid JSON.
  if (!append_number(out_, v)) failed_ = true;
  return *this;
}

Writer& Writer::string(std::string_view v) {
  before_value();
  append_string(out_, v);
  return *this;
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  // before_value has just set the flag for the next sibling; clearing it keeps a comma from
  // appearing before the first member.
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_object() {
  out_.push_back('}');
  // Needed for an empty object, where the flag is still clear and a following sibling would get no
  // comma.
  need_comma_ = true;
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

Writer& Writer::end_array() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

Writer& Writer::key(std::string_view k) {
  if (need_comma_) out_.push_back(',');
  append_string(out_, k);
  out_.push_back(':');
  // The value after the colon must not get a comma; writing it sets the flag again for the next
  // key.
  need_comma_ = false;
  return *this;
}

Writer& Writer::raw_value(std::string_view json) {
  before_value();
  out_.append(json);
  return *this;
}

}  // namespace orvanta::platform::json
