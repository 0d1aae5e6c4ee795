#include "cmd/api/route_list_document.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "internal/platform/json/writer.hpp"

namespace orvanta::api {
namespace {

constexpr std::string_view kOpen = "{\"routes\":[";
constexpr std::string_view kDuration = "{\"duration\":";
constexpr std::string_view kTransfers = ",\"transfers\":";
constexpr std::string_view kCost = ",\"cost\":";
constexpr std::string_view kCount = "],\"count\":";
// The most an int64 takes as text ("-9223372036854775808").
constexpr std::size_t kIntegerChars = 20;
// What a route's object holds before its tail, at the most (with the comma
// before it).
constexpr std::size_t kHeadChars =
    1 + kDuration.size() + kTransfers.size() + kCost.size() + 3 * kIntegerChars;

// What follows every route's cost: the empty ID, the price note as a JSON
// string and the object's end, escaped the first time it is needed.
const std::string& routeTail() {
  static const std::string tail = [] {
    std::string out = ",\"id\":\"\",\"price_note\":";
    platform::json::append_string(out, "цена не указана");
    out.push_back('}');
    return out;
  }();
  return tail;
}

char* put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

char* put(char* at, std::int64_t v) { return std::to_chars(at, at + kIntegerChars, v).ptr; }

}  // namespace

std::string routeListDocument(std::span<const routing::RouteTotals> routes) {
  const std::string& tail = routeTail();
  // The most the document can take, and one byte of room for the response's
  // line feed.
  const std::size_t most = kOpen.size() + routes.size() * (kHeadChars + tail.size()) +
                           kCount.size() + kIntegerChars + 1 + 1;
  std::string out;
  out.resize_and_overwrite(most, [&](char* begin, std::size_t) {
    char* at = put(begin, kOpen);
    for (std::size_t i = 0; i < routes.size(); ++i) {
      const routing::RouteTotals& route = routes[i];
      if (i > 0) *at++ = ',';
      at = put(put(at, kDuration), route.TotalDuration);
      at = put(put(at, kTransfers), route.TotalTransfers);
      at = put(put(at, kCost), route.Cost);
      at = put(at, tail);
    }
    at = put(put(at, kCount), static_cast<std::int64_t>(routes.size()));
    *at++ = '}';
    return static_cast<std::size_t>(at - begin);
  });
  return out;
}

}  // namespace orvanta::api
