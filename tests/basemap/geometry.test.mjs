// The generator's own geometry, each against a literal step-by-step reference on
// many random small inputs: joining shore pieces, taking the box's edges off cut
// rings, finding the borders two regions share; and the extent of the map.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stitch } from '../../scripts/basemap/stitch.mjs';
import { withoutBoxEdges } from '../../scripts/basemap/box_edges.mjs';
import { sharedBorders } from '../../scripts/basemap/shared_borders.mjs';
import { boxAround, csvFields, parseBox } from '../../scripts/basemap/extent.mjs';

// A small deterministic generator, so a failure can be replayed.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}
const int = (rnd, n) => Math.floor(rnd() * n);

// A ring of n distinct points, closed.
function randomRing(rnd, n, offset) {
  const points = [];
  const seen = new Set();
  while (points.length < n) {
    const p = [offset + int(rnd, 50), int(rnd, 50)];
    if (seen.has(String(p))) continue;
    seen.add(String(p));
    points.push(p);
  }
  return [...points, points[0]];
}

// The ring's segments as a set of "a|b" with a <= b, for comparing rings that
// start elsewhere or run the other way.
const segmentsOf = (line) => line.slice(1).map((p, i) => [String(line[i]), String(p)].sort().join('|'));

test('stitch: pieces cut from rings, shuffled and some reversed, join into the same rings', () => {
  for (let seed = 1; seed <= 300; seed++) {
    const rnd = random(seed);
    const rings = Array.from({ length: 1 + int(rnd, 4) }, (_, r) => randomRing(rnd, 4 + int(rnd, 12), r * 100));
    const pieces = [];
    for (const ring of rings) {
      // Cut points: a sorted set of inner indexes.
      const cuts = [0, ...[...new Set(Array.from({ length: int(rnd, 5) }, () => 1 + int(rnd, ring.length - 2)))].sort((a, b) => a - b), ring.length - 1];
      for (let i = 0; i + 1 < cuts.length; i++) {
        const piece = ring.slice(cuts[i], cuts[i + 1] + 1);
        pieces.push(rnd() < 0.4 ? piece.reverse() : piece);
      }
    }
    for (let i = pieces.length - 1; i > 0; i--) {
      const j = int(rnd, i + 1);
      [pieces[i], pieces[j]] = [pieces[j], pieces[i]];
    }
    const { rings: joined, open } = stitch(pieces);
    assert.equal(open.length, 0, `seed ${seed}`);
    assert.equal(joined.length, rings.length, `seed ${seed}`);
    const key = (ring) => segmentsOf(ring).sort().join(' ');
    assert.deepEqual(joined.map(key).sort(), rings.map(key).sort(), `seed ${seed}`);
    for (const ring of joined) assert.deepEqual(ring[0], ring[ring.length - 1]);
  }
});

test('stitch: a chain with a missing piece stays open, whole', () => {
  const ring = [[0, 0], [1, 0], [1, 1], [0, 1], [0, 0]];
  const { rings, open } = stitch([ring.slice(0, 3), ring.slice(2, 4)]);
  assert.deepEqual(rings, []);
  assert.equal(open.length, 1);
  assert.deepEqual(segmentsOf(open[0]).sort(), segmentsOf(ring.slice(0, 4)).sort());
});

test('withoutBoxEdges: every segment off the box edges is kept, in runs, and none along them', () => {
  const box = { west: 0, east: 10, south: 0, north: 10 };
  // Literal reference: a segment lies along an edge when both its ends are on that edge.
  const along = (a, b) => (a[0] === 0 && b[0] === 0) || (a[0] === 10 && b[0] === 10) || (a[1] === 0 && b[1] === 0) || (a[1] === 10 && b[1] === 10);
  for (let seed = 1; seed <= 400; seed++) {
    const rnd = random(seed);
    const n = 3 + int(rnd, 10);
    // Points snapped to the box's edges now and then, as a cut leaves them.
    const pick = () => (rnd() < 0.3 ? [0, 10][int(rnd, 2)] : 1 + int(rnd, 9));
    const points = Array.from({ length: n }, () => [pick(), pick()]);
    const ring = [...points, points[0]];
    const lines = withoutBoxEdges(ring, box);
    const expected = [];
    for (let i = 0; i + 1 < ring.length; i++) if (!along(ring[i], ring[i + 1])) expected.push([String(ring[i]), String(ring[i + 1])].sort().join('|'));
    const got = lines.flatMap(segmentsOf);
    assert.deepEqual(got.sort(), expected.sort(), `seed ${seed}: ${JSON.stringify(ring)}`);
    for (const line of lines) assert.ok(line.length >= 2);
    // The ring was cut only where an edge segment was taken out.
    const cuts = ring.slice(1).filter((p, i) => along(ring[i], p)).length;
    assert.ok(cuts === 0 ? lines.length === 1 && lines[0] === ring : lines.length <= cuts, `seed ${seed}`);
  }
});

