// What reading a request body costs in heap memory, counted by this program's
// own operator new: the reader may hold at most a few times the body's size,
// whatever the body's shape.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "internal/platform/json/reader.hpp"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  std::size_t live = g_live += malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void uncounted(void* p) {
  if (p == nullptr) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace orvanta::platform::json {
namespace {

constexpr std::size_t kBodyBytes = 1 << 20;

// `open`, then `item` separated by commas up to about kBodyBytes, then `close`.
std::string repeated(std::string_view open, std::string_view item, std::string_view close) {
  std::string s(open);
  while (s.size() + item.size() + 1 + close.size() < kBodyBytes) {
    if (s.size() > open.size()) s.push_back(',');
    s.append(item);
  }
  s.append(close);
  return s;
}

// The most heap the reader held at once while reading `body`, over its size.
double peak_ratio(const std::string& body) {
  std::string name;
  std::string code;
  std::int64_t count = 0;
  Fields fields;
  fields.text("name", name).text("city_code", code).integer("count", count);
  g_peak = g_live.load();
  std::size_t before = g_live;
  (void)read_body(body, fields);
  return static_cast<double>(g_peak - before) / static_cast<double>(body.size());
}

TEST(JsonBodyMemory, AtMostFourTimesTheBodyForEveryShape) {
  struct Case {
    const char* shape;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"small numbers", repeated("[", "0", "]")},
      {"empty objects", repeated("[", "{}", "]")},
      {"empty arrays", repeated("[", "[]", "]")},
      {"short strings", repeated("[", "\"a\"", "]")},
      {"nulls", repeated("[", "null", "]")},
      {"numbers in an unknown member", repeated(R"({"other":[)", "0", "]}")},
      {"objects in a member of the wrong type", repeated(R"({"name":[)", "{}", "]}")},
      {"many short members", repeated("{", R"("a":"b")", "}")},
      {"many matched members", repeated("{", R"("name":"b")", "}")},
      {"one long string", R"({"name":")" + std::string(kBodyBytes, 'x') + R"("})"},
      {"one long key", R"({")" + std::string(kBodyBytes, 'k') + R"(":0})"},
  };
  for (const auto& c : cases) {
    EXPECT_LE(peak_ratio(c.body), 4.0) << c.shape;
  }
}

}  // namespace
}  // namespace orvanta::platform::json
