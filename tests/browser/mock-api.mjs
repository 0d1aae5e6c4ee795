// A stand-in for orvanta-api, for working on the front end without the C++ build:
//   node tests/browser/mock-api.mjs [graph.json]   (ORVANTA_LISTEN_ADDR, default 127.0.0.1:8080)
// It answers the same endpoints with the same JSON forms, keeps preferences in memory,
// runs the route search step by step on the loaded graph, and serves static/ from the
// working directory. The browser tests run against the real binary; this only helps
// while the endpoints are missing there (tests/browser/run --mock uses it).
import http from 'node:http';
import { readFileSync, statSync, createReadStream } from 'node:fs';
import path from 'node:path';

const graphFile = process.argv[2] || process.env.ORVANTA_GRAPH_FILE || '';
const nodes = [];
const edges = [];
if (graphFile) {
  const g = JSON.parse(readFileSync(graphFile, 'utf8'));
  for (const n of g.nodes) nodes.push({ ...n });
  const byId = new Map();
  for (const n of nodes) if (!byId.has(n.id)) byId.set(n.id, n);
  for (const e of g.edges) edges.push({ ...e, from: byId.get(e.from), to: byId.get(e.to) });
}
const nodeById = (id) => nodes.find((n) => n.id === id) || null;

// One search pass as the route finder runs it: best-first over a queue sorted by
// (duration, transfers), revisits limited by a transfer-count map.
function pass(origin, dest, maxTransfers, mct, later) {
  const adj = new Map();
  for (const e of edges) {
    if (!adj.has(e.from.id)) adj.set(e.from.id, []);
    adj.get(e.from.id).push(e);
  }
  const visited = new Map();
  let queue = [{ id: origin, transfers: 0, duration: 0, lastArrival: '', it: { legs: [], cost: 0 } }];
  let best = null;
  while (queue.length) {
    const cur = queue.shift();
    if (cur.id === dest) {
      if (!best || cur.duration < best.duration || (cur.duration === best.duration && cur.transfers < best.transfers)) {
        best = { duration: cur.duration, transfers: cur.transfers, cost: cur.it.cost };
      }
      continue;
    }
    for (const e of adj.get(cur.id) || []) {
      // A route never comes back to a node it has already passed: this is what
      // makes the pass end on graphs with cycles.
      if (e.to.id === origin || cur.it.legs.some((l) => l.to.id === e.to.id)) continue;
      const d = cur.duration + e.duration + (cur.lastArrival ? mct : 0);
      const t = cur.transfers + (e.is_transfer ? 1 : 0);
      const threshold = later ? cur.transfers + 1 : t;
      const seen = visited.get(e.to.id);
      if (seen !== undefined && seen < threshold) continue;
      visited.set(e.to.id, threshold);
      if (maxTransfers < 0 || t <= maxTransfers) {
        queue.push({ id: e.to.id, transfers: t, duration: d, lastArrival: e.arrival,
          it: { legs: [...cur.it.legs, e], cost: cur.it.cost + e.cost } });
      }
    }
    queue = queue.map((s, i) => [s, i]).sort((a, b) => a[0].duration - b[0].duration
      || a[0].transfers - b[0].transfers || a[1] - b[1]).map((x) => x[0]);
  }
  return best;
}

function findRoute(origin, dest, maxTransfers) {
  const start = nodeById(origin);
  if (!start || !nodeById(dest)) return null;
  const first = pass(origin, dest, maxTransfers, 1800, false);
  if (first) return first;
  if (start.type === 'station') {
    for (const n of [...nodes]) {
      if (n.type !== 'city' || n.city_code !== start.city_code) continue;
      const tp = start.city_code === 'c_airport' ? 'plane' : start.city_code === 'c_bus' ? 'bus' : 'train';
      const duration = start.city_code === 'c_airport' ? 5400 : 300;
      const base = { kind: 'synthetic', duration, transport: tp, transport_type: tp, is_transfer: true,
        departure: '', arrival: '', cost: 0, synthetic: true };
      edges.push({ ...base, from: start, to: n }, { ...base, from: n, to: start });
    }
  }
  return pass(origin, dest, maxTransfers, 1800, true);
}

