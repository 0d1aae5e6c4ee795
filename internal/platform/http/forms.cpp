/*
 * Writes complete JSON and plain-text answers, setting the headers first because the body write
 * may send the implicit status.
 */
#include "internal/platform/http/forms.hpp"

namespace orvanta::platform::http {

void WriteJSON(ResponseWriter& w, std::string_view document) {
  w.header().set("Content-Type", "application/json");
  w.Write(document);
  w.Write("\n");
}

void WriteOwnedJSON(ResponseWriter& w, std::string document) {
  w.header().set("Content-Type", "application/json");
  document.push_back('\n');
  w.WriteOwned(std::move(document));
}

void Error(ResponseWriter& w, int status, std::string_view message) {
  Headers& h = w.header();
  // A length set earlier for another body would not fit this message.
  h.remove("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(message);
  w.Write("\n");
}

}  // namespace orvanta::platform::http
