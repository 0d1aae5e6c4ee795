/*
 * Feeds short CSV texts to the reader in small pieces and checks the rows, line numbers, warnings
 * and errors that come out. One helper gathers everything a read yields into a plain value, which
 * the tests then compare. The last test calls the UTF-8 repair by itself.
 */
#include "internal/gtfs/csv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvanta::gtfs {
namespace {

struct Parsed {
  platform::Status status;
  std::vector<std::string> header;
  // Each row goes with the line it starts on, which differs from its position here once blank
  // lines, bad rows or quoted breaks come before it.
  std::vector<std::pair<std::uint64_t, std::vector<std::string>>> rows;
  Report report;
};

// Reads `text` as file "f.txt", through a stream that hands out `piece`
// bytes at a time (so fields straddle reads).
Parsed parse(const std::string& text, CsvLimits limits = {}, std::size_t piece = 3) {
  class Pieces final : public ByteStream {
   public:
    Pieces(std::string_view s, std::size_t n) : rest_(s), n_(n) {}
    platform::Result<std::size_t> Read(char* out, std::size_t size) override {
      // When nothing is left k is 0, which tells the reader that the text has ended. Seven bytes
      // in pieces of 3 come as 3, 3, 1 and then 0.
      const std::size_t k = std::min({size, n_, rest_.size()});
      std::copy_n(rest_.data(), k, out);
      rest_.remove_prefix(k);
      return k;
    }

   private:
    std::string_view rest_;
    std::size_t n_;
  } in(text, piece);
  Parsed p;
  p.status = ReadCsv(
      in, "f.txt", limits, p.report,
      [&](const CsvHeader& h) -> platform::Status {
        p.header = h.names();
        return {};
      },
      [&](const CsvRow& r) {
        std::vector<std::string> fields;
        for (std::size_t i = 0; i < r.size(); ++i) fields.emplace_back(r[static_cast<int>(i)]);
        p.rows.emplace_back(r.line(), std::move(fields));
      });
  return p;
}

TEST(GtfsCsv, QuotedFieldsLineEndsAndLineNumbers) {
  const Parsed p = parse(
      "\xef\xbb\xbf"
      "a,b , c\r\n"
      "1,\"x, \"\"y\"\"\",3\r\n"
      "\r\n"
      "4,\"two\nlines\",6\n"
      " 7 ,8,9");
  ASSERT_TRUE(p.status) << p.status.error().text();
  EXPECT_EQ(p.header, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(p.rows.size(), 3u);
  EXPECT_EQ(p.rows[0].first, 2u);
  EXPECT_EQ(p.rows[0].second, (std::vector<std::string>{"1", "x, \"y\"", "3"}));
  EXPECT_EQ(p.rows[1].first, 4u);
  EXPECT_EQ(p.rows[1].second[1], "two\nlines");
  EXPECT_EQ(p.rows[2].first, 6u);  // the quoted line break counts
  EXPECT_EQ(p.rows[2].second, (std::vector<std::string>{"7", "8", "9"}));
  EXPECT_EQ(p.report.Total(), 0u);
}

TEST(GtfsCsv, BadRowsAreCountedAndBoundsStopTheRead) {
  {
    const Parsed p = parse("a,b\n1,2,3\n4\n5,6\n");
    ASSERT_TRUE(p.status);
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.rows[0].first, 4u);
    EXPECT_EQ(p.report.Total(), 2u);
  }
  {
    // Three bad bytes in one row give three replacement characters but a single count.
    const Parsed p = parse("a,b\n\"caf\xe9\",\xff\xfe\n");
    ASSERT_TRUE(p.status);
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.rows[0].second[0], "caf\xef\xbf\xbd");
    EXPECT_EQ(p.rows[0].second[1], "\xef\xbf\xbd\xef\xbf\xbd");
    EXPECT_EQ(p.report.Total(), 1u);
    ASSERT_FALSE(p.report.kinds().empty());
    EXPECT_NE(p.report.kinds()[0].name.find("not UTF-8"), std::string::npos);
  }
  {
    // The row stays far under its own bound, so it is the field's 5000 bytes that stop the read.
    const Parsed p = parse("a,b\n1,\"" + std::string(5000, 'x') + "\"\n",
                           {.max_field_bytes = 1000, .max_row_bytes = 100000}, 1 << 16);
    ASSERT_FALSE(p.status);
    EXPECT_EQ(p.status.error().text(),
              "f.txt line 2: a field longer than 1000 bytes; the file is not read further");
  }
  {
    // The 50000 commas leave every field of the row empty, and as raw text they are half of the
    // bound. The refusal shows that a row's size takes in more than its text.
    const Parsed p = parse("a\n" + std::string(50000, ',') + "\n",
                           {.max_field_bytes = 1000, .max_row_bytes = 100000}, 1 << 16);
    ASSERT_FALSE(p.status);
    EXPECT_NE(p.status.error().text().find("a row longer than 100000 bytes"), std::string::npos);
  }
  {
    const Parsed p = parse("");
    ASSERT_FALSE(p.status);
    EXPECT_EQ(p.status.error().text(), "f.txt: the file is empty (no header)");
  }
}

// One U+FFFD stands for each bad byte, not for each bad sequence: the three bytes of the surrogate
// give three.
TEST(GtfsCsv, RepairUtf8KeepsValidText) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"Москва", "Москва"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"ab\xe2\x82", "ab\xef\xbf\xbd\xef\xbf\xbd"},              // cut short
      {"\xf0\x9f\x9a\x86", "\xf0\x9f\x9a\x86"},                  // 4-byte
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    RepairUtf8(s);
    EXPECT_EQ(s, c.out) << c.in;
  }
}

}  // namespace
}  // namespace orvanta::gtfs
