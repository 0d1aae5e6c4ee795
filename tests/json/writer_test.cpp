/*
 * Pins the exact bytes the JSON writer emits, so a change in escaping, number form or member order
 * fails here. Strings and numbers are checked through the append functions, which add to a string
 * the caller owns. The structure test drives one Writer through nested calls, and the last test
 * uses encode, which gives either the whole document or nullopt. Texts are compared whole, so
 * equivalent JSON spelled another way does not pass.
 */
#include "internal/platform/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::platform::json {
namespace {

std::string str(std::string_view s) {
  std::string out;
  append_string(out, s);
  return out;
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<tag>&", R"("\u003ctag\u003e\u0026")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"цена не указана", "\"цена не указана\""},
      {"MOW\xe2\x86\x92LED", "\"MOW\xe2\x86\x92LED\""},  // the arrow stays raw
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},                     // truncated sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},             // overlong form
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},   // encoded surrogate
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // 4-byte emoji raw
      {"/", R"("/")"},
  };
  for (const auto& c : cases) EXPECT_EQ(str(c.in), c.out) << c.in;
}

TEST(JsonWriter, NumbersInEcmaScriptForm) {
  struct Case {
    double in;
    std::string out;
  };
  // Plain decimals run from 1e-6 to just below 1e21, and exponents start outside that range: 1e-7
  // and 1e+21. Negative zero loses its sign.
  const std::vector<Case> cases = {
      {0.0, "0"},
      {-0.0, "0"},
      {0.75, "0.75"},
      {2, "2"},
      {1.5, "1.5"},
      {-3.25, "-3.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.2345e22, "1.2345e+22"},
      {1e20, "100000000000000000000"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {100, "100"},
      {0.001234, "0.001234"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(append_number(out, c.in));
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string out;
  EXPECT_FALSE(append_number(out, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(append_number(out, std::numeric_limits<double>::infinity()));
}

TEST(JsonWriter, StructureAndContainers) {
  Writer w;
  w.begin_object();
  // The map iterates in key order, so "a" comes before "z", while the object's own members keep
  // the order of the calls.
  w.member("b", std::map<std::string, int>{{"z", 1}, {"a", 2}});
  w.member("list", std::vector<std::string>{"x", "<"});
  w.member("empty", std::vector<int>{});
  w.member("absent", std::optional<std::vector<int>>{});
  w.member("n", -7);
  w.member("ok", true);
  w.key("nested").begin_array().begin_object().end_object().begin_array().end_array().end_array();
  w.end_object();
  EXPECT_FALSE(w.failed());
  EXPECT_EQ(w.str(), R"({"b":{"a":2,"z":1},"list":["x","\u003c"],"empty":[],"absent":null,"n":-7,)"
                     R"("ok":true,"nested":[{},[]]})");
}

TEST(JsonWriter, NonFiniteNumberFailsTheDocument) {
  // One NaN discards the document, including the valid 1 already written before it.
  EXPECT_EQ(encode(std::vector<double>{1.0, std::nan("")}), std::nullopt);
  EXPECT_EQ(encode(std::vector<double>{1.0, 2.5}), "[1,2.5]");
}

}  // namespace
}  // namespace orvanta::platform::json
