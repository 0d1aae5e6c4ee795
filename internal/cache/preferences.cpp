/*
 * Keeps per-user lists as JSON texts in the cache and turns them into vectors or answer text. A
 * change runs as a callback inside store->Update: it decodes the stored text, edits the vector and
 * returns the new text, an empty optional to delete the key, or an error. Plain reads fetch and
 * decode, while the JSON reads first scan the stored bytes and pass them on undecoded when they
 * already have the writer's form. For that shortcut to work, write_json, the decoders' field
 * bindings and the member tables in the JSON functions must agree on keys, types and order.
 */
#include "internal/cache/preferences.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <span>

#include "internal/platform/json/reader.hpp"
#include "internal/platform/settings.hpp"

namespace orvanta::cache {

using platform::Context;
using platform::fail;
using platform::Result;
using platform::Status;
namespace json = platform::json;

namespace {

// The trailing colon matters: key_for appends the user ID directly, so user "u1" gives the kind
// "prefs:saved_city:u1".
constexpr std::string_view kSavedCityKind = "prefs:saved_city:";
constexpr std::string_view kSearchHistoryKind = "prefs:search_history:";
constexpr std::string_view kArrow = "\xE2\x86\x92";  // U+2192 RIGHTWARDS ARROW

// Copies the user ID into both Kind and Code, so the key does not depend on the caller's view
// staying alive. Reads and changes of one list must both build their key here, or they would
// address different entries.
CacheKey key_for(std::string_view kind, std::string_view userID) {
  CacheKey key;
  key.Kind.reserve(kind.size() + userID.size());
  key.Kind.append(kind).append(userID);
  key.Code = std::string(userID);
  return key;
}

// "null", "a boolean", "an array", ...
std::string kind_with_article(json::Value::Kind k) {
  const std::string_view name = json::kind_name(k);
  if (k == json::Value::Kind::null) return std::string(name);
  // Chooses the article by first letter, enough for these names: "array" and "object" take "an",
  // "boolean" takes "a". It reads the first character, so the name must not be empty.
  return (name.front() == 'a' || name.front() == 'o' ? "an " : "a ") + std::string(name);
}

// JSON allows just these four; std::isspace would also accept vertical tab and form feed.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The stored text as one JSON array (or null), with nothing after it.
Result<json::Value> parse_list(std::string_view text) {
  // parse_first stops after the first value and reports where in end. The loop below then checks
  // the rest, so "[] \n" passes and "[] x" fails.
  std::size_t end = 0;
  auto v = json::parse_first(text, &end);
  if (!v) return fail(std::move(v.error()));
  if (v->kind != json::Value::Kind::array && v->kind != json::Value::Kind::null) {
    return fail(std::string("json: cannot decode ") + kind_with_article(v->kind) + " as a list");
  }
  for (std::size_t i = end; i < text.size(); ++i) {
    if (!is_json_space(text[i])) return fail("json: unexpected data after the list");
  }
  return v;
}

// The payload lets a caller tell a broken limit from a store or JSON error without reading the
// text.
platform::Error limit_error(PreferenceLimit which, std::string text) {
  return platform::Error::with_payload(std::move(text), which);
}

// Bind ties the keys of one JSON object to the members of one T. The first bad item fails the
// whole list, so a change never writes back a list with entries silently dropped.
template <class T, class Bind>
Result<std::vector<T>> decode_list(std::string_view text, Bind bind) {
  auto v = parse_list(text);
  if (!v) return fail(std::move(v.error()));
  std::vector<T> out;
  out.reserve(v->items.size());
  for (const json::Value& item : v->items) {
    // A fresh entry per item keeps a missing key at its default instead of the previous item's
    // value. The fields refer to this entry, so it may be moved out only after decode has filled
    // it.
    T entry;
    json::Fields fields;
    bind(fields, entry);
    if (auto s = fields.decode(item); !s) return fail(std::move(s.error()));
    out.push_back(std::move(entry));
  }
  return out;
}

template <class T>
Result<std::string> encode_list(const std::vector<T>& list) {
  auto text = json::encode(list);
  if (!text) return fail("json: cannot encode the list");
  return std::move(*text);
}

// Nothing stored counts as an empty list, so the first addition for a user needs no special case.
// Stored text that does not decode is an error, not an empty list.
Result<std::vector<PreferenceSavedCity>> saved_cities_of(const std::optional<std::string>& stored) {
  if (!stored) return std::vector<PreferenceSavedCity>{};
  return decodeSavedCities(*stored);
}

Result<std::vector<PreferenceSearchHistory>> history_of(const std::optional<std::string>& stored) {
  if (!stored) return std::vector<PreferenceSearchHistory>{};
  return decodeSearchHistory(*stored);
}

// One member of a stored entry: its key, and whether its value is an
// integer (else a text).
struct Member {
  std::string_view key;
  bool integer;
};

// A scan of stored text against the exact form the writer gives a list of
// entries with `members` in that order: "[", the entries joined by ",",
// each "{" "\"key\":value" joined by "," "}", "]", nothing around; every
// text one the writer leaves unchanged, every integer as std::to_chars
// writes an int64. Text in that form decodes to entries that write back as
// the same bytes.
class WrittenForm {
 public:
  explicit WrittenForm(std::string_view text) : text_(text) {}

