#pragma once

#include <string>

#include "cmd/api/handler_context.hpp"
#include "internal/platform/http/cors.hpp"
#include "internal/platform/http/mux.hpp"

namespace orvanta::api {

// Registers the service's route table on `mux`, in its order. Static files
// and the home page are served from `staticDir`. Every route answers
// cross-origin requests as `cors` allows (an empty policy: no CORS headers).
void RegisterRoutes(platform::http::ServeMux& mux, HandlerContext& hc, const std::string& staticDir,
                    const platform::http::CorsPolicy& cors = {});

}  // namespace orvanta::api
