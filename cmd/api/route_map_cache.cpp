#include "cmd/api/route_map_cache.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "cmd/api/route_map_document.hpp"

namespace orvanta::api {
namespace {

// Pieces the document is written to its file in: large enough that the
// writes cost little, small against any document worth sharing.
constexpr std::size_t kFlushBytes = std::size_t{1} << 20;

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::shared_ptr<const RouteMapCache::Document> build(const routing::Graph& graph) {
  const int fd = ::memfd_create("orvanta-route-map", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  // Owns the file from here on, also when writing fails.
  auto doc = std::make_shared<RouteMapCache::Document>(fd);
  const auto edges = graph.Edges();
  const bool ok = WriteRouteMap(edges, kFlushBytes, [&](std::string_view piece) {
    doc->size += static_cast<std::int64_t>(piece.size());
    return writeAll(fd, piece);
  });
  if (!ok) return nullptr;
  return doc;
}

}  // namespace

RouteMapCache::Document::~Document() {
  if (fd >= 0) ::close(fd);
}

std::shared_ptr<const RouteMapCache::Document> RouteMapCache::get(const routing::Graph& graph) {
  std::lock_guard lock(mu_);
  // Read before the snapshot: a document is never labelled with a state
  // newer than the one it shows. Generations are unique across graphs.
  const std::uint64_t generation = graph.Generation();
  if (generation_ == generation) return document_;
  document_.reset();  // the old document goes once no response reads it
  document_ = build(graph);
  generation_ = generation;
  ++builds_;
  return document_;
}

std::uint64_t RouteMapCache::builds() const {
  std::lock_guard lock(mu_);
  return builds_;
}

RouteMapCache& routeMapCache() {
  static RouteMapCache cache;
  return cache;
}

}  // namespace orvanta::api
