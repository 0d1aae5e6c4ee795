// One pass of the best-first route search.
//
// The result is that of the plain formulation: a queue of states kept in
// ascending (duration, transfers) order, states of equal key in the order
// they were queued; the first state popped at the destination becomes the
// best, and a later one replaces it only when strictly better; a successor is
// refused when the visited map holds a transfer count below its admission
// threshold, else the map takes the threshold; successors beyond the transfer
// limit are dropped (after the map was updated). The connection time is
// charged on each edge taken from a state that arrived over an edge with a
// non-empty Arrival.
//
// What makes it fast without changing that result:
//  - the queue is a 4-ary heap on (duration, transfers, insertion number),
//    compared as one 128-bit number without branches, which pops states in
//    exactly the order above;
//  - states live in an arena with a parent index; legs are built only for the
//    route returned;
//  - the graph's per-ID outgoing-edge index stands in for the adjacency list;
//  - per node, a 16-byte record holds the visited entry (what most edges
//    are refused on) and where the node's dominance marks (below) are: Pareto
//    sets in records made in the order nodes are reached. Everything is
//    reused from pass to pass under a stamp, and the records of an expanded
//    state's successors are prefetched before its edges are examined;
//  - dominance: a state is not expanded when a state expanded earlier at the
//    same node had no more transfers and no greater "duration plus the
//    connection time its next edge will be charged". Everything the later
//    state could lead to is matched by a no-worse state queued earlier, so it
//    can neither improve the best arrival nor lower a visited entry. For the
//    same reason a successor is not queued at all when such an expanded state
//    exists, or when a state already queued at that node is no worse in
//    transfers, duration and that sum (it leaves the heap first). At the
//    destination a successor is not queued when an arrival queued earlier is
//    no worse in (duration, transfers): it could not replace it;
//  - with no negative duration, keys never decrease along a route, so the
//    first arrival popped is final and the pass stops there.
//
// Closed stations: no edge leads into one, and only the links the route finder
// makes (Kind synthetic: neighbour bypass, station-city) lead out of a closed
// origin or into a closed destination. A route therefore never boards, leaves
// or passes a closed station by a timetabled edge. Refusing an edge before
// anything else is the same as the edge not being there.
//
// Termination: with durations >= 0, dominance alone ends every pass (a state
// that comes round a cycle is dominated by its earlier self). A graph holding
// a negative duration (or one so large that sums could overflow) takes the
// careful path: the whole queue is run, arithmetic wraps instead of
// overflowing, and a successor is refused when its node is the origin or
// already on the state's own route. That rule changes nothing on graphs
// without a cycle of non-transfer edges (there a revisit can never pass the
// visited map usefully) and ends the pass on every graph.

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <span>

#include "internal/platform/assert.hpp"
#include "internal/routing/graph_impl.hpp"
#include "internal/routing/pareto_set.hpp"
#include "internal/routing/routing_internal.hpp"
#include "internal/routing/search_pass_internal.hpp"

namespace orvanta::routing {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// A pass looks at its cancellation every 4096 states (a mask): often enough
// to stop within a fraction of a millisecond, rarely enough to cost nothing.
constexpr std::uint64_t kCancelCheckEvery = 4095;

std::int64_t wrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

struct State {
  std::uint32_t node;    // slot of the node ID
  std::uint32_t parent;  // arena index, kNone at the origin
  std::uint32_t edge;    // OutEdge::bits of the edge taken to get here; 0 at the origin
  std::uint32_t transfers;
  std::int64_t duration;

