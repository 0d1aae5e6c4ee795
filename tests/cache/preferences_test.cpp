/*
 * Drives the saved-city and search-history operations against a live redis-server and checks them
 * from two sides: through the values the calls return, and through a raw connection that sees the
 * stored bytes, expiries and key count. Googletest builds a new fixture for each server-backed
 * test, so exact key counts hold and user IDs can be reused between tests. Time comes from a fake
 * clock that moves only when a test advances it. Later tests put threads and separate clients on
 * shared lists to show that no change is lost. The last part needs no server: it compares the JSON
 * answer functions with plain decoding and re-encoding on random lists.
 */
#include "internal/cache/preferences.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "internal/platform/json/writer.hpp"
#include "tests/cache/fixture.hpp"

namespace orvanta::cache {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Stands between the two city codes in a history entry's query; with both codes empty the query is
// these bytes alone.
constexpr const char* kArrow = "\xE2\x86\x92";

// Keeps stored order and duplicates, so comparing the result checks the position of each city as
// well as its presence.
std::vector<std::string> codes_of(const std::vector<PreferenceSavedCity>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.CityCode);
  return out;
}

using PreferencesTest = CacheFixture;

TEST_F(PreferencesTest, NothingStoredGivesEmptyLists) {
  auto cities = prefs->GetSavedCities(ctx, "nobody");
  ASSERT_TRUE(cities) << cities.error().text();
  EXPECT_TRUE(cities->empty());
  auto history = prefs->GetSearchHistory(ctx, "nobody");
  ASSERT_TRUE(history);
  EXPECT_TRUE(history->empty());
  // Reading a missing list must not create its key.
  EXPECT_EQ(raw.run({"DBSIZE"}).integer, 0);
  // One miss for the cities and one for the history: an absent key counts as a miss in the metrics
  // but reaches the caller as an empty list, not as an error.
  EXPECT_EQ(metrics->GetMetricsJSON().cache_misses["cache"], 2);
}

TEST_F(PreferencesTest, AddSavedCityInsertsOrRenamesInPlace) {
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "u1", "MOW", "Moscow"));
  EXPECT_EQ(raw.get("prefs:saved_city:u1"), R"([{"city_code":"MOW","name":"Moscow"}])");
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "u1", "LED", "Saint Petersburg"));
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "u1", "MOW", "Moskva"));
  // An empty code is a code like any other: it matches no earlier entry, so it is appended as a
  // third city.
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "u1", "", ""));
  // MOW was added first and renamed last, yet it stays in front: a rename changes the entry where
  // it stands and does not move it to the end.
  EXPECT_EQ(raw.get("prefs:saved_city:u1"),
            R"([{"city_code":"MOW","name":"Moskva"},{"city_code":"LED","name":"Saint Petersburg"},)"
            R"({"city_code":"","name":""}])");
  // 7 * 24 * 3600 = 604800 seconds, seven days. The exact match relies on asking right after the
  // write that set the expiry.
  EXPECT_EQ(raw.ttl("prefs:saved_city:u1"), 604800);
  auto list = prefs->GetSavedCities(ctx, "u1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Name, "Moskva");
  EXPECT_EQ((*list)[1].CityCode, "LED");
  // Codes are compared byte for byte: no trimming, no case folding.
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "u1", "mow", "lower"));
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "u1", " MOW", "spaced"));
  EXPECT_EQ(codes_of(*prefs->GetSavedCities(ctx, "u1")),
            (std::vector<std::string>{"MOW", "LED", "", "mow", " MOW"}));
}

TEST_F(PreferencesTest, StoredTextIsEscapedAndReadsBack) {
  const std::string name =
      "<b>Tom & \"Jerry\"</b>\\\n\xE2\x80\xA8 \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0";
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "u", "X", name));
  EXPECT_EQ(raw.get("prefs:saved_city:u"),
            "[{\"city_code\":\"X\",\"name\":\"\\u003cb\\u003eTom \\u0026 "
            "\\\"Jerry\\\"\\u003c/b\\u003e\\\\\\n"
            "\\u2028 \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0\"}]");
  auto list = prefs->GetSavedCities(ctx, "u");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // The escapes belong to the stored form only; a reader gets back the same bytes that were added.
  EXPECT_EQ((*list)[0].Name, name);
  // Bytes that are not UTF-8 are stored as U+FFFD.
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "u", "X", "a\xff"));
  // The replacement happens on writing, so the original byte cannot be recovered by a later read.
  // The code X was already present, so this is a rename and the list still has one entry.
  EXPECT_EQ(raw.get("prefs:saved_city:u"), "[{\"city_code\":\"X\",\"name\":\"a\\ufffd\"}]");
}

