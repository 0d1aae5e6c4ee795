/*
 * Builds the list of places a traveller can name and answers lookups by ID and by the start of
 * words. The constructor makes stations and stops from the timetable, then groups stations into
 * towns along the route graph's edges, then sorts the word index. Places refer to each other by
 * index into places_, since that vector grows while it is filled. Names and queries go through the
 * same folding and splitting, so both sides compare as plain bytes. Lookups return pointers into
 * places_, valid only while the object lives unchanged.
 */
#include "cmd/api/v2/places.hpp"

#include <algorithm>
#include <tuple>

namespace orvanta::api::v2 {
namespace {

using timetable::kNone;
using timetable::StopIdx;

// Base letters of U+00C0 ... U+017F (Latin-1 Supplement and Latin
// Extended-A letters), lower case; '\0' where there is none.
constexpr char kLatin[] =
    "aaaaaaaceeeeiiii"   // C0-CF
    "dnooooo\0ouuuuyts"  // D0-DF (D7 is the multiplication sign; DF sharp s)
    "aaaaaaaceeeeiiii"   // E0-EF
    "dnooooo\0ouuuuyty"  // F0-FF
    "aaaaaaccccccccdd"   // 100-10F
    "ddeeeeeeeeeegggg"   // 110-11F
    "gggghhhhiiiiiiii"   // 120-12F
    "iiiijjkkklllllll"   // 130-13F
    "lllnnnnnnnnnoooo"   // 140-14F
    "oooorrrrrrssssss"   // 150-15F
    "ssssttttttuuuuuu"   // 160-16F
    "uuuuwwyyyzzzzzzs";  // 170-17F

// Cuts the code point into groups of six bits and puts the rest in the lead byte: U+0435 gives
// 0xD0 (0xC0 | 0x10) and 0xB5 (0x80 | 0x35).
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The next code point of `s` at `i` (advancing it); U+FFFD for a broken sequence.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  // The lead byte tells how many bytes follow; a continuation byte (0x80 to 0xBF) in this position
  // is broken input and uses up just itself.
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  // Keeps the payload bits of the lead byte. For 0xC5 0x9A, `extra` is 1, the mask is 0x1F, and 5
  // << 6 | 0x1A gives U+015A.
  char32_t c = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // The byte that does not fit is left unread, so the next call starts on it and a letter after
    // a cut-off sequence is not lost.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return c;
}

// Returns 0 for a code point to be dropped. A Latin letter takes its base from the table: U+015A
// is entry 0x9A, an 's'.
char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0x17F) {
    const char base = kLatin[c - 0xC0];
    return base ? static_cast<char32_t>(base) : c;
  }
  // Capitals are lowered before the checks below, which know only the small letters: U+0401
  // becomes U+0451 here and then U+0435.
  if (c >= 0x0410 && c <= 0x042F) c += 0x20;      // Cyrillic capitals
  if (c >= 0x0400 && c <= 0x040F) c += 0x50;      // Ѐ ... Џ
  if (c == 0x0451 || c == 0x0450) return 0x0435;  // ё, ѐ -> е
  if (c == 0x0439) return 0x0438;                 // й -> и
  // Dropping the marks makes a letter followed by a separate accent fold like the single accented
  // letter: "e" with U+0301 and U+00E9 both give "e".
  if (c >= 0x0300 && c <= 0x036F) return 0;       // combining marks
  return c;
}

// Splits at ASCII characters that are neither letters nor digits: "Saint-Denis 2" gives "saint",
// "denis" and "2". Text with none of these gives an empty list.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  const std::string folded = Fold(text);
  for (std::size_t i = 0; i < folded.size();) {
    const std::size_t start = i;
    const char32_t c = nextCodePoint(folded, i);
    // The text is already folded, so capitals need no test. Every code point outside ASCII counts
    // as part of a word.
    const bool letter = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (letter) {
      word.append(folded, start, i - start);
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace

std::string Fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = fold(nextCodePoint(text, i));
    if (c) appendUtf8(out, c);
  }
  return out;
}

