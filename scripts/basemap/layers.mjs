// The layers of the base map inside one box, read from the coast database (GSHHG:
// shores, lakes, rivers, national borders) and the boundary database (DCW: the
// regions of the countries it divides), as arrays of [lon, lat] lines.
import { gmt, parseSegments, regionArg, clipToBox } from './gmt.mjs';
import { stitch } from './stitch.mjs';

const overlaps = (points, box) => {
  let w = Infinity; let e = -Infinity; let s = Infinity; let n = -Infinity;
  for (const [x, y] of points) {
    if (x < w) w = x;
    if (x > e) e = x;
    if (y < s) s = y;
    if (y > n) n = y;
  }
  return w <= box.east && e >= box.west && s <= box.north && n >= box.south;
};

// The shores of one level (1 land, 2 lakes, 3 islands in lakes) as closed rings
// cut to the box. The whole globe is read, centred on the box so that its seam is
// half a world away, because a shore is only closed once all of its pieces are in.
export function shores(level, box, resolution) {
  const centre = Math.round((box.west + box.east) / 2);
  const globe = { west: centre - 180, east: centre + 180, south: -90, north: 90 };
  const pieces = parseSegments(gmt(['coast', regionArg(globe), `-D${resolution}`, `-W${level}/0.1p`, '-M']))
    .map((s) => s.points);
  const { rings, open } = stitch(pieces);
  const unclosed = open.filter((c) => overlaps(c, box)).length;
  if (unclosed) console.warn(`basemap: ${unclosed} shore lines of level ${level} in the box did not close; left out`);
  return clipToBox(rings.filter((r) => overlaps(r, box)), box);
}

// Rivers of the given classes (1 the double-lined major rivers, 2 and 3 further
// major and other permanent rivers, ...), already cut to the box.
export function rivers(classes, box, resolution) {
  const flags = classes.map((c) => `-I${c}/0.1p`);
  return parseSegments(gmt(['coast', regionArg(box), `-D${resolution}`, ...flags, '-M'])).map((s) => s.points);
}

// National borders, cut to the box.
export function borders(box, resolution) {
  return parseSegments(gmt(['coast', regionArg(box), `-D${resolution}`, '-N1/0.1p', '-M'])).map((s) => s.points);
}

// The regions (states, oblasts, provinces) of each country the boundary database
// divides: country code -> the regions' codes ("RU" -> ["RU.AD", ...]).
function regionCodes() {
  const byCountry = new Map();
  for (const line of gmt(['coast', '-E+L']).split('\n')) {
    const m = /^(([A-Z]{2})\.\S+)/.exec(line);
    if (m) (byCountry.get(m[2]) || byCountry.set(m[2], []).get(m[2])).push(m[1]);
  }
  return byCountry;
}

// The box of one country from the boundary database.
function countryBox(code) {
  const m = /-R([-\d.]+)\/([-\d.]+)\/([-\d.]+)\/([-\d.]+)/.exec(gmt(['mapproject', `-R${code}`, '-WR']));
  if (!m) return null;
  const [west, east, south, north] = m.slice(1).map(Number);
  return { west, east, south, north };
}

const shift = (b, d) => ({ ...b, west: b.west + d, east: b.east + d });
const boxesMeet = (a, b) => [-360, 0, 360].some((d) => {
  const s = shift(a, d);
  return s.west <= b.east && s.east >= b.west && s.south <= b.north && s.north >= b.south;
});

// gmt takes a few dozen codes at a time (and drops the rest without a word).
const chunks = (list, size) => Array.from({ length: Math.ceil(list.length / size) }, (_, i) => list.slice(i * size, (i + 1) * size));

// The outlines of every region of the countries in the box, cut to it.
export function regionOutlines(box) {
  const outlines = [];
  for (const [country, regions] of regionCodes()) {
    const b = countryBox(country);
    if (!b || !boxesMeet(b, box)) continue;
    const segments = chunks(regions, 20).flatMap((some) => parseSegments(gmt(['coast', `-E${some.join(',')}`, '-M'])));
    outlines.push(...clipToBox(segments.map((s) => s.points).filter((p) => overlaps(p, box)), box));
  }
  return outlines;
}
