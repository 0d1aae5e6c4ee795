/*
 * Tests the JSON reader along its two paths: read_body, which fills bound fields while it reads,
 * and parse_first, which builds a tree that Fields can decode afterwards. Tables of bodies fix
 * what is accepted, what is refused, the exact error texts and where a value ends. A last test
 * feeds random token strings to both paths and requires the same outcome from each. Body and
 * decode are the shared harness: the fields write into a Body, whose starting values show what was
 * left untouched.
 */
#include "internal/platform/json/reader.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/case_count.hpp"

namespace orvanta::platform::json {
namespace {

struct Body {
  std::string from;
  std::string to;
  // Starts at -1 rather than 0, so a test can tell an integer that was never written from one that
  // was read.
  std::int64_t n = -1;
  bool flag = false;
};

// The fields write into b, so it must outlive the call.
Status decode(std::string_view text, Body& b) {
  return read_body(text, Fields()
                             .text("from_city_id", b.from)
                             .text("to_city_id", b.to)
                             .integer("n", b.n)
                             .boolean("flag", b.flag));
}

TEST(JsonReader, AcceptedBodies) {
  struct Case {
    std::string body;
    std::string from;
    std::int64_t n;
  };
  // An n of -1 means the body did not set it. The bytes ef bf bd are U+FFFD, which takes the place
  // of bad input while the text after it is kept. Some expected strings are split in two because a
  // C++ hex escape would otherwise swallow a following letter such as A or e.
  const std::vector<Case> cases = {
      {R"({"from_city_id":"A"})", "A", -1},
      {R"({"FROM_CITY_ID":"A"})", "A", -1},                      // case-insensitive
      {R"({"from_city_id":"A","From_City_Id":"B"})", "B", -1},   // last repeat wins
      {R"({"from_city_id":"A","from_city_id":null})", "A", -1},  // null leaves it
      {R"({"from_city_id":"A","other":[1,{"x":2}]})", "A", -1},  // unknown ignored
      {R"(  {"from_city_id":"A"} trailing garbage)", "A", -1},   // first value only
      {R"({"from_city_id":"A"}{"from_city_id":"B"})", "A", -1},
      {"null", "", -1},
      {R"({"n":42})", "", 42},
      {R"({"n":-9223372036854775808})", "", INT64_MIN},
      {R"({"from_city_id":"a\u00e9\ud83d\ude00"})", "a\xc3\xa9\xf0\x9f\x98\x80", -1},
      {"{\"from_city_id\":\"\xff\"}", "\xef\xbf\xbd", -1},     // invalid UTF-8
      {R"({"from_city_id":"\ud800x"})", "\xef\xbf\xbdx", -1},  // lone surrogate
      {R"({"from_city_id":"\ud800\u0041"})",
       "\xef\xbf\xbd"
       "A",
       -1},
      {R"({"from_city_id":"\udc00"})", "\xef\xbf\xbd", -1},
      // Plain runs broken by escapes, multi-byte UTF-8 and DEL.
      {"{\"from_city_id\":\"ab\\\"c\\\\d/\xc3\xa9"
       "e\x7f f\"}",
       "ab\"c\\d/\xc3\xa9"
       "e\x7f f",
       -1},
  };
  for (const auto& c : cases) {
    Body b;
    auto s = decode(c.body, b);
    ASSERT_TRUE(s) << c.body << ": " << s.error().text();
    EXPECT_EQ(b.from, c.from) << c.body;
    EXPECT_EQ(b.n, c.n) << c.body;
  }
}

TEST(JsonReader, RefusedBodies) {
  // Some of these are sound JSON refused for their type: a body must be an object or null, so [1]
  // and 5 fail. An integer must be written as one, so 1e3 fails although it equals 1000. Twenty
  // nines are more than 64 bits hold.
  const std::vector<std::string> cases = {
      "",
      "   ",
      "not json",
      "{",
      R"({"from_city_id":"A")",
      R"({"from_city_id": 5})",  // wrong type
      R"({"flag": "true"})",
      R"({"n": 1.5})",  // fraction for an integer
      R"({"n": 1e3})",
      R"({"n": 99999999999999999999})",  // out of range
      "[1]",
      "\"text\"",
      "5",
      "true",
      R"({"a":01})",
      R"({"a":"x
"})",  // raw control character in a string
      R"({"a":"\x"})",
      R"({'a':1})",
      R"({"a":1,})",
      std::string(600, '[') + std::string(600, ']'),
  };
  for (const auto& c : cases) {
    // A fresh Body for each case; what a refused body leaves in it is not looked at.
    Body b;
    EXPECT_FALSE(decode(c, b)) << c;
  }
}

TEST(JsonReader, ParseKeepsMembersInOrderAndNumbersAsText) {
  // The tree keeps both members named b, unlike the bound fields, where the last one wins. Numbers
  // stay as written, so 1.50 keeps its zero and is turned into a double only on request.
  auto v = parse_first(R"({"b":1.50,"a":[true,false,null],"b":"x"})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].key, "b");
  EXPECT_EQ(v->members[0].value.text, "1.50");
  EXPECT_EQ(*as_double(v->members[0].value), 1.5);
  EXPECT_FALSE(as_int64(v->members[0].value));
  EXPECT_EQ(v->members[1].value.items.size(), 3u);
  EXPECT_EQ(v->members[2].value.text, "x");
}

TEST(JsonReader, ErrorNamesWhatIsWrong) {
  auto v = parse_first("{\"a\" 1}");
  ASSERT_FALSE(v);
  // Offsets count bytes from zero: the brace is 0, the key with its quotes 1 to 3, the space 4 and
  // the digit 5.
  EXPECT_EQ(v.error().text(), "json: invalid character '1' after object key at offset 5");
  EXPECT_EQ(parse_first("").error().text(), "json: unexpected end of input");
  EXPECT_EQ(parse_first("{\"a\":\"xy\x01\"}").error().text(),
            "json: invalid character byte 0x01 in string literal at offset 8");
  EXPECT_EQ(parse_first("[\"abc").error().text(),
            "json: unexpected end of input in string literal");
}

TEST(JsonReader, ParseFirstReportsWhereTheValueEnds) {
  struct Case {
    std::string text;
    std::size_t end;
  };
  // The end is the offset just past the value: leading spaces count, trailing ones do not, so "
  // [1, 2] ," gives 8. A brace inside a string closes nothing, and an escaped quote does not end
  // its string.
  const std::vector<Case> cases = {
      {"null", 4},       {"  [1, 2] ,", 8}, {"{\"a\":\"}\"}x", 9},
      {"\"\\\"\"  ", 4}, {"-1.5e3]", 6},    {"[[],{}]\n", 7},
  };
  for (const auto& c : cases) {
    std::size_t end = 0;
    ASSERT_TRUE(parse_first(c.text, &end)) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
}

// The request-body reader decodes as it reads; the literal reference is to
// parse the whole value and decode the tree. Both must agree on every body:
// the same error text, or the same fields.
Status decode_tree(std::string_view text, const Fields& fields) {
  // Syntax errors are passed on unchanged, so their text can be compared with the streaming
  // reader's.
  auto v = parse_first(text);
  if (!v) return fail(v.error());
  return fields.decode(*v);
}

// Joins whole tokens rather than random characters, so many bodies get past the first few bytes.
// Broken pieces such as nul and a lone quote are mixed in to reach the error paths.
std::string random_body(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "{",
      "}",
      "[",
      "]",
      ",",
      ":",
      "\"from_city_id\"",
      "\"FROM_city_id\"",
      "\"n\"",
      "\"flag\"",
      "\"x\"",
      "null",
      "true",
      "false",
      "0",
      "-12",
      "1.5",
      "1e3",
      "\"s\"",
      "\"\\u00e9\"",
      " ",
      "nul",
      "\"",
      "99999999999999999999",
      "{\"n\":1}",
  };
  // Three in four start as an object; the rest can start with any piece or stay empty. Up to 13
  // pieces follow.
  std::string s = rng() % 4 == 0 ? "" : "{";
  const std::size_t n = rng() % 14;
  for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
  return s;
}

TEST(JsonReader, BodyReaderAgreesWithDecodingTheTree) {
  // The fixed seed gives the same bodies on every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  int accepted = 0;
  const int rounds = orvanta::testing::CaseCount(200000);
  for (int round = 0; round < rounds; ++round) {
    std::string text = random_body(rng);
    Body streamed;
    Body tree;
    auto a = decode(text, streamed);
    auto b = decode_tree(text, Fields()
                                   .text("from_city_id", tree.from)
                                   .text("to_city_id", tree.to)
                                   .integer("n", tree.n)
                                   .boolean("flag", tree.flag));
    // Whether both accept is compared first, because only then is it known which to compare next:
    // the error texts or the fields. Fields are not compared after a refusal.
    ASSERT_EQ(a.has_value(), b.has_value()) << text;
    if (!a) {
      ASSERT_EQ(a.error().text(), b.error().text()) << text;
      continue;
    }
    // Counted so that the check after the loop can tell when nearly all the bodies were refused
    // and the field comparisons hardly ran.
    ++accepted;
    ASSERT_EQ(streamed.from, tree.from) << text;
    ASSERT_EQ(streamed.n, tree.n) << text;
    ASSERT_EQ(streamed.flag, tree.flag) << text;
  }
  // The generator reaches the decoding, not only syntax errors.
  EXPECT_GT(accepted, orvanta::testing::CaseCount(1000));
}

}  // namespace
}  // namespace orvanta::platform::json
