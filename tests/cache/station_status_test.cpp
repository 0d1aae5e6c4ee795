/*
 * Drives StationStatuses against the fixture's Redis and checks the two things it keeps for a
 * station: a JSON record under its own key, and membership of one set of closed IDs. Tests write
 * through Keep, then look at Redis directly with the raw connection and read the set back through
 * ClosedIDs. Time comes from the fixture's clock, so expected timestamps are exact.
 */
#include "internal/cache/station_status.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/cache/fixture.hpp"

namespace orvanta::cache {
namespace {

class StationStatusTest : public CacheFixture {
 protected:
  std::vector<std::string> closed() {
    auto ids = statuses.ClosedIDs(ctx);
    EXPECT_TRUE(ids) << ids.error().text();
    // Redis gives set members in no fixed order, so they are sorted here to let tests compare
    // whole lists.
    std::sort(ids->begin(), ids->end());
    return *ids;
  }

  StationStatuses statuses{client, clock};
};

TEST_F(StationStatusTest, RecordAndClosedSetChangeTogether) {
  ASSERT_TRUE(statuses.Keep(ctx, "s9600300", "closed", "manual"));
  ASSERT_TRUE(statuses.Keep(ctx, "a:b/c d", "closed", "manual"));
  EXPECT_EQ(raw.get("station:status:s9600300"),
            R"({"station_id":"s9600300","status":"closed","source":"manual","updated_at":)" +
                std::to_string(kStart) + "}");
  // The key is sanitised as the preference keys are; the record and the set
  // keep the ID's own bytes; nothing expires.
  EXPECT_NE(raw.get("station:status:a_colon_b_slash_c_d").find(R"("station_id":"a:b/c d")"),
            std::string::npos);
  EXPECT_EQ(raw.ttl("station:status:s9600300"), -1);
  EXPECT_EQ(closed(), (std::vector<std::string>{"a:b/c d", "s9600300"}));

  clock.advance(std::chrono::seconds(90));
  ASSERT_TRUE(statuses.Keep(ctx, "s9600300", "active", "manual"));
  // Reactivating an ID that was not in the set still succeeds, and leaves the other member alone.
  ASSERT_TRUE(statuses.Keep(ctx, "never-closed", "active", "manual"));
  EXPECT_EQ(raw.get("station:status:s9600300"),
            R"({"station_id":"s9600300","status":"active","source":"manual","updated_at":)" +
                std::to_string(kStart + 90) + "}");
  EXPECT_EQ(closed(), (std::vector<std::string>{"a:b/c d"}));
}

TEST_F(StationStatusTest, AFailedChangeWritesNothing) {
  // The closed set's key holding another type makes the change fail before
  // the record is written.
  raw.run({"SET", "station:closed", "not a set"});
  auto kept = statuses.Keep(ctx, "s1", "closed", "manual");
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().text().find("WRONGTYPE"), std::string::npos) << kept.error().text();
  EXPECT_FALSE(raw.exists("station:status:s1"));
  EXPECT_FALSE(statuses.ClosedIDs(ctx));

  // The wrong-typed key goes first, so that the next failure can come only from the stopped
  // server.
  raw.run({"DEL", "station:closed"});
  server.stop();
  kept = statuses.Keep(ctx, "s1", "closed", "manual");
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().text().find("Connection refused"), std::string::npos)
      << kept.error().text();
  EXPECT_FALSE(statuses.ClosedIDs(ctx));
}

}  // namespace
}  // namespace orvanta::cache
