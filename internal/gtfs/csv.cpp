/*
 * Streams CSV text through libcsv and turns it into a header callback followed by row callbacks.
 * Run feeds chunks to the parser, which calls field and end back; these gather one reused row, and
 * finishRow repairs its text, then treats the first row as the header and checks later ones
 * against its width. Callbacks cannot stop libcsv, so a failure is kept in error_, further fields
 * and ends are ignored, and Run returns it after the chunk. A row of the wrong width is only
 * reported and skipped.
 */
#include "internal/gtfs/csv.hpp"

#include <csv.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace orvanta::gtfs {
namespace {

constexpr std::size_t kChunk = 1 << 16;

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF are not).
std::size_t utf8Length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  // lo and hi bound the second byte alone; later ones span 0x80 to 0xbf. E0 80 80 fails because
  // 0x80 is below 0xa0, and ED A0 80, a surrogate, because 0xa0 is above 0x9f.
  unsigned char lo = 0x80, hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xbf)) return 0;
  }
  return n;
}

bool isAscii(std::string_view s) {
  // Eight bytes at a time: any high bit set means a byte past ASCII.
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  }
  return true;
}

// Whether any byte is at most '\r' (so possibly '\n' or '\r'), eight bytes
// at a time: (x - 0x0e..) & ~x & 0x80.. flags the bytes below 0x0e.
bool hasLineBreakByte(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    // For '\n', 0x0a - 0x0e wraps to 0xfc, so its high bit is flagged; 'a' gives 0x53 and is not.
    // ~word drops bytes from 0x80 up. A tab is flagged too, which only costs the caller its exact
    // scan.
    if ((word - kOnes * 0x0e) & ~word & (kOnes * 0x80)) return true;
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) <= '\r') return true;
  }
  return false;
}

}  // namespace

namespace detail {

// Serves one file: the limits, report and callbacks are held by reference and must outlive it.
class CsvParser {
 public:
  CsvParser(std::string_view file, const CsvLimits& limits, Report& report,
            const std::function<platform::Status(const CsvHeader&)>& onHeader,
            const std::function<void(const CsvRow&)>& onRow)
      : file_(file), limits_(limits), report_(report), onHeader_(onHeader), onRow_(onRow) {
    // CSV_REPALL_NL makes blank lines reach end as well, which keeps line_ right.
    csv_init(&p_, CSV_REPALL_NL);
    csv_set_blk_size(&p_, 4096);
  }
  ~CsvParser() { csv_free(&p_); }
  CsvParser(const CsvParser&) = delete;
  CsvParser& operator=(const CsvParser&) = delete;

  platform::Status Run(ByteStream& in) {
    std::vector<char> buf(kChunk);
    bool first = true;
    for (;;) {
      auto n = in.Read(buf.data(), buf.size());
      if (!n) return platform::fail(platform::wrap(std::string(file_), n.error()));
      if (*n == 0) break;
      std::string_view chunk(buf.data(), *n);
      if (first) {
        first = false;
        // Left in place, the byte order mark would become part of the first column's name and Find
        // would miss that column.
        if (chunk.starts_with("\xef\xbb\xbf")) chunk.remove_prefix(3);
      }
      if (csv_parse(&p_, chunk.data(), chunk.size(), &CsvParser::onField, &CsvParser::onEnd,
                    this) != chunk.size()) {
        return platform::fail(
            fmt::format("{}: {}", Describe({file_, line_}), csv_strerror(csv_error(&p_))));
      }
      if (error_) return platform::fail(*error_);
      // A field still open at the end of a chunk has not reached field yet. Checking its length
      // here keeps an unclosed quote from buffering the rest of the file.
      if (p_.entry_pos > limits_.max_field_bytes) tooLong("a field", limits_.max_field_bytes);
      if (error_) return platform::fail(*error_);
    }
    // Delivers a last row that has no line break after it.
    csv_fini(&p_, &CsvParser::onField, &CsvParser::onEnd, this);
    if (error_) return platform::fail(*error_);
    if (!header_) return platform::fail(fmt::format("{}: the file is empty (no header)", file_));
    return {};
  }

 private:
  static void onField(void* data, std::size_t len, void* self) {
    static_cast<CsvParser*>(self)->field(static_cast<const char*>(data), len);
  }
  static void onEnd(int c, void* self) { static_cast<CsvParser*>(self)->end(c); }

  // Keeps the first error only, and names the line where the row began if one is under way.
  void tooLong(const char* what, std::size_t limit) {
    if (!error_) {
      error_ = fmt::format("{}: {} longer than {} bytes; the file is not read further",
                           Describe({file_, rowStarted_ ? row_.line_ : line_}), what, limit);
    }
  }

