#pragma once

#include <functional>

#include "internal/platform/http/request.hpp"
#include "internal/platform/http/response_writer.hpp"

namespace orvanta::platform::http {

// An HTTP handler: its whole answer is what it writes to the ResponseWriter.
// Handlers run concurrently with each other and with themselves.
using Handler = std::function<void(ResponseWriter&, const Request&)>;

}  // namespace orvanta::platform::http
