#pragma once

// The answer records of the schedule service's search call, and their
// decoding.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/error.hpp"

namespace orvanta::yandex {

struct Pagination {
  std::int64_t Total = 0;
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
};

struct City {
  std::string Code;
  std::string Type;
  std::string Title;
  std::string ShortTitle;
  std::string PopularTitle;
};

struct Search {
  std::string Date;
  yandex::City From;
  yandex::City To;
};

struct Station {
  std::string Code;
  std::string Title;
};

struct Segment {
  std::string Departure;
  std::string Arrival;
  std::int64_t Duration = 0;  // seconds
  bool HasTransfers = false;
  yandex::Station From;
  yandex::Station To;
};

struct Response {
  yandex::Pagination Pagination;
  yandex::Search Search;
  std::vector<Segment> Intervals;  // "interval_segments"
  std::vector<Segment> Segments;   // "segments"
};

// Decodes a search answer: the first JSON value of `body` (anything after it
// is ignored); keys matched without regard to letter case, unknown keys
// ignored; a missing key or null leaves the zero value; a value of the wrong
// JSON type, or an integer field holding a fraction or an exponent, fails the
// whole answer.
platform::Result<Response> decodeResponse(std::string_view body);

}  // namespace orvanta::yandex
