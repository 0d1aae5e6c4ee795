#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.hpp"

namespace orvanta::platform::json {

struct Member;

// One parsed JSON value. Objects keep their members in document order with
// repeats; numbers keep their source text so that integer and real readings
// can be told apart exactly.
struct Value {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::string text;  // a string's decoded UTF-8 contents, or a number's source text
  std::vector<Value> items;
  std::vector<Member> members;

  bool is_null() const { return kind == Kind::null; }
  bool is_object() const { return kind == Kind::object; }
};

struct Member {
  std::string key;
  Value value;
};

// "null", "boolean", "number", "string", "array" or "object", as error texts
// name a value's kind.
const char* kind_name(Value::Kind k);

// Parses the first JSON value at the start of `input` (after white space) and
// ignores whatever follows it; when `end` is given, sets it to the offset just
// past the value. Fails on empty input and on malformed JSON. Bytes that are
// not valid UTF-8 inside strings, and lone surrogate escapes, are accepted and
// become U+FFFD, as lenient decoders do.
//
// The tree costs far more memory than the text (about 90 bytes a value): read
// request bodies with read_body, which builds no tree.
Result<Value> parse_first(std::string_view input, std::size_t* end = nullptr);

// The number as a signed 64-bit integer: fails for a fraction, an exponent,
// a value out of range or a value that is not a number.
Result<std::int64_t> as_int64(const Value& v);
Result<double> as_double(const Value& v);

// Decodes a JSON object into a record's fields. Each member of the object, in
// order, goes to the field whose key equals the member's key exactly, else to
// one whose key equals it ignoring ASCII letter case; unknown members are
// ignored; a null member leaves its field as it was; when a key repeats the
// last value wins; a member of the wrong JSON type fails the decode. A null
// value decodes to nothing and succeeds; any value other than an object or
// null fails.
class Fields {
 public:
  // Room for a usual record's fields without regrowing.
  Fields() { fields_.reserve(4); }

  Fields& text(std::string_view key, std::string& out);
  Fields& integer(std::string_view key, std::int64_t& out);
  Fields& boolean(std::string_view key, bool& out);
  // For nested records and lists: `decode` is given the non-null member value.
  Fields& custom(std::string_view key, std::function<Status(const Value&)> decode);

  Status decode(const Value& v) const;

  // For the readers: one field, the JSON kind it takes (none for custom
  // fields, which take any), and the field a member key goes to, or nullptr.
  // A text, integer or boolean field writes straight into its target; only
  // custom fields carry a function.
  struct Field {
    std::string key;
    std::optional<Value::Kind> takes;
    void* out = nullptr;  // std::string, std::int64_t or bool, by `takes`
    std::function<Status(const Value&)> custom;

    Status decode(const Value& v) const;
  };
  const Field* find(std::string_view key) const;

 private:
  std::vector<Field> fields_;
};

// The request-body form: decode the first value of `body` into `fields` as
// it is read, building no tree: members no field takes are only checked, a
// matched text, number or boolean costs its own bytes, and only a custom
// field's value is built as a tree. So a body of any shape holds at most a
// few times its size. The result is that of parse_first followed by
// Fields::decode: malformed JSON fails first, then the first member of the
// wrong type. Fails when the body is empty, not well-formed, neither an
// object nor null, or has a member of the wrong type; on failure the fields
// may hold part of the body.
Status read_body(std::string_view body, const Fields& fields);

}  // namespace orvanta::platform::json
