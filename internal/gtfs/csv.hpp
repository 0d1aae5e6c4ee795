#pragma once

// Streaming CSV per RFC 4180 through libcsv: quoted fields with commas,
// quotes and line breaks; CRLF or LF line ends; a UTF-8 byte-order mark; blank
// lines skipped; spaces around unquoted fields trimmed. The first row is the
// header; columns are found by name. The file streams through in 64 KiB
// pieces and only the current row is held.
//
// Bounds: a field longer than max_field_bytes or a row longer than
// max_row_bytes stops the read with an error naming the line (a feed with
// such rows is not a feed). Bytes that are not UTF-8 are replaced by U+FFFD
// and counted in the report; a row whose number of fields differs from the
// header's is skipped and counted.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gtfs/report.hpp"
#include "internal/gtfs/source.hpp"
#include "internal/platform/error.hpp"

namespace orvanta::gtfs {

namespace detail {
class CsvParser;
}

struct CsvLimits {
  std::size_t max_field_bytes = 1 << 20;
  std::size_t max_row_bytes = 4 << 20;
};

// The header: column name -> position.
class CsvHeader {
 public:
  static constexpr int kAbsent = -1;
  explicit CsvHeader(std::vector<std::string> names) : names_(std::move(names)) {}
  int Find(std::string_view name) const;
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

class CsvRow {
 public:
  std::uint64_t line() const { return line_; }
  std::size_t size() const { return ends_.size(); }
  // The field at a position; empty for CsvHeader::kAbsent.
  std::string_view operator[](int column) const {
    if (column < 0 || static_cast<std::size_t>(column) >= ends_.size()) return {};
    const std::size_t b = column == 0 ? 0 : ends_[column - 1];
    return std::string_view(bytes_).substr(b, ends_[column] - b);
  }

 private:
  friend class detail::CsvParser;
  std::uint64_t line_ = 0;
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

// Reads one file of a feed. `on_header` sees the header first and may stop
// the read by returning an error (say, for a missing column); `on_row` then
// sees each data row. An empty file (no header) is an error.
platform::Status ReadCsv(ByteStream& in, std::string_view file, const CsvLimits& limits,
                         Report& report,
                         const std::function<platform::Status(const CsvHeader&)>& on_header,
                         const std::function<void(const CsvRow&)>& on_row);

// Replaces every byte sequence that is not UTF-8 by U+FFFD; false when
// nothing needed replacing (and `text` is unchanged).
bool RepairUtf8(std::string& text);

}  // namespace orvanta::gtfs
