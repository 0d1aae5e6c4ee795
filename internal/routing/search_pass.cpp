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
//  - the graph's per-ID outgoing-edge index stands in for the adjacency list
//    (8 bytes an edge: target, duration and flags);
//  - per node, a 16-byte record holds the visited entry (what most edges
//    are refused on) and where the node's dominance marks (below) are, made
//    in the order nodes are reached. Everything is reused from pass to pass
//    under a stamp, and the records of an expanded state's successors are
//    prefetched before its edges are examined;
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
//    first arrival popped is final and the pass stops there, and a state that
//    would leave the queue after an arrival already queued is not queued.
//    The expanded states' marks then need no set of their own: the queued
//    states' set covers them, and a state leaving the queue is covered
//    exactly when its mark was dropped by one that left before it, which is
//    noted in the state when the mark is dropped (the fast path, below).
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
#include <bit>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <type_traits>

#include "internal/platform/assert.hpp"
#include "internal/platform/huge_pages.hpp"
#include "internal/routing/graph_impl.hpp"
#include "internal/routing/pareto_set.hpp"
#include "internal/routing/routing_internal.hpp"
#include "internal/routing/search_pass_heap.hpp"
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
  // The reference of the edge taken to get here (among its from-slot's edges,
  // see OutEdgeIndex) << OutEdge::kFlagBits | its flags; 0 at the origin.
  std::uint32_t edge;
  std::uint32_t transfers;
  std::int64_t duration;

  bool arrival() const { return parent != kNone && (edge & OutEdge::kArrival) != 0; }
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

// The mark of a state queued by a pass without negative durations, and the
// state it was queued with, in 16 bytes (a node's first two take 32). Its
// reach (the duration plus the connection time of the next edge) is the
// duration plus the pass's connection time or nothing, so one bit holds it.
// A transfer count fits the 31 bits left: it is below the number of states
// on the route, each in the arena.
struct QueuedMark {
  std::int64_t duration;
  std::uint32_t owedTransfers;  // transfers << 1 | 1 when the connection time is owed
  std::uint32_t state;          // arena index

  static QueuedMark make(std::int64_t duration, std::int64_t transfers, bool owes,
                         std::uint32_t state) {
    return QueuedMark{.duration = duration,
                      .owedTransfers = static_cast<std::uint32_t>(transfers) << 1 | (owes ? 1 : 0),
                      .state = state};
  }
  std::uint32_t transfers() const { return owedTransfers >> 1; }
  std::int64_t reach(std::int64_t mct) const {
    return wrapAdd(duration, mct & -std::int64_t{owedTransfers & 1});
  }
};

// Whether mark a is no worse than b in transfers, duration and reach, for
// the pass's connection time mct >= 0; without branches, as the outcome is
// hard to predict. The duration test is part of the reach test: a's reach
// exceeds its duration (by mct) only when a owes the connection time, and it
// is then no greater than b's when b owes it too, or when a's duration plus
// mct is no greater than b's duration.
inline bool noWorse(const QueuedMark& a, const QueuedMark& b, std::int64_t mct) {
  const std::uint32_t onlyAOwes = a.owedTransfers & ~b.owedTransfers & 1;
  // a's transfers are no more than b's exactly when a's owedTransfers is no
  // more than b's with the low bit set.
  return (a.owedTransfers <= (b.owedTransfers | 1)) &
         (wrapAdd(a.duration, mct & -std::int64_t{onlyAOwes}) <= b.duration);
}

// The smallest (duration, transfers) of the arrivals queued within one limit
// (fast path).
struct QueuedArrival {
  std::int64_t duration = std::numeric_limits<std::int64_t>::max();
  std::int64_t transfers = std::numeric_limits<std::int64_t>::max();
};

// What became of a queued state's mark (fast path): still in its node's set,
// dropped by a mark that leaves the queue before it (so the state is covered
// when it leaves), or dropped by a mark equal in duration and transfers (it
// leaves the queue after this state, which must then be looked at again).
enum class Fate : std::uint8_t { kListed, kCovered, kRecheck };