TEST_F(PreferencesTest, ReadsDoNotRenewTheExpiry) {
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "u", "MOW", "Moscow"));
  ASSERT_TRUE(prefs->AddSearchHistory(ctx, "u", "MOW", "LED", "2024-05-01"));
  // Cutting the expiry to 100 seconds makes a renewal visible: a read that refreshed it would
  // bring it back to 604800 and break the checks below.
  raw.run({"EXPIRE", "prefs:saved_city:u", "100"});
  raw.run({"EXPIRE", "prefs:search_history:u", "100"});
  ASSERT_TRUE(prefs->GetSavedCities(ctx, "u"));
  ASSERT_TRUE(prefs->GetSearchHistory(ctx, "u"));
  // An upper bound instead of equality, because a second may pass between setting the expiry and
  // asking for it.
  EXPECT_LE(raw.ttl("prefs:saved_city:u"), 100);
  EXPECT_LE(raw.ttl("prefs:search_history:u"), 100);
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "u", "LED", "Piter"));
  ASSERT_TRUE(prefs->AddSearchHistory(ctx, "u", "LED", "MOW", "2024-05-02"));
  // A change writes the whole list back with the full seven days, however little time was left.
  EXPECT_EQ(raw.ttl("prefs:saved_city:u"), 604800);
  EXPECT_EQ(raw.ttl("prefs:search_history:u"), 604800);
}

TEST_F(PreferencesTest, RemoveSavedCity) {
  // Removing from a user with no list deletes a missing key and succeeds.
  ASSERT_TRUE(prefs->RemoveSavedCity(ctx, "u", "MOW"));
  // The empty result of the removal must not be stored as an empty array.
  EXPECT_FALSE(raw.exists("prefs:saved_city:u"));

  ASSERT_TRUE(prefs->AddSavedCity(ctx, "u", "MOW", "Moscow"));
  ASSERT_TRUE(prefs->RemoveSavedCity(ctx, "u", "MOW"));
  EXPECT_FALSE(raw.exists("prefs:saved_city:u")) << "the last removal deletes the key";
  EXPECT_TRUE(prefs->GetSavedCities(ctx, "u")->empty());

  // Every entry with the code goes, the others keep their order.
  raw.run(
      {"SET", "prefs:saved_city:u",
       R"([{"city_code":"A","name":"1"},{"city_code":"B","name":"2"},{"city_code":"A","name":"3"},)"
       R"({"city_code":"C","name":"4"}])"});
  // The list with two A entries had to be set through the raw connection, since AddSavedCity
  // renames an existing code and so cannot produce a duplicate.
  ASSERT_TRUE(prefs->RemoveSavedCity(ctx, "u", "A"));
  EXPECT_EQ(raw.get("prefs:saved_city:u"),
            R"([{"city_code":"B","name":"2"},{"city_code":"C","name":"4"}])");

  // A code that is not there writes the same list back with a fresh expiry.
  raw.run({"EXPIRE", "prefs:saved_city:u", "100"});
  // Even a removal that matches nothing counts as a change for the expiry, unlike a read.
  ASSERT_TRUE(prefs->RemoveSavedCity(ctx, "u", "ZZZ"));
  EXPECT_EQ(raw.get("prefs:saved_city:u"),
            R"([{"city_code":"B","name":"2"},{"city_code":"C","name":"4"}])");
  EXPECT_EQ(raw.ttl("prefs:saved_city:u"), 604800);

  // The empty code removes only entries whose code is empty.
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "u", "", "blank"));
  ASSERT_TRUE(prefs->RemoveSavedCity(ctx, "u", ""));
  EXPECT_EQ(codes_of(*prefs->GetSavedCities(ctx, "u")), (std::vector<std::string>{"B", "C"}));
}

