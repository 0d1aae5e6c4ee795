// Graph files are read with Boost.JSON's event parser: the document streams
// through in chunks and each node and edge goes into the graph as soon as its
// object closes, so loading takes time linear in the file and memory close to
// the graph's own.

#include "internal/routing/graph_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "internal/platform/assert.hpp"
#include "internal/platform/memory.hpp"
#include "internal/routing/graph_impl.hpp"

namespace orvanta::routing {
namespace {

using boost::json::error_code;
using jstring = boost::json::string_view;

// A value from the file as it may appear in an error text: quoted, control
// characters escaped, long values cut short.
std::string quoted(std::string_view s) {
  constexpr std::size_t kMax = 64;
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size() && i < kMax; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  if (s.size() > kMax) out += "...";
  out += '"';
  return out;
}

enum class Section { None, Nodes, Edges };

enum class Field {
  Unknown,
  // node members
  Id,
  Type,
  Name,
  CityCode,
  Lat,
  Lon,
  // edge members
  From,
  To,
  Kind,
  Duration,
  Transport,
  TransportType,
  IsTransfer,
  Departure,
  Arrival,
  Cost,
  Synthetic,
};

// Every member the loader reads: where it belongs, its key and what its
// value must be (for the error text).
struct FieldInfo {
  Section section;
  Field field;
  std::string_view key;
  const char* expected;
};

constexpr const char* kString = "a string";
constexpr FieldInfo kFields[] = {
    {Section::Nodes, Field::Id, "id", kString},
    {Section::Nodes, Field::Type, "type", kString},
    {Section::Nodes, Field::Name, "name", kString},
    {Section::Nodes, Field::CityCode, "city_code", kString},
    {Section::Nodes, Field::Lat, "lat", "a number"},
    {Section::Nodes, Field::Lon, "lon", "a number"},
    {Section::Edges, Field::From, "from", kString},
    {Section::Edges, Field::To, "to", kString},
    {Section::Edges, Field::Kind, "kind", kString},
    {Section::Edges, Field::Duration, "duration", "a whole number"},
    {Section::Edges, Field::Transport, "transport", kString},
    {Section::Edges, Field::TransportType, "transport_type", kString},
    {Section::Edges, Field::IsTransfer, "is_transfer", "true or false"},
    {Section::Edges, Field::Departure, "departure", kString},
    {Section::Edges, Field::Arrival, "arrival", kString},
    {Section::Edges, Field::Cost, "cost", "a whole number"},
    {Section::Edges, Field::Synthetic, "synthetic", "true or false"},
};

// Compares short texts (keys, transport names, times) without a call to
// memcmp or a loop whose length changes from text to text: two overlapping
// word loads each.
template <class Word>
Word loadWord(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

template <class Word>
bool sameWords(const char* a, const char* b, std::size_t n) {
  const std::size_t last = n - sizeof(Word);
  return ((loadWord<Word>(a) ^ loadWord<Word>(b)) |
          (loadWord<Word>(a + last) ^ loadWord<Word>(b + last))) == 0;
}

[[gnu::always_inline]] inline bool sameText(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n >= 8 && n <= 16) return sameWords<std::uint64_t>(a.data(), b.data(), n);
  if (n >= 4 && n <= 8) return sameWords<std::uint32_t>(a.data(), b.data(), n);
  return a == b;
}

// Finds a member's field with one table look-up. The keys of a section's
// fields differ in (length + 3 x first byte + last byte) mod 32 (checked at
// compile time), which picks the one candidate; the key is then compared
// whole.
constexpr std::size_t kFieldSlots = 32;

constexpr std::size_t fieldSlot(std::string_view key) {
  return (key.size() + 3 * static_cast<unsigned char>(key.front()) +
          static_cast<unsigned char>(key.back())) %
         kFieldSlots;
}

struct FieldTable {
  std::array<int, kFieldSlots> entry{};  // index into kFields, or -1
  bool unique = true;
};

constexpr FieldTable fieldTable(Section section) {
  FieldTable t;
  t.entry.fill(-1);
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    if (kFields[i].section != section) continue;
    int& e = t.entry[fieldSlot(kFields[i].key)];
    if (e != -1) t.unique = false;
    e = static_cast<int>(i);
  }
  return t;
}

constexpr FieldTable kNodeFields = fieldTable(Section::Nodes);
constexpr FieldTable kEdgeFields = fieldTable(Section::Edges);
static_assert(kNodeFields.unique && kEdgeFields.unique, "choose another fieldSlot");

Field findField(Section section, std::string_view key) {
  if (key.empty()) return Field::Unknown;
  const FieldTable& t = section == Section::Nodes ? kNodeFields : kEdgeFields;
  const int i = t.entry[fieldSlot(key)];
  return i >= 0 && sameText(kFields[i].key, key) ? kFields[i].field : Field::Unknown;
}

// The texts this load interned lately, so that the texts repeated from edge
// to edge (most of them) skip the process-wide table and its lock.
class TextMemo {
 public:
  Text get(std::string_view s) {
    if (s.empty()) return {};
    Slot& slot = slots_[hash(s) % kSlots];
    if (!sameText(slot.bytes, s)) {
      slot.text = Text(s);
      slot.bytes = slot.text.view();  // the table's bytes: they never move
    }
    return slot.text;
  }

