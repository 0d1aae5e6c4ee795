#include <chrono>

#include "cmd/api/v2/handlers.hpp"
#include "cmd/api/v2/params.hpp"
#include "cmd/api/v2/problem.hpp"
#include "internal/platform/http/forms.hpp"
#include "internal/platform/json/writer.hpp"

namespace orvanta::api::v2 {

// The zone every date and time of /v2/ is read and written in, and the time now
// there, so that a client anywhere offers "now" as the timetable counts it.
void Clock(HandlerContext& hc, ResponseWriter& w, const Request& r) {
  Params p{r, w};
  if (!p.Get()) return;
  const Service* s = ServiceOr503(hc, w);
  if (!s) return;
  const std::int64_t now = std::chrono::system_clock::to_time_t(s->clock->wall_now());
  platform::json::Writer jw;
  jw.begin_object();
  jw.member("timezone", s->Zone().name());
  jw.member("now", s->Zone().Rfc3339(now));
  jw.end_object();
  if (jw.failed()) return WriteProblem(w, 500, "failed to encode the clock");
  platform::http::WriteJSON(w, jw.str());
}

}  // namespace orvanta::api::v2