  bool arrival() const { return parent != kNone && (edge & OutEdge::kArrival) != 0; }
};

// The heap orders by duration, then transfers, then insertion number (the
// arena index); the last two share one word.
struct HeapItem {
  std::int64_t duration;
  std::uint64_t order;  // transfers << 32 | arena index
};

// The whole key as one unsigned 128-bit number (the sign bit of the duration
// flipped so that unsigned order is signed order): compares without branches.
__extension__ using HeapKey = unsigned __int128;

inline HeapKey keyOf(const HeapItem& a) {
  const auto d = static_cast<std::uint64_t>(a.duration) ^ (std::uint64_t{1} << 63);
  return static_cast<HeapKey>(d) << 64 | a.order;
}

inline bool before(const HeapItem& a, const HeapItem& b) { return keyOf(a) < keyOf(b); }

// A 4-ary min-heap of HeapItems: half the levels of a binary heap, and the
// four children of an entry share one cache line. Keys are unique (the
// insertion number is part of them), so it pops in exactly the same order as
// any other exact priority queue.
class QuadHeap {
 public:
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  std::size_t capacity() const { return items_.capacity(); }
  void release() { std::vector<HeapItem>().swap(items_); }
  // The smallest item; the heap must not be empty.
  const HeapItem& top() const {
    ORVANTA_ASSERT(!items_.empty());
    return items_[0];
  }

  void push(const HeapItem& item) {
    std::size_t i = items_.size();
    items_.push_back(item);
    HeapItem* a = items_.data();
    while (i > 0) {
      const std::size_t parent = (i - 1) / 4;
      if (!before(item, a[parent])) break;
      a[i] = a[parent];
      i = parent;
    }
    a[i] = item;
  }

  // Removes the smallest item and returns it.
  HeapItem pop() {
    ORVANTA_ASSERT(!items_.empty());
    HeapItem* a = items_.data();
    const HeapItem top = a[0];
    const HeapItem last = items_.back();
    items_.pop_back();
    const std::size_t n = items_.size();
    if (n == 0) return top;
    std::size_t i = 0;
    for (;;) {
      const std::size_t first = 4 * i + 1;
      if (first >= n) break;
      std::size_t best = first;
      const std::size_t end = std::min(first + 4, n);
      HeapKey bestKey = keyOf(a[first]);
      for (std::size_t c = first + 1; c < end; ++c) {
        const HeapKey k = keyOf(a[c]);
        const bool less = k < bestKey;
        best = less ? c : best;
        bestKey = less ? k : bestKey;
      }
      if (!before(a[best], last)) break;
      a[i] = a[best];
      i = best;
    }
    a[i] = last;
    return top;
  }

 private:
  std::vector<HeapItem> items_;
};

// A (transfers, duration, duration + pending connection time) triple of a
// queued state; one dominates another when it is no worse in every value.
struct Mark {
  std::int64_t transfers;
  std::int64_t duration;
  std::int64_t reach;  // duration plus the connection time of the next edge

  friend bool dominates(const Mark& a, const Mark& b) {
    return a.transfers <= b.transfers && a.duration <= b.duration && a.reach <= b.reach;
  }
};

// What counts of a state taken from the queue: its transfers and its reach.
struct ReachMark {
  std::int64_t transfers;
  std::int64_t reach;

  friend bool dominates(const ReachMark& a, const ReachMark& b) {
    return a.transfers <= b.transfers && a.reach <= b.reach;
  }
};

// The marks of one node in one pass: the states queued and expanded there.
struct NodeMarks {
  ParetoSet<Mark, 1> queued;
  ParetoSet<ReachMark, 1> expanded;
};

// What a pass knows about one node ID, 16 bytes, four to a cache line. Most
// successors are refused on the visited entry alone; the marks sit apart, in
// records made in the order nodes are reached, so that nodes never reached
// cost nothing more.
struct SlotScratch {
  // kExpanded: some state was expanded here (the marks say which). kClosed:
  // the station is closed (set at the start of the pass).
  static constexpr std::uint32_t kVisited = 1, kMarks = 2, kExpanded = 4, kClosed = 8;
  std::uint32_t stamp = 0;  // the fields below belong to the pass with this stamp
  std::uint32_t flags = 0;
  // The visited map's entry: a transfer count (a state's count fits 32 bits).
  std::uint32_t visited = 0;
  std::uint32_t marks = 0;  // index of the node's NodeMarks, valid with kMarks
};
static_assert(sizeof(SlotScratch) == 16);

// Mark records reused from pass to pass (with the memory of their overflow);
// `used` of them belong to this pass.
struct MarksArena {
  std::vector<NodeMarks> records;
  std::uint32_t used = 0;

