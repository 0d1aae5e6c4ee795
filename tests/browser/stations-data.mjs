// Writes static/data/stations.json, the list of places the front end offers in its
// pickers, from the nodes of a graph file (default examples/graph.json).
//   node tests/browser/stations-data.mjs [graph.json]          rewrite the data file
//   node tests/browser/stations-data.mjs --check [graph.json]  exit 1 when it is stale
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const args = process.argv.slice(2);
const check = args[0] === '--check';
if (check) args.shift();
const graphFile = path.resolve(root, args[0] || 'examples/graph.json');
const outFile = path.join(root, 'static/data/stations.json');

const graph = JSON.parse(readFileSync(graphFile, 'utf8'));
const cityNames = new Map();
for (const n of graph.nodes) {
  if (n.type === 'city' && !cityNames.has(n.city_code)) cityNames.set(n.city_code, n.name);
}
// Kind of station, for the icon and the words next to it: worked out from the
// transport of the real edges that touch it.
const modes = new Map();
for (const e of graph.edges) {
  if (e.kind === 'synthetic') continue;
  for (const id of [e.from, e.to]) {
    if (!modes.has(id)) modes.set(id, new Set());
    modes.get(id).add(e.transport_type || e.transport);
  }
}
const kindOf = (n) => {
  if (n.type === 'city') return 'city';
  const m = modes.get(n.id) || new Set();
  if (m.has('plane')) return 'airport';
  if (m.has('bus') && !m.has('train')) return 'bus';
  return 'rail';
};
const places = graph.nodes.map((n) => {
  const place = { id: n.id, name: n.name, type: n.type, kind: kindOf(n), city_code: n.city_code || '',
    city: cityNames.get(n.city_code) || '' };
  if (typeof n.lat === 'number' && typeof n.lon === 'number') { place.lat = n.lat; place.lon = n.lon; }
  return place;
});
const text = `{\n  "source": ${JSON.stringify(path.relative(root, graphFile))},\n  "places": [\n`
  + places.map((p) => `    ${JSON.stringify(p)}`).join(',\n') + '\n  ]\n}\n';

if (check) {
  let current = '';
  try { current = readFileSync(outFile, 'utf8'); } catch { /* missing counts as stale */ }
  if (current !== text) {
    console.error(`static/data/stations.json is out of date with ${path.relative(root, graphFile)}; ` +
      'run: node tests/browser/stations-data.mjs');
    process.exit(1);
  }
} else {
  writeFileSync(outFile, text);
  console.log(`wrote ${path.relative(root, outFile)}: ${places.length} places`);
}
