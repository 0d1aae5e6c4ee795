/*
 * Reads JSON text in one forward pass, either into a tree of values or straight into a record's
 * registered fields. parse_first and read_body each run a short-lived parser over the input; its
 * steps share one position and one error text, and return false to unwind as soon as something is
 * malformed. Tree building and field decoding meet in Fields: find picks the target for a member
 * key, and Field::decode checks the kind and stores the value. A wrong type does not stop
 * read_body at once, because malformed text later in the body must be reported first. Text after
 * the first value is not looked at.
 */
#include "internal/platform/json/reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string>

#include "internal/platform/ascii.hpp"
#include "internal/platform/json/utf8.hpp"

namespace orvanta::platform::json {
namespace {

// Nesting deeper than this is refused rather than risking the thread's stack.
constexpr int kMaxDepth = 512;

// Appends one code point as 1 to 4 bytes, the lead byte carrying the length mark and each later
// byte six bits. U+20AC takes the three-byte branch: 0x20ac >> 12 is 2, giving e2, then the next
// six bits give 82 and the last six ac. Surrogates must be replaced before the call, since they
// would be encoded here like any other value.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

constexpr unsigned kReplacement = 0xfffd;

// The kind of the value that starts with `c`, for a value known to be well-formed.
Value::Kind kind_starting(char c) {
  switch (c) {
    case '{':
      return Value::Kind::object;
    case '[':
      return Value::Kind::array;
    case '"':
      return Value::Kind::string;
    case 't':
    case 'f':
      return Value::Kind::boolean;
    case 'n':
      return Value::Kind::null;
    default:
      return Value::Kind::number;
  }
}

// A recursive-descent reader. Every step that takes a `Value*` or a
// `std::string*` builds into it, or with nullptr only checks and skips, so a
// value nobody reads costs no memory.
class Parser {
 public:
  explicit Parser(std::string_view in) : in_(in) {}

  Result<Value> parse(std::size_t* end) {
    skip_space();
    if (pos_ == in_.size()) return fail("json: unexpected end of input");
    Value v;
    if (!value(&v, 0)) return fail(error_);
    // Set only on success, so a caller's offset keeps its old value when the parse fails.
    if (end != nullptr) *end = pos_;
    return v;
  }

  // Decodes the first value into `fields` while reading it. A decode failure
  // is kept and reported only once the whole value has proved well-formed.
  Status decode(const Fields& fields) {
    skip_space();
    if (pos_ == in_.size()) return fail("json: unexpected end of input");
    std::optional<Error> failure;
    char first = in_[pos_];
    if (first == '{') {
      if (!body_object(fields, failure)) return fail(error_);
    } else {
      if (!value(nullptr, 0)) return fail(error_);
      // A top-level null succeeds and leaves the fields untouched; other non-objects are refused,
      // but only after the value has been read through, so that a syntax error in it wins.
      if (first != 'n') {
        failure = Error(
            fmt::format("json: cannot decode {} into an object", kind_name(kind_starting(first))));
      }
    }
    if (failure) return fail(std::move(*failure));
    return {};
  }

 private:
  // Reads one value starting exactly at pos_: callers skip white space first, and on success pos_
  // is just past the value. The outermost value has depth 0 and each array or object adds one, so
  // a container at depth 512 is still read, but an element inside it is refused.
  bool value(Value* v, int depth) {
    if (depth > kMaxDepth) return bad("json: nesting too deep");
    if (pos_ == in_.size()) return bad("json: unexpected end of input");
    char c = in_[pos_];
    switch (c) {
      case '{':
        return object(v, depth);
      case '[':
        return array(v, depth);
      case '"':
        if (v != nullptr) v->kind = Value::Kind::string;
        return string(v != nullptr ? &v->text : nullptr);
      case 't':
        return literal("true", v, Value::Kind::boolean, true);
      case 'f':
        return literal("false", v, Value::Kind::boolean, false);
      case 'n':
        return literal("null", v, Value::Kind::null, false);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(v);
        return unexpected("looking for beginning of value");
    }
  }

