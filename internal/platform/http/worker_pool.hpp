#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvanta::platform::http {

// A fixed set of threads running tasks in the order they were queued, with a
// bound on how many tasks may wait. An idle worker sleeps on a condition
// variable of its own (no spinning); handing over a task wakes exactly one
// of them, the one that went idle last (its cache is warm), so there is
// neither a broadcast nor a thundering herd.
class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;

  // `threads` >= 1; at most `queue_limit` tasks wait for a worker.
  WorkerPool(std::size_t threads, std::size_t queue_limit);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; false, and the task is dropped unrun, when the queue is
  // full or the pool is stopping.
  bool try_post(Task& task);

  // Runs what is queued, then ends every worker. Idempotent.
  void join();

  // Tasks queued or running now.
  std::size_t busy() const;

 private:
  struct Worker {
    std::condition_variable wake;
    bool woken = false;  // guarded by mu_
    std::thread thread;
  };

  void run(Worker& me);

  const std::size_t queue_limit_;
  mutable std::mutex mu_;
  std::deque<Task> queue_;
  std::size_t running_ = 0;
  std::vector<Worker*> idle_;  // most recently idle last
  bool stopping_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace orvanta::platform::http
