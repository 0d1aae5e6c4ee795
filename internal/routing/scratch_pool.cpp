/*
 * Lends search scratches from a mutex-guarded stack, newest first; a lease's destructor hands its
 * scratch back, so the pool must outlive its leases.
 */
#include "internal/routing/scratch_pool.hpp"

#include <algorithm>

namespace orvanta::routing {

ScratchPool::ScratchPool(std::size_t keep) : keep_(std::max<std::size_t>(1, keep)) {}

ScratchPool::Lease ScratchPool::lease() {
  std::unique_lock lock(mu_);
  if (free_.empty()) {
    lock.unlock();
    return Lease(*this, SearchScratch());
  }
  SearchScratch s = std::move(free_.back());
  free_.pop_back();
  return Lease(*this, std::move(s));
}

void ScratchPool::giveBack(SearchScratch scratch) {
  // Trimming can free large arrays, so it runs before the lock is taken.
  scratch.trim();
  std::lock_guard lock(mu_);
  if (free_.size() < keep_) free_.push_back(std::move(scratch));
}

std::size_t ScratchPool::idle() const {
  std::lock_guard lock(mu_);
  return free_.size();
}

}  // namespace orvanta::routing
