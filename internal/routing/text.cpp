/*
 * Keeps one copy of each distinct non-empty text and uses its record number as the handle. Under
 * the lock, a text is first looked up in the index; on a miss its bytes are copied to the arena, a
 * record pointing at the copy is appended and the index learns the new key. Reading goes from
 * handle to record to bytes without the lock, which works because neither records nor bytes ever
 * move.
 */
#include "internal/routing/text.hpp"

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "internal/platform/open_index.hpp"
#include "internal/routing/segmented_store.hpp"
#include "internal/routing/text_keys.hpp"

namespace orvanta::routing {
namespace {

struct Record {
  const char* data = nullptr;
  std::uint32_t size = 0;
};

// The bytes of every text, in blocks that are never freed or moved.
class Arena {
 public:
  const char* copy(std::string_view s) {
    // A text over 16384 bytes gets a block of its own and leaves the current block in use. So
    // starting a new shared block abandons less than a quarter of the old one.
    if (s.size() > kBlock / 4) return blocks_.emplace_back(copyOf(s)).get();
    if (s.size() > left_) {
      next_ = blocks_.emplace_back(std::make_unique_for_overwrite<char[]>(kBlock)).get();
      left_ = kBlock;
    }
    char* at = next_;
    std::memcpy(at, s.data(), s.size());
    next_ += s.size();
    left_ -= s.size();
    return at;
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  static std::unique_ptr<char[]> copyOf(std::string_view s) {
    auto p = std::make_unique_for_overwrite<char[]>(s.size());
    std::memcpy(p.get(), s.data(), s.size());
    return p;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

class TextTable {
 public:
  TextTable() { records_.emplace_back(); }  // handle 0: the empty text

  std::uint32_t intern(std::string_view s) {
    if (s.size() > UINT32_MAX) throw std::length_error("text too long");
    std::lock_guard lock(mu_);
    const std::uint32_t found = index_.find(s);
    if (found != index_.kAbsent) return found;
    if (records_.size() >= platform::kOpenIndexAbsent) throw std::length_error("too many texts");
    const auto id = static_cast<std::uint32_t>(records_.size());
    const char* data = arena_.copy(s);
    records_.emplace_back(Record{data, static_cast<std::uint32_t>(s.size())});
    // The key must view the arena's copy: the bytes behind s belong to the caller and may be gone
    // after this call.
    index_.insert(std::string_view(data, s.size()), id);
    return id;
  }

  // Reads only the record itself, which never changes once written.
  std::string_view view(std::uint32_t id) const {
    const Record& r = records_[id];
    return {r.data, r.size};
  }

 private:
  std::mutex mu_;
  platform::OpenIndex<TextKeys> index_;
  Arena arena_;
  SegmentedStore<Record> records_;
};

TextTable& table() {
  // Never destroyed: texts may be read until the process ends.
  static TextTable* t = new TextTable;
  return *t;
}

}  // namespace

Text::Text(std::string_view s) : id_(s.empty() ? 0 : table().intern(s)) {}

std::string_view Text::view() const { return id_ == 0 ? std::string_view() : table().view(id_); }

}  // namespace orvanta::routing
