/*
 * Moving sink_ out before responding keeps the destructor from also reporting the request as
 * abandoned.
 */
#include "internal/platform/http/handler.hpp"

namespace orvanta::platform::http {

Responder::~Responder() {
  if (sink_) sink_->abandoned(request_);
}

void Responder::send() {
  if (!sink_) return;
  auto sink = std::move(sink_);
  sink->respond(request_, writer_);
}

}  // namespace orvanta::platform::http
