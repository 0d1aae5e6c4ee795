#pragma once

// Search scratches kept for reuse, at most one per usable CPU (more searches
// than that cannot run at once usefully): a search takes one (or a new one
// when all are in use) and gives it back, trimmed; a scratch given back to a
// full pool is freed.

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/routing/search_scratch.hpp"

namespace orvanta::routing {

class ScratchPool {
 public:
  explicit ScratchPool(std::size_t keep);

  // A scratch for the length of one search.
  class Lease {
   public:
    Lease(ScratchPool& pool, SearchScratch scratch) : pool_(pool), scratch_(std::move(scratch)) {}
    ~Lease() { pool_.giveBack(std::move(scratch_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    SearchScratch& operator*() { return scratch_; }

   private:
    ScratchPool& pool_;
    SearchScratch scratch_;
  };

  Lease lease();

  // Scratches waiting for reuse.
  std::size_t idle() const;

 private:
  void giveBack(SearchScratch scratch);

  const std::size_t keep_;
  mutable std::mutex mu_;
  std::vector<SearchScratch> free_;
};

}  // namespace orvanta::routing