// The order of the steps matters: a town copies the stops, calls and words of its stations, so the
// stations must be complete first, and the index needs the words of both.
Places::Places(const timetable::Timetable& tt, const routing::Graph& graph) {
  const auto add = [&](Place p) {
    const auto idx = static_cast<std::uint32_t>(places_.size());
    // When two places share an ID, the first one added keeps it for Find. Stations and stops are
    // added before towns, so they win over a town.
    byId_.try_emplace(p.id, idx);
    places_.push_back(std::move(p));
    return idx;
  };
  const auto named = [&](Place p, const timetable::Stop& s) {
    const auto addWords = [&](std::string_view text) {
      auto w = words(text);
      // Each name and each translation gives its own lead word, so a query can match the beginning
      // of the name in any of its languages.
      if (!w.empty()) p.leads.push_back(w.front());
      for (auto& x : w) p.words.push_back(std::move(x));
    };
    addWords(s.name);
    for (const auto& t : s.name_translations) addWords(t.text);
    return p;
  };

  // Stations, and their platforms as stops (also those no trip calls at, so
  // that they are known places with no journeys rather than unknown ones).
  std::vector<std::uint64_t> stopCalls(tt.stops.size(), 0);
  for (const auto& p : tt.patterns) {
    // Each trip of a pattern calls at each of its stops: a pattern with 12 trips over 3 stops adds
    // 12 to each of them.
    for (const StopIdx s : tt.StopsOf(p)) stopCalls[s] += p.trip_count;
  }
  std::unordered_map<StopIdx, std::uint32_t> stationPlace;
  for (StopIdx s = 0; s < tt.stops.size(); ++s) {
    const auto type = tt.stops[s].location_type;
    const bool platform = type == timetable::LocationType::Stop;
    // A station with children is skipped here because its platforms create it through StationOf.
    // Only a station without children needs a place made from its own entry; other location types
    // are left out.
    if (!platform && !(type == timetable::LocationType::Station && tt.ChildrenOf(s).empty())) {
      continue;
    }
    const StopIdx station = tt.StationOf(s);
    const std::uint64_t calls = stopCalls[s];
    auto it = stationPlace.find(station);
    if (it == stationPlace.end()) {
      const auto& st = tt.stops[station];
      it = stationPlace
               .emplace(station, add(named({.kind = Place::Kind::Station,
                                            .id = st.id,
                                            .name = st.name,
                                            .lat = st.lat,
                                            .lon = st.lon},
                                           st)))
               .first;
    }
    if (!platform) continue;
    // The station place gathers all its platforms, whichever of them came first and created it.
    places_[it->second].stops.push_back(s);
    places_[it->second].calls += calls;
    // A stop that is its own station already has a place under this ID. A parent with two
    // platforms thus gives three places, one Station and two Stops, while a lone stop gives one.
    if (station != s) {
      const auto& st = tt.stops[s];
      add({.kind = Place::Kind::Stop,
           .id = st.id,
           .name = st.name,
           .lat = st.lat,
           .lon = st.lon,
           .stops = {s},
           .calls = calls});
    }
  }

  // Towns: the city nodes the stations' graph nodes lead to.
  std::unordered_map<const routing::Node*, std::uint32_t> placeOfNode;
  for (const auto& [station, idx] : stationPlace) {
    const std::string& id = tt.stops[station].id;
    // The graph node may carry the stop ID with or without the "gtfs:" prefix; the prefixed form
    // is tried first. A station found under neither gets no town.
    const routing::Node* node = graph.NodesByID("gtfs:" + id);
    if (!node) node = graph.NodesByID(id);
    if (node) placeOfNode.emplace(node, idx);
  }
  std::unordered_map<const routing::Node*, std::uint32_t> townOfNode;
  for (const routing::Edge* e : graph.Edges()) {
    const auto from = placeOfNode.find(e->From);
    // Only an edge that leads from a known station's node to a city node makes a town.
    if (from == placeOfNode.end() || e->To->Type != routing::NodeTypeCity) continue;
    auto town = townOfNode.find(e->To);
    if (town == townOfNode.end()) {
      Place t{.kind = Place::Kind::Town, .id = e->To->ID, .name = e->To->Name};
      if (e->To->Position) {
        t.lat = e->To->Position->Lat;
        t.lon = e->To->Position->Lon;
      } else {
        // A city node without a position takes that of the station that first led to it.
        t.lat = places_[from->second].lat;
        t.lon = places_[from->second].lon;
      }
      t.words = words(t.name);
      if (!t.words.empty()) t.leads.push_back(t.words.front());
      town = townOfNode.emplace(e->To, add(std::move(t))).first;
    }
    // These references are taken only after add() above, which may move the vector's elements.
    Place& station = places_[from->second];
    // The first town keeps the station, so several edges to city nodes do not count its stops and
    // calls twice.
    if (station.town != kNone) continue;
    station.town = town->second;
    Place& t = places_[town->second];
    t.stops.insert(t.stops.end(), station.stops.begin(), station.stops.end());
    t.calls += station.calls;
    // A town is found by its stations' names too (after towns named so).
    t.words.insert(t.words.end(), station.words.begin(), station.words.end());
  }
  buildIndex();
}