  // The members of one object, each handed to `member` with the position
  // just before its value; `member` reads the value.
  template <class Member>
  bool members(Member&& member) {
    ++pos_;
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    // Declared outside the loop because a key may be a view into it; that view lasts until the
    // next key of the same object is read. Nested objects have a buffer of their own.
    std::string decoded;  // a key that is not plain text, decoded
    while (true) {
      skip_space();
      if (peek() != '"') return unexpected("looking for beginning of object key string");
      std::string_view key;
      if (!object_key(decoded, key)) return false;
      skip_space();
      if (peek() != ':') return unexpected("after object key");
      ++pos_;
      skip_space();
      if (!member(key)) return false;
      skip_space();
      if (peek() == ',') {
        ++pos_;
        // Going back to the top demands another quoted key, which is why a trailing comma as in
        // {"a":1,} fails.
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      return unexpected("after object key:value pair");
    }
  }

  // Builds each member in a local and moves it in after its value is complete. Repeated keys are
  // kept as separate members, in document order.
  bool object(Value* v, int depth) {
    if (v == nullptr) return members([&](std::string_view) { return value(nullptr, depth + 1); });
    v->kind = Value::Kind::object;
    return members([&](std::string_view key) {
      Member m;
      m.key = key;
      if (!value(&m.value, depth + 1)) return false;
      v->members.push_back(std::move(m));
      return true;
    });
  }

  // The top-level object of a body: each member's value is built only when a
  // field takes it, and only while no decode has failed yet.
  bool body_object(const Fields& fields, std::optional<Error>& failure) {
    return members([&](std::string_view key) {
      // After the first decode failure no field is looked up any more, so the remaining members
      // are checked for syntax but not stored, and the first failure is the one reported. A value
      // starting with 'n' can only be null or malformed, so it also goes to the checking path and
      // leaves its field alone.
      const Fields::Field* f = failure ? nullptr : fields.find(key);
      if (f == nullptr || peek() == 'n') return value(nullptr, 1);
      Value::Kind kind = kind_starting(peek());
      if (kind == Value::Kind::string && f->takes == Value::Kind::string) {
        // A string for a text field: decoded straight into its target, which
        // is what the field's decode would copy there.
        auto& out = *static_cast<std::string*>(f->out);
        // string() appends, so without this a repeated key would join both texts, and the target's
        // earlier contents would stay in front.
        out.clear();
        return string(&out);
      }
      // Starts at depth 1, as a member of the top-level object does in parse, so both ways of
      // reading refuse the same nesting.
      Value v;
      if (f->takes && kind != *f->takes) {
        // Of the wrong kind: the field's own decode words the error; the
        // value itself is only checked.
        if (!value(nullptr, 1)) return false;
        // The kind alone is enough here, as the mismatch is found and worded before the field
        // looks at the value's contents.
        v.kind = kind;
      } else if (!value(&v, 1)) {
        return false;
      }
      // Kept rather than returned: reading goes on, and a syntax error further on takes precedence
      // over this one.
      if (auto s = f->decode(v); !s) failure = std::move(s.error());
      return true;
    });
  }

  bool array(Value* v, int depth) {
    if (v != nullptr) v->kind = Value::Kind::array;
    ++pos_;
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_space();
      if (v == nullptr) {
        if (!value(nullptr, depth + 1)) return false;
      } else {
        Value item;
        if (!value(&item, depth + 1)) return false;
        v->items.push_back(std::move(item));
      }
      skip_space();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      return unexpected("after array element");
    }
  }

  bool literal(std::string_view word, Value* v, Value::Kind kind, bool b) {
    if (in_.substr(pos_, word.size()) != word) {
      // Point at the first byte that differs, as a reader of the message expects.
      std::size_t k = 0;
      while (pos_ + k < in_.size() && k < word.size() && in_[pos_ + k] == word[k]) ++k;
      // Moves to the offending byte for the error offset: for "trux" k is 3 and the message names
      // 'x', while for "tru" at the end of the input it reports the end instead.
      pos_ += k;
      return unexpected(fmt::format("in literal {}", word));
    }
    pos_ += word.size();
    if (v != nullptr) {
      v->kind = kind;
      v->boolean = b;
    }
    return true;
  }

  // Checks the JSON number grammar and keeps the source text, leaving conversion and range checks
  // to as_int64 and as_double. A leading zero ends the integer part, so in [01] the number is 0
  // and the array then fails on the '1'.
  bool number(Value* v) {
    std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (is_digit(peek())) {
      while (is_digit(peek())) ++pos_;
    } else {
      return unexpected("in numeric literal");
    }
    if (peek() == '.') {
      ++pos_;
      if (!is_digit(peek())) return unexpected("after decimal point in numeric literal");
      while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!is_digit(peek())) return unexpected("in exponent of numeric literal");
      while (is_digit(peek())) ++pos_;
    }
    if (v != nullptr) {
      v->kind = Value::Kind::number;
      v->text.assign(in_.substr(start, pos_ - start));
    }
    return true;
  }

  // An object key: a view of the input when it is plain ASCII up to its
  // closing quote (the usual key), else decoded into `decoded`.
  bool object_key(std::string& decoded, std::string_view& key) {
    std::size_t end = pos_ + 1;
    while (end < in_.size() && plain_ascii(static_cast<unsigned char>(in_[end]))) ++end;
    if (end < in_.size() && in_[end] == '"') {
      key = in_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
      return true;
    }
    // pos_ still stands on the opening quote, so the key is read again from its start, this time
    // handling escapes, non-ASCII bytes and errors such as a raw control character or a missing
    // closing quote.
    decoded.clear();
    if (!string(&decoded)) return false;
    key = decoded;
    return true;
  }

