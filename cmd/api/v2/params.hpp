#pragma once

// Reading /v2/ query parameters: each reader answers the request with a
// problem naming the parameter and returns false when the value is bad.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/api/handler_context.hpp"
#include "cmd/api/v2/service.hpp"
#include "internal/platform/http/request.hpp"
#include "internal/platform/http/response_writer.hpp"

namespace orvanta::api::v2 {

struct Params {
  const platform::http::Request& r;
  platform::http::ResponseWriter& w;

  // A GET (or HEAD) request; otherwise answers 405.
  bool Get();
  // A required parameter that must not be empty.
  bool Required(std::string_view name, std::string& out);
  // An optional whole number within [lo, hi]; `out` keeps its default when absent.
  bool Int(std::string_view name, std::int64_t lo, std::int64_t hi, std::int64_t& out);
  // A place by ID.
  bool Place(const Service& s, std::string_view name, const v2::Place*& out);
  // A date (YYYY-MM-DD) not before today in the feed's zone; today when
  // absent and `optional`.
  bool Date(const Service& s, std::string_view name, bool optional, std::int32_t& day);
  // A time of day (HH:MM); now in the feed's zone when absent and `optional`.
  bool Time(const Service& s, std::string_view name, bool optional, std::int32_t& seconds);
};

// The timetable service, or answers 503 when no timetable is loaded.
const Service* ServiceOr503(const HandlerContext& hc, platform::http::ResponseWriter& w);

}  // namespace orvanta::api::v2