  // A false result means only "not in this form", not "invalid JSON": "[ ]" is refused for its
  // space and is then decoded the slow way. The early test for "]" accepts "[]"; after a comma
  // another entry is required, so a trailing comma is refused.
  bool list(std::span<const Member> members) {
    if (!literal("[")) return false;
    if (literal("]")) return at_end();
    do {
      if (!entry(members)) return false;
    } while (literal(","));
    return literal("]") && at_end();
  }

 private:
  bool entry(std::span<const Member> members) {
    if (!literal("{")) return false;
    // Members must appear in table order with none missing or extra. An entry with an unknown key
    // therefore fails here and goes through decoding, which drops that key.
    for (std::size_t m = 0; m < members.size(); ++m) {
      if (m > 0 && !literal(",")) return false;
      if (!literal("\"") || !literal(members[m].key) || !literal("\":")) return false;
      if (!(members[m].integer ? integer() : text())) return false;
    }
    return literal("}");
  }

  // Takes the first quote as the end of the text. If that quote was escaped, the piece ends in a
  // backslash, which a JSON writer has to escape, so written_unchanged refuses it.
  bool text() {
    if (!literal("\"")) return false;
    std::size_t end = text_.find('"', at_);
    if (end == std::string_view::npos) return false;
    if (!json::written_unchanged(text_.substr(at_, end - at_))) return false;
    at_ = end + 1;
    return true;
  }

  // Parses the number, writes it again and compares the bytes. "007" parses as 7 and comes back as
  // "7", so it is refused, as are "-0" and values outside int64.
  bool integer() {
    std::int64_t v = 0;
    const char* start = text_.data() + at_;
    auto [end, ec] = std::from_chars(start, text_.data() + text_.size(), v);
    if (ec != std::errc{}) return false;
    // The longest int64, the minimum value, takes 20 characters, so 24 are enough.
    char again[24];
    auto [again_end, again_ec] = std::to_chars(again, again + sizeof again, v);
    const std::string_view read(start, static_cast<std::size_t>(end - start));
    if (again_ec != std::errc{} || read != std::string_view(again, again_end)) return false;
    at_ += read.size();
    return true;
  }

  // Moves forward only on a match, so a failed call can serve as a test for an optional token. at_
  // never passes the end of the text, which keeps substr from throwing.
  bool literal(std::string_view s) {
    if (text_.substr(at_, s.size()) != s) return false;
    at_ += s.size();
    return true;
  }
  bool at_end() const { return at_ == text_.size(); }

