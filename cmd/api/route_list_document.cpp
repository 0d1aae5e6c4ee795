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
constexpr std::string_view kID = ",\"id\":";
constexpr std::string_view kCount = "],\"count\":";
// The most an int64 takes as text ("-9223372036854775808").
constexpr std::size_t kIntegerChars = 20;
// What a route's object holds before its ID, at the most.
constexpr std::size_t kHeadChars =
    1 + kDuration.size() + kTransfers.size() + kCost.size() + kID.size() + 3 * kIntegerChars;

// What follows every route's ID: the price note as a JSON string and the
// object's end, escaped the first time it is needed.
const std::string& routeTail() {
  static const std::string tail = [] {
    std::string out = ",\"price_note\":";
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

std::string routeListDocument(std::span<const routing::Itinerary> routes) {
  const std::string& tail = routeTail();
  // IDs that need escapes may still grow the buffer; the last byte is room
  // for the response's line feed.
  std::size_t size = kOpen.size() + kCount.size() + kIntegerChars + 2;
  for (const routing::Itinerary& it : routes) size += kHeadChars + it.ID.size() + 2 + tail.size();
  std::string out;
  out.reserve(size);
  out.append(kOpen);
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const routing::Itinerary& it = routes[i];
    // The numbers go through a local buffer, the route's head in one append.
    char head[kHeadChars];
    char* at = head;
    if (i > 0) *at++ = ',';
    at = put(put(at, kDuration), it.TotalDuration);
    at = put(put(at, kTransfers), it.TotalTransfers);
    at = put(put(at, kCost), it.Cost);
    at = put(at, kID);
    out.append(head, static_cast<std::size_t>(at - head));
    platform::json::append_string(out, it.ID);
    out.append(tail);
  }
  out.append(kCount);
  char count[kIntegerChars];
  out.append(count, put(count, static_cast<std::int64_t>(routes.size())));
  out.push_back('}');
  return out;
}

}  // namespace orvanta::api
