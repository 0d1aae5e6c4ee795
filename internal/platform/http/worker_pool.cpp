/*
 * Hands tasks from posting threads to a fixed set of workers through one queue under one mutex. A
 * worker that finds the queue empty parks itself in idle_, and whoever wakes it takes it out of
 * there and sets its woken flag under the same lock. Stopping is noticed only once the queue is
 * empty, so queued tasks still run.
 */
#include "internal/platform/http/worker_pool.hpp"

namespace orvanta::platform::http {

WorkerPool::WorkerPool(std::size_t threads, std::size_t queue_limit) : queue_limit_(queue_limit) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
  // Each Worker is allocated on its own, so the reference its thread holds and the pointers in
  // idle_ stay valid.
  for (auto& w : workers_) w->thread = std::thread([this, &me = *w] { run(me); });
}

WorkerPool::~WorkerPool() { join(); }

// On false the task has not been moved from, so the caller still holds it.
bool WorkerPool::try_post(Task& task) {
  Worker* wake = nullptr;
  {
    std::lock_guard lock(mu_);
    if (stopping_ || queue_.size() >= queue_limit_) return false;
    queue_.push_back(std::move(task));
    if (!idle_.empty()) {
      wake = idle_.back();
      idle_.pop_back();
      wake->woken = true;
    }
  }
  // Only `wake` ever waits on its own condition variable.
  if (wake != nullptr) wake->wake.notify_one();
  return true;
}

std::size_t WorkerPool::busy() const {
  std::lock_guard lock(mu_);
  return queue_.size() + running_;
}

void WorkerPool::join() {
  std::vector<Worker*> wake;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    wake.swap(idle_);
    for (Worker* w : wake) w->woken = true;
  }
  for (Worker* w : wake) w->wake.notify_one();
  for (auto& w : workers_) {
    if (w->thread.joinable()) w->thread.join();
  }
}

void WorkerPool::run(Worker& me) {
  std::unique_lock lock(mu_);
  while (true) {
    if (!queue_.empty()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      lock.unlock();
      task();
      task = nullptr;  // what the task captured goes before the next one starts
      lock.lock();
      --running_;
      continue;
    }
    if (stopping_) return;
    idle_.push_back(&me);
    me.woken = false;
    // A busy worker may take the posted task first; this one then finds the queue empty and parks
    // again.
    me.wake.wait(lock, [&] { return me.woken; });
  }
}

}  // namespace orvanta::platform::http
