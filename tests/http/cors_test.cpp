/*
 * Runs a handler wrapped by with_cors on hand-built requests, without a server, and looks at the
 * status and headers it leaves. ask() builds the request, calls the wrapped handler and reports
 * whether the inner one ran. The last test reads the policy from the environment instead of
 * building it in code.
 */
#include "internal/platform/http/cors.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "internal/platform/http/forms.hpp"

namespace orvanta::platform::http {
namespace {

struct Answer {
  int status;
  bool reached;
  std::string allow_origin;
  std::string allow_methods;
};

Answer ask(const CorsPolicy& policy, std::string method, std::string origin, bool preflight) {
  bool reached = false;
  Handler h = with_cors(policy, [&](ResponseWriter& w, const Request&) {
    reached = true;
    // The inner handler answers 405, so a 204 can only come from the CORS wrapper.
    Error(w, 405, "method not allowed");
  });
  Request r;
  r.method = std::move(method);
  if (!origin.empty()) r.headers.add("Origin", origin);
  if (preflight) r.headers.add("Access-Control-Request-Method", "POST");
  ResponseWriter w;
  h(w, r);
  // The header values are copied into strings because w is destroyed on return.
  return {w.status(), reached, std::string(w.sent_headers().get("Access-Control-Allow-Origin")),
          std::string(w.sent_headers().get("Access-Control-Allow-Methods"))};
}

TEST(Cors, OnlyListedOriginsGetHeaders) {
  CorsPolicy policy{{"https://app.example", "http://localhost:5173"}};
  struct Case {
    std::string method, origin;
    bool preflight;
    int status;
    bool reached;
    std::string allow_origin;
  } cases[] = {
      {"OPTIONS", "https://app.example", true, 204, false, "https://app.example"},
      {"GET", "http://localhost:5173", false, 405, true, "http://localhost:5173"},
      {"OPTIONS", "https://evil.example", true, 405, true, ""},
      {"GET", "https://app.example.evil", false, 405, true, ""},
      {"GET", "", false, 405, true, ""},
      {"OPTIONS", "https://app.example", false, 405, true, "https://app.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " from " + c.origin);
    Answer a = ask(policy, c.method, c.origin, c.preflight);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.reached, c.reached);
    EXPECT_EQ(a.allow_origin, c.allow_origin);
    // Allow-Methods belongs to the preflight answer alone; a plain request from a listed origin
    // gets only Allow-Origin.
    EXPECT_EQ(!a.allow_methods.empty(), c.status == 204);
  }
}

TEST(Cors, EmptyPolicyChangesNothing) {
  Answer a = ask(CorsPolicy{}, "OPTIONS", "https://app.example", true);
  EXPECT_EQ(a.status, 405);
  EXPECT_TRUE(a.reached);
  EXPECT_EQ(a.allow_origin, "");
}

TEST(Cors, OriginsFromTheSetting) {
  ::setenv("ORVANTA_CORS_ORIGINS", " https://a.example ,,http://b.example:8080", 1);
  // The list is split at commas, spaces around an entry are trimmed, and the empty entry between
  // the two commas is skipped.
  CorsPolicy p = CorsPolicy::from_env();
  ::unsetenv("ORVANTA_CORS_ORIGINS");
  EXPECT_EQ(p.origins, (std::vector<std::string>{"https://a.example", "http://b.example:8080"}));
  EXPECT_TRUE(CorsPolicy::from_env().empty());
}

}  // namespace
}  // namespace orvanta::platform::http