 private:
  static constexpr std::size_t kSlots = 256;
  // The length and three of the bytes: cheap, and enough to tell apart the
  // few texts that repeat (a clash only costs a look-up in the table).
  static std::uint32_t hash(std::string_view s) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(s[i]) & 0xff; };
    const std::uint32_t h = static_cast<std::uint32_t>(s.size()) * 0x9E3779B1u ^
                            at(0) * 0x85EBCA77u ^ at(s.size() / 2) * 0xC2B2AE3Du ^
                            at(s.size() - 1) * 0x27D4EB2Fu;
    return h ^ (h >> 15);
  }

  struct Slot {
    Text text;
    std::string_view bytes;
  };
  std::array<Slot, kSlots> slots_{};
};

const FieldInfo& infoOf(Field field) {
  for (const FieldInfo& f : kFields) {
    if (f.field == field) return f;
  }
  ORVANTA_ASSERT(false && "every known field is in the table");
  return kFields[0];
}

struct NodeRecord {
  std::optional<std::string> id;
  NodeType type = NodeTypeStation;
  std::string name;
  std::string cityCode;
  std::optional<double> lat;
  std::optional<double> lon;
};

struct EdgeRecord {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::uint64_t fromHash = 0;  // of the ID index, for the look-ups
  std::uint64_t toHash = 0;
  Edge edge;
  std::optional<bool> synthetic;
};

// Receives the parser's events and builds the graph. Every failure is kept
// as a message naming where it happened; the parser is then stopped.
class Builder {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  Builder() : graph_(NewGraph()), g_(detail::GraphAccess::impl(*graph_)) {}

  const std::string& message() const { return message_; }

  std::unique_ptr<Graph> take() { return std::move(graph_); }

  bool on_document_begin(error_code&) { return true; }