function findRoutesPareto(origin, dest, mode) {
  const found = [];
  for (let limit = 0; limit <= 5; limit++) {
    const r = findRoute(origin, dest, limit);
    if (r && r.duration > 0) found.push(r);
  }
  const keys = mode === 'cheapest' ? ['cost', 'duration', 'transfers']
    : mode === 'fewest_transfers' ? ['transfers', 'duration', 'cost'] : ['duration', 'transfers', 'cost'];
  found.sort((a, b) => { for (const k of keys) if (a[k] !== b[k]) return a[k] - b[k]; return 0; });
  const kept = [];
  for (const r of found) {
    const dominated = kept.some((k) => k.duration <= r.duration && k.transfers <= r.transfers && k.cost <= r.cost
      && (k.duration < r.duration || k.transfers < r.transfers || k.cost < r.cost));
    if (!dominated) kept.push(r);
  }
  return kept;
}

const metrics = { searches: [], hits: {}, misses: {} };
const prefs = new Map();
const colour = (t) => ({ bus: '#cddc39', plane: '#ff9800', train: '#1976d2' })[t] || '#1976d2';
const pos = (n) => (typeof n.lat === 'number' && typeof n.lon === 'number' ? [n.lon, n.lat] : null);

function geojson() {
  const features = [];
  const drawn = new Set();
  for (const e of [...edges]) {
    const key = `${e.from.id}:${e.to.id}`;
    if (drawn.has(key)) continue;
    drawn.add(key);
    const props = { cost: e.cost, duration: e.duration, is_transfer: e.is_transfer, kind: e.kind === 'synthetic' ? '1' : '0',
      stroke_color: colour(e.transport_type), stroke_dasharray: e.synthetic ? '5, 5' : '', stroke_width: 2,
      synthetic: e.synthetic, transport: e.transport, transport_type: e.transport_type };
    const a = pos(e.from); const b = pos(e.to);
    const coords = a && b ? [a, b] : [[0, 0], [0, 0]];
    features.push({ geometry: { coordinates: coords, properties: props, type: 'LineString' }, properties: props, type: 'Feature' });
    if (e.is_transfer) {
      features.push({ geometry: { coordinates: (a && b) ? b : [0, 0], type: 'Point' }, properties: {
        connection_time: 1800, connection_time_formatted: '30 min', is_transfer: true, marker_type: 'transfer',
        stroke_color: colour(e.transport_type), stroke_width: 2, title: e.to.name, transfer_type: e.transport }, type: 'Feature' });
    }
  }
  return { type: 'FeatureCollection', features, synthetic_edge_style: { stroke_color: '#ff9800', stroke_dasharray: '5, 5' } };
}

function json(res, value) {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(value) + '\n');
}
function fail(res, status, message) {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', 'X-Content-Type-Options': 'nosniff' });
  res.end(message + '\n');
}
function body(req) {
  return new Promise((resolve) => {
    let data = '';
    req.on('data', (c) => { data += c; });
    req.on('end', () => { try { const v = JSON.parse(data); resolve(v === null ? {} : (typeof v === 'object' && !Array.isArray(v) ? v : undefined)); } catch { resolve(undefined); } });
  });
}
function userList(kind, user) {
  const key = `${kind}:${user}`;
  if (!prefs.has(key)) prefs.set(key, []);
  return prefs.get(key);
}
const types = { '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json', '.png': 'image/png', '.svg': 'image/svg+xml' };
function file(res, p) {
  try {
    const st = statSync(p);
    if (!st.isFile()) throw new Error('not a file');
    res.writeHead(200, { 'Content-Type': types[path.extname(p)] || 'application/octet-stream', 'Content-Length': st.size });
    createReadStream(p).pipe(res);
  } catch { fail(res, 404, '404 page not found'); }
}

