#pragma once

#include <optional>
#include <string>

#include "internal/platform/http/response_writer.hpp"

namespace orvanta::platform::http {

// How the connection frames one answer.
struct HeadRules {
  bool head_request = false;       // HEAD: a GET's headers, no body
  bool close = false;              // the connection closes after this answer
  bool http10_keep_alive = false;  // an HTTP/1.0 client asked to keep the connection
};

// What the head promised.
struct HeadPlan {
  bool send_body = false;  // body() and the file part follow the head
  bool close = false;      // "Connection: close" was sent (also when the handler asked for it)
  std::optional<ResponseWriter::FilePart> file;  // the file part to send after body()
};

// Writes the status line and header block of the handler's answer to `out`
// (replacing what it held): the handler's headers (names that are not tokens
// dropped, line breaks in values blanked), a sniffed Content-Type when a body
// has none, Date, Content-Length, and Connection as the rules say. The head is
// written by hand rather than by Beast's serializer (http::response<Body> with
// content_length/keep_alive): side by side under wrk (2 I/O threads, 5 rounds,
// same bytes), the serializer cost 13 % more server CPU per small JSON answer
// (24.1 against 21.3 us median) and 12 % per small static file (54.0 against
// 48.1 us), about 10 % fewer requests per second.
HeadPlan write_response_head(std::string& out, ResponseWriter& w, HeadRules rules);

}  // namespace orvanta::platform::http