  std::uint32_t make() {
    if (used == records.size()) records.emplace_back();
    records[used].queued.clear();
    records[used].expanded.clear();
    return used++;
  }
  void release() {
    std::vector<NodeMarks>().swap(records);
    used = 0;
  }
};

}  // namespace

namespace detail {

// Reused from pass to pass; the stamp tells this pass's entries from stale
// ones, so nothing is cleared per pass.
struct ScratchImpl {
  std::vector<SlotScratch> slots;
  MarksArena marks;
  std::vector<State> arena;
  QuadHeap heap;
  std::uint32_t stamp = 0;
  PassStats stats;
  // The search this scratch works for; a pass checks it as it goes.
  platform::Context cancel;

  void begin(std::size_t slotCount) {
    if (slots.size() < slotCount) {
      slots.resize(slotCount);
    }
    if (++stamp == 0) {
      for (SlotScratch& s : slots) s.stamp = 0;
      stamp = 1;
    }
    marks.used = 0;
    arena.clear();
    heap.clear();
  }
};

struct ScratchAccess {
  static ScratchImpl& impl(SearchScratch& s) { return *s.impl_; }
  static const ScratchImpl& impl(const SearchScratch& s) { return *s.impl_; }
};

}  // namespace detail

namespace {

using detail::ScratchImpl;

class Pass {
 public:
  // `limits`: ascending transfer limits, answered together; a negative one
  // (no limit) only alone.
  Pass(const GraphImpl& g, ScratchImpl& scratch, std::uint32_t origin, std::uint32_t dest,
       std::span<const std::int64_t> limits, std::int64_t mct, PassRule rule, bool careful,
       const ClosedStations* closed)
      : g_(g),
        s_(scratch),
        origin_(origin),
        dest_(dest),
        limits_(limits),
        limit_(limits.back()),
        mct_(mct),
        rule_(rule),
        careful_(careful) {
    ORVANTA_ASSERT(origin < g.slotFirst.size() && dest < g.slotFirst.size());
    ORVANTA_ASSERT(!limits.empty() && std::is_sorted(limits.begin(), limits.end()));
    ORVANTA_ASSERT(limits.size() == 1 || limits.front() >= 0);
    s_.begin(g.slotFirst.size());
    if (closed != nullptr) markClosed(*closed);
  }

  std::uint64_t popped() const { return popped_; }
  std::uint64_t expanded() const { return expanded_; }

