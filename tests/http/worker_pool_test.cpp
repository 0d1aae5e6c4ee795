#include "internal/platform/http/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace orvanta::platform::http {
namespace {

// Queued tasks run first in, first out; at most queue_limit wait; join() runs
// what is queued before the workers end.
TEST(WorkerPool, BoundedFirstInFirstOut) {
  WorkerPool pool(1, 2);
  std::promise<void> started, release;
  auto released = release.get_future().share();
  WorkerPool::Task blocker = [&] {
    started.set_value();
    released.wait();
  };
  ASSERT_TRUE(pool.try_post(blocker));
  started.get_future().wait();  // the one worker is busy

  std::mutex mu;
  std::vector<int> order;
  auto task = [&](int n) -> WorkerPool::Task {
    return [&, n] {
      std::lock_guard lock(mu);
      order.push_back(n);
    };
  };
  WorkerPool::Task first = task(1), second = task(2), third = task(3);
  EXPECT_TRUE(pool.try_post(first));
  EXPECT_TRUE(pool.try_post(second));
  EXPECT_EQ(pool.busy(), 3u);          // one running, two queued
  EXPECT_FALSE(pool.try_post(third));  // the queue is full
  EXPECT_TRUE(third);                  // and the refused task is left with the caller
  release.set_value();
  pool.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(pool.busy(), 0u);
  WorkerPool::Task late = task(4);
  EXPECT_FALSE(pool.try_post(late));  // a stopped pool takes nothing
}

// Many hand-offs to many idle workers: every task runs exactly once.
TEST(WorkerPool, EveryHandOffRunsOnce) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(8, 100000);
    for (int i = 0; i < 20000; ++i) {
      WorkerPool::Task t = [&] { ran.fetch_add(1, std::memory_order_relaxed); };
      ASSERT_TRUE(pool.try_post(t));
    }
  }
  EXPECT_EQ(ran.load(), 20000);
}

}  // namespace
}  // namespace orvanta::platform::http
