#pragma once

// What reading a feed found wrong but could get past: each kind of problem
// counted, with its first few examples, as a feed validator lists them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::gtfs {

// Where a problem is: the file of the feed, the line (1-based; 0 for the
// file as a whole) and the column by its header name (may be empty).
struct Place {
  std::string_view file;
  std::uint64_t line = 0;
  std::string_view column;
};

// "stop_times.txt line 12, column arrival_time"
std::string Describe(const Place& place);

class Report {
 public:
  static constexpr std::size_t kExamples = 3;

  struct Kind {
    std::string name;  // e.g. "stop_times.txt: unknown stop_id (row skipped)"
    std::uint64_t count = 0;
    std::vector<std::string> examples;  // "line 12, column stop_id: \"X\""
  };

  // Counts one problem of the named kind; `detail` is kept for the first few.
  void Add(std::string_view kind, const Place& place, std::string_view detail);

  const std::vector<Kind>& kinds() const { return kinds_; }
  std::uint64_t Count(std::string_view kind) const;
  std::uint64_t Total() const;
  // One line per kind: "<count> × <kind>, e.g. <example>; <example>".
  std::vector<std::string> Lines() const;

 private:
  std::vector<Kind> kinds_;
};

// A value as it may appear in a message: quoted, control characters and
// quotes escaped, cut short after 64 bytes.
std::string Quoted(std::string_view value);

}  // namespace orvanta::gtfs
