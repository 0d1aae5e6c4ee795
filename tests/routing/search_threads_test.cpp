// The count of searching threads lends helpers only while CPUs are free.

#include "internal/routing/search_threads.hpp"

#include <gtest/gtest.h>

namespace orvanta::routing {
namespace {

TEST(SearchThreads, LendsHelpersOnlyWhileCPUsAreFree) {
  SearchThreads threads(3);
  {
    SearchThreads::Searching a(threads);
    EXPECT_TRUE(threads.borrow());
    EXPECT_TRUE(threads.borrow());
    EXPECT_FALSE(threads.borrow());  // one search and two helpers on three CPUs
    threads.giveBack();
    SearchThreads::Searching b(threads);  // a search always runs, even with no CPU free
    EXPECT_FALSE(threads.borrow());
    threads.giveBack();
  }
  EXPECT_TRUE(threads.borrow());  // the searches ended
  EXPECT_TRUE(threads.borrow());
  EXPECT_TRUE(threads.borrow());
  EXPECT_FALSE(threads.borrow());
}

}  // namespace
}  // namespace orvanta::routing
