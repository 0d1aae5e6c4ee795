#pragma once

#include <string>
#include <string_view>

#include "internal/platform/error.hpp"
#include "internal/platform/http/request.hpp"
#include "internal/platform/http/response_writer.hpp"
#include "internal/platform/json/reader.hpp"

// The three response and request forms every endpoint uses.
namespace orvanta::platform::http {

// The JSON response: sets "Content-Type: application/json" and writes
// `document` followed by one line feed, with the implicit status 200.
// Produce the document with json::Writer first and send an Error instead when
// the writer failed():
//
//   json::Writer jw;
//   write_json(jw, answer);
//   if (jw.failed()) return Error(w, 500, "failed to encode response");
//   WriteJSON(w, jw.str());
void WriteJSON(ResponseWriter& w, std::string_view document);
// The same, handing the response `document`'s buffer instead of a copy (the
// line feed is appended to it: reserve one byte more to spare a reallocation).
void WriteOwnedJSON(ResponseWriter& w, std::string document);

// The plain-text error response: removes Content-Length, sets
// "Content-Type: text/plain; charset=utf-8" (replacing an earlier one) and
// "X-Content-Type-Options: nosniff", writes `status` and then `message`
// followed by one line feed. Return right after calling it.
void Error(ResponseWriter& w, int status, std::string_view message);

// The JSON request body: reads the first JSON value of the body into
// `fields` (see json::read_body). Endpoints answer a failure with their own
// "invalid request body" error.
inline Status ReadJSONBody(const Request& req, const json::Fields& fields) {
  return json::read_body(req.body, fields);
}

}  // namespace orvanta::platform::http