void Places::buildIndex() {
  for (std::uint32_t i = 0; i < places_.size(); ++i) {
    // Platforms stay out of the index: Find knows them by ID, but Search returns only towns and
    // stations.
    if (places_[i].kind == Place::Kind::Stop) continue;
    for (const auto& w : places_[i].words) index_.emplace_back(w, i);
  }
  std::sort(index_.begin(), index_.end());
  // A town often shares words with its stations, so the same pair can occur several times.
  index_.erase(std::unique(index_.begin(), index_.end()), index_.end());
}

const Place* Places::Find(std::string_view id) const {
  const auto it = byId_.find(std::string(id));
  return it == byId_.end() ? nullptr : &places_[it->second];
}

// Collects the places that match every query word, then sorts them by a key that keeps a town and
// its stations together. A query without any word finds nothing. One word of a name may satisfy
// several query words, since only the number matched is counted.
std::vector<const Place*> Places::Search(std::string_view query, std::size_t limit) const {
  const auto q = words(query);
  std::vector<const Place*> found;
  if (q.empty()) return found;
  // hits[p] = how many of the query's words place p has matched so far.
  std::vector<std::uint8_t> hits(places_.size(), 0);
  // The count is held in 8 bits, so words after the 255th are ignored.
  for (std::size_t wi = 0; wi < q.size() && wi < 255; ++wi) {
    // In sorted order, all words with the same beginning stand next to each other, starting at the
    // first one not less than the query word.
    auto it = std::lower_bound(index_.begin(), index_.end(), q[wi],
                               [](const auto& e, const std::string& w) { return e.first < w; });
    for (; it != index_.end() && it->first.starts_with(q[wi]); ++it) {
      // Passes only places that matched all earlier query words and not yet this one. A place with
      // two words starting alike is thus counted once and enters `found` once.
      if (hits[it->second] != wi) continue;
      hits[it->second] = static_cast<std::uint8_t>(wi + 1);
      if (wi + 1 == std::min<std::size_t>(q.size(), 255)) found.push_back(&places_[it->second]);
    }
  }
  const auto leadRank = [&](const Place* p) {
    return std::any_of(p->leads.begin(), p->leads.end(),
                       [&](const std::string& w) { return w.starts_with(q.front()); })
               ? 0
               : 1;
  };
  // A station sorts with its town when the town is found too.
  std::vector<char> townFound(places_.size(), 0);
  for (const Place* p : found) {
    if (p->kind == Place::Kind::Town) townFound[p - places_.data()] = 1;
  }
  using Key = std::tuple<int, std::int64_t, std::ptrdiff_t, int, std::int64_t, std::ptrdiff_t>;
  std::vector<std::pair<Key, const Place*>> keyed;
  keyed.reserve(found.size());
  for (const Place* p : found) {
    // `g` is the place whose rank decides the group: the station's town if that was found too,
    // otherwise the place itself.
    const Place* g = p->kind != Place::Kind::Town && p->town != kNone && townFound[p->town]
                         ? &places_[p->town]
                         : p;
    // Calls are negated so that busier places sort first. With a town of 500 calls and stations of
    // 300 and 200, all three keys share -500 and the town's index; the town then comes first by
    // its 0, and the stations follow by -300 and -200. The last index makes each key unique, so
    // the order does not hang on comparing pointers.
    keyed.push_back({Key{leadRank(g), -static_cast<std::int64_t>(g->calls), g - places_.data(),
                         p->kind == Place::Kind::Town ? 0 : 1, -static_cast<std::int64_t>(p->calls),
                         p - places_.data()},
                     p});
  }
  const std::size_t n = std::min(limit, keyed.size());
  // Only the first `n` entries are put in order, and `n` never exceeds the number found, so a
  // large limit stays in range.
  std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(n), keyed.end());
  found.clear();
  for (std::size_t i = 0; i < n; ++i) found.push_back(keyed[i].second);
  return found;
}

}  // namespace orvanta::api::v2
