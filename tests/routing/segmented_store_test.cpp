// The append-only store behind the graph's nodes and edges.

#include "internal/routing/segmented_store.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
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

// An element whose construction fails where a segment starts leaves the
// store as it was: the next one goes into the same place, and nothing leaks
// (the sanitizer builds check that).
TEST(SegmentedStore, AFailedAppendChangesNothing) {
  struct Picky {
    explicit Picky(int v) : value(v) {
      if (v < 0) throw std::invalid_argument("negative");
    }
    int value;
  };
  SegmentedStore<Picky> store;
  for (int i = 0; i < 16; ++i) store.emplace_back(i);  // the first segment, full
  EXPECT_THROW(store.emplace_back(-1), std::invalid_argument);
  EXPECT_EQ(store.size(), 16u);
  const Picky& next = store.emplace_back(16);
  EXPECT_EQ(&store[16], &next);
  EXPECT_EQ(store[16].value, 16);
}

}  // namespace
}  // namespace orvanta::routing
