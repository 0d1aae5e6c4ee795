/*
 * Checks that the neighbours table keeps each city's entries apart and in the order added, and
 * that one entry serialises to an exact JSON string.
 */
#include "internal/storage/neighbors.hpp"

#include <gtest/gtest.h>

namespace orvanta::storage {
namespace {

TEST(StationNeighborsTable, EntriesPerCityInInsertionOrder) {
  auto t = NewStationNeighborsTable();
  // A city that was never added yields an empty result, not an error.
  EXPECT_TRUE(t.GetNonExcluded("c1").empty());
  t.Add("c1", "s1", "One", "manual");
  t.Add("c2", "s9", "Nine", "geo");
  t.Add("c1", "s2", "Two", "geo");
  t.Add("c1", "s2", "Two", "geo");  // no duplicate check
  const auto got = t.GetNonExcluded("c1");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (StationNeighbor{"s1", "One", "c1", "manual", false}));
  EXPECT_EQ(got[1], (StationNeighbor{"s2", "Two", "c1", "geo", false}));
  EXPECT_EQ(got[2], got[1]);
  EXPECT_EQ(t.GetNonExcluded("c2").size(), 1u);
  // City codes match by exact case, so "C1" finds nothing although "c1" has three entries.
  EXPECT_TRUE(t.GetNonExcluded("C1").empty());
}

TEST(StationNeighbor, JSONKeysInFieldOrder) {
  platform::json::Writer w;
  write_json(w, StationNeighbor{"s<1>", "Name", "c1", "manual", false});
  EXPECT_EQ(
      w.str(),
      R"({"station_id":"s\u003c1\u003e","name":"Name","city_code":"c1","source":"manual","is_excluded":false})");
}

}  // namespace
}  // namespace orvanta::storage
