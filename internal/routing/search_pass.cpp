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
//  - the queue is a binary heap on (duration, transfers, insertion number),
//    which pops states in exactly the order above;
//  - states live in an arena with a parent index; legs are built only for the
//    route returned;
//  - the graph's per-ID outgoing-edge index stands in for the adjacency list;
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

#include "internal/routing/graph_impl.hpp"
#include "internal/routing/routing_internal.hpp"

namespace orvanta::routing {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

std::int64_t wrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

struct State {
  std::uint32_t node;    // slot of the node ID
  std::uint32_t parent;  // arena index, kNone at the origin
  std::uint32_t edge;    // edge taken to get here, kNone at the origin
  bool arrival;          // that edge had a non-empty Arrival
  std::int64_t transfers;
  std::int64_t duration;
};

struct HeapItem {
  std::int64_t duration;
  std::int64_t transfers;
  std::uint32_t index;  // arena index, which is also the insertion number
};

// std::push_heap keeps the largest on top; this puts the smallest key there.
struct HeapAfter {
  bool operator()(const HeapItem& a, const HeapItem& b) const {
    if (a.duration != b.duration) return a.duration > b.duration;
    if (a.transfers != b.transfers) return a.transfers > b.transfers;
    return a.index > b.index;
  }
};

// A (transfers, duration, duration + pending connection time) triple kept in
// a per-node list.
struct Mark {
  std::int64_t transfers;
  std::int64_t duration;
  std::int64_t reach;  // duration plus the connection time of the next edge
  std::uint32_t next;
};

struct SlotScratch {
  std::uint32_t visitedStamp = 0;
  std::uint32_t queuedStamp = 0;
  std::uint32_t expandedStamp = 0;
  std::uint32_t queuedHead = kNone;
  std::uint32_t expandedHead = kNone;
  std::int64_t visited = 0;
};

// Per-thread working memory, reused from pass to pass; stamps tell this
// pass's entries from stale ones so that nothing is cleared per pass.
struct Scratch {
  std::vector<SlotScratch> slots;
  std::vector<Mark> marks;
  std::vector<State> arena;
  std::vector<HeapItem> heap;
  std::uint32_t stamp = 0;

  void begin(std::size_t slotCount) {
    if (slots.size() < slotCount) slots.resize(slotCount);
    if (++stamp == 0) {
      for (SlotScratch& s : slots) s = SlotScratch{};
      stamp = 1;
    }
    marks.clear();
    arena.clear();
    heap.clear();
  }
};

thread_local Scratch tScratch;

class Pass {
 public:
  Pass(const GraphImpl& g, std::uint32_t origin, std::uint32_t dest, std::int64_t limit,
       std::int64_t mct, PassRule rule, bool careful)
      : g_(g), s_(tScratch), origin_(origin), dest_(dest), limit_(limit), mct_(mct), rule_(rule),
        careful_(careful) {
    s_.begin(g.slotFirst.size());
  }

  // Arena index of the best arrival, or kNone.
  std::uint32_t run() {
    push(State{.node = origin_, .parent = kNone, .edge = kNone, .arrival = false,
               .transfers = 0, .duration = 0});
    if (origin_ != dest_) noteQueued(origin_, 0, 0, 0);
    std::uint32_t best = kNone;
    while (!s_.heap.empty()) {
      std::pop_heap(s_.heap.begin(), s_.heap.end(), HeapAfter{});
      const std::uint32_t index = s_.heap.back().index;
      s_.heap.pop_back();
      const State cur = s_.arena[index];
      if (cur.node == dest_) {
        if (!careful_) return index;
        if (best == kNone || cur.duration < s_.arena[best].duration ||
            (cur.duration == s_.arena[best].duration &&
             cur.transfers < s_.arena[best].transfers)) {
          best = index;
        }
        continue;
      }
      const std::int64_t pending = cur.arrival ? mct_ : 0;
      const std::int64_t reach = wrapAdd(cur.duration, pending);
      if (expandedCovers(cur.node, cur.transfers, reach)) continue;
      noteExpanded(cur.node, cur.transfers, reach);
      expand(index, cur, pending);
    }
    return best;
  }

 private:
  void expand(std::uint32_t index, const State& cur, std::int64_t pending) {
    for (const OutEdge& oe : g_.slotOut[cur.node]) {
      if (careful_ && onOwnRoute(index, oe.to)) continue;
      const std::int64_t duration = wrapAdd(wrapAdd(cur.duration, oe.duration), pending);
      const std::int64_t transfers = cur.transfers + (oe.transfer ? 1 : 0);
      const std::int64_t threshold = rule_ == PassRule::First ? transfers : cur.transfers + 1;
      SlotScratch& vs = s_.slots[oe.to];
      if (vs.visitedStamp == s_.stamp) {
        if (vs.visited < threshold) continue;
      } else {
        vs.visitedStamp = s_.stamp;
      }
      vs.visited = threshold;
      if (limit_ >= 0 && transfers > limit_) continue;
      const std::int64_t reach = wrapAdd(duration, oe.arrival ? mct_ : 0);
      if (oe.to == dest_) {
        if (queuedCovers(dest_, transfers, duration, duration)) continue;
        noteQueued(dest_, transfers, duration, duration);
      } else {
        if (expandedCovers(oe.to, transfers, reach)) continue;
        if (queuedCovers(oe.to, transfers, duration, reach)) continue;
        noteQueued(oe.to, transfers, duration, reach);
      }
      push(State{.node = oe.to, .parent = index, .edge = oe.edge, .arrival = oe.arrival,
                 .transfers = transfers, .duration = duration});
    }
  }

