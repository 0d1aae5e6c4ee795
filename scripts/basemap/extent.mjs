// The box the detailed base map covers: every stop of the feeds and every placed
// node of the graph files, with a margin, so that the country between and around
// the towns reads at region zoom.
import { readFileSync, existsSync, statSync } from 'node:fs';
import path from 'node:path';

// Fields of one CSV line (RFC 4180 quoting; stops.txt keeps a record on one line).
export function csvFields(line) {
  const fields = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (quoted && c === '"' && line[i + 1] === '"') {
      field += c;
      i++;
    } else if (c === '"') {
      quoted = !quoted;
    } else if (c === ',' && !quoted) {
      fields.push(field.trim());
      field = '';
    } else {
      field += c;
    }
  }
  fields.push(field.trim());
  return fields;
}

// [lon, lat] of every stop of a feed folder's stops.txt.
function feedPoints(folder) {
  const file = path.join(folder, 'stops.txt');
  if (!existsSync(file)) return [];
  const [head, ...rows] = readFileSync(file, 'utf8').replace(/^\uFEFF/, '').split(/\r?\n/).filter((l) => l.trim());
  const names = csvFields(head);
  const lat = names.indexOf('stop_lat');
  const lon = names.indexOf('stop_lon');
  return rows.map(csvFields).map((f) => [Number(f[lon]), Number(f[lat])]);
}

// [lon, lat] of every node of a graph file that has a position.
function graphPoints(file) {
  const doc = JSON.parse(readFileSync(file, 'utf8'));
  return (doc.nodes || []).filter((n) => n.lat !== undefined && n.lon !== undefined).map((n) => [Number(n.lon), Number(n.lat)]);
}

export function placesOf(sources) {
  const points = sources.flatMap((s) => (statSync(s).isDirectory() ? feedPoints(s) : graphPoints(s)));
  return points.filter(([x, y]) => Number.isFinite(x) && Number.isFinite(y) && Math.abs(y) <= 90 && Math.abs(x) <= 180
    && !(x === 0 && y === 0));
}

// The points' bounding box grown by a margin of `margin` degrees plus a fifth of
// its size on every side, rounded outwards to half degrees and kept on the globe.
export function boxAround(points, margin = 2) {
  if (!points.length) throw new Error('no placed stops or nodes to draw a map around');
  const xs = points.map((p) => p[0]);
  const ys = points.map((p) => p[1]);
  const grow = (lo, hi) => margin + (hi - lo) / 5;
  const [w, e, s, n] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
  const down = (v) => Math.floor(v * 2) / 2;
  const up = (v) => Math.ceil(v * 2) / 2;
  return {
    west: Math.max(-180, down(w - grow(w, e))), east: Math.min(180, up(e + grow(w, e))),
    south: Math.max(-85, down(s - grow(s, n))), north: Math.min(85, up(n + grow(s, n))),
  };
}

// "w/e/s/n" given on the command line.
export function parseBox(text) {
  const v = text.split('/').map(Number);
  if (v.length !== 4 || v.some((x) => !Number.isFinite(x)) || v[0] >= v[1] || v[2] >= v[3]) {
    throw new Error(`--region wants west/east/south/north in degrees, e.g. 26/54/52/62; got "${text}"`);
  }
  return { west: v[0], east: v[1], south: v[2], north: v[3] };
}