  // For each limit, the arena index of the best arrival within it, or kNone.
  //
  // Why one pass answers every limit: run with the largest limit, it also
  // queues the states beyond a smaller limit k, but those never change what
  // happens to the states within k. Their marks have more transfers, so they
  // dominate none of them; the visited entry they leave is their threshold,
  // above k under the first rule and at least k + 1 under the later one,
  // while a state within k brings a threshold of at most k (first rule) or
  // k + 1 (later rule), which such an entry admits. The states within k are
  // thus handled exactly as in a pass with limit k, in the same order (keys
  // are unique, and insertion numbers keep their order among them), and the
  // answer for k is the arrival that pass would take: the first popped within
  // k, or, on the careful path, the best of them.
  std::vector<std::uint32_t> run() {
    std::vector<std::uint32_t> best(limits_.size(), kNone);
    // best[i] for i >= open is final (fast path): the first arrival within
    // limit i was taken. Limits are ascending, so the open ones are a prefix.
    std::size_t open = limits_.size();
    push(State{.node = origin_, .parent = kNone, .edge = 0, .transfers = 0, .duration = 0});
    if (origin_ != dest_) noteQueued(touch(origin_), Mark{0, 0, 0});
    while (!s_.heap.empty()) {
      const auto index = static_cast<std::uint32_t>(s_.heap.pop().order);
      // The state that leaves next is fetched while this one is handled.
      if (!s_.heap.empty()) {
        __builtin_prefetch(&s_.arena[static_cast<std::uint32_t>(s_.heap.top().order)]);
      }
      const State cur = s_.arena[index];
      ++popped_;
      if ((popped_ & kCancelCheckEvery) == 0 && s_.cancel.cancelled()) {
        return std::vector<std::uint32_t>(limits_.size(), kNone);
      }
      if (cur.node == dest_) {
        // The limits this arrival is within: limits_[first..].
        std::size_t first = 0;
        while (first < limits_.size() && limits_[first] >= 0 &&
               limits_[first] < std::int64_t{cur.transfers}) {
          ++first;
        }
        if (!careful_) {
          for (std::size_t i = first; i < open; ++i) best[i] = index;
          open = std::min(open, first);
          if (open == 0) return best;
          continue;
        }
        for (std::size_t i = first; i < limits_.size(); ++i) {
          const std::uint32_t b = best[i];
          if (b == kNone || cur.duration < s_.arena[b].duration ||
              (cur.duration == s_.arena[b].duration && cur.transfers < s_.arena[b].transfers)) {
            best[i] = index;
          }
        }
        continue;
      }
      const std::int64_t pending = cur.arrival() ? mct_ : 0;
      const std::int64_t reach = wrapAdd(cur.duration, pending);
      SlotScratch& ss = touch(cur.node);
      if (!noteExpanded(ss, cur.transfers, reach)) continue;
      ++expanded_;
      // Only a closed origin is ever expanded closed.
      const bool leavesClosed = (ss.flags & SlotScratch::kClosed) != 0;
      // The successors' scratch lines are fetched while the first ones are
      // examined.
      const auto older = g_.slotOut.older(cur.node);
      const auto newer = g_.slotOut.newer(cur.node);
      for (const OutEdge& oe : older) __builtin_prefetch(&s_.slots[oe.to]);
      for (const OutEdge& oe : newer) __builtin_prefetch(&s_.slots[oe.to]);
      for (const OutEdge& oe : older) {
        if (!leavesClosed || synthetic(oe)) relax(index, cur, pending, oe);
      }
      for (const OutEdge& oe : newer) {
        if (!leavesClosed || synthetic(oe)) relax(index, cur, pending, oe);
      }
    }
    return best;
  }

 private:
  // Inlined into the edge loops: a call per edge costs a fifth of the pass.
  [[gnu::always_inline]] void relax(std::uint32_t index, const State& cur, std::int64_t pending,
                                    const OutEdge& oe) {
    if (careful_ && onOwnRoute(index, oe.to)) return;
    const std::int64_t duration = wrapAdd(wrapAdd(cur.duration, oe.duration), pending);
    const std::int64_t transfers = std::int64_t{cur.transfers} + (oe.transfer() ? 1 : 0);
    const std::int64_t threshold =
        rule_ == PassRule::First ? transfers : std::int64_t{cur.transfers} + 1;
    SlotScratch& ts = touch(oe.to);
    if ((ts.flags & SlotScratch::kClosed) != 0 && !(oe.to == dest_ && synthetic(oe))) return;
    if ((ts.flags & SlotScratch::kVisited) != 0 && std::int64_t{ts.visited} < threshold) return;
    ts.flags |= SlotScratch::kVisited;
    ts.visited = static_cast<std::uint32_t>(threshold);
    if (limit_ >= 0 && transfers > limit_) return;
    Mark m{transfers, duration, wrapAdd(duration, oe.arrival() ? mct_ : 0)};
    if (oe.to == dest_) {
      m.reach = duration;  // arrivals compare on duration and transfers only
    } else if (expandedCovers(ts, m.transfers, m.reach)) {
      return;
    }
    if (!noteQueued(ts, m)) return;
    push(State{.node = oe.to,
               .parent = index,
               .edge = oe.bits,
               .transfers = static_cast<std::uint32_t>(transfers),
               .duration = duration});
  }