// Entries go in at the front and take their time from the fake clock. Neither codes nor dates are
// validated: empty codes and a date that is no date are stored as given.
TEST_F(PreferencesTest, SearchHistoryEntriesAndTheirForm) {
  ASSERT_TRUE(prefs->AddSearchHistory(ctx, "u", "MOW", "LED", "2024-05-01"));
  clock.advance(90s);
  ASSERT_TRUE(prefs->AddSearchHistory(ctx, "u", "", "", "not a date & <odd>"));
  clock.advance(10s);
  ASSERT_TRUE(prefs->AddSearchHistory(ctx, "u", "MOW", "LED", "2024-05-01"));  // never merged
  // Newest first: the third entry was added at 90 + 10 = 100 seconds after the start, the second
  // at 90 and the first at 0. The first and third differ only in created_at and both stay.
  EXPECT_EQ(raw.get("prefs:search_history:u"),
            std::string("[{\"query\":\"MOW") + kArrow +
                "LED\",\"from_city\":\"MOW\",\"to_city\":\"LED\",\"date\":\"2024-05-01\",\"created_"
                "at\":" +
                std::to_string(kStart + 100) + "},{\"query\":\"" + kArrow +
                "\",\"from_city\":\"\",\"to_city\":\"\",\"date\":\"not a date \\u0026 "
                "\\u003codd\\u003e\","
                "\"created_at\":" +
                std::to_string(kStart + 90) + "},{\"query\":\"MOW" + kArrow +
                "LED\",\"from_city\":\"MOW\",\"to_city\":\"LED\",\"date\":\"2024-05-01\",\"created_"
                "at\":" +
                std::to_string(kStart) + "}]");
  EXPECT_EQ(raw.ttl("prefs:search_history:u"), 604800);
  auto list = prefs->GetSearchHistory(ctx, "u");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Query, std::string("MOW") + kArrow + "LED");
  EXPECT_EQ((*list)[0].CreatedAt, kStart + 100);
  EXPECT_EQ((*list)[1].Query, kArrow);
  EXPECT_EQ((*list)[1].Date, "not a date & <odd>");
  EXPECT_EQ((*list)[2].CreatedAt, kStart);
  // The saved cities of the same user are another list.
  EXPECT_TRUE(prefs->GetSavedCities(ctx, "u")->empty());
}

// The clock moves one second after each addition, so entry Fi carries kStart + i - 1 and the order
// can be checked by time as well as by name.
TEST_F(PreferencesTest, SearchHistoryKeepsTheNewest50) {
  for (int i = 1; i <= 51; ++i) {
    ASSERT_TRUE(prefs->AddSearchHistory(ctx, "u", "F" + std::to_string(i), "T", "2024-01-01"));
    clock.advance(1s);
  }
  auto list = prefs->GetSearchHistory(ctx, "u");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 50u);
  EXPECT_EQ(list->front().FromCity, "F51");
  // F51 was added after 50 advances of one second, hence kStart + 50.
  EXPECT_EQ(list->front().CreatedAt, kStart + 50);
  EXPECT_EQ(list->back().FromCity, "F2");  // F1, the oldest, is gone
  // Strictly falling times over the whole list show that dropping the oldest entry did not disturb
  // the order of the rest.
  for (std::size_t i = 1; i < list->size(); ++i)
    EXPECT_GT((*list)[i - 1].CreatedAt, (*list)[i].CreatedAt);
  ASSERT_TRUE(prefs->AddSearchHistory(ctx, "u", "F52", "T", "2024-01-01"));
  list = prefs->GetSearchHistory(ctx, "u");
  ASSERT_EQ(list->size(), 50u);
  // The list was already full with F2 to F51, so adding F52 pushes out exactly one entry, F2.
  EXPECT_EQ(list->back().FromCity, "F3");
}

// User IDs are rewritten before they become part of a key, and different IDs can end up the same.
// Callers that need separate lists must use IDs that stay distinct after the rewriting.
TEST_F(PreferencesTest, UserIdsThatSanitiseAlikeShareAList) {
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "a b", "MOW", "Moscow"));
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "a_b", "LED", "Piter"));
  // The space in "a b" becomes an underscore, so both additions went to the key of "a_b".
  EXPECT_EQ(codes_of(*prefs->GetSavedCities(ctx, "a b")), (std::vector<std::string>{"MOW", "LED"}));
  ASSERT_TRUE(prefs->AddSearchHistory(ctx, "x:y", "A", "B", ""));
  EXPECT_EQ(prefs->GetSearchHistory(ctx, "x_colon_y")->size(), 1u);
  // Odd user IDs stay inside their own key.
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "u\r\nFLUSHALL\r\n/..", "K", "k"));
  // Carriage return, newline and slash turn into _cr_, _newline_ and _slash_, while the dots stay.
  // Two replaced characters in a row give the double underscore.
  EXPECT_TRUE(raw.exists("prefs:saved_city:u_cr__newline_FLUSHALL_cr__newline__slash_.."));
  // One key each for the a_b cities, the x_colon_y history and the odd ID. The earlier two would
  // be missing if the FLUSHALL in that ID had run as a command.
  EXPECT_EQ(raw.run({"DBSIZE"}).integer, 3);
}