  void field(const char* data, std::size_t len) {
    if (error_) return;
    if (!rowStarted_) {
      rowStarted_ = true;
      row_.line_ = line_;
      // Clearing keeps the capacity for the next row, so what onRow_ receives holds only during
      // that call.
      row_.bytes_.clear();
      row_.ends_.clear();
    }
    if (len > limits_.max_field_bytes) return tooLong("a field", limits_.max_field_bytes);
    const std::string_view text(data == nullptr ? "" : data, data == nullptr ? 0 : len);
    // Line breaks inside quoted fields move the line count on.
    if (hasLineBreakByte(text)) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        // CRLF counts once, at its '\n': "a\r\nb" adds one line, "a\r\rb" two.
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
          ++line_;
        }
      }
    }
    row_.bytes_.append(text);
    // Fields lie end to end, split by their end offsets: "ab" and "c" give bytes "abc" and ends 2,
    // 3.
    row_.ends_.push_back(row_.bytes_.size());
    // Offsets count towards the limit, so a row of countless empty fields is bounded too.
    if (row_.bytes_.size() + row_.ends_.size() * sizeof(std::size_t) > limits_.max_row_bytes) {
      return tooLong("a row", limits_.max_row_bytes);
    }
  }

  void end(int c) {
    if (error_) return;
    // CRLF arrives as two ends: the row at '\r', then an empty one at '\n'.
    const bool pairedLf = c == '\n' && lastEnd_ == '\r' && !rowStarted_;
    lastEnd_ = c;
    if (rowStarted_) {
      rowStarted_ = false;
      finishRow();
    }
    if ((c == '\n' && !pairedLf) || c == '\r') ++line_;
  }

  void finishRow() {
    // Comes before the header check, so column names are repaired as well.
    if (!isAscii(row_.bytes_)) repairRow();
    if (!header_) {
      std::vector<std::string> names;
      for (std::size_t i = 0; i < row_.size(); ++i) names.emplace_back(row_[static_cast<int>(i)]);
      header_.emplace(std::move(names));
      if (auto s = onHeader_(*header_); !s) error_ = s.error().text();
      return;
    }
    if (row_.size() == 1 && row_[0].empty()) return;  // a line of spaces
    if (row_.size() != header_->names().size()) {
      report_.Add(
          fmt::format("{}: rows with a different number of fields than the header "
                      "(skipped)",
                      file_),
          {file_, row_.line_},
          fmt::format("{} fields, the header has {}", row_.size(), header_->names().size()));
      return;
    }
    onRow_(row_);
  }

  // Works field by field, because a replacement changes lengths and so the offsets, and because a
  // stray byte ending one field could otherwise pair with the start of the next.
  void repairRow() {
    std::string fixed;
    std::vector<std::size_t> ends;
    bool changed = false;
    for (std::size_t i = 0; i < row_.size(); ++i) {
      std::string f(row_[static_cast<int>(i)]);
      changed |= RepairUtf8(f);
      fixed += f;
      ends.push_back(fixed.size());
    }
    if (!changed) return;
    report_.Add(fmt::format("{}: text that is not UTF-8 (replaced by U+FFFD)", file_),
                {file_, row_.line_}, "");
    row_.bytes_ = std::move(fixed);
    row_.ends_ = std::move(ends);
  }

  std::string_view file_;
  const CsvLimits& limits_;
  Report& report_;
  const std::function<platform::Status(const CsvHeader&)>& onHeader_;
  const std::function<void(const CsvRow&)>& onRow_;
  csv_parser p_{};
  std::uint64_t line_ = 1;
  int lastEnd_ = 0;
  bool rowStarted_ = false;
  CsvRow row_;
  std::optional<CsvHeader> header_;
  std::optional<std::string> error_;
};

}  // namespace detail

// Matches exactly; of duplicate names the first wins.
int CsvHeader::Find(std::string_view name) const {
  const auto it = std::find(names_.begin(), names_.end(), name);
  return it == names_.end() ? kAbsent : static_cast<int>(it - names_.begin());
}

bool RepairUtf8(std::string& text) {
  if (isAscii(text)) return false;
  std::string out;
  bool changed = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8Length(text, i);
    if (n == 0) {
      out += "\xef\xbf\xbd";
      changed = true;
      // Moves on a single byte, so a cut-off E2 82 before "A" becomes two U+FFFD and the "A"
      // survives.
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  if (changed) text = std::move(out);
  return changed;
}

// Rows passed to on_row before a failure are not taken back; the caller must expect a partial
// read.
platform::Status ReadCsv(ByteStream& in, std::string_view file, const CsvLimits& limits,
                         Report& report,
                         const std::function<platform::Status(const CsvHeader&)>& on_header,
                         const std::function<void(const CsvRow&)>& on_row) {
  detail::CsvParser parser(file, limits, report, on_header, on_row);
  return parser.Run(in);
}

}  // namespace orvanta::gtfs
