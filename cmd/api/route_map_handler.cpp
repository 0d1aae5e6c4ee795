#include <unistd.h>

#include "cmd/api/handlers.hpp"
#include "cmd/api/route_map_cache.hpp"
#include "internal/platform/http/forms.hpp"
#include "internal/routing/graph.hpp"

namespace orvanta::api {

namespace http = platform::http;

void RouteGeoJSON(HandlerContext& hc, ResponseWriter& w, const Request& r) {
  if (r.path_pieces().size() < 4) return http::Error(w, 400, "invalid route ID");
  auto doc = routeMapCache().get(*hc.Router);
  // The response reads the shared document through a descriptor of its own.
  const int fd = doc ? ::dup(doc->fd) : -1;
  if (fd < 0) return http::Error(w, 500, "failed to encode response");
  w.header().set("Content-Type", "application/json");
  w.WriteFile(fd, 0, doc->size);
}

}  // namespace orvanta::api