// A user's saved cities are bounded in number and in the length of each
// field; a change past a bound fails with a payload naming which bound, and
// leaves the stored list as it was. Renaming a city of a full list is fine.
TEST_F(PreferencesTest, SavedCitiesAreBoundedInNumberAndFieldLength) {
  // Shares store and keys with prefs and differs only in its limits, so prefs can later store a
  // list that is longer than this object would accept.
  Preferences small(*store, clock, PreferenceLimits{.max_saved_cities = 2, .max_field_bytes = 6});
  ASSERT_TRUE(small.AddSavedCity(ctx, "u", "MOW", "Moscow"));
  ASSERT_TRUE(small.AddSavedCity(ctx, "u", "LED", "Piter"));

  // An empty refused means the addition must succeed; otherwise it names the limit expected in the
  // error's payload, and text gives the full message.
  struct Case {
    std::string code, name;
    std::optional<PreferenceLimit> refused;
    std::string text;
  };
  // Run in order against one list that is already full. Six bytes are still accepted ("Moskva"),
  // seven are not ("Moskva!", "LED1234"). LED1234 breaks both limits, being a new city in a full
  // list as well, and the field length is the one reported.
  const std::vector<Case> cases = {
      {"KZN", "Kazan", PreferenceLimit::too_many_saved_cities,
       "at most 2 saved cities; remove one first"},
      {"MOW", "Moskva", std::nullopt, ""},  // a rename does not grow the list
      {"MOW", "Moskva!", PreferenceLimit::field_too_long,
       "city code and name are limited to 6 bytes each"},
      {"LED1234", "x", PreferenceLimit::field_too_long,
       "city code and name are limited to 6 bytes each"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code + " " + c.name);
    // Taken before each case because the accepted rename changes the stored text that later
    // refusals must leave alone.
    std::string before = raw.get("prefs:saved_city:u");
    auto st = small.AddSavedCity(ctx, "u", c.code, c.name);
    if (!c.refused) {
      EXPECT_TRUE(st) << st.error().text();
      continue;
    }
    ASSERT_FALSE(st);
    ASSERT_NE(st.error().payload<PreferenceLimit>(), nullptr);
    EXPECT_EQ(*st.error().payload<PreferenceLimit>(), *c.refused);
    EXPECT_EQ(st.error().text(), c.text);
    EXPECT_EQ(raw.get("prefs:saved_city:u"), before);
  }
  EXPECT_EQ(codes_of(*small.GetSavedCities(ctx, "u")), (std::vector<std::string>{"MOW", "LED"}));
  // A list stored longer than the bound still reads whole, and shrinks on removal.
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "u", "KZN", "Kazan"));
  // Limits are applied when adding, not when reading, so three cities come back under a limit of
  // two. Lowering a limit therefore hides no stored data.
  EXPECT_EQ(small.GetSavedCities(ctx, "u")->size(), 3u);
  ASSERT_TRUE(small.RemoveSavedCity(ctx, "u", "KZN"));
  EXPECT_EQ(codes_of(*small.GetSavedCities(ctx, "u")), (std::vector<std::string>{"MOW", "LED"}));
}

// Environment variables belong to the whole process, so both are cleared first, to make the
// defaults visible whatever was exported, and cleared again as the last step.
TEST(PreferenceLimitsTest, ReadFromTheEnvironment) {
  const char* count = "ORVANTA_MAX_SAVED_CITIES";
  const char* bytes = "ORVANTA_MAX_SAVED_CITY_FIELD_BYTES";
  ::unsetenv(count);
  ::unsetenv(bytes);
  auto defaults = PreferenceLimits::from_env();
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->max_saved_cities, PreferenceLimits{}.max_saved_cities);
  EXPECT_EQ(defaults->max_field_bytes, PreferenceLimits{}.max_field_bytes);
  ::setenv(count, "7", 1);
  ::setenv(bytes, "300", 1);
  auto set = PreferenceLimits::from_env();
  ASSERT_TRUE(set);
  EXPECT_EQ(set->max_saved_cities, 7u);
  EXPECT_EQ(set->max_field_bytes, 300u);
  ::setenv(bytes, "0", 1);
  // The count is still a valid 7 here, so the zero is the only thing to refuse, and the error has
  // to name the variable that holds it.
  auto bad = PreferenceLimits::from_env();
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find(bytes), std::string::npos) << bad.error().text();
  ::unsetenv(count);
  ::unsetenv(bytes);
}

