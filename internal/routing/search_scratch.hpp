#pragma once

// The working memory of the route search: per-node records, the state arena
// and the queue. A search needs one for its whole run and grows it to the
// size of the graph it searches; reusing it for the next search spares
// allocating and clearing that memory again. Whoever runs a search owns its
// scratch and hands it in (one search at a time per scratch); a caller that
// has none gets one from the graph's bounded pool.

#include <cstddef>
#include <memory>

namespace orvanta::routing {

namespace detail {
struct ScratchImpl;
struct ScratchAccess;
}  // namespace detail

class SearchScratch {
 public:
  SearchScratch();
  ~SearchScratch();
  SearchScratch(SearchScratch&&) noexcept;
  SearchScratch& operator=(SearchScratch&&) noexcept;

  // Bytes held now, about (what keeping this scratch for later costs; marks
  // beyond the first per node are not counted).
  std::size_t bytes() const;

  // Gives back the state and queue memory when a search has grown it far
  // beyond what the node records suggest a usual search needs; the node
  // records stay.
  void trim();

 private:
  friend struct detail::ScratchAccess;
  std::unique_ptr<detail::ScratchImpl> impl_;
};

}  // namespace orvanta::routing
