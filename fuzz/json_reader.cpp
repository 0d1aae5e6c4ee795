// The JSON body reader: any bytes either parse or fail with a message; the
// request-body reader, which decodes while it reads, agrees with parsing the
// tree and decoding that (same error text, or same fields); and a parsed
// value's reported end is where a second parse of the rest would start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/platform/json/reader.hpp"

namespace json = orvanta::platform::json;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A record like the endpoints decode, with a field of each kind.
struct Record {
  std::string text;
  std::int64_t number = 0;
  bool flag = false;
  std::size_t nested = 0;

  json::Fields fields() {
    json::Fields f;
    f.text("name", text)
        .integer("count", number)
        .boolean("flag", flag)
        .custom("items", [this](const json::Value& v) -> orvanta::platform::Status {
          if (v.kind != json::Value::Kind::array)
            return std::unexpected(orvanta::platform::Error("items: not a list"));
          nested += v.items.size();
          return {};
        });
    return f;
  }
  bool operator==(const Record&) const = default;
};

// Walks a parsed value, reading every number both ways, as decoders do.
void visit(const json::Value& v) {
  switch (v.kind) {
    case json::Value::Kind::number:
      (void)json::as_int64(v);
      (void)json::as_double(v);
      break;
    case json::Value::Kind::array:
      for (const json::Value& item : v.items) visit(item);
      break;
    case json::Value::Kind::object:
      for (const json::Member& m : v.members) visit(m.value);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::size_t end = 0;
  auto parsed = json::parse_first(input, &end);
  if (parsed) {
    visit(*parsed);
    check(end <= input.size());
    // What lies before the reported end is the whole value.
    check(json::parse_first(input.substr(0, end)).has_value());
  } else {
    check(!parsed.error().text().empty());  // every refusal says what is wrong
  }

  Record streamed;
  Record tree;
  auto a = json::read_body(input, streamed.fields());
  orvanta::platform::Status b = parsed ? tree.fields().decode(*parsed)
                                       : orvanta::platform::Status(std::unexpected(parsed.error()));
  check(a.has_value() == b.has_value());
  if (!a) {
    check(a.error().text() == b.error().text());
  } else {
    check(streamed == tree);
  }
  return 0;
}