TEST_F(PreferencesTest, DecodingOfStoredValues) {
  // Unknown keys are ignored, a missing key leaves its field empty, keys
  // match ignoring case when no exact match exists, a null entry is empty.
  raw.run(
      {"SET", "prefs:saved_city:u",
       R"( [{"city_code":"A","extra":[1,{"x":null}]},{"NAME":"only name"},null,{"city_code":"B","name":null}] )"});
  auto cities = prefs->GetSavedCities(ctx, "u");
  ASSERT_TRUE(cities) << cities.error().text();
  // The null entry counts as a city with empty fields instead of being skipped, which makes four.
  // The spaces around the array do no harm.
  ASSERT_EQ(cities->size(), 4u);
  EXPECT_EQ((*cities)[0].CityCode, "A");
  EXPECT_EQ((*cities)[0].Name, "");
  EXPECT_EQ((*cities)[1].Name, "only name");
  EXPECT_EQ((*cities)[2].CityCode, "");
  EXPECT_EQ((*cities)[3].CityCode, "B");

  raw.run({"SET", "prefs:search_history:u", R"([{"query":"q","created_at":-5},{}])"});
  auto history = prefs->GetSearchHistory(ctx, "u");
  ASSERT_TRUE(history) << history.error().text();
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[0].CreatedAt, -5);
  // A missing created_at reads as 0, while a negative one is kept as stored.
  EXPECT_EQ((*history)[1].CreatedAt, 0);

  // A bare null is an empty list, not a malformed value.
  raw.run({"SET", "prefs:saved_city:n", "null"});
  auto none = prefs->GetSavedCities(ctx, "n");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());
}

// A stored value that is not a JSON array of such objects fails every read
// and every change of that list, and is left as it is.
TEST_F(PreferencesTest, BadStoredValueFailsReadsAndChangesAndStaysUntouched) {
  // Covers text that is no JSON, the wrong outer type, wrong entry and field types, trailing text
  // and an array cut short. An empty string is also an error: only a missing key means "no list".
  const char* bad_cities[] = {
      "not json", "", "{}", "\"text\"", "[1]", R"([{"name":5}])", "[] x", "[{\"city_code\":\"A\"}",
      "[[]]"};
  for (const char* bad : bad_cities) {
    SCOPED_TRACE(bad);
    // The 1000-second expiry exposes a rewrite that happens to store the same bytes, since a write
    // would raise it to seven days.
    raw.run({"SET", "prefs:saved_city:u", bad, "EX", "1000"});
    auto read = prefs->GetSavedCities(ctx, "u");
    ASSERT_FALSE(read);
    const std::string why = read.error().text();
    // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
    // test.
    EXPECT_EQ(why.rfind("json: ", 0), 0u) << why;
    // Both changes run while the braced list is built, before the loop body checks either of them.
    for (auto change : {prefs->AddSavedCity(ctx, "u", "MOW", "Moscow"),
                        prefs->RemoveSavedCity(ctx, "u", "MOW")}) {
      ASSERT_FALSE(change);
      // A change has to decode the current list before it can alter it, so it fails with the same
      // message as the read.
      EXPECT_EQ(change.error().text(), why);
    }
    EXPECT_EQ(raw.get("prefs:saved_city:u"), bad);
    EXPECT_LE(raw.ttl("prefs:saved_city:u"), 1000);
  }
  // Times must be integers that fit and are spelled plainly: 1e3 is a whole number but is refused
  // for its form, and the twenty-digit value is too large. The first and last cases have the wrong
  // entry type and the wrong outer type.
  const char* bad_history[] = {"[1.5]",
                               R"([{"created_at":1.5}])",
                               R"([{"created_at":"1"}])",
                               R"([{"created_at":1e3}])",
                               R"([{"created_at":99999999999999999999}])",
                               R"({"query":"x"})"};
  for (const char* bad : bad_history) {
    SCOPED_TRACE(bad);
    raw.run({"SET", "prefs:search_history:u", bad});
    auto read = prefs->GetSearchHistory(ctx, "u");
    ASSERT_FALSE(read);
    auto change = prefs->AddSearchHistory(ctx, "u", "A", "B", "");
    ASSERT_FALSE(change);
    EXPECT_EQ(change.error().text(), read.error().text());
    EXPECT_EQ(raw.get("prefs:search_history:u"), bad);
  }
  // Each of those reads was a hit; nothing was written.
  EXPECT_EQ(raw.run({"DBSIZE"}).integer, 2);
}