  bool on_document_end(error_code& ec) {
    // Edges listed before the nodes wait for them.
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      if (!addEdge(pending_[i], i, ec)) return false;
    }
    pending_.clear();
    indexEdges();
    return true;
  }

  bool on_object_begin(error_code& ec) {
    if (skip_ > 0) return ++skip_, true;
    switch (level_) {
      case Level::Top:
        level_ = Level::Root;
        return true;
      case Level::Root:
        if (rootSection_ != Section::None)
          return fail(ec, fmt::format("{} must be an array", sectionName()));
        skip_ = 1;
        return true;
      case Level::List:
        level_ = Level::Entry;
        field_ = Field::Unknown;
        if (section_ == Section::Nodes) {
          node_ = NodeRecord{};
        } else {
          edge_ = EdgeRecord{};
        }
        return true;
      case Level::Entry:
        if (field_ != Field::Unknown) return wrongType(ec);
        skip_ = 1;
        return true;
      case Level::Done:
        break;
    }
    return true;
  }

  bool on_object_end(std::size_t, error_code& ec) {
    if (skip_ > 0) return --skip_, true;
    if (level_ == Level::Entry) {
      level_ = Level::List;
      const bool ok = section_ == Section::Nodes ? addNode(ec) : finishEdge(ec);
      ++index_;
      return ok;
    }
    if (level_ == Level::Root) level_ = Level::Done;
    return true;
  }

  bool on_array_begin(error_code& ec) {
    if (skip_ > 0) return ++skip_, true;
    switch (level_) {
      case Level::Top:
        return fail(ec, "the document must be a JSON object");
      case Level::Root:
        if (rootSection_ == Section::None) {
          skip_ = 1;
          return true;
        }
        if ((rootSection_ == Section::Nodes && seenNodes_) ||
            (rootSection_ == Section::Edges && seenEdges_)) {
          return fail(ec, fmt::format("{} appears twice", sectionName()));
        }
        (rootSection_ == Section::Nodes ? seenNodes_ : seenEdges_) = true;
        section_ = rootSection_;
        level_ = Level::List;
        index_ = 0;
        return true;
      case Level::List:
        return fail(ec, entryName() + " must be an object");
      case Level::Entry:
        if (field_ != Field::Unknown) return wrongType(ec);
        skip_ = 1;
        return true;
      case Level::Done:
        break;
    }
    return true;
  }

  bool on_array_end(std::size_t, error_code&) {
    if (skip_ > 0) return --skip_, true;
    if (level_ == Level::List) {
      if (section_ == Section::Nodes) nodesDone_ = true;
      level_ = Level::Root;
      section_ = Section::None;
    }
    return true;
  }

  bool on_key_part(jstring s, std::size_t, error_code&) {
    if (skip_ == 0) key_.append(s.data(), s.size());
    return true;
  }

  bool on_key(jstring s, std::size_t, error_code&) {
    if (skip_ > 0) return true;
    std::string_view key(s.data(), s.size());
    if (!key_.empty()) key = key_.append(key);
    if (level_ == Level::Root) {
      rootSection_ = key == "nodes"   ? Section::Nodes
                     : key == "edges" ? Section::Edges
                                      : Section::None;
    } else if (level_ == Level::Entry) {
      field_ = findField(section_, key);
    }
    key_.clear();
    return true;
  }

  bool on_string_part(jstring s, std::size_t, error_code&) {
    if (skip_ == 0) text_.append(s.data(), s.size());
    return true;
  }

  bool on_string(jstring s, std::size_t, error_code& ec) {
    if (skip_ > 0) return true;
    std::string_view value(s.data(), s.size());
    if (!text_.empty()) value = text_.append(value);
    const bool ok = scalarAllowed(ec) && (level_ != Level::Entry || setString(value, ec));
    text_.clear();
    return ok;
  }

  bool on_number_part(jstring, error_code&) { return true; }

  bool on_int64(std::int64_t v, jstring, error_code& ec) {
    if (skip_ > 0) return true;
    if (!scalarAllowed(ec)) return false;
    if (level_ != Level::Entry) return true;
    switch (field_) {
      case Field::Duration:
        if (v < 0)
          return fail(ec, entryName() + ": \"duration\" must not be negative (got " +
                              std::to_string(v) + ")");
        edge_.edge.Duration = v;
        return true;
      case Field::Cost:
        edge_.edge.Cost = v;
        return true;
      case Field::Lat:
      case Field::Lon:
        return setCoordinate(static_cast<double>(v), ec);
      default:
        return field_ == Field::Unknown ? true : wrongType(ec);
    }
  }

  bool on_uint64(std::uint64_t v, jstring, error_code& ec) {
    if (skip_ > 0) return true;
    if (!scalarAllowed(ec)) return false;
    if (level_ != Level::Entry) return true;
    switch (field_) {
      case Field::Duration:
      case Field::Cost:
        return fail(ec, entryName() + ": \"" + fieldKey() + "\" is out of range (got " +
                            std::to_string(v) + ")");
      case Field::Lat:
      case Field::Lon:
        return setCoordinate(static_cast<double>(v), ec);
      default:
        return field_ == Field::Unknown ? true : wrongType(ec);
    }
  }

  bool on_double(double v, jstring, error_code& ec) {
    if (skip_ > 0) return true;
    if (!scalarAllowed(ec)) return false;
    if (level_ != Level::Entry) return true;
    if (field_ == Field::Lat || field_ == Field::Lon) return setCoordinate(v, ec);
    return field_ == Field::Unknown ? true : wrongType(ec);
  }

  bool on_bool(bool v, error_code& ec) {
    if (skip_ > 0) return true;
    if (!scalarAllowed(ec)) return false;
    if (level_ != Level::Entry) return true;
    switch (field_) {
      case Field::IsTransfer:
        edge_.edge.IsTransfer = v;
        return true;
      case Field::Synthetic:
        edge_.synthetic = v;
        return true;
      default:
        return field_ == Field::Unknown ? true : wrongType(ec);
    }
  }

  bool on_null(error_code& ec) {
    if (skip_ > 0) return true;
    return scalarAllowed(ec);  // a null member counts as absent
  }

  bool on_comment_part(jstring, error_code&) { return true; }
  bool on_comment(jstring, error_code&) { return true; }

 private:
  enum class Level { Top, Root, List, Entry, Done };

  bool fail(error_code& ec, std::string message) {
    message_ = std::move(message);
    ec = boost::json::error::syntax;
    return false;
  }

  std::string sectionName() const {
    return rootSection_ == Section::Nodes ? "\"nodes\"" : "\"edges\"";
  }

  std::string entryName() const {
    return fmt::format("{}[{}]", section_ == Section::Nodes ? "nodes" : "edges", index_);
  }

  std::string fieldKey() const { return std::string(infoOf(field_).key); }

  bool wrongType(error_code& ec) {
    return fail(ec, entryName() + ": \"" + fieldKey() + "\" must be " + infoOf(field_).expected);
  }

  // A string, number, true, false or null at the current place.
  bool scalarAllowed(error_code& ec) { return level_ == Level::Entry || scalarAllowedAbove(ec); }
  bool scalarAllowedAbove(error_code& ec) {
    switch (level_) {
      case Level::Top:
        return fail(ec, "the document must be a JSON object");
      case Level::Root:
        if (rootSection_ != Section::None)
          return fail(ec, fmt::format("{} must be an array", sectionName()));
        return true;
      case Level::List:
        return fail(ec, entryName() + " must be an object");
      default:
        return true;
    }
  }

  bool setString(std::string_view value, error_code& ec) {
    switch (field_) {
      case Field::Id:
        node_.id = value;
        // Its entry of the ID index is filled when the node ends.
        g_.slotByID.prefetch(IdIndex::hashOf(value));
        return true;
      case Field::Name:
        node_.name = value;
        return true;
      case Field::CityCode:
        node_.cityCode = value;
        return true;
      case Field::Type:
        if (value == "station") {
          node_.type = NodeTypeStation;
        } else if (value == "city") {
          node_.type = NodeTypeCity;
        } else {
          return fail(ec, entryName() + ": unknown \"type\" " + quoted(value) +
                              " (expected \"station\" or \"city\")");
        }
        return true;
      // Looked up when the entry ends; the rest of it is read meanwhile.
      case Field::From:
        edge_.from = value;
        edge_.fromHash = IdIndex::hashOf(value);
        return true;
      case Field::To:
        edge_.to = value;
        edge_.toHash = IdIndex::hashOf(value);
        if (nodesDone_) g_.slotByID.prefetch(edge_.toHash);
        return true;
      case Field::Kind:
        if (value == "real") {
          edge_.edge.Kind = EdgeKindReal;
        } else if (value == "synthetic") {
          edge_.edge.Kind = EdgeKindSynthetic;
        } else {
          return fail(ec, entryName() + ": unknown \"kind\" " + quoted(value) +
                              " (expected \"real\" or \"synthetic\")");
        }
        return true;
      case Field::Transport:
        edge_.edge.Transport = texts_.get(value);
        return true;
      case Field::TransportType:
        edge_.edge.TransportType = texts_.get(value);
        return true;
      case Field::Departure:
        edge_.edge.Departure = texts_.get(value);
        return true;
      case Field::Arrival:
        edge_.edge.Arrival = texts_.get(value);
        return true;
      case Field::Unknown:
        return true;
      default:
        return wrongType(ec);
    }
  }

  bool setCoordinate(double v, error_code& ec) {
    const bool lat = field_ == Field::Lat;
    const double bound = lat ? 90 : 180;
    if (!std::isfinite(v) || v < -bound || v > bound) {
      return fail(ec, fmt::format("{}: \"{}\" must lie between {} and {} (got {})", entryName(),
                                  lat ? "lat" : "lon", -bound, bound, v));
    }
    (lat ? node_.lat : node_.lon) = v;
    return true;
  }

  bool addNode(error_code& ec) {
    if (!node_.id) return fail(ec, entryName() + ": missing \"id\"");
    if (node_.lat.has_value() != node_.lon.has_value()) {
      return fail(ec, entryName() + (node_.lat ? ": \"lat\" given without \"lon\""
                                               : ": \"lon\" given without \"lat\""));
    }
    Node n{.ID = std::move(*node_.id),
           .Type = node_.type,
           .Name = std::move(node_.name),
           .CityCode = std::move(node_.cityCode),
           .Position = std::nullopt};
    if (node_.lat) n.Position = GeoPoint{.Lat = *node_.lat, .Lon = *node_.lon};
    g_.addNode(std::move(n));
    return true;
  }

  bool finishEdge(error_code& ec) {
    if (!edge_.from) return fail(ec, entryName() + ": missing \"from\"");
    if (!edge_.to) return fail(ec, entryName() + ": missing \"to\"");
    edge_.edge.Synthetic = edge_.synthetic.value_or(edge_.edge.Kind == EdgeKindSynthetic);
    if (!nodesDone_) {
      pending_.push_back(std::move(edge_));
      return true;
    }
    return addEdge(edge_, index_, ec);
  }

  bool addEdge(EdgeRecord& rec, std::size_t index, error_code& ec) {
    // Files often list the edges of one node together.
    if (rec.fromHash != lastFromHash_ || *rec.from != lastFrom_ || lastFromSlot_ == kUnknown) {
      lastFrom_ = *rec.from;
      lastFromHash_ = rec.fromHash;
      lastFromSlot_ = g_.slotByID.find(*rec.from, rec.fromHash);
    }
    const std::uint32_t from = lastFromSlot_;
    const std::uint32_t to = g_.slotByID.find(*rec.to, rec.toHash);
    const char* end = from == kUnknown ? "from" : to == kUnknown ? "to" : nullptr;
    if (end != nullptr) {
      return fail(ec, fmt::format("edges[{}]: unknown node {} in \"{}\"", index,
                                  quoted(end[0] == 'f' ? *rec.from : *rec.to), end));
    }
    rec.edge.From = g_.slotFirst[from];
    // Set by indexEdges, where these reads from all over the node slots run
    // back to back.
    rec.edge.To = nullptr;
    if (g_.storeEdge(std::move(rec.edge)) == nullptr) {
      return fail(ec, fmt::format("edges[{}]: too many edges", index));
    }
    edgeFrom_.push_back(from);
    edgeTo_.push_back(to);
    return true;
  }

  // The edges are indexed together once all are read: one pass over them
  // instead of a list append per edge.
  void indexEdges() {
    const auto first = static_cast<std::uint32_t>(g_.edges.size() - edgeFrom_.size());
    for (std::size_t i = 0; i < edgeTo_.size(); ++i)
      g_.edges[first + i].To = g_.slotFirst[edgeTo_[i]];
    g_.slotOut.addBatch(edgeFrom_, [&](std::size_t i) {
      return g_.outEdge(first + static_cast<std::uint32_t>(i), edgeTo_[i]);
    });
    g_.generation = detail::nextGeneration();
    std::vector<std::uint32_t>().swap(edgeFrom_);
    std::vector<std::uint32_t>().swap(edgeTo_);
  }

  static constexpr std::uint32_t kUnknown = IdIndex::kAbsent;
  std::string lastFrom_;
  std::uint64_t lastFromHash_ = 0;
  std::uint32_t lastFromSlot_ = kUnknown;

  std::unique_ptr<Graph> graph_;
  GraphImpl& g_;  // private to this load: no lock needed

  Level level_ = Level::Top;
  Section rootSection_ = Section::None;  // the root member whose value comes next
  Section section_ = Section::None;      // the list being read
  bool seenNodes_ = false;
  bool seenEdges_ = false;
  bool nodesDone_ = false;
  std::size_t index_ = 0;
  std::size_t skip_ = 0;  // depth inside a value being ignored
  Field field_ = Field::Unknown;
  TextMemo texts_;
  // The ends (slots) of the edges stored and not indexed yet.
  std::vector<std::uint32_t> edgeFrom_;
  std::vector<std::uint32_t> edgeTo_;
  std::string key_;
  std::string text_;
  NodeRecord node_;
  EdgeRecord edge_;
  std::vector<EdgeRecord> pending_;
  std::string message_;
};