const server = http.createServer(async (req, res) => {
  const url = new URL(req.url, 'http://x');
  const p = decodeURIComponent(url.pathname);
  const parts = p.split('/');
  const user = url.searchParams.get('user_id') || 'default';
  if (p === '/v1/cities') {
    const q = url.searchParams.get('query');
    return q ? json(res, [`${q}-result1`, `${q}-result2`]) : fail(res, 400, 'missing query parameter');
  }
  if (p === '/v1/routes/search') {
    const b = await body(req);
    if (!b || (b.from_city_id !== undefined && typeof b.from_city_id !== 'string')) return fail(res, 400, 'invalid request body');
    const t0 = process.hrtime.bigint();
    const routes = findRoutesPareto(b.from_city_id || '', b.to_city_id || '', url.searchParams.get('ranking_mode') || '');
    metrics.searches.push(Number(process.hrtime.bigint() - t0));
    return json(res, { routes: routes.map((r) => ({ duration: r.duration, transfers: r.transfers, cost: r.cost, id: '', price_note: 'цена не указана' })), count: routes.length });
  }
  if (p.startsWith('/v1/routes/')) return json(res, geojson());
  if (p.startsWith('/v1/stations/')) {
    const id = parts[3] || '';
    const n = nodeById(id);
    const active = !!n && edges.some((e) => (e.from.id === id || e.to.id === id) && e.kind !== 'synthetic');
    return json(res, { id, name: n ? n.name : '', status: active ? 'active' : 'closed', transport: 'unknown' });
  }
  if (p === '/metrics') {
    const s = metrics.searches;
    return json(res, { api_quota_remaining: 0, avg_search_duration_ms: s.length ? s.reduce((a, b) => a + b, 0) / s.length / 1e6 : 0,
      cache_hit_rate: 0, cache_hits: metrics.hits, cache_misses: metrics.misses, circuit_breaker_trips: 0, layer_ttls: {}, search_count: s.length });
  }
  if (p === '/v1/preferences/saved-cities') {
    metrics.misses.cache = (metrics.misses.cache || 0) + 1;
    if (req.method === 'GET') return json(res, { message: 'saved cities retrieved', data: userList('saved', user) });
    if (req.method !== 'POST') return fail(res, 405, 'method not allowed');
    const b = await body(req);
    if (!b) return fail(res, 400, 'invalid request body');
    const list = userList('saved', user);
    const found = list.find((c) => c.city_code === (b.city_code || ''));
    if (found) found.name = b.name || ''; else list.push({ city_code: b.city_code || '', name: b.name || '' });
    return json(res, { message: 'saved city added' });
  }
  if (p.startsWith('/v1/preferences/saved-cities/')) {
    if (req.method !== 'DELETE') return fail(res, 405, 'method not allowed');
    const code = parts[4] || '';
    prefs.set(`saved:${user}`, userList('saved', user).filter((c) => c.city_code !== code));
    return json(res, { message: 'saved city removed' });
  }
  if (p === '/v1/preferences/search-history') {
    if (req.method === 'GET') return json(res, { message: 'search history retrieved', data: userList('history', user) });
    if (req.method !== 'POST') return fail(res, 405, 'method not allowed');
    const b = await body(req);
    if (!b) return fail(res, 400, 'invalid request body');
    const from = b.from_city || ''; const to = b.to_city || ''; const date = b.date || '';
    if (Buffer.byteLength(from) > 100 || Buffer.byteLength(to) > 100 || Buffer.byteLength(date) > 20) return fail(res, 400, 'invalid city or date format');
    const list = userList('history', user);
    list.unshift({ query: `${from}→${to}`, from_city: from, to_city: to, date, created_at: Math.floor(Date.now() / 1000) });
    list.splice(50);
    return json(res, { message: 'search history added' });
  }
  if (p.startsWith('/static/')) return file(res, path.join('static', path.normalize(p.slice(8)).replace(/^(\.\.[/\\])+/, '')));
  if (p === '/') return file(res, 'static/index.html');
  return fail(res, 404, '404 page not found');
});

const addr = process.env.ORVANTA_LISTEN_ADDR || '127.0.0.1:8080';
const [host, port] = [addr.slice(0, addr.lastIndexOf(':')) || '127.0.0.1', Number(addr.slice(addr.lastIndexOf(':') + 1))];
server.listen(port, host, () => process.stderr.write(`mock orvanta-api listening on ${host}:${port}\n`));

export { findRoutesPareto };
