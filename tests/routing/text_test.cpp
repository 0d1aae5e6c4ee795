// Interned texts: one handle per distinct text, read back byte for byte.

#include "internal/routing/text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

namespace orvanta::routing {
namespace {

TEST(Text, EqualTextsShareAHandleAndReadBackWhole) {
  const std::string withNul("a\0b", 3);
  const std::string long1(20000, 'x');   // longer than a quarter of an arena block
  const std::string long2(200000, 'y');  // longer than a whole block
  const std::vector<std::string> texts = {"train",    "bus", "Train", "train ", withNul,
                                          "\xc3\xa9", long1, long2,   "08:00"};
  std::vector<Text> made;
  for (const std::string& s : texts) made.emplace_back(s);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(made[i].view(), texts[i]);
    EXPECT_EQ(made[i].size(), texts[i].size());
    EXPECT_EQ(Text(texts[i]), made[i]) << i;
    EXPECT_FALSE(made[i].empty());
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(made[i], made[j]) << i << " " << j;
  }
  EXPECT_EQ(Text("train"), "train");
  EXPECT_EQ(Text("train"), std::string("train"));
  EXPECT_EQ(Text("train"), std::string_view("train"));
  EXPECT_NE(Text("train"), "trai");
}

TEST(Text, TheEmptyTextIsTheDefault) {
  EXPECT_TRUE(Text().empty());
  EXPECT_EQ(Text(""), Text());
  EXPECT_EQ(Text(std::string()).id(), 0u);
  EXPECT_EQ(Text().view(), "");
  EXPECT_EQ(Text().str(), "");
}

// Enough texts to fill many segments of the table and blocks of its arena.
TEST(Text, ManyTextsKeepTheirOwnBytes) {
  std::mt19937 rng(11);
  std::unordered_map<std::string, Text> made;
  for (int i = 0; i < 30000; ++i) {
    std::string s = "t" + std::to_string(rng() % 20000) + std::string(rng() % 40, 'z');
    const Text t(s);
    auto [it, added] = made.emplace(s, t);
    EXPECT_EQ(it->second, t) << s;
  }
  for (const auto& [s, t] : made) ASSERT_EQ(t.view(), s);
}

}  // namespace
}  // namespace orvanta::routing
