// Makes the detailed base map the web front end draws without a tile server: land,
// lakes, rivers, national and regional borders around the places of the example
// data (or of the feeds and graph files named), as one TopoJSON file.
//
//   node scripts/basemap/main.mjs [--region w/e/s/n] [--out FILE] [feed folder | graph file ...]
import { mkdirSync, writeFileSync, renameSync } from 'node:fs';
import path from 'node:path';
import { topology } from 'topojson-server';
import { presimplify, simplify } from 'topojson-simplify';
import { quantize } from 'topojson-client';
import { placesOf, boxAround, parseBox } from './extent.mjs';
import { shores, rivers, borders, regionOutlines } from './layers.mjs';
import { gmtVersion } from './gmt.mjs';
import { withoutBoxEdges } from './box_edges.mjs';
import { sharedBorders } from './shared_borders.mjs';

// GSHHG "h" (about 200 m), which holds up to zoom 9; simplification then drops
// what a screen at that zoom cannot show.
const RESOLUTION = 'h';
// Smallest triangle (in square degrees) a kept point spans with its neighbours:
// about half a pixel's area at zoom 9 (0.0027 deg of longitude, 0.0015 of latitude
// at 57 N).
const MIN_WEIGHT = 1e-6;
// Grid of the stored coordinates: 1e5 steps across the box (0.0003 deg for 30 deg).
const QUANTIZATION = 1e5;
// River classes of the coast database: permanent major, additional and other rivers.
const RIVER_CLASSES = [1, 2, 3];

function parseArgs(argv) {
  const options = { region: null, out: 'static/basemap/region.json', sources: [] };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--region') options.region = parseBox(argv[++i] || '');
    else if (argv[i] === '--out') options.out = argv[++i];
    else if (argv[i].startsWith('--')) throw new Error(`unknown option ${argv[i]}`);
    else options.sources.push(argv[i]);
  }
  if (!options.sources.length) options.sources = ['examples/gtfs', 'examples/graph.json'];
  return options;
}

// One geometry per layer: the rings of a layer never overlap, and thousands of
// small islands cost less as one multi-polygon than as as many objects.
const polygons = (rings) => ({ type: 'MultiPolygon', coordinates: rings.map((r) => [r]) });
const lines = (ls) => ({ type: 'MultiLineString', coordinates: ls });
const dropRepeats = (line) => line.filter((p, i) => i === 0 || p[0] !== line[i - 1][0] || p[1] !== line[i - 1][1]);

// Two regions' traces of their common border lie up to about 10 m apart.
const REGION_BORDER_TOLERANCE = 3e-4;

function build(box) {
  const started = Date.now();
  const land = shores(1, box, RESOLUTION);
  const lakes = shores(2, box, RESOLUTION);
  const islands = shores(3, box, RESOLUTION);
  const shoreLines = (rings) => rings.flatMap((r) => withoutBoxEdges(r, box));
  // Fills without strokes, and the shores as lines of their own: a cut ring's edge
  // along the box is no shore.
  const layers = {
    land: polygons(land),
    lakes: polygons(lakes),
    islands: polygons(islands),
    coast: lines(shoreLines(land)),
    lakeshores: lines(shoreLines([...lakes, ...islands])),
    rivers: lines(rivers(RIVER_CLASSES, box, RESOLUTION)),
    borders: lines(borders(box, RESOLUTION)),
    regions: lines(sharedBorders(regionOutlines(box).map(dropRepeats), REGION_BORDER_TOLERANCE)),
  };
  const topo = quantize(simplify(presimplify(topology(layers)), MIN_WEIGHT), QUANTIZATION);
  topo.bbox = [box.west, box.south, box.east, box.north];
  topo.source = `GSHHG and WDBII (shores, lakes, rivers, national borders), DCW (regions); gmt ${gmtVersion()}`;
  return { topo, seconds: (Date.now() - started) / 1000 };
}

function main() {
  const options = parseArgs(process.argv.slice(2));
  const box = options.region || boxAround(placesOf(options.sources));
  const { topo, seconds } = build(box);
  const text = JSON.stringify(topo);
  mkdirSync(path.dirname(options.out), { recursive: true });
  writeFileSync(`${options.out}.tmp`, text);
  renameSync(`${options.out}.tmp`, options.out);
  const counts = Object.entries(topo.objects).map(([k, o]) => `${k} ${o.arcs.length}`).join(', ');
  console.log(`basemap: ${options.out}: ${(text.length / 1024).toFixed(0)} KiB, box ${box.west}/${box.east}/${box.south}/${box.north}, `
    + `${counts}, ${topo.arcs.length} arcs, ${seconds.toFixed(1)} s`);
}

try {
  main();
} catch (err) {
  console.error(`basemap: ${err.message}`);
  process.exit(1);
}
