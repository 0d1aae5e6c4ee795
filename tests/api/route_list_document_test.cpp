#include "cmd/api/route_list_document.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "internal/platform/json/writer.hpp"
#include "tests/support/case_count.hpp"

namespace orvanta::api {
namespace {

namespace json = platform::json;

// The answer written member by member through the JSON writer, as the
// handler once did.
std::string writerDocument(const std::vector<routing::RouteTotals>& routes) {
  json::Writer jw;
  jw.begin_object().key("routes").begin_array();
  for (const auto& it : routes) {
    jw.begin_object();
    jw.member("duration", it.TotalDuration);
    jw.member("transfers", it.TotalTransfers);
    jw.member("cost", it.Cost);
    jw.member("id", std::string_view());
    jw.member("price_note", std::string_view("цена не указана"));
    jw.end_object();
  }
  jw.end_array();
  jw.member("count", routes.size());
  jw.end_object();
  return jw.str();
}

TEST(RouteListDocument, SameBytesAsTheWriter) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Numbers at the edges of their digit counts, negative and extreme ones.
  const std::vector<std::int64_t> numbers = {
      0, 1, 9, 10, 99, 100, 9900, 12345, -1, 99999999, 100000000, -100000000, kMin, kMax};
  std::mt19937_64 rng(16);
  auto pick = [&](const auto& from) { return from[rng() % from.size()]; };
  // Numbers of every length alike.
  auto anyLength = [&] { return static_cast<std::int64_t>(rng() >> (rng() % 64)); };
  for (int c = 0; c < testing::CaseCount(2000); ++c) {
    std::vector<routing::RouteTotals> routes(rng() % 8);
    for (auto& it : routes) {
      it.TotalDuration = rng() % 2 ? pick(numbers) : static_cast<std::int64_t>(rng());
      it.TotalTransfers = rng() % 2 ? pick(numbers) : anyLength();
      it.Cost = rng() % 2 ? pick(numbers) : anyLength();
    }
    std::string doc = routeListDocument(routes);
    ASSERT_EQ(doc, writerDocument(routes)) << "case " << c;
    // Room for the line feed the response appends.
    EXPECT_GT(doc.capacity(), doc.size()) << "case " << c;
  }
}

}  // namespace
}  // namespace orvanta::api
