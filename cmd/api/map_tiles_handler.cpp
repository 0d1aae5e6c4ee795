/*
 * Tells the front end which tile server to use, from the context's settings alone, and turns other
 * methods than GET and HEAD away with a problem document.
 */
#include "cmd/api/handlers.hpp"
#include "cmd/api/map_tiles.hpp"
#include "internal/platform/http/forms.hpp"
#include "internal/platform/json/writer.hpp"

namespace orvanta::api {

void MapTilesHandler(HandlerContext& hc, ResponseWriter& w, const Request& r) {
  namespace http = platform::http;
  if (r.method != "GET" && r.method != "HEAD") {
    w.header().set("Allow", "GET, HEAD");
    w.header().set("Content-Type", "application/problem+json");
    w.WriteHeader(405);
    w.Write(R"({"type":"about:blank","title":"Method Not Allowed","status":405,)"
            R"("detail":"this resource answers GET and HEAD only"})"
            "\n");
    return;
  }
  platform::json::Writer jw;
  jw.begin_object();
  // The URL alone decides: without one both members are still written, as nulls, so the object
  // keeps the same keys in either case.
  if (hc.Tiles.URL.empty()) {
    jw.key("tile_url").null_value();
    jw.key("attribution").null_value();
  } else {
    jw.member("tile_url", hc.Tiles.URL);
    jw.member("attribution", hc.Tiles.Attribution);
  }
  jw.end_object();
  http::WriteJSON(w, jw.str());
}

}  // namespace orvanta::api