  std::string_view text_;
  std::size_t at_ = 0;
};

bool in_written_form(std::string_view text, std::span<const Member> members) {
  return WrittenForm(text).list(members);
}

}  // namespace

// The key order here has to match kMembers in savedCitiesJSON. If the two drift apart, newly
// stored lists miss the shortcut and are decoded and rewritten on each read.
void write_json(json::Writer& w, const PreferenceSavedCity& c) {
  w.begin_object();
  w.member("city_code", c.CityCode);
  w.member("name", c.Name);
  w.end_object();
}

// The same tie holds between this order and kMembers in searchHistoryJSON, where created_at is the
// one member marked as an integer.
void write_json(json::Writer& w, const PreferenceSearchHistory& h) {
  w.begin_object();
  w.member("query", h.Query);
  w.member("from_city", h.FromCity);
  w.member("to_city", h.ToCity);
  w.member("date", h.Date);
  w.member("created_at", h.CreatedAt);
  w.end_object();
}

Result<std::vector<PreferenceSavedCity>> decodeSavedCities(std::string_view text) {
  return decode_list<PreferenceSavedCity>(text, [](json::Fields& f, PreferenceSavedCity& c) {
    f.text("city_code", c.CityCode).text("name", c.Name);
  });
}

Result<std::vector<PreferenceSearchHistory>> decodeSearchHistory(std::string_view text) {
  return decode_list<PreferenceSearchHistory>(text,
                                              [](json::Fields& f, PreferenceSearchHistory& h) {
                                                f.text("query", h.Query)
                                                    .text("from_city", h.FromCity)
                                                    .text("to_city", h.ToCity)
                                                    .text("date", h.Date)
                                                    .integer("created_at", h.CreatedAt);
                                              });
}

Result<std::vector<PreferenceSavedCity>> Preferences::GetSavedCities(
    const Context& ctx, std::string_view userID) const {
  // The result has two layers: an error when the store failed, and an empty optional when the key
  // holds nothing.
  auto stored = store->Get(ctx, key_for(kSavedCityKind, userID));
  if (!stored) return fail(std::move(stored.error()));
  return saved_cities_of(*stored);
}

Result<std::vector<PreferenceSearchHistory>> Preferences::GetSearchHistory(
    const Context& ctx, std::string_view userID) const {
  auto stored = store->Get(ctx, key_for(kSearchHistoryKind, userID));
  if (!stored) return fail(std::move(stored.error()));
  return history_of(*stored);
}

Result<std::string> savedCitiesJSON(const std::optional<std::string>& stored) {
  static constexpr Member kMembers[] = {{"city_code", false}, {"name", false}};
  // Returning the stored bytes is equal to decoding and encoding them, since the scan accepts only
  // text that would be written back the same. Absent or "null" lists take the longer path and come
  // out as "[]".
  if (stored && in_written_form(*stored, kMembers)) return *stored;
  auto list = saved_cities_of(stored);
  if (!list) return fail(std::move(list.error()));
  return encode_list(*list);
}

Result<std::string> searchHistoryJSON(const std::optional<std::string>& stored) {
  static constexpr Member kMembers[] = {{"query", false},
                                        {"from_city", false},
                                        {"to_city", false},
                                        {"date", false},
                                        {"created_at", true}};
  if (stored && in_written_form(*stored, kMembers)) return *stored;
  auto list = history_of(stored);
  if (!list) return fail(std::move(list.error()));
  return encode_list(*list);
}

// The callback captures only done, not this or userID, and the key is built before the call
// returns. It calls done exactly once, with either the store's error or the converted list.
void Preferences::GetSavedCitiesJSONAsync(platform::EventLoop& loop, const Context& ctx,
                                          std::string_view userID, JSONCallback done) const {
  store->GetAsync(loop, ctx, key_for(kSavedCityKind, userID),
                  [done = std::move(done)](Result<std::optional<std::string>> stored) mutable {
                    if (!stored) return done(fail(std::move(stored.error())));
                    done(savedCitiesJSON(*stored));
                  });
}

void Preferences::GetSearchHistoryJSONAsync(platform::EventLoop& loop, const Context& ctx,
                                            std::string_view userID, JSONCallback done) const {
  store->GetAsync(loop, ctx, key_for(kSearchHistoryKind, userID),
                  [done = std::move(done)](Result<std::optional<std::string>> stored) mutable {
                    if (!stored) return done(fail(std::move(stored.error())));
                    done(searchHistoryJSON(*stored));
                  });
}

Result<PreferenceLimits> PreferenceLimits::from_env() {
  // Starts from the defaults and passes them as fallbacks, so an unset variable keeps its default.
  // The first variable that cannot be read ends the call with its error.
  PreferenceLimits limits;
  auto count = platform::env_positive_int("ORVANTA_MAX_SAVED_CITIES",
                                          static_cast<std::int64_t>(limits.max_saved_cities));
  if (!count) return fail(std::move(count.error()));
  auto bytes = platform::env_positive_int("ORVANTA_MAX_SAVED_CITY_FIELD_BYTES",
                                          static_cast<std::int64_t>(limits.max_field_bytes));
  if (!bytes) return fail(std::move(bytes.error()));
  limits.max_saved_cities = static_cast<std::size_t>(*count);
  limits.max_field_bytes = static_cast<std::size_t>(*bytes);
  return limits;
}

Status Preferences::AddSavedCity(const Context& ctx, std::string_view userID,
                                 std::string_view cityCode, std::string_view cityName) const {
  // Checked before the store is touched, and in bytes, not characters: with a limit of 200, a name
  // of 200 bytes passes and one of 201 fails.
  if (cityCode.size() > limits_.max_field_bytes || cityName.size() > limits_.max_field_bytes) {
    return fail(limit_error(
        PreferenceLimit::field_too_long,
        fmt::format("city code and name are limited to {} bytes each", limits_.max_field_bytes)));
  }
  return store->Update(
      ctx, key_for(kSavedCityKind, userID),
      [&](const std::optional<std::string>& stored) -> Result<std::optional<std::string>> {
        auto list = saved_cities_of(stored);
        if (!list) return fail(std::move(list.error()));
        bool renamed = false;
        for (auto& c : *list) {
          if (c.CityCode == cityCode) {
            c.Name = std::string(cityName);
            renamed = true;
            break;
          }
        }
        if (!renamed) {
          // Tested only for a new code, so a user with a full list can still rename a city. At a
          // limit of 100, the list may grow from 99 to 100 but not further.
          if (list->size() >= limits_.max_saved_cities) {
            return fail(limit_error(PreferenceLimit::too_many_saved_cities,
                                    fmt::format("at most {} saved cities; remove one first",
                                                limits_.max_saved_cities)));
          }
          list->push_back({std::string(cityCode), std::string(cityName)});
        }
        return encode_list(*list);
      },
      PreferenceTTL);
}

Status Preferences::RemoveSavedCity(const Context& ctx, std::string_view userID,
                                    std::string_view cityCode) const {
  return store->Update(
      ctx, key_for(kSavedCityKind, userID),
      [&](const std::optional<std::string>& stored) -> Result<std::optional<std::string>> {
        auto list = saved_cities_of(stored);
        if (!list) return fail(std::move(list.error()));
        // A code that is not in the list is no error: the remaining list is written back as it
        // was, with the expiry given below.
        std::erase_if(*list, [&](const PreferenceSavedCity& c) { return c.CityCode == cityCode; });
        if (list->empty()) return std::optional<std::string>();  // delete the key
        return encode_list(*list);
      },
      PreferenceTTL);
}

Status Preferences::AddSearchHistory(const Context& ctx, std::string_view userID,
                                     std::string_view fromCity, std::string_view toCity,
                                     std::string_view date) const {
  PreferenceSearchHistory entry;
  entry.Query = std::string(fromCity).append(kArrow).append(toCity);
  entry.FromCity = std::string(fromCity);
  entry.ToCity = std::string(toCity);
  entry.Date = std::string(date);
  // The time is taken once, before the update, and the cast drops fractions: 12.9 seconds become
  // 12.
  entry.CreatedAt =
      std::chrono::duration_cast<std::chrono::seconds>(clock_->wall_now().time_since_epoch())
          .count();
  return store->Update(
      ctx, key_for(kSearchHistoryKind, userID),
      [&](const std::optional<std::string>& stored) -> Result<std::optional<std::string>> {
        auto old = history_of(stored);
        if (!old) return fail(std::move(old.error()));
        std::vector<PreferenceSearchHistory> list;
        list.reserve(std::min(old->size() + 1, kMaxSearchHistory));
        // The entry is copied, not moved, so the callback would give the same result if it ran
        // again. Equal searches are not merged. With 50 stored, the new one goes first, the 49
        // newest follow and the oldest falls off.
        list.push_back(entry);
        for (auto& h : *old) {
          if (list.size() == kMaxSearchHistory) break;
          list.push_back(std::move(h));
        }
        return encode_list(list);
      },
      PreferenceTTL);
}

// The instance keeps pointers to store and clock, so both must outlive it.
std::unique_ptr<Preferences> NewPreferences(Cache& store, platform::Clock& clock,
                                            PreferenceLimits limits) {
  return std::make_unique<Preferences>(store, clock, limits);
}

}  // namespace orvanta::cache