  // Expects pos_ on the opening quote and appends the decoded text to `out`, so callers pass an
  // empty string. On failure `out` may already hold the part read so far.
  bool string(std::string* out) {
    ++pos_;  // opening quote
    while (true) {
      if (pos_ >= in_.size()) return bad("json: unexpected end of input in string literal");
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return unexpected("in string literal");
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      if (c < 0x80) {
        // A run of plain ASCII goes in at once.
        std::size_t end = pos_ + 1;
        while (end < in_.size() && plain_ascii(static_cast<unsigned char>(in_[end]))) ++end;
        if (out != nullptr) out->append(in_.data() + pos_, end - pos_);
        pos_ = end;
        continue;
      }
      std::size_t n = utf8_sequence_length(in_, pos_);
      if (out == nullptr) {
        pos_ += n == 0 ? 1 : n;
      } else if (n == 0) {
        // One replacement for one bad byte, then decoding resumes at the next byte, so a valid
        // character after a stray byte is not swallowed.
        append_utf8(*out, kReplacement);
        ++pos_;
      } else {
        out->append(in_.substr(pos_, n));
        pos_ += n;
      }
    }
  }

  bool escape(std::string* into) {
    // A skipped string still checks its escapes; their text goes to scratch.
    std::string scratch;
    std::string& out = into != nullptr ? *into : scratch;
    ++pos_;  // backslash
    if (pos_ >= in_.size()) return bad("json: unexpected end of input in string escape");
    char c = in_[pos_++];
    switch (c) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        // Steps back onto the character after the backslash, so that the message shows it and its
        // offset.
        --pos_;
        return unexpected("in string escape code");
    }
    unsigned cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xd800 && cp < 0xdc00) {
      // A high surrogate counts only with a low surrogate escape right after it;
      // alone it becomes U+FFFD and the next escape is read on its own.
      if (in_.substr(pos_, 2) == "\\u") {
        std::size_t save = pos_;
        pos_ += 2;
        unsigned low = 0;
        if (!hex4(low)) return false;
        if (low >= 0xdc00 && low < 0xe000) {
          append_utf8(out, 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00));
          return true;
        }
        pos_ = save;
      }
      append_utf8(out, kReplacement);
      return true;
    }
    // A low surrogate reaching this point had no high one before it to pair with.
    if (cp >= 0xdc00 && cp < 0xe000) cp = kReplacement;
    append_utf8(out, cp);
    return true;
  }

  // Reads four hex digits into `cp`, which must start at 0 because digits are shifted in: 00e9
  // gives 14 and then 14 * 16 + 9 = 233. pos_ stops on the first bad digit, so the error points at
  // it.
  bool hex4(unsigned& cp) {
    for (int k = 0; k < 4; ++k) {
      if (pos_ >= in_.size()) return bad("json: unexpected end of input in string escape");
      char h = in_[pos_];
      unsigned d = 0;
      if (h >= '0' && h <= '9') {
        d = static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        d = static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        d = static_cast<unsigned>(h - 'A' + 10);
      } else {
        return unexpected("in \\u hexadecimal character escape");
      }
      cp = cp * 16 + d;
      ++pos_;
    }
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  // A byte that stands for itself inside a string literal.
  static bool plain_ascii(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  }
  // Returns NUL at the end of the input, which no grammar rule accepts, so callers can compare
  // without a bounds check. A real NUL byte looks the same here; unexpected() tells them apart by
  // the position.
  char peek() const { return pos_ < in_.size() ? in_[pos_] : '\0'; }
  void skip_space() {
    while (pos_ < in_.size() &&
           (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Records the error for the byte at pos_, so callers must leave pos_ on the culprit. Bytes
  // outside printable ASCII are shown in hex, which keeps the message readable whatever the input
  // holds.
  bool unexpected(std::string_view where) {
    if (pos_ >= in_.size()) return bad("json: unexpected end of input");
    unsigned char c = static_cast<unsigned char>(in_[pos_]);
    std::string shown = c >= 0x20 && c < 0x7f ? fmt::format("'{}'", static_cast<char>(c))
                                              : fmt::format("byte 0x{:02x}", c);
    return bad(fmt::format("json: invalid character {} {} at offset {}", shown, where, pos_));
  }
  bool bad(std::string text) {
    error_ = std::move(text);
    return false;
  }

  // A view, not a copy: the input must outlive the parser.
  std::string_view in_;
  std::size_t pos_ = 0;
  std::string error_;
};

Error type_error(const Value& v, std::string_view want, std::string_view key) {
  return Error(
      fmt::format("json: cannot decode {} into {} field \"{}\"", kind_name(v.kind), want, key));
}

}  // namespace

const char* kind_name(Value::Kind k) {
  switch (k) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return "boolean";
    case Value::Kind::number:
      return "number";
    case Value::Kind::string:
      return "string";
    case Value::Kind::array:
      return "array";
    case Value::Kind::object:
      return "object";
  }
  return "value";
}

Result<Value> parse_first(std::string_view input, std::size_t* end) {
  return Parser(input).parse(end);
}

Result<std::int64_t> as_int64(const Value& v) {
  if (v.kind != Value::Kind::number) {
    return fail(fmt::format("json: cannot decode {} as an integer", kind_name(v.kind)));
  }
  // Refuses by spelling, not by value: 1.0 and 1e3 fail although both are whole numbers.
  if (v.text.find_first_of(".eE") != std::string::npos) {
    return fail(fmt::format("json: number {} is not an integer", v.text));
  }
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
  // Both checks matter: an error code covers overflow, such as 9223372036854775808, and the end
  // pointer catches text that was converted only in part.
  if (ec != std::errc{} || end != v.text.data() + v.text.size()) {
    return fail(fmt::format("json: number {} does not fit a 64-bit integer", v.text));
  }
  return n;
}

Result<double> as_double(const Value& v) {
  if (v.kind != Value::Kind::number) {
    return fail(fmt::format("json: cannot decode {} as a number", kind_name(v.kind)));
  }
  double d = 0;
  auto [end, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), d);
  if (ec != std::errc{} || end != v.text.data() + v.text.size()) {
    return fail(fmt::format("json: number {} is out of range", v.text));
  }
  return d;
}