  bool synthetic(const OutEdge& oe) const { return g_.edges[oe.edge()].Kind == EdgeKindSynthetic; }

  // Flags the slots of the stations marked closed; IDs no node has are none.
  void markClosed(const ClosedStations& closed) {
    for (const auto& [id, isClosed] : closed) {
      if (!isClosed) continue;
      if (auto slot = g_.slotOf(id)) touch(*slot).flags |= SlotScratch::kClosed;
    }
  }

  SlotScratch& touch(std::uint32_t node) {
    SlotScratch& ss = s_.slots[node];
    if (ss.stamp != s_.stamp) {
      ss.stamp = s_.stamp;
      ss.flags = 0;
    }
    return ss;
  }

  void push(const State& st) {
    const auto index = static_cast<std::uint32_t>(s_.arena.size());
    s_.arena.push_back(st);
    s_.heap.push(
        HeapItem{.duration = st.duration, .order = std::uint64_t{st.transfers} << 32 | index});
  }

  // The careful path's cycle rule: the origin, or a node the route to the
  // state at `index` has already reached.
  bool onOwnRoute(std::uint32_t index, std::uint32_t node) const {
    if (node == origin_) return true;
    // Every node on the route was expanded in this pass.
    const SlotScratch& ss = s_.slots[node];
    if (ss.stamp != s_.stamp || (ss.flags & SlotScratch::kExpanded) == 0) return false;
    for (std::uint32_t i = index; s_.arena[i].parent != kNone; i = s_.arena[i].parent) {
      if (s_.arena[i].node == node) return true;
    }
    return false;
  }

  // The node's marks in this pass (made empty at the first look).
  NodeMarks& marksOf(SlotScratch& ss) {
    if ((ss.flags & SlotScratch::kMarks) == 0) {
      ss.flags |= SlotScratch::kMarks;
      ss.marks = s_.marks.make();
    }
    return s_.marks.records[ss.marks];
  }

  bool expandedCovers(const SlotScratch& ss, std::int64_t transfers, std::int64_t reach) const {
    if ((ss.flags & SlotScratch::kExpanded) == 0) return false;
    return s_.marks.records[ss.marks].expanded.dominated(ReachMark{transfers, reach});
  }

  // Notes a state taken from the queue; false (and nothing noted) when an
  // earlier one at the node covers it, so it need not be expanded.
  bool noteExpanded(SlotScratch& ss, std::int64_t transfers, std::int64_t reach) {
    if (!marksOf(ss).expanded.add(ReachMark{transfers, reach})) return false;
    ss.flags |= SlotScratch::kExpanded;
    return true;
  }

  // Notes a successor queued; false (and nothing noted) when a state queued
  // at the node earlier is no worse, so it need not be queued.
  bool noteQueued(SlotScratch& ss, const Mark& m) { return marksOf(ss).queued.add(m); }

  const GraphImpl& g_;
  ScratchImpl& s_;
  const std::uint32_t origin_;
  const std::uint32_t dest_;
  const std::span<const std::int64_t> limits_;
  const std::int64_t limit_;  // the largest
  const std::int64_t mct_;
  const PassRule rule_;
  const bool careful_;
  std::uint64_t popped_ = 0;
  std::uint64_t expanded_ = 0;
};

Itinerary buildItinerary(const GraphImpl& g, const Node* originNode, const ScratchImpl& s,
                         std::uint32_t index) {
  const State& arrival = s.arena[index];
  std::vector<std::uint32_t> path;
  for (std::uint32_t i = index; s.arena[i].parent != kNone; i = s.arena[i].parent) {
    path.push_back(s.arena[i].edge >> 2);
  }
  std::reverse(path.begin(), path.end());
  Itinerary it;
  it.Legs.reserve(path.size());
  const Node* from = originNode;
  for (std::uint32_t e : path) {
    const Edge& edge = g.edges[e];
    RouteLeg& leg = it.Legs.emplace_back();
    leg.From = from;
    leg.To = edge.To;
    leg.Duration = edge.Duration;
    leg.Transport = edge.Transport;
    leg.IsTransfer = edge.IsTransfer;
    it.Cost = wrapAdd(it.Cost, edge.Cost);
    from = edge.To;
  }
  it.TotalDuration = arrival.duration;
  it.TotalTransfers = arrival.transfers;
  return it;
}

}  // namespace