  void push(const State& st) {
    const auto index = static_cast<std::uint32_t>(s_.arena.size());
    s_.arena.push_back(st);
    s_.heap.push_back(HeapItem{.duration = st.duration, .transfers = st.transfers, .index = index});
    std::push_heap(s_.heap.begin(), s_.heap.end(), HeapAfter{});
  }

  // The careful path's cycle rule: the origin, or a node the route to the
  // state at `index` has already reached.
  bool onOwnRoute(std::uint32_t index, std::uint32_t node) const {
    if (node == origin_) return true;
    // Every node on the route was expanded in this pass.
    if (s_.slots[node].expandedStamp != s_.stamp) return false;
    for (std::uint32_t i = index; s_.arena[i].parent != kNone; i = s_.arena[i].parent) {
      if (s_.arena[i].node == node) return true;
    }
    return false;
  }

  bool expandedCovers(std::uint32_t node, std::int64_t transfers, std::int64_t reach) const {
    const SlotScratch& ss = s_.slots[node];
    if (ss.expandedStamp != s_.stamp) return false;
    for (std::uint32_t m = ss.expandedHead; m != kNone; m = s_.marks[m].next) {
      if (s_.marks[m].transfers <= transfers && s_.marks[m].reach <= reach) return true;
    }
    return false;
  }

  bool queuedCovers(std::uint32_t node, std::int64_t transfers, std::int64_t duration,
                    std::int64_t reach) const {
    const SlotScratch& ss = s_.slots[node];
    if (ss.queuedStamp != s_.stamp) return false;
    for (std::uint32_t m = ss.queuedHead; m != kNone; m = s_.marks[m].next) {
      const Mark& k = s_.marks[m];
      if (k.transfers <= transfers && k.duration <= duration && k.reach <= reach) return true;
    }
    return false;
  }

  void noteExpanded(std::uint32_t node, std::int64_t transfers, std::int64_t reach) {
    SlotScratch& ss = s_.slots[node];
    if (ss.expandedStamp != s_.stamp) {
      ss.expandedStamp = s_.stamp;
      ss.expandedHead = kNone;
    }
    ss.expandedHead = insertMark(ss.expandedHead, transfers, reach, reach);
  }

  void noteQueued(std::uint32_t node, std::int64_t transfers, std::int64_t duration,
                  std::int64_t reach) {
    SlotScratch& ss = s_.slots[node];
    if (ss.queuedStamp != s_.stamp) {
      ss.queuedStamp = s_.stamp;
      ss.queuedHead = kNone;
    }
    ss.queuedHead = insertMark(ss.queuedHead, transfers, duration, reach);
  }

  // Prepends a mark and unlinks the marks it is no worse than in every value.
  std::uint32_t insertMark(std::uint32_t head, std::int64_t transfers, std::int64_t duration,
                           std::int64_t reach) {
    const auto index = static_cast<std::uint32_t>(s_.marks.size());
    s_.marks.push_back(Mark{.transfers = transfers, .duration = duration, .reach = reach, .next = kNone});
    std::uint32_t* link = &s_.marks[index].next;
    for (std::uint32_t m = head; m != kNone; m = s_.marks[m].next) {
      const Mark& k = s_.marks[m];
      if (transfers <= k.transfers && duration <= k.duration && reach <= k.reach) continue;
      *link = m;
      link = &s_.marks[m].next;
    }
    *link = kNone;
    return index;
  }

  const GraphImpl& g_;
  Scratch& s_;
  const std::uint32_t origin_;
  const std::uint32_t dest_;
  const std::int64_t limit_;
  const std::int64_t mct_;
  const PassRule rule_;
  const bool careful_;
};

Itinerary buildItinerary(const GraphImpl& g, const Node* originNode, const Scratch& s,
                         std::uint32_t index) {
  const State& arrival = s.arena[index];
  std::vector<std::uint32_t> path;
  for (std::uint32_t i = index; s.arena[i].parent != kNone; i = s.arena[i].parent) {
    path.push_back(s.arena[i].edge);
  }
  std::reverse(path.begin(), path.end());
  Itinerary it;
  it.Legs.reserve(path.size());
  const Node* from = originNode;
  for (std::uint32_t e : path) {
    const Edge& edge = *g.edges[e];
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

std::optional<Itinerary> runSearchPass(const Graph& graph, const std::string& originID,
                                       const std::string& destID, std::int64_t maxTransfers,
                                       std::int64_t mct, PassRule rule) {
  const GraphImpl& g = detail::GraphAccess::impl(graph);
  std::shared_lock lock(g.mu);
  const auto origin = g.slotOf(originID);
  if (!origin) {
    // No edge leaves an ID that no node has; only the trivial route exists.
    if (originID == destID) return Itinerary{};
    return std::nullopt;
  }
  const auto dest = g.slotOf(destID);
  if (!dest) return std::nullopt;  // no edge leads to it either
  const bool careful = g.unsafeDurations || mct > kSafeDurationLimit || mct < 0;
  Pass pass(g, *origin, *dest, maxTransfers, mct, rule, careful);
  const std::uint32_t best = pass.run();
  if (best == kNone) return std::nullopt;
  return buildItinerary(g, g.slotFirst[*origin], tScratch, best);
}

}  // namespace orvanta::routing
