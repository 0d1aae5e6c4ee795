// The schedule answer decoder: any bytes either decode or fail with a "json: "
// message, and whatever decodes comes back the same when written out as a
// search answer and decoded again.
//
// Run for ten minutes (clang-14 build, see cmake/Fuzz.cmake):
//   CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DORVANTA_FUZZ=ON -DORVANTA_BENCH=OFF
//   cmake --build build/fuzz --target schedule_answer
//   cd build/fuzz && mkdir -p work
//   fuzz/schedule_answer -max_total_time=600 work ../../fuzz/corpus/schedule_answer
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/platform/json/writer.hpp"
#include "internal/yandex/answer.hpp"

namespace json = orvanta::platform::json;
namespace yandex = orvanta::yandex;

namespace {

// Stops the process when a property does not hold, which the fuzzer records as a crash for this
// input. Unlike assert, it still works in a build with NDEBUG, and the printed text tells which
// property broke.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "schedule_answer: %s\n", what);
  std::abort();
}

// Writes only the object, so the caller must have written its key first, as write_segments does
// with "from" and "to".
void write_station(json::Writer& w, const yandex::Station& s) {
  w.begin_object().member("code", s.Code).member("title", s.Title).end_object();
}

void write_city(json::Writer& w, const yandex::City& c) {
  w.begin_object()
      .member("code", c.Code)
      .member("type", c.Type)
      .member("title", c.Title)
      .member("short_title", c.ShortTitle)
      .member("popular_title", c.PopularTitle)
      .end_object();
}

// An empty list still gives "[]", so the key the caller has just written always gets a value.
void write_segments(json::Writer& w, const std::vector<yandex::Segment>& list) {
  w.begin_array();
  for (const yandex::Segment& s : list) {
    w.begin_object()
        .member("departure", s.Departure)
        .member("arrival", s.Arrival)
        .member("duration", s.Duration)
        .member("has_transfers", s.HasTransfers);
    w.key("from");
    write_station(w, s.From);
    w.key("to");
    write_station(w, s.To);
    w.end_object();
  }
  w.end_array();
}

// The answer as the service would send it, every field present.
std::string encode(const yandex::Response& r) {
  // Each nested object is closed before the next key of its parent: "pagination" and "search" end
  // with their own end_object, and the last one closes the whole answer. The key names have to be
  // those decodeResponse reads, or a filled field would come back empty and fail the comparison.
  json::Writer w;
  w.begin_object().key("pagination").begin_object();
  w.member("total", r.Pagination.Total)
      .member("limit", r.Pagination.Limit)
      .member("offset", r.Pagination.Offset)
      .end_object();
  w.key("search").begin_object().member("date", r.Search.Date);
  w.key("from");
  write_city(w, r.Search.From);
  w.key("to");
  write_city(w, r.Search.To);
  w.end_object();
  w.key("interval_segments");
  write_segments(w, r.Intervals);
  w.key("segments");
  write_segments(w, r.Segments);
  w.end_object();
  // Checked before the text is taken, so a writer failure is reported as such and not as a later
  // decoding failure.
  check(!w.failed(), "a decoded answer could not be written");
  return w.take();
}

bool same_station(const yandex::Station& a, const yandex::Station& b) {
  return a.Code == b.Code && a.Title == b.Title;
}

bool same_city(const yandex::City& a, const yandex::City& b) {
  return a.Code == b.Code && a.Type == b.Type && a.Title == b.Title &&
         a.ShortTitle == b.ShortTitle && a.PopularTitle == b.PopularTitle;
}

// Compares position by position, so a changed order counts as a difference. The size test comes
// first because the loop indexes b by a's length.
bool same_segments(const std::vector<yandex::Segment>& a, const std::vector<yandex::Segment>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const yandex::Segment& x = a[i];
    const yandex::Segment& y = b[i];
    if (x.Departure != y.Departure || x.Arrival != y.Arrival || x.Duration != y.Duration ||
        x.HasTransfers != y.HasTransfers || !same_station(x.From, y.From) ||
        !same_station(x.To, y.To)) {
      return false;
    }
  }
  return true;
}

// Covers each field that encode writes. A field added to the answer belongs in both: left out
// here, its loss in the round trip would go unnoticed.
bool same(const yandex::Response& a, const yandex::Response& b) {
  return a.Pagination.Total == b.Pagination.Total && a.Pagination.Limit == b.Pagination.Limit &&
         a.Pagination.Offset == b.Pagination.Offset && a.Search.Date == b.Search.Date &&
         same_city(a.Search.From, b.Search.From) && same_city(a.Search.To, b.Search.To) &&
         same_segments(a.Intervals, b.Intervals) && same_segments(a.Segments, b.Segments);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto decoded = yandex::decodeResponse(body);
  // Rejected input is a normal outcome and ends the run once the error's prefix is checked; only
  // accepted input goes on to the round trip.
  if (!decoded) {
    check(decoded.error().text().starts_with("json: "), "a failure without the json: prefix");
    return 0;
  }
  // The comparison is between decoded values, not bytes, because the input may differ from
  // encode's text in spacing, key order or unknown keys and still mean the same.
  auto again = yandex::decodeResponse(encode(*decoded));
  check(again.has_value(), "a decoded answer, written out, does not decode");
  check(same(*decoded, *again), "a decoded answer, written out, decodes differently");
  return 0;
}