// Literal reference of the shared borders: segment i of ring r is shared when some
// later ring passes within the tolerance of both its ends; found by trying every
// segment of every ring.
function distance(p, a, b) {
  const vx = b[0] - a[0];
  const vy = b[1] - a[1];
  const wx = p[0] - a[0];
  const wy = p[1] - a[1];
  const len2 = vx * vx + vy * vy;
  let t = len2 === 0 ? 0 : (wx * vx + wy * vy) / len2;
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  const dx = p[0] - (a[0] + t * vx);
  const dy = p[1] - (a[1] + t * vy);
  return Math.sqrt(dx * dx + dy * dy);
}
function referenceShared(rings, tolerance) {
  const shared = [];
  for (let r = 0; r < rings.length; r++) {
    for (let i = 0; i + 1 < rings[r].length; i++) {
      const [p, q] = [rings[r][i], rings[r][i + 1]];
      for (let o = r + 1; o < rings.length; o++) {
        const near = (x) => rings[o].slice(1).some((b, j) => distance(x, rings[o][j], b) <= tolerance);
        if (near(p) && near(q)) {
          shared.push(`${r}:${i}`);
          break;
        }
      }
    }
  }
  return shared;
}

test('sharedBorders: the stretches two rings share, found once, as the reference finds them', () => {
  for (let seed = 1; seed <= 300; seed++) {
    const rnd = random(seed);
    const tolerance = 0.5;
    // Neighbouring squares of a grid traced with a little jitter, so that their
    // common sides are close but not equal, plus a stray ring now and then.
    const jitter = () => (rnd() - 0.5) * tolerance * 0.8;
    const rings = [];
    for (let k = 0; k < 2 + int(rnd, 3); k++) {
      const [x, y] = [int(rnd, 3) * 10, int(rnd, 3) * 10];
      const side = [[x, y], [x + 5, y], [x + 10, y], [x + 10, y + 5], [x + 10, y + 10], [x + 5, y + 10], [x, y + 10], [x, y + 5]]
        .map(([a, b]) => [a + jitter(), b + jitter()]);
      rings.push([...side, side[0]]);
    }
    if (rnd() < 0.5) rings.push(randomRing(rnd, 5, 0).map(([a, b]) => [a / 2, b / 2]));
    const lines = sharedBorders(rings, tolerance);
    // Map each found segment back to its ring and index.
    const found = [];
    for (const line of lines) {
      for (let i = 0; i + 1 < line.length; i++) {
        const r = rings.findIndex((ring) => ring.some((p, j) => p === line[i] && ring[j + 1] === line[i + 1]));
        const j = rings[r].findIndex((p, k) => p === line[i] && rings[r][k + 1] === line[i + 1]);
        found.push(`${r}:${j}`);
      }
    }
    assert.deepEqual(found.sort(), referenceShared(rings, tolerance).sort(), `seed ${seed}`);
  }
});

test('sharedBorders: two squares side by side share one side, drawn once; a ring alone shares nothing', () => {
  const left = [[0, 0], [1, 0], [1, 1], [0, 1], [0, 0]];
  const right = [[1.0001, 1], [1.0001, 0], [2, 0], [2, 1], [1.0001, 1]];
  assert.deepEqual(sharedBorders([left, right], 0.001), [[[1, 0], [1, 1]]]);
  assert.deepEqual(sharedBorders([left], 0.001), []);
});

test('the map box: the places with a margin, rounded out to half degrees; bad --region refused', () => {
  const cases = [
    { points: [[30.36, 55.6], [49.28, 59.93]], box: { west: 24.5, east: 55.5, south: 52.5, north: 63 } },
    { points: [[10, 50]], box: { west: 8, east: 12, south: 48, north: 52 } },
    { points: [[179, 84]], box: { west: 177, east: 180, south: 82, north: 85 } },
  ];
  for (const c of cases) assert.deepEqual(boxAround(c.points), c.box, JSON.stringify(c.points));
  assert.throws(() => boxAround([]), /no placed stops/);
  assert.deepEqual(parseBox('26/54/52/62'), { west: 26, east: 54, south: 52, north: 62 });
  for (const bad of ['26/54/52', '54/26/52/62', 'a/b/c/d', '']) assert.throws(() => parseBox(bad), /--region/);
});

test('stops.txt fields: quotes, doubled quotes, commas inside quotes, spaces', () => {
  const cases = [
    ['a,b,c', ['a', 'b', 'c']],
    ['msk-1,"Moscow, platform 1",55.7,37.6', ['msk-1', 'Moscow, platform 1', '55.7', '37.6']],
    ['"say ""hi""", x ,', ['say "hi"', 'x', '']],
  ];
  for (const [line, fields] of cases) assert.deepEqual(csvFields(line), fields, line);
});
