#pragma once

#include <string_view>

#include "internal/platform/http/response_writer.hpp"

namespace orvanta::api::v2 {

// An RFC 9457 problem details answer ("application/problem+json"):
// {"type":"about:blank","title":...,"status":...,"detail":...,"parameter":...}
// where `parameter` names the query parameter at fault (null when none).
// Return right after calling it.
void WriteProblem(platform::http::ResponseWriter& w, int status, std::string_view detail,
                  std::string_view parameter = {});

// The title of a status: its reason phrase ("Bad Request").
std::string_view ProblemTitle(int status);

}  // namespace orvanta::api::v2
