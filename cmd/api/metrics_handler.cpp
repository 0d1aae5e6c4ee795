/*
 * Writes the metrics registry's JSON report as the answer, whatever the request's method or query.
 */
#include "cmd/api/handlers.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/platform/http/forms.hpp"

namespace orvanta::api {

void MetricsHandler(HandlerContext& hc, ResponseWriter& w, const Request&) {
  platform::json::Writer jw;
  write_json(jw, hc.Metrics->GetMetricsJSON());
  platform::http::WriteJSON(w, jw.str());
}

}  // namespace orvanta::api