// Stores the address of `out`, so the target must stay in place for as long as the fields are used
// for decoding. The same holds for integer and boolean.
Fields& Fields::text(std::string_view key, std::string& out) {
  fields_.push_back({std::string(key), Value::Kind::string, &out, {}});
  return *this;
}

Fields& Fields::integer(std::string_view key, std::int64_t& out) {
  fields_.push_back({std::string(key), Value::Kind::number, &out, {}});
  return *this;
}

Fields& Fields::boolean(std::string_view key, bool& out) {
  fields_.push_back({std::string(key), Value::Kind::boolean, &out, {}});
  return *this;
}

// The empty kind marks the field as custom for both decoding paths, which then build the value as
// a tree and do not check its kind.
Fields& Fields::custom(std::string_view key, std::function<Status(const Value&)> decode) {
  fields_.push_back({std::string(key), std::nullopt, nullptr, std::move(decode)});
  return *this;
}

Status Fields::Field::decode(const Value& v) const {
  // `takes` also tells what `out` points to, so the casts below are valid only because the
  // registering methods set the two together.
  if (!takes) return custom(v);
  if (*takes == Value::Kind::string) {
    if (v.kind != Value::Kind::string) return fail(type_error(v, "text", key));
    *static_cast<std::string*>(out) = v.text;
    return {};
  }
  if (*takes == Value::Kind::number) {
    if (v.kind != Value::Kind::number) return fail(type_error(v, "integer", key));
    auto n = as_int64(v);
    if (!n) return fail(wrap(fmt::format("json: field \"{}\"", key), n.error()));
    *static_cast<std::int64_t*>(out) = *n;
    return {};
  }
  // The boolean fields are the only others.
  if (v.kind != Value::Kind::boolean) return fail(type_error(v, "boolean", key));
  *static_cast<bool*>(out) = v.boolean;
  return {};
}

// Two passes, so that an exact match wins over an earlier field differing in case: with "ID" and
// "id" registered in that order, the key "id" goes to the second. Within a pass the first
// registered field wins.
const Fields::Field* Fields::find(std::string_view key) const {
  for (const Field& f : fields_) {
    if (f.key == key) return &f;
  }
  for (const Field& f : fields_) {
    if (ascii::iequals(f.key, key)) return &f;
  }
  return nullptr;
}

Status Fields::decode(const Value& v) const {
  if (v.kind == Value::Kind::null) return {};
  if (v.kind != Value::Kind::object) {
    return fail(fmt::format("json: cannot decode {} into an object", kind_name(v.kind)));
  }
  for (const Member& m : v.members) {
    const Field* f = find(m.key);
    if (f == nullptr || m.value.is_null()) continue;
    // Stops at the first failure; members before it have already been stored.
    if (auto s = f->decode(m.value); !s) return s;
  }
  return {};
}

Status read_body(std::string_view body, const Fields& fields) {
  return Parser(body).decode(fields);
}

}  // namespace orvanta::platform::json