// Feeds a document to the parser in pieces and reports where it broke.
class Loader {
 public:
  explicit Loader(std::string_view name) : name_(name), parser_(boost::json::parse_options{}) {}

  // Parses one more piece; `last` marks the end of the document.
  platform::Status feed(const char* data, std::size_t size, bool last) {
    std::size_t at = 0;
    if (!parser_.done()) {
      error_code ec;
      at = parser_.write_some(!last, data, size, ec);
      if (ec) return failAt(data, at, ec);
    }
    if (parser_.done()) {
      // The document is complete; only white space may follow.
      const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
      const char* rest = std::find_if_not(data + at, data + size, isSpace);
      if (rest != data + size) {
        return failAt(data, static_cast<std::size_t>(rest - data),
                      "unexpected data after the JSON value");
      }
    }
    countLines(data, size);
    if (last && !parser_.done()) return failAt(data, size, "the JSON value is incomplete");
    return {};
  }

  bool done() const { return parser_.done(); }
  std::unique_ptr<Graph> take() { return parser_.handler().take(); }

 private:
  platform::Status failAt(const char* data, std::size_t offset, const error_code& ec) {
    const std::string& own = parser_.handler().message();
    if (!own.empty()) return platform::fail(std::string(name_) + ": " + own);
    return failAt(data, offset, ec.message());
  }

