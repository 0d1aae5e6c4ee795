#pragma once

#include "cmd/api/readiness.hpp"
#include "internal/platform/http/mux.hpp"
#include "internal/platform/prometheus/registry.hpp"

namespace orvanta::api {

// The operator listener's routes: GET /healthz (200 while the process runs),
// GET /readyz (200 "ready", else 503 with the reason) and GET /metrics (the
// registry in the Prometheus text format). Other methods get 405.
void RegisterOpsRoutes(platform::http::ServeMux& mux, const Readiness& readiness,
                       const platform::prometheus::Registry& registry);

}  // namespace orvanta::api