// What a pass knows about one node ID, 16 bytes, four to a cache line. Most
// successors are refused on the visited entry alone; the marks sit apart, made
// in the order nodes are reached, so that nodes never reached cost nothing
// more.
struct SlotScratch {
  // kExpanded: some state was expanded here (the marks say which). kClosed:
  // the station is closed (set at the start of the pass).
  static constexpr std::uint32_t kVisited = 1, kMarks = 2, kExpanded = 4, kClosed = 8;
  // Above the flags, the fast path keeps the number of the node's marks: at
  // most two per transfer count (one owing the connection time, one not), so
  // 28 bits hold it for any pass of fewer than 2^27 states.
  static constexpr std::uint32_t kCountShift = 4;
  std::uint32_t stamp = 0;  // the fields below belong to the pass with this stamp
  std::uint32_t flags = 0;
  // The visited map's entry: a transfer count (a state's count fits 32 bits).
  std::uint32_t visited = 0;
  // Valid with kMarks: index of the node's NodeMarks (careful path), or where
  // its QueuedMarks start (fast path).
  std::uint32_t marks = 0;

  std::uint32_t count() const { return flags >> kCountShift; }
  void setCount(std::uint32_t n) {
    ORVANTA_ASSERT(n < (1u << (32 - kCountShift)));
    flags = (flags & ((1u << kCountShift) - 1)) | n << kCountShift;
  }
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
// ones, so nothing is cleared per pass. The large arrays lie on huge pages
// (see huge_pages.hpp).
struct ScratchImpl {
  platform::HugePageVector<SlotScratch> slots;
  MarksArena marks;                             // careful path
  platform::HugePageVector<QueuedMark> queued;  // fast path: each node's marks in one block
  platform::HugePageVector<Fate> fate;          // fast path: per arena index
  platform::HugePageVector<State> arena;
  QuadHeap heap;
  std::vector<std::uint32_t> best;      // per limit: the arrival it takes
  std::vector<QueuedArrival> arrivals;  // fast path: per limit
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
    queued.clear();
    fate.clear();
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

// One pass. kCareful: the graph holds a negative or huge duration, or the
// connection time is; see the top of the file for what changes then.
template <bool kCareful>
class Pass {
 public:
  // `limits`: ascending transfer limits, answered together; a negative one
  // (no limit) only alone.
  Pass(const GraphImpl& g, ScratchImpl& scratch, std::uint32_t origin, std::uint32_t dest,
       std::span<const std::int64_t> limits, std::int64_t mct, PassRule rule,
       const ClosedStations* closed)
      : g_(g),
        s_(scratch),
        origin_(origin),
        dest_(dest),
        limits_(limits),
        limit_(limits.back()),
        consecutiveLimits_(std::adjacent_find(limits.begin(), limits.end(),
                                              [](auto a, auto b) { return b != a + 1; }) ==
                           limits.end()),
        prefetch_(g.slotFirst.size() >= g.prefetchFromSlots),
        openLimit_(limit_ < 0 ? std::numeric_limits<std::int64_t>::max() : limit_),
        mct_(mct),
        rule_(rule),
        queuedArrival_(scratch.arrivals) {
    ORVANTA_ASSERT(origin < g.slotFirst.size() && dest < g.slotFirst.size());
    ORVANTA_ASSERT(!limits.empty() && std::is_sorted(limits.begin(), limits.end()));
    ORVANTA_ASSERT(limits.size() == 1 || limits.front() >= 0);
    s_.begin(g.slotFirst.size());
    if (closed != nullptr) markClosed(*closed);
    originClosed_ = (touch(origin_).flags & SlotScratch::kClosed) != 0;
    if constexpr (!kCareful) queuedArrival_.assign(limits.size(), ArrivalKey{});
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
  const std::vector<std::uint32_t>& run() {
    std::vector<std::uint32_t>& best = s_.best;
    best.assign(limits_.size(), kNone);
    // best[i] for i >= open is final (fast path): the first arrival within
    // limit i was taken. Limits are ascending, so the open ones are a prefix.
    std::size_t open = limits_.size();
    if (origin_ != dest_) {
      if constexpr (kCareful) {
        noteQueued(touch(origin_), Mark{0, 0, 0});
      } else {
        addQueued(touch(origin_), QueuedMark::make(0, 0, false, 0));
      }
    }
    push(State{.node = origin_, .parent = kNone, .edge = 0, .transfers = 0, .duration = 0});
    while (!s_.heap.empty()) {
      const std::uint32_t index = detail::indexOf(s_.heap.top());
      // Fast path: a covered state changes nothing (a no-worse state left the
      // queue before it, see the fast path below; at the destination that one
      // already answered every limit this one is within), so its record is not
      // even read.
      bool covered = false;
      if constexpr (!kCareful) covered = s_.fate[index] == Fate::kCovered;
      // The leaving state's first edges are fetched while the queue is
      // reordered, unless it is not to be expanded.
      if (prefetch_ && !covered) g_.slotOut.prefetchEdges(s_.arena[index].node);
      s_.heap.pop(prefetch_);
      // The state that leaves next is fetched while this one is handled.
      if (prefetch_ && !s_.heap.empty()) {
        const std::uint32_t next = detail::indexOf(s_.heap.top());
        __builtin_prefetch(&s_.arena[next]);
        if constexpr (!kCareful) __builtin_prefetch(&s_.fate[next]);
      }
      ++popped_;
      if ((popped_ & kCancelCheckEvery) == 0 && s_.cancel.cancelled()) {
        std::fill(best.begin(), best.end(), kNone);
        return best;
      }
      if (covered) continue;
      const State cur = s_.arena[index];
      // Fast path: a state beyond every limit still open can change no answer
      // (see openLimit_).
      if (!kCareful && std::int64_t{cur.transfers} > openLimit_) continue;
      if (cur.node == dest_) {
        // The limits this arrival is within: limits_[first..].
        std::size_t first = 0;
        while (first < limits_.size() && limits_[first] >= 0 &&
               limits_[first] < std::int64_t{cur.transfers}) {
          ++first;
        }
        if constexpr (!kCareful) {
          for (std::size_t i = first; i < open; ++i) best[i] = index;
          open = std::min(open, first);
          if (open == 0) return best;
          openLimit_ = limits_[open - 1];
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
      if (!expands(index, cur, wrapAdd(cur.duration, pending))) continue;
      ++expanded_;
      // Only a closed origin is ever expanded closed: no edge enters a closed
      // station but the destination's synthetic ones.
      const bool leavesClosed = originClosed_ && cur.node == origin_;
      // The successors' scratch lines are fetched while the first ones are
      // examined.
      const auto older = g_.slotOut.older(cur.node);
      const auto newer = g_.slotOut.newer(cur.node);
      if (prefetch_) {
        for (const OutEdge& oe : older) __builtin_prefetch(&s_.slots[oe.to]);
        for (const IndexedOutEdge& e : newer) __builtin_prefetch(&s_.slots[e.out.to]);
        if constexpr (!kCareful) {
          for (const OutEdge& oe : older) prefetchMarks(oe.to);
          for (const IndexedOutEdge& e : newer) prefetchMarks(e.out.to);
        }
      }
      // An edge's reference is worked out from its address, and only for a
      // successor queued (or a rare look at the edge record).
      const OutEdge* const compact = g_.slotOut.compactData();
      for (const OutEdge& oe : older) {
        const auto ref = [&] { return static_cast<std::uint32_t>(&oe - compact); };
        if (!leavesClosed || synthetic(cur.node, ref())) relax(index, cur, pending, oe, ref);
      }
      for (const IndexedOutEdge& e : newer) {
        const auto ref = [&] {
          return g_.slotOut.newerRef() + static_cast<std::uint32_t>(&e - newer.data());
        };
        if (!leavesClosed || synthetic(cur.node, ref())) relax(index, cur, pending, e.out, ref);
      }
    }
    return best;
  }

 private:
  // Inlined into the edge loops: a call per edge costs a fifth of the pass.
  // `ref()` gives the edge's reference.
  template <class Ref>
  [[gnu::always_inline]] void relax(std::uint32_t index, const State& cur, std::int64_t pending,
                                    const OutEdge& oe, Ref ref) {
    if constexpr (kCareful) {
      if (onOwnRoute(index, oe.to)) return;
    }
    const std::int64_t edgeDuration =
        oe.wide() ? g_.edges[g_.slotOut.edgeAt(cur.node, ref())].Duration : oe.heldDuration();
    const std::int64_t duration = wrapAdd(wrapAdd(cur.duration, edgeDuration), pending);
    const std::int64_t transfers = std::int64_t{cur.transfers} + (oe.transfer() ? 1 : 0);
    const std::int64_t threshold =
        rule_ == PassRule::First ? transfers : std::int64_t{cur.transfers} + 1;
    SlotScratch& ts = touch(oe.to);
    if ((ts.flags & (SlotScratch::kClosed | SlotScratch::kVisited)) != 0) {
      if ((ts.flags & SlotScratch::kClosed) != 0 && !(oe.to == dest_ && synthetic(cur.node, ref())))
        return;
      if ((ts.flags & SlotScratch::kVisited) != 0 && std::int64_t{ts.visited} < threshold) return;
    }
    ts.flags |= SlotScratch::kVisited;
    ts.visited = static_cast<std::uint32_t>(threshold);
    if (transfers > openLimit_) return;
    // Arrivals compare on duration and transfers only. Worked out without a
    // branch: which edges carry an Arrival is hard to predict.
    const bool owes = oe.arrival() & (oe.to != dest_);
    const std::int64_t reach = wrapAdd(duration, mct_ & -std::int64_t{owes});
    if constexpr (kCareful) {
      if (oe.to != dest_ && expandedCovers(ts, transfers, reach)) return;
      if (!noteQueued(ts, Mark{transfers, duration, reach})) return;
    } else {
      const std::size_t within = firstLimitWithin(transfers);
      if (!beforeQueuedArrival(duration, transfers, within)) return;
      if (!addQueued(ts, QueuedMark::make(duration, transfers, owes,
                                          static_cast<std::uint32_t>(s_.arena.size())))) {
        return;
      }
      if (oe.to == dest_) noteQueuedArrival(duration, transfers, within);
    }
    push(State{.node = oe.to,
               .parent = index,
               .edge = ref() << OutEdge::kFlagBits | oe.flags(),
               .transfers = static_cast<std::uint32_t>(transfers),
               .duration = duration});
  }

  // Starts fetching a successor's marks once its record (fetched just
  // before) says where they are: on a large graph they are a second cache
  // miss behind the record, and waiting for both in turn costs a fifth of a
  // pass there.
  void prefetchMarks(std::uint32_t node) const {
    const SlotScratch& ss = s_.slots[node];
    if (ss.stamp == s_.stamp && (ss.flags & SlotScratch::kMarks) != 0) {
      __builtin_prefetch(s_.queued.data() + ss.marks);
    }
  }

  // Whether the edge with reference `ref` among the slot's is synthetic.
  bool synthetic(std::uint32_t slot, std::uint32_t ref) const {
    return g_.edges[g_.slotOut.edgeAt(slot, ref)].Kind == EdgeKindSynthetic;
  }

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
    ORVANTA_ASSERT(index < std::uint32_t{1} << 31);  // see QueuedMark
    s_.arena.push_back(st);
    if constexpr (!kCareful) s_.fate.push_back(Fate::kListed);
    s_.heap.push(detail::heapKey(st.duration, st.transfers, index));
  }

  // Whether the state taken from the queue is to be expanded: not when a
  // state expanded earlier at its node had no more transfers and no greater
  // reach.
  bool expands(std::uint32_t index, const State& cur, std::int64_t reach) {
    if constexpr (kCareful) {
      return noteExpanded(touch(cur.node), cur.transfers, reach);
    } else {
      // Covered states were passed over as they left the queue.
      if (s_.fate[index] == Fate::kListed) return true;
      return !listedBefore(s_.slots[cur.node], cur, reach);
    }
  }

  // --- Fast path ---------------------------------------------------------
  //
  // With durations and the connection time >= 0, states leave the queue in
  // ascending duration, so a state expanded at a node has no greater
  // duration than any successor later made for that node. A set of the
  // expanded states' marks is therefore not needed: an expanded state that
  // covers a successor in transfers and reach covers it in duration too, and
  // its mark (or one that dropped it) is still in the node's queued set, which
  // refuses the successor. And a state taken from the queue is covered by an
  // expanded one exactly when its own mark was dropped from the set by a mark
  // that leaves the queue before it (one of smaller duration, or equal
  // duration and fewer transfers): that state left first, and was either
  // expanded or covered itself. A mark still in the set was never covered; one
  // dropped by a mark equal in duration and transfers (it leaves later) is
  // looked at again when its state leaves (Fate::kRecheck).

  // A state that leaves the queue after an arrival queued within every limit
  // it is within leaves after those limits are answered: it can change none
  // of their answers, and (having more transfers) none of the smaller
  // limits', so it is not queued. What it would dominate leaves later still
  // and is not queued either.
  using ArrivalKey = QueuedArrival;

  // Index of the smallest limit a state with `transfers` is within (one it
  // is within exists: it passed the largest).
  std::size_t firstLimitWithin(std::int64_t transfers) const {
    if (limits_.size() == 1) return 0;
    // Consecutive limits (as the ranked search asks for): the index is the
    // distance from the first, without a scan.
    if (consecutiveLimits_)
      return static_cast<std::size_t>(std::max<std::int64_t>(transfers - limits_[0], 0));
    std::size_t i = 0;
    while (i + 1 < limits_.size() && limits_[i] < transfers) ++i;
    return i;
  }

  bool beforeQueuedArrival(std::int64_t duration, std::int64_t transfers,
                           std::size_t within) const {
    const ArrivalKey& a = queuedArrival_[within];
    return duration < a.duration || (duration == a.duration && transfers < a.transfers);
  }

  void noteQueuedArrival(std::int64_t duration, std::int64_t transfers, std::size_t within) {
    for (std::size_t i = within; i < queuedArrival_.size(); ++i) {
      if (beforeQueuedArrival(duration, transfers, i)) queuedArrival_[i] = {duration, transfers};
    }
  }

  // Adds `m` to the node's marks unless one of them is no worse in every
  // value; drops the marks `m` is no worse than, noting their states' fate.
  [[gnu::always_inline]] bool addQueued(SlotScratch& ss, const QueuedMark& m) {
    if ((ss.flags & SlotScratch::kMarks) == 0) {
      firstBlock(ss, m);
      return true;
    }
    const std::uint32_t n = ss.count();
    QueuedMark* p = s_.queued.data() + ss.marks;
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const QueuedMark z = p[i];
      // The marks never dominate one another, so none was dropped before a
      // mark no worse than `m` is met: nothing has changed when this returns.
      if (noWorse(z, m, mct_)) return false;
      if (noWorse(m, z, mct_)) {
        s_.fate[z.state] = z.duration == m.duration && z.transfers() == m.transfers()
                               ? Fate::kRecheck
                               : Fate::kCovered;
        continue;
      }
      p[kept++] = z;
    }
    if (kept == n && n == blockSize(n)) p = grow(ss, n);
    p[kept] = m;
    ss.setCount(kept + 1);
    return true;
  }

  // A node's marks sit in one block of the scratch's `queued` array whose
  // size is at least blockSize(count): two at first, doubled (into a new
  // block at the end) when full.
  static constexpr std::uint32_t kFirstBlock = 2;
  static std::uint32_t blockSize(std::uint32_t count) {
    return count <= kFirstBlock ? kFirstBlock : std::bit_ceil(count);
  }
  [[gnu::noinline]] void firstBlock(SlotScratch& ss, const QueuedMark& m) {
    ss.flags |= SlotScratch::kMarks;
    ss.marks = static_cast<std::uint32_t>(s_.queued.size());
    s_.queued.resize(s_.queued.size() + kFirstBlock);
    s_.queued[ss.marks] = m;
    ss.setCount(1);
  }
  [[gnu::noinline]] QueuedMark* grow(SlotScratch& ss, std::uint32_t n) {
    const auto at = static_cast<std::uint32_t>(s_.queued.size());
    s_.queued.resize(s_.queued.size() + 2 * std::size_t{n});
    std::copy_n(s_.queued.data() + ss.marks, n, s_.queued.data() + at);
    ss.marks = at;
    return s_.queued.data() + at;
  }

  // Some mark of the node no worse than the state's, of a state that left
  // the queue before it (smaller duration, or equal and fewer transfers).
  bool listedBefore(const SlotScratch& ss, const State& cur, std::int64_t reach) const {
    const QueuedMark* p = s_.queued.data() + ss.marks;
    for (std::uint32_t i = 0; i < ss.count(); ++i) {
      const QueuedMark& z = p[i];
      if (z.transfers() <= cur.transfers && z.duration <= cur.duration && z.reach(mct_) <= reach &&
          (z.duration < cur.duration || z.transfers() < cur.transfers)) {
        return true;
      }
    }
    return false;
  }

  // --- Careful path ------------------------------------------------------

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
  // limits_ are limits_[0], limits_[0] + 1, ..., as the ranked search asks.
  const bool consecutiveLimits_;
  // Whether the pass fetches ahead (see GraphImpl::prefetchFromSlots).
  const bool prefetch_;
  // The largest limit not answered yet (no limit: the largest value); states
  // with more transfers are dropped. On the fast path it falls as arrivals
  // answer limits: a state beyond every open limit leads only to states with
  // at least as many transfers, and the visited entries and marks it leaves
  // refuse or cover only such states (see run()), so neither it nor anything
  // it leads to can change an open limit's answer, and the answered ones are
  // final.
  std::int64_t openLimit_;
  const std::int64_t mct_;
  const PassRule rule_;
  bool originClosed_ = false;
  // Fast path: per limit, the smallest arrival queued within it (kept in the
  // scratch, so that a pass allocates nothing for it).
  std::vector<ArrivalKey>& queuedArrival_;
  std::uint64_t popped_ = 0;
  std::uint64_t expanded_ = 0;
};

// The index (in the graph's edge list) of the edge taken to reach a state
// other than the origin's.
std::uint32_t edgeOf(const GraphImpl& g, const ScratchImpl& s, const State& st) {
  return g.slotOut.edgeAt(s.arena[st.parent].node, st.edge >> OutEdge::kFlagBits);
}

// The totals of the route to the state at `index`.
RouteTotals totalsOf(const GraphImpl& g, const ScratchImpl& s, std::uint32_t index) {
  const State& arrival = s.arena[index];
  RouteTotals t{.TotalDuration = arrival.duration, .TotalTransfers = arrival.transfers};
  for (std::uint32_t i = index; s.arena[i].parent != kNone; i = s.arena[i].parent) {
    t.Cost = wrapAdd(t.Cost, g.edges[edgeOf(g, s, s.arena[i])].Cost);
  }
  return t;
}

// The route to the state at `index`, its legs filled from the arrival back
// to the origin into a list sized by a first walk (one allocation).
Itinerary buildItinerary(const GraphImpl& g, const Node* originNode, const ScratchImpl& s,
                         std::uint32_t index) {
  const State& arrival = s.arena[index];
  Itinerary it;
  it.TotalDuration = arrival.duration;
  it.TotalTransfers = arrival.transfers;
  std::size_t legs = 0;
  for (std::uint32_t i = index; s.arena[i].parent != kNone; i = s.arena[i].parent) ++legs;
  it.Legs.resize(legs);
  for (std::uint32_t i = index; s.arena[i].parent != kNone; i = s.arena[i].parent) {
    const State& st = s.arena[i];
    const Edge& edge = g.edges[edgeOf(g, s, st)];
    const State& parent = s.arena[st.parent];
    RouteLeg& leg = it.Legs[--legs];
    // A leg starts where the one before it ended, whichever node of that ID
    // its own edge names.
    leg.From = parent.parent == kNone ? originNode : g.edges[edgeOf(g, s, parent)].To;
    leg.To = edge.To;
    leg.Duration = edge.Duration;
    leg.Transport = edge.Transport;
    leg.IsTransfer = edge.IsTransfer;
    it.Cost = wrapAdd(it.Cost, edge.Cost);
  }
  return it;
}

template <class Route>
Route routeTo(const GraphImpl& g, const Node* originNode, const ScratchImpl& s,
              std::uint32_t index) {
  if constexpr (std::is_same_v<Route, RouteTotals>) {
    return totalsOf(g, s, index);
  } else {
    return buildItinerary(g, originNode, s, index);
  }
}

}  // namespace

template <class Route>
void runSearchPassLimits(const Graph& graph, PassEnds ends, std::span<const std::int64_t> limits,
                         std::int64_t mct, PassRule rule, SearchScratch& scratch,
                         const ClosedStations* closed, std::span<std::optional<Route>> out) {
  ORVANTA_ASSERT(out.size() == limits.size());
  const GraphImpl& g = detail::GraphAccess::impl(graph);
  ScratchImpl& s = detail::ScratchAccess::impl(scratch);
  std::shared_lock lock(g.mu);
  s.stats = PassStats{};
  const bool careful = g.unsafeDurations || mct > kSafeDurationLimit || mct < 0;
  const auto runPass = [&]<bool kCareful>() -> const std::vector<std::uint32_t>& {
    Pass<kCareful> pass(g, s, ends.origin, ends.dest, limits, mct, rule, closed);
    const std::vector<std::uint32_t>& best = pass.run();
    s.stats = PassStats{.queued = s.arena.size(),
                        .popped = pass.popped(),
                        .expanded = pass.expanded(),
                        .careful = kCareful};
    return best;
  };
  const std::vector<std::uint32_t>& best =
      careful ? runPass.template operator()<true>() : runPass.template operator()<false>();
  for (std::size_t i = 0; i < best.size(); ++i) {
    if (best[i] != kNone) {
      out[i] = routeTo<Route>(g, g.slotFirst[ends.origin], s, best[i]);
    } else {
      out[i].reset();
    }
  }
}

template <class Route>
std::vector<std::optional<Route>> runSearchPassLimits(
    const Graph& graph, const std::string& originID, const std::string& destID,
    std::span<const std::int64_t> limits, std::int64_t mct, PassRule rule, SearchScratch& scratch,
    const ClosedStations* closed) {
  std::vector<std::optional<Route>> out(limits.size());
  if (auto ends = passEnds(graph, originID, destID)) {
    runSearchPassLimits<Route>(graph, *ends, limits, mct, rule, scratch, closed,
                               std::span<std::optional<Route>>(out));
    return out;
  }
  detail::ScratchAccess::impl(scratch).stats = PassStats{};
  // No edge leaves or enters an ID that no node has; only the trivial route
  // exists, from such an ID to itself.
  if (originID == destID) std::fill(out.begin(), out.end(), Route{});
  return out;
}

template std::vector<std::optional<Itinerary>> runSearchPassLimits<Itinerary>(
    const Graph&, const std::string&, const std::string&, std::span<const std::int64_t>,
    std::int64_t, PassRule, SearchScratch&, const ClosedStations*);
template std::vector<std::optional<RouteTotals>> runSearchPassLimits<RouteTotals>(
    const Graph&, const std::string&, const std::string&, std::span<const std::int64_t>,
    std::int64_t, PassRule, SearchScratch&, const ClosedStations*);
template void runSearchPassLimits<Itinerary>(const Graph&, PassEnds, std::span<const std::int64_t>,
                                             std::int64_t, PassRule, SearchScratch&,
                                             const ClosedStations*,
                                             std::span<std::optional<Itinerary>>);
template void runSearchPassLimits<RouteTotals>(const Graph&, PassEnds,
                                               std::span<const std::int64_t>, std::int64_t,
                                               PassRule, SearchScratch&, const ClosedStations*,
                                               std::span<std::optional<RouteTotals>>);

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
         impl_->queued.capacity() * sizeof(QueuedMark) + impl_->fate.capacity() * sizeof(Fate) +
         impl_->arena.capacity() * sizeof(State) + impl_->heap.capacity() * sizeof(detail::HeapKey);
}

void setPrefetchFromSlots(Graph& graph, std::size_t slots) {
  detail::GraphAccess::impl(graph).prefetchFromSlots = slots;
}

void SearchScratch::trim() {
  // A usual search queues a few states per node it reaches; many times the
  // node count means one unusual search grew it.
  const std::size_t usual = std::max<std::size_t>(std::size_t{1} << 16, 8 * impl_->slots.size());
  if (impl_->arena.capacity() > usual) {
    decltype(impl_->arena)().swap(impl_->arena);
    decltype(impl_->fate)().swap(impl_->fate);
  }
  if (impl_->queued.capacity() > usual) decltype(impl_->queued)().swap(impl_->queued);
  if (impl_->heap.capacity() > usual) impl_->heap.release();
  if (impl_->marks.records.capacity() > usual) impl_->marks.release();
}

}  // namespace orvanta::routing
