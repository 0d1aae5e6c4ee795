/*
 * Answers a place search with a JSON list. Each check that fails ends the handler before the
 * search runs. The document is built whole in memory and sent at the end.
 */
#include "cmd/api/v2/handlers.hpp"
#include "cmd/api/v2/params.hpp"
#include "cmd/api/v2/problem.hpp"
#include "internal/platform/http/forms.hpp"
#include "internal/platform/json/writer.hpp"

namespace orvanta::api::v2 {

namespace {
constexpr std::size_t kMaxPlaces = 20;
}

void PlacesSearch(HandlerContext& hc, ResponseWriter& w, const Request& r) {
  Params p{r, w};
  if (!p.Get()) return;
  const Service* s = ServiceOr503(hc, w);
  if (!s) return;
  std::string query;
  if (!p.Required("query", query)) return;
  // size() counts bytes, not letters: 101 two-byte UTF-8 letters make 202 and are refused.
  if (query.size() > 200) {
    return WriteProblem(w, 400, "query must be at most 200 bytes long", "query");
  }
  platform::json::Writer jw;
  jw.begin_object();
  jw.key("places");
  jw.begin_array();
  for (const Place* place : s->places.Search(query, kMaxPlaces)) {
    jw.begin_object();
    jw.member("id", place->id);
    jw.member("kind", place->kind == Place::Kind::Town ? "town" : "station");
    jw.member("name", place->name);
    jw.member("lat", place->lat);
    jw.member("lon", place->lon);
    jw.key("town");
    // town is an index into All(), so kNone must be ruled out before indexing.
    if (place->town != timetable::kNone) {
      jw.string(s->places.All()[place->town].id);
    } else {
      jw.null_value();
    }
    jw.end_object();
  }
  jw.end_array();
  jw.end_object();
  // Nothing of the list has been sent yet, so a 500 can still replace it.
  if (jw.failed()) return WriteProblem(w, 500, "failed to encode the places");
  platform::http::WriteJSON(w, jw.str());
}

}  // namespace orvanta::api::v2
