// What reading a request body costs in heap memory, counted by this program's
// own operator new: the reader may hold at most a few times the body's size,
// whatever the body's shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/json/reader.hpp"
#include "tests/support/heap/heap_counter.hpp"
#include "tests/support/repeated_body.hpp"

namespace orvanta::platform::json {
namespace {

constexpr std::size_t kBodyBytes = 1 << 20;

std::string repeated(std::string_view open, std::string_view item, std::string_view close) {
  return orvanta::testing::repeated_body(open, item, close, kBodyBytes);
}

// The most heap the reader held at once while reading `body`, over its size.
double peak_ratio(const std::string& body) {
  std::string name;
  std::string code;
  std::int64_t count = 0;
  Fields fields;
  fields.text("name", name).text("city_code", code).integer("count", count);
  std::size_t peak = orvanta::testing::peak_heap_during([&] { (void)read_body(body, fields); });
  return static_cast<double>(peak) / static_cast<double>(body.size());
}

TEST(JsonBodyMemory, AtMostFourTimesTheBodyForEveryShape) {
  struct Case {
    const char* shape;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"small numbers", repeated("[", "0", "]")},
      {"empty objects", repeated("[", "{}", "]")},
      {"empty arrays", repeated("[", "[]", "]")},
      {"short strings", repeated("[", "\"a\"", "]")},
      {"nulls", repeated("[", "null", "]")},
      {"numbers in an unknown member", repeated(R"({"other":[)", "0", "]}")},
      {"objects in a member of the wrong type", repeated(R"({"name":[)", "{}", "]}")},
      {"many short members", repeated("{", R"("a":"b")", "}")},
      {"many matched members", repeated("{", R"("name":"b")", "}")},
      {"one long string", R"({"name":")" + std::string(kBodyBytes, 'x') + R"("})"},
      {"one long key", R"({")" + std::string(kBodyBytes, 'k') + R"(":0})"},
  };
  for (const auto& c : cases) {
    EXPECT_LE(peak_ratio(c.body), 4.0) << c.shape;
  }
}

}  // namespace
}  // namespace orvanta::platform::json
