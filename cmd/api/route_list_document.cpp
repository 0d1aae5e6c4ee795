#include "cmd/api/route_list_document.hpp"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "internal/platform/json/writer.hpp"

namespace orvanta::api {
namespace {

constexpr std::string_view kPriceNote = "цена не указана";

// The price note as a JSON string literal, escaped the first time it is needed.
const std::string& priceNoteLiteral() {
  static const std::string literal = [] {
    std::string out;
    platform::json::append_string(out, kPriceNote);
    return out;
  }();
  return literal;
}

void appendInteger(std::string& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

}  // namespace

std::string routeListDocument(std::span<const routing::Itinerary> routes) {
  constexpr std::string_view kOpen = "{\"routes\":[";
  constexpr std::string_view kDuration = "{\"duration\":";
  constexpr std::string_view kTransfers = ",\"transfers\":";
  constexpr std::string_view kCost = ",\"cost\":";
  constexpr std::string_view kID = ",\"id\":";
  constexpr std::string_view kNote = ",\"price_note\":";
  constexpr std::string_view kCount = "],\"count\":";
  // Three numbers of at most 20 characters and an ID with its quotes; IDs
  // that need escapes may still grow the buffer.
  constexpr std::size_t kNumbers = 3 * 20 + 2 + 1;
  const std::string& note = priceNoteLiteral();
  std::size_t size = kOpen.size() + kCount.size() + 20 + 1;
  for (const routing::Itinerary& it : routes) {
    size += kDuration.size() + kTransfers.size() + kCost.size() + kID.size() + kNote.size() +
            note.size() + kNumbers + it.ID.size() + 1;
  }
  std::string out;
  out.reserve(size);
  out.append(kOpen);
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const routing::Itinerary& it = routes[i];
    if (i > 0) out.push_back(',');
    out.append(kDuration);
    appendInteger(out, it.TotalDuration);
    out.append(kTransfers);
    appendInteger(out, it.TotalTransfers);
    out.append(kCost);
    appendInteger(out, it.Cost);
    out.append(kID);
    platform::json::append_string(out, it.ID);
    out.append(kNote);
    out.append(note);
    out.push_back('}');
  }
  out.append(kCount);
  appendInteger(out, static_cast<std::int64_t>(routes.size()));
  out.push_back('}');
  return out;
}

}  // namespace orvanta::api