TEST_F(PreferencesTest, StoppedServerFailsEveryOperationQuicklyAndRecovers) {
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "u", "MOW", "Moscow"));
  server.stop();
  // The same "cache get" text is expected from additions and removals too, because a change begins
  // by reading the list and goes no further when that fails.
  const std::string read_error = "cache get: redis 127.0.0.1:" + std::to_string(server.port()) +
                                 ": connect: Connection refused";
  auto start = Clock::now();
  auto cities = prefs->GetSavedCities(ctx, "u");
  ASSERT_FALSE(cities);
  EXPECT_EQ(cities.error().text(), read_error);
  auto history = prefs->GetSearchHistory(ctx, "u");
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().text(), read_error);
  for (auto s :
       {prefs->AddSavedCity(ctx, "u", "LED", "Piter"), prefs->RemoveSavedCity(ctx, "u", "MOW"),
        prefs->AddSearchHistory(ctx, "u", "A", "B", "")}) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), read_error);
  }
  // Five operations share this second. Waiting out the 500 ms connect timeout just twice would
  // already use it up, so a refused connection has to be reported at once.
  EXPECT_LT(Clock::now() - start, 1s);

  server.start();
  ASSERT_TRUE(prefs->AddSavedCity(ctx, "u", "LED", "Piter"));
  // Only LED is there: the restarted server came back without MOW, and the addition refused during
  // the stop was not replayed. The client reconnects without being rebuilt.
  EXPECT_EQ(codes_of(*prefs->GetSavedCities(ctx, "u")), (std::vector<std::string>{"LED"}));
}

// Many simultaneous changes of one user's list, with a pool large enough
// that nothing but the store orders them: every change is kept.
TEST_F(PreferencesTest, ConcurrentAdditionsToOneListAreAllKept) {
  // 48 threads with 5 additions each make 240 cities, and 64 connections are enough for each
  // thread to hold one without waiting.
  constexpr int threads = 48;
  constexpr int per_thread = 5;
  constexpr std::size_t pool = 64;
  auto options = options_for(server.port());
  options.pool_size = pool;
  platform::redis::Client big(options);
  auto big_store = NewCacheStore(big, *metrics);
  // Room for exactly every addition: the bound is checked on the list as stored.
  Preferences p(*big_store, clock, PreferenceLimits{.max_saved_cities = threads * per_thread});

  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        std::string code = "C" + std::to_string(t) + "_" + std::to_string(i);
        if (!p.AddSavedCity(ctx, "shared", code, "city " + code)) failures++;
        if (!p.AddSearchHistory(ctx, "shared", code, "X", "2024-01-01")) failures++;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
  auto cities = prefs->GetSavedCities(ctx, "shared");
  ASSERT_TRUE(cities);
  std::set<std::string> codes;
  for (const auto& c : *cities) codes.insert(c.CityCode);
  EXPECT_EQ(codes.size(), static_cast<std::size_t>(threads * per_thread));
  // The set above shows that no code is missing; the equal list size shows that none was stored
  // twice.
  EXPECT_EQ(cities->size(), static_cast<std::size_t>(threads * per_thread));
  // The 240 history entries went through the same contention and are cut to the newest 50.
  EXPECT_EQ(prefs->GetSearchHistory(ctx, "shared")->size(), 50u);
  EXPECT_LE(big.open_connections(), pool);
  // At most 64 connections of the large pool, 4 of the fixture's pool and the raw one that is
  // asking.
  EXPECT_LE(raw.connected_clients(), static_cast<long long>(pool + kPool) + 1);
}

// Two independent clients, as two service processes, change one list at
// the pace of requests: WATCH keeps every change.
TEST_F(PreferencesTest, ChangesFromTwoClientsAreAllKept) {
  // Separate clients and stores share no state that could order the changes inside the process, so
  // conflicts can be settled only through the server.
  platform::redis::Client client_a(options_for(server.port())),
      client_b(options_for(server.port()));
  auto store_a = NewCacheStore(client_a, *metrics), store_b = NewCacheStore(client_b, *metrics);
  Preferences prefs_a(*store_a, clock), prefs_b(*store_b, clock);
  constexpr int per_client = 25;
  std::atomic<int> failures{0};
  auto run = [&](const Preferences& p, const std::string& tag) {
    std::minstd_rand rng(std::hash<std::string>{}(tag));
    for (int i = 0; i < per_client; ++i) {
      if (!p.AddSavedCity(ctx, "both", tag + std::to_string(i), "n")) failures++;
      // Pauses between 1 ms and just under 4 ms, so the two writers drift against each other and
      // do not run in step.
      std::this_thread::sleep_for(std::chrono::microseconds(1000 + rng() % 3000));
    }
  };
  // std::thread copies its arguments; cref passes each Preferences by reference instead.
  std::thread a(run, std::cref(prefs_a), "A"), b(run, std::cref(prefs_b), "B");
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(prefs->GetSavedCities(ctx, "both")->size(), static_cast<std::size_t>(2 * per_client));
}

