#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cache/store.hpp"
#include "internal/platform/clock.hpp"
#include "internal/platform/context.hpp"
#include "internal/platform/error.hpp"
#include "internal/platform/json/writer.hpp"

namespace orvanta::cache {

struct PreferenceSavedCity {
  std::string CityCode;  // "city_code"
  std::string Name;      // "name"
};

struct PreferenceSearchHistory {
  std::string Query;           // "query": from, the arrow "→", to
  std::string FromCity;        // "from_city"
  std::string ToCity;          // "to_city"
  std::string Date;            // "date"
  std::int64_t CreatedAt = 0;  // "created_at": seconds since 1970-01-01 UTC
};

// The bounds on what one user can store.
struct PreferenceLimits {
  std::size_t max_saved_cities = 100;
  std::size_t max_field_bytes = 200;  // of a saved city's code and of its name, each

  // ORVANTA_MAX_SAVED_CITIES and ORVANTA_MAX_SAVED_CITY_FIELD_BYTES, each a
  // positive integer; the defaults above when unset or empty.
  static platform::Result<PreferenceLimits> from_env();
};

// The payload of the error a change past a bound fails with; its text says
// what the bound is.
enum class PreferenceLimit { field_too_long, too_many_saved_cities };

// Written as compact objects with every key, in field order.
void write_json(platform::json::Writer& w, const PreferenceSavedCity& c);
void write_json(platform::json::Writer& w, const PreferenceSearchHistory& h);

// Each user's saved cities and recent searches, each list stored whole as one
// JSON array in the cache under "prefs:saved_city:<user>" and
// "prefs:search_history:<user>" (the user ID sanitised), every write with a
// fresh seven-day expiry. Holds no state: one instance serves all requests.
// Every change is atomic with respect to other changes of the same list: of
// two overlapping changes both take effect. Errors of the store and of JSON
// decoding are returned unchanged.
class Preferences {
 public:
  explicit Preferences(Cache& store, platform::Clock& clock = platform::system_clock(),
                       PreferenceLimits limits = {})
      : store(&store), clock_(&clock), limits_(limits) {}

  // The saved cities in order of first addition; empty when none are stored.
  platform::Result<std::vector<PreferenceSavedCity>> GetSavedCities(const platform::Context& ctx,
                                                                    std::string_view userID) const;
  // Renames the first entry with this code in place, or appends a new one.
  // Fails with a PreferenceLimit payload, storing nothing, when the code or
  // the name is longer than the limit, or when a new entry would make the
  // list longer than the limit (a list already longer still reads whole).
  platform::Status AddSavedCity(const platform::Context& ctx, std::string_view userID,
                                std::string_view cityCode, std::string_view cityName) const;
  // Drops every entry with this code; deletes the list when none is left.
  platform::Status RemoveSavedCity(const platform::Context& ctx, std::string_view userID,
                                   std::string_view cityCode) const;
  // The recent searches, newest first; empty when none are stored.
  platform::Result<std::vector<PreferenceSearchHistory>> GetSearchHistory(
      const platform::Context& ctx, std::string_view userID) const;

  // The two reads without waiting, from `loop`'s I/O thread (see
  // Cache::GetAsync): `done` runs there with the list as a JSON array in
  // the writer's exact form, the bytes writing the blocking form's result
  // gives (see savedCitiesJSON), or with the blocking form's error.
  using JSONCallback = std::move_only_function<void(platform::Result<std::string>)>;
  void GetSavedCitiesJSONAsync(platform::EventLoop& loop, const platform::Context& ctx,
                               std::string_view userID, JSONCallback done) const;
  void GetSearchHistoryJSONAsync(platform::EventLoop& loop, const platform::Context& ctx,
                                 std::string_view userID, JSONCallback done) const;
  // True when the asynchronous reads never wait on the calling thread.
  bool ReadsWithoutWaiting() const { return store->AsyncReads(); }
  // Puts a new entry first and keeps the newest 50.
  platform::Status AddSearchHistory(const platform::Context& ctx, std::string_view userID,
                                    std::string_view fromCity, std::string_view toCity,
                                    std::string_view date) const;

  static constexpr std::size_t kMaxSearchHistory = 50;

 private:
  Cache* store;             // not owned
  platform::Clock* clock_;  // not owned
  PreferenceLimits limits_;
};

std::unique_ptr<Preferences> NewPreferences(Cache& store,
                                            platform::Clock& clock = platform::system_clock(),
                                            PreferenceLimits limits = {});

// Decoding of stored lists, for this module and its tests: a JSON array of
// objects (null reads as an empty list); unknown keys are ignored, a missing
// key leaves its field empty, a value of the wrong type fails.
platform::Result<std::vector<PreferenceSavedCity>> decodeSavedCities(std::string_view json);
platform::Result<std::vector<PreferenceSearchHistory>> decodeSearchHistory(std::string_view json);
// A stored list (absent: none) as the JSON array an answer carries: the
// stored bytes themselves when they are already in the writer's exact form
// (as this service stores them), which then need no decoding; else decoded
// and written again, or the decoding's error.
platform::Result<std::string> savedCitiesJSON(const std::optional<std::string>& stored);
platform::Result<std::string> searchHistoryJSON(const std::optional<std::string>& stored);

}  // namespace orvanta::cache