  platform::Status failAt(const char* data, std::size_t offset, const std::string& what) {
    countLines(data, offset);
    return platform::fail(
        fmt::format("{}: invalid JSON at line {}, column {}: {}", name_, line_, column_, what));
  }

  void countLines(const char* data, std::size_t size) {
    for (const char* p = data; p < data + size;) {
      const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(data + size - p));
      if (nl == nullptr) {
        column_ += static_cast<std::size_t>(data + size - p);
        break;
      }
      ++line_;
      column_ = 1;
      p = static_cast<const char*>(nl) + 1;
    }
  }

  std::string_view name_;
  boost::json::basic_parser<Builder> parser_;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
};

// Reads a file in pieces on a thread of its own, one piece ahead of the
// parser, so that the copying out of the system's file cache overlaps the
// parsing.
class ReadAhead {
 public:
  struct Piece {
    const char* data = nullptr;
    std::size_t size = 0;
    bool last = false;  // the end of the file (or a read error) follows
    int error = 0;      // errno of a failed read
  };

  explicit ReadAhead(std::FILE* f) : f_(f), reader_([this] { run(); }) {}
  ~ReadAhead() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    reader_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next piece. The one returned before is handed back for reading into.
  Piece next() {
    std::unique_lock lock(mu_);
    if (handedOut_) {
      buffers_[current_].full = false;
      current_ ^= 1;
      changed_.notify_all();
    }
    Buffer& b = buffers_[current_];
    changed_.wait(lock, [&] { return b.full; });
    handedOut_ = true;
    return b.piece;
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;

  struct Buffer {
    std::vector<char> bytes = std::vector<char>(kPiece);
    Piece piece;
    bool full = false;
  };

  void run() {
    for (std::size_t i = 0;; i ^= 1) {
      Buffer& b = buffers_[i];
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return stop_ || !b.full; });
        if (stop_) return;
      }
      Piece piece{.data = b.bytes.data()};
      piece.size = std::fread(b.bytes.data(), 1, b.bytes.size(), f_);
      if (piece.size < b.bytes.size()) {
        piece.last = true;
        if (std::ferror(f_)) piece.error = errno != 0 ? errno : EIO;
      }
      {
        std::lock_guard lock(mu_);
        b.piece = piece;
        b.full = true;
      }
      changed_.notify_all();
      if (piece.last) return;
    }
  }

  std::FILE* f_;
  std::mutex mu_;
  std::condition_variable changed_;
  Buffer buffers_[2];
  std::size_t current_ = 0;  // the buffer next() returns next
  bool handedOut_ = false;   // next() returned buffers_[current_] last
  bool stop_ = false;
  std::thread reader_;  // last: starts once everything above is ready
};

}  // namespace

