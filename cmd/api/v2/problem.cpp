/*
 * Builds error answers as JSON, with the title derived from the status. The body is finished
 * first, then headers, status and body go to the writer in that order.
 */
#include "cmd/api/v2/problem.hpp"

#include "internal/platform/json/writer.hpp"

namespace orvanta::api::v2 {

std::string_view ProblemTitle(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 503:
      return "Service Unavailable";
    // Any other status gets this title too: 429 would keep its number but read "Internal Server
    // Error".
    default:
      return "Internal Server Error";
  }
}

void WriteProblem(platform::http::ResponseWriter& w, int status, std::string_view detail,
                  std::string_view parameter) {
  platform::json::Writer jw;
  jw.begin_object();
  jw.member("type", "about:blank");
  jw.member("title", ProblemTitle(status));
  jw.member("status", status);
  jw.member("detail", detail);
  jw.key("parameter");
  if (parameter.empty()) {
    jw.null_value();
  } else {
    jw.string(parameter);
  }
  jw.end_object();
  // A length set earlier for another body would not match this one.
  w.header().remove("Content-Length");
  w.header().set("Content-Type", "application/problem+json");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  w.Write(jw.str());
  w.Write("\n");
}

}  // namespace orvanta::api::v2