// Many users at once, each with a few overlapping requests: every change is
// kept, the lists of different users never mix, and the pool stays bounded.
TEST_F(PreferencesTest, ManyUsersConcurrently) {
  // 16 * 3 = 48 threads compete for the fixture's 4 connections, so requests have to wait for one
  // and still succeed.
  constexpr int users = 16;
  constexpr int workers_per_user = 3;
  constexpr int rounds = 8;
  std::atomic<int> failures{0};
  std::atomic<long long> most_clients{0};
  std::vector<std::thread> workers;
  for (int u = 0; u < users; ++u) {
    for (int w = 0; w < workers_per_user; ++w) {
      workers.emplace_back([&, u, w] {
        const std::string user = "user " + std::to_string(u);
        for (int r = 0; r < rounds; ++r) {
          const std::string code = "W" + std::to_string(w) + "R" + std::to_string(r);
          if (!prefs->AddSavedCity(ctx, user, code, "n")) failures++;
          // The user's number goes in as the destination, a marker that shows below whether an
          // entry landed in another user's history.
          if (!prefs->AddSearchHistory(ctx, user, code, std::to_string(u), "d")) failures++;
          if (r % 2 == 1) {
            // Drop the city added in the previous round.
            const std::string prev = "W" + std::to_string(w) + "R" + std::to_string(r - 1);
            if (!prefs->RemoveSavedCity(ctx, user, prev)) failures++;
          }
          if (!prefs->GetSavedCities(ctx, user)) failures++;
        }
        // One worker samples the connection count as it finishes, when others are likely still
        // busy; a count taken only after the joins could miss the peak.
        if (u == 0 && w == 0) {
          testing::RawRedis look(server.port());
          most_clients = look.connected_clients();
        }
      });
    }
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (int u = 0; u < users; ++u) {
    const std::string user = "user " + std::to_string(u);
    auto cities = prefs->GetSavedCities(ctx, user);
    ASSERT_TRUE(cities);
    std::set<std::string> got;
    for (const auto& c : *cities) got.insert(c.CityCode);
    std::set<std::string> want;
    for (int w = 0; w < workers_per_user; ++w) {
      // Odd rounds remove the city of the even round before them, so rounds 1, 3, 5 and 7 survive:
      // 4 codes for each of 3 workers, 12 per user.
      for (int r = 1; r < rounds; r += 2)
        want.insert("W" + std::to_string(w) + "R" + std::to_string(r));
    }
    EXPECT_EQ(got, want) << user;
    auto history = prefs->GetSearchHistory(ctx, user);
    ASSERT_TRUE(history);
    // 3 * 8 = 24 entries stay under the cap of 50, so a missing one would be a lost write and not
    // a trimmed one.
    EXPECT_EQ(history->size(), static_cast<std::size_t>(workers_per_user * rounds)) << user;
    for (const auto& h : *history) EXPECT_EQ(h.ToCity, std::to_string(u)) << user;
  }
  EXPECT_LE(client.open_connections(), kPool);
  EXPECT_LE(most_clients.load(),
            static_cast<long long>(kPool) + 2);  // the fixture's and the look's
  EXPECT_LE(raw.connected_clients(), static_cast<long long>(kPool) + 1);
}

}  // namespace
}  // namespace orvanta::cache

namespace orvanta::cache {
namespace {

// The reference for the answer form of a stored list: decode it, write it.
template <class Decode>
platform::Result<std::string> decoded_and_written(const std::optional<std::string>& stored,
                                                  Decode decode) {
  // A missing key answers with an empty array, never with null.
  if (!stored) return std::string("[]");
  auto list = decode(*stored);
  if (!list) return platform::fail(std::move(list.error()));
  return *platform::json::encode(*list);
}

// A random stored list: texts from an alphabet with every byte class the
// writer treats apart, integers of every shape, in the service's own form or
// spelled otherwise (spaces, other key orders, escapes, other numbers).
class StoredLists {
 public:
  explicit StoredLists(unsigned seed) : rng_(seed) {}

