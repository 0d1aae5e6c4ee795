#pragma once

// The route map document, made once per graph state and shared by every
// request while the graph does not change: simultaneous requests wait for
// the one build and then all read the same bytes. The document lives in an
// anonymous in-memory file that each response streams from (through its own
// descriptor), so no response holds a copy of it and a document being sent
// stays whole after the graph changes.

#include <cstdint>
#include <memory>
#include <mutex>

#include "internal/routing/graph.hpp"

namespace orvanta::api {

class RouteMapCache {
 public:
  struct Document {
    explicit Document(int fd) : fd(fd) {}
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    const int fd;           // read with pread; not written once built
    std::int64_t size = 0;  // bytes, the final line feed included
  };

  // The document of the graph's current state, or null when it cannot be
  // written as JSON (or the in-memory file cannot be made).
  std::shared_ptr<const Document> get(const routing::Graph& graph);

  // Documents built so far (for tests of the sharing).
  std::uint64_t builds() const;

 private:
  mutable std::mutex mu_;         // held for a build, so that one build serves all waiting
  std::uint64_t generation_ = 0;  // of the state document_ shows; 0: none yet
  std::shared_ptr<const Document> document_;  // null: that state cannot be written
  std::uint64_t builds_ = 0;
};

// The process's cache, used by the route map endpoint.
RouteMapCache& routeMapCache();

}  // namespace orvanta::api
