#include "internal/platform/http/forms.hpp"

#include <string>
#include <utility>

namespace orvanta::platform::http {

void WriteJSON(ResponseWriter& w, std::string_view document) {
  w.header().set("Content-Type", "application/json");
  w.Write(document);
  w.Write("\n");
}

void WriteJSON(ResponseWriter& w, json::Writer&& document) {
  w.header().set("Content-Type", "application/json");
  std::string body = document.take();
  body.push_back('\n');
  w.WriteBuffer(std::move(body));
}

void Error(ResponseWriter& w, int status, std::string_view message) {
  Headers& h = w.header();
  h.remove("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(message);
  w.Write("\n");
}

}  // namespace orvanta::platform::http