  std::string saved_cities() {
    return list([&](std::string& out) {
      member(out, "city_code", quoted(text()));
      member(out, "name", quoted(text()));
    });
  }
  std::string search_history() {
    return list([&](std::string& out) {
      member(out, "query", quoted(text()));
      member(out, "from_city", quoted(text()));
      member(out, "to_city", quoted(text()));
      member(out, "date", quoted(text()));
      member(out, "created_at", number());
    });
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  template <class Entry>
  std::string list(Entry entry) {
    // One list in twenty is a bare null or an empty array with a trailing space. Both decode to no
    // entries, so the answer must be [] and not the stored text.
    if (pick(20) == 0) return pick(2) ? "null" : "[] ";
    std::string out = pick(10) == 0 ? " [" : "[";
    const int n = pick(4);
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += pick(10) == 0 ? ", " : ",";
      out += "{";
      // Reset for each object, because member() relies on it to leave out the comma before the
      // first key.
      first_ = true;
      // An unknown key is dropped by decoding, so a list that contains one must not be passed
      // through unchanged.
      if (pick(10) == 0) member(out, "extra", "1");
      entry(out);
      out += "}";
    }
    out += "]";
    return out;
  }
  void member(std::string& out, const char* key, const std::string& value) {
    if (!first_) out += ",";
    first_ = false;
    out += std::string("\"") + key + (pick(15) == 0 ? "\": " : "\":") + value;
  }
  // The pieces are JSON source, not decoded characters: a quote appears with its backslash, so any
  // sequence can be put between quotes as it is. Some are already spelled as the writer would,
  // others are not, such as a raw < or a stray byte.
  std::string text() {
    static const char* const kPieces[] = {"a",
                                          "Z",
                                          "7",
                                          " ",
                                          "<",
                                          ">",
                                          "&",
                                          "\\\"",
                                          "\\\\",
                                          "\\n",
                                          "\\u0041",
                                          "\\u2028",
                                          "\xd0\xb6",
                                          "\xE2\x86\x92",
                                          "\xe2\x80\xa8",
                                          "\xff",
                                          "\x7f",
                                          "/"};
    std::string out;
    for (int n = pick(6); n > 0; --n) out += kPieces[pick(std::size(kPieces))];
    return out;
  }
  static std::string quoted(const std::string& body) { return "\"" + body + "\""; }
  // Mixes plain integers, the two ends of the signed 64-bit range, one value just past the upper
  // end, and spellings that the writer would not produce or the decoder refuses, such as 1e3 or a
  // quoted number.
  std::string number() {
    static const char* const kNumbers[] = {"0",
                                           "-0",
                                           "1767225600",
                                           "-5",
                                           "1.0",
                                           "1e3",
                                           "9223372036854775807",
                                           "9223372036854775808",
                                           "-9223372036854775808",
                                           "12",
                                           "\"12\""};
    return kNumbers[pick(std::size(kNumbers))];
  }

  std::mt19937 rng_;
  bool first_ = true;
};

// Passing a stored list through as it stands gives exactly the bytes (or the
// error) of decoding it and writing it again, on many random lists.
TEST(PreferencesAnswerForm, StoredListsPassThroughExactlyWhenAlreadyInTheWrittenForm) {
  // The fixed seed repeats the same lists on each run with a given standard library, so a failure
  // can be reproduced.
  StoredLists lists(20261220);
  int passed_through = 0;
  for (int i = 0; i < 4000; ++i) {
    // Round 0 stands for a missing key; the other 3999 rounds each draw one list of either kind.
    const std::optional<std::string> cities =
        i == 0 ? std::nullopt : std::optional(lists.saved_cities());
    const std::optional<std::string> history =
        i == 0 ? std::nullopt : std::optional(lists.search_history());
    for (const auto& [stored, got, want] :
         {std::tuple{cities, savedCitiesJSON(cities),
                     decoded_and_written(cities, decodeSavedCities)},
          std::tuple{history, searchHistoryJSON(history),
                     decoded_and_written(history, decodeSearchHistory)}}) {
      ASSERT_EQ(got.has_value(), want.has_value()) << *stored;
      if (!got) {
        // Malformed input must give the same message on both routes, so a shortcut for well-formed
        // lists may not let a bad one through.
        EXPECT_EQ(got.error().text(), want.error().text()) << *stored;
        continue;
      }
      ASSERT_EQ(*got, *want) << *stored;
      // Counts answers identical to their input among the 7998 present values; the missing key of
      // round 0 does not count.
      if (stored && *got == *stored) ++passed_through;
    }
  }
  // The service's own form is common among them: the fast case is exercised.
  EXPECT_GT(passed_through, 500);
}

}  // namespace
}  // namespace orvanta::cache