std::vector<std::optional<Itinerary>> runSearchPassLimits(
    const Graph& graph, const std::string& originID, const std::string& destID,
    std::span<const std::int64_t> limits, std::int64_t mct, PassRule rule, SearchScratch& scratch,
    const ClosedStations* closed) {
  const GraphImpl& g = detail::GraphAccess::impl(graph);
  ScratchImpl& s = detail::ScratchAccess::impl(scratch);
  std::vector<std::optional<Itinerary>> out(limits.size());
  std::shared_lock lock(g.mu);
  s.stats = PassStats{};
  const auto origin = g.slotOf(originID);
  if (!origin) {
    // No edge leaves an ID that no node has; only the trivial route exists.
    if (originID == destID) std::fill(out.begin(), out.end(), Itinerary{});
    return out;
  }
  const auto dest = g.slotOf(destID);
  if (!dest) return out;  // no edge leads to it either
  const bool careful = g.unsafeDurations || mct > kSafeDurationLimit || mct < 0;
  Pass pass(g, s, *origin, *dest, limits, mct, rule, careful, closed);
  const std::vector<std::uint32_t> best = pass.run();
  s.stats = PassStats{.queued = s.arena.size(),
                      .popped = pass.popped(),
                      .expanded = pass.expanded(),
                      .careful = careful};
  for (std::size_t i = 0; i < best.size(); ++i) {
    if (best[i] != kNone) out[i] = buildItinerary(g, g.slotFirst[*origin], s, best[i]);
  }
  return out;
}

std::optional<Itinerary> runSearchPass(const Graph& graph, const std::string& originID,
                                       const std::string& destID, std::int64_t maxTransfers,
                                       std::int64_t mct, PassRule rule, SearchScratch& scratch,
                                       const ClosedStations* closed) {
  const std::int64_t limits[] = {maxTransfers};
  return std::move(
      runSearchPassLimits(graph, originID, destID, limits, mct, rule, scratch, closed)[0]);
}

CancelScope::CancelScope(SearchScratch& scratch, const platform::Context& cancel)
    : scratch_(scratch) {
  detail::ScratchAccess::impl(scratch_).cancel = cancel;
}

CancelScope::~CancelScope() { detail::ScratchAccess::impl(scratch_).cancel = platform::Context(); }

PassStats lastPassStats(const SearchScratch& scratch) {
  return detail::ScratchAccess::impl(scratch).stats;
}

SearchScratch::SearchScratch() : impl_(std::make_unique<detail::ScratchImpl>()) {}
SearchScratch::~SearchScratch() = default;
SearchScratch::SearchScratch(SearchScratch&&) noexcept = default;
SearchScratch& SearchScratch::operator=(SearchScratch&&) noexcept = default;

std::size_t SearchScratch::bytes() const {
  return impl_->slots.capacity() * sizeof(SlotScratch) +
         impl_->marks.records.capacity() * sizeof(NodeMarks) +
         impl_->arena.capacity() * sizeof(State) + impl_->heap.capacity() * sizeof(HeapItem);
}

void SearchScratch::trim() {
  // A usual search queues a few states per node it reaches; many times the
  // node count means one unusual search grew it.
  const std::size_t usual = std::max<std::size_t>(std::size_t{1} << 16, 8 * impl_->slots.size());
  if (impl_->arena.capacity() > usual) std::vector<State>().swap(impl_->arena);
  if (impl_->heap.capacity() > usual) impl_->heap.release();
  if (impl_->marks.records.capacity() > usual) impl_->marks.release();
}

}  // namespace orvanta::routing
