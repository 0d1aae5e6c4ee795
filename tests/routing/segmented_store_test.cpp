// The append-only store behind the graph's nodes and edges.

#include "internal/routing/segmented_store.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvanta::routing {
namespace {

TEST(SegmentedStore, ElementsKeepTheirPlaceAndOrderAsItGrows) {
  SegmentedStore<std::string> store;
  std::vector<const std::string*> addresses;
  for (int i = 0; i < 5000; ++i) {
    addresses.push_back(&store.emplace_back("element " + std::to_string(i)));
  }
  ASSERT_EQ(store.size(), 5000u);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(&store[i], addresses[i]) << i;
    ASSERT_EQ(store[i], "element " + std::to_string(i));
  }
  std::vector<const std::string*> walked;
  store.forEach([&](const std::string& s) { walked.push_back(&s); });
  EXPECT_EQ(walked, addresses);
}

TEST(SegmentedStore, DestroysEveryElementOnce) {
  auto counted = std::make_shared<int>(0);
  {
    SegmentedStore<std::shared_ptr<int>> store;
    for (int i = 0; i < 100; ++i) store.emplace_back(counted);
    EXPECT_EQ(counted.use_count(), 101);
  }
  EXPECT_EQ(counted.use_count(), 1);
  SegmentedStore<std::shared_ptr<int>> empty;
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace orvanta::routing