platform::Result<std::unique_ptr<Graph>> LoadGraphJSON(std::string_view json,
                                                       std::string_view name) {
  try {
    Loader loader(name);
    if (auto st = loader.feed(json.data(), json.size(), true); !st) {
      return std::unexpected(st.error());
    }
    return loader.take();
  } catch (const std::exception& e) {
    return platform::fail(fmt::format("{}: {}", name, e.what()));
  }
}

platform::Result<std::unique_ptr<Graph>> LoadGraphFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return platform::fail(fmt::format("{}: cannot open the file: {}", path, std::strerror(errno)));
  }
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  auto loaded = [&]() -> platform::Result<std::unique_ptr<Graph>> {
    try {
      Loader loader(path);
      ReadAhead reader(f);
      while (true) {
        const ReadAhead::Piece piece = reader.next();
        if (piece.error != 0) {
          return platform::fail(
              fmt::format("{}: cannot read the file: {}", path, std::strerror(piece.error)));
        }
        if (auto st = loader.feed(piece.data, piece.size, piece.last); !st) {
          return std::unexpected(st.error());
        }
        if (piece.last) return loader.take();
      }
    } catch (const std::exception& e) {
      return platform::fail(fmt::format("{}: {}", path, e.what()));
    }
  }();
  // The loader's own buffers are freed by now; a large file leaves many
  // megabytes of them resident otherwise.
  platform::give_back_memory();
  return loaded;
}

}  // namespace orvanta::routing
