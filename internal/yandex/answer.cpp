/*
 * Turns the body of a search answer into a Response by parsing it to a JSON tree and matching that
 * tree against tables of field names bound to their destinations. decodeResponse builds one table
 * for each nested object and runs the outermost, whose callbacks run the inner tables and the
 * helpers for cities, stations and segments. The helpers write through references into the one
 * Response and hand back a Status, so a failure travels up through the callbacks and the partly
 * filled Response is dropped.
 */
#include "internal/yandex/answer.hpp"

#include <fmt/format.h>

#include "internal/platform/json/reader.hpp"

namespace orvanta::yandex {

using platform::fail;
using platform::Status;
namespace json = platform::json;

namespace {

Status decodeStation(const json::Value& v, Station& s) {
  json::Fields f;
  f.text("code", s.Code).text("title", s.Title);
  return f.decode(v);
}

Status decodeCity(const json::Value& v, City& c) {
  json::Fields f;
  f.text("code", c.Code)
      .text("type", c.Type)
      .text("title", c.Title)
      .text("short_title", c.ShortTitle)
      .text("popular_title", c.PopularTitle);
  return f.decode(v);
}

Status decodeSegment(const json::Value& v, Segment& s) {
  json::Fields f;
  f.text("departure", s.Departure)
      .text("arrival", s.Arrival)
      .integer("duration", s.Duration)
      .boolean("has_transfers", s.HasTransfers)
      .custom("from", [&s](const json::Value& x) { return decodeStation(x, s.From); })
      .custom("to", [&s](const json::Value& x) { return decodeStation(x, s.To); });
  return f.decode(v);
}

Status decodeSegments(std::string_view key, const json::Value& v, std::vector<Segment>& out) {
  if (v.kind != json::Value::Kind::array) {
    // The key serves only this message: both segment lists share the decoder, and the text has to
    // say which one was wrong.
    return fail(
        fmt::format("json: cannot decode {} into list field \"{}\"", json::kind_name(v.kind), key));
  }
  // Sized up front so that each element is decoded in place, and kept local so that out is
  // untouched when an element fails. An empty array gives an empty list.
  std::vector<Segment> list(v.items.size());
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    if (auto st = decodeSegment(v.items[i], list[i]); !st) return st;
  }
  out = std::move(list);
  return {};
}

}  // namespace

platform::Result<Response> decodeResponse(std::string_view body) {
  auto value = json::parse_first(body);
  if (!value) return fail(std::move(value.error()));
  Response r;
  // The inner tables must live until top.decode returns, because top's callbacks hold references
  // to them.
  json::Fields pagination;
  pagination.integer("total", r.Pagination.Total)
      .integer("limit", r.Pagination.Limit)
      .integer("offset", r.Pagination.Offset);
  json::Fields search;
  search.text("date", r.Search.Date)
      .custom("from", [&r](const json::Value& x) { return decodeCity(x, r.Search.From); })
      .custom("to", [&r](const json::Value& x) { return decodeCity(x, r.Search.To); });
  json::Fields top;
  top.custom("pagination", [&](const json::Value& x) { return pagination.decode(x); })
      .custom("search", [&](const json::Value& x) { return search.decode(x); })
      .custom("interval_segments",
              [&r](const json::Value& x) {
                return decodeSegments("interval_segments", x, r.Intervals);
              })
      .custom("segments",
              [&r](const json::Value& x) { return decodeSegments("segments", x, r.Segments); });
  if (auto st = top.decode(*value); !st) return fail(std::move(st.error()));
  return r;
}

}  // namespace orvanta::yandex
