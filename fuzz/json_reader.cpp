// The JSON body reader: any bytes either parse or fail with a message, and a
// request-body decode into a typical record never crashes, whatever the shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/platform/json/reader.hpp"

namespace json = orvanta::platform::json;

namespace {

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

  auto parsed = json::parse_first(input);
  if (parsed) {
    visit(*parsed);
  } else if (parsed.error().text().empty()) {
    std::abort();  // every refusal says what is wrong
  }

  std::string text;
  std::int64_t number = 0;
  bool flag = false;
  std::size_t nested = 0;
  json::Fields fields;
  fields.text("name", text)
      .integer("count", number)
      .boolean("flag", flag)
      .custom("items", [&nested](const json::Value& v) -> orvanta::platform::Status {
        nested += v.items.size() + v.members.size();
        return {};
      });
  auto status = json::read_body(input, fields);
  // A body that does not parse can never decode.
  if (!parsed && status) std::abort();
  return 0;
}
