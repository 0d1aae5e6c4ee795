// Runs Generic Mapping Tools commands and reads their multisegment text: lines of
// "lon<TAB>lat", each segment opened by a ">" header line.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// gmt leaves a history file in its working directory: it gets a folder of its own.
const workDir = mkdtempSync(path.join(os.tmpdir(), 'basemap-gmt-'));
process.on('exit', () => rmSync(workDir, { recursive: true, force: true }));

// Output of one gmt command; input, when given, is its standard input. A failure
// throws with the command and what gmt said.
export function gmt(args, input) {
  const run = spawnSync('gmt', args, {
    cwd: workDir, input, encoding: 'utf8', maxBuffer: 1 << 30, stdio: ['pipe', 'pipe', 'pipe'],
  });
  if (run.error) throw new Error(`gmt ${args.join(' ')}: ${run.error.message}`);
  if (run.status !== 0) throw new Error(`gmt ${args.join(' ')}: ${run.stderr.trim() || `exit ${run.status}`}`);
  return run.stdout;
}

export function gmtVersion() {
  return gmt(['--version']).trim();
}

// The segments of a multisegment text, each { header, hole, points: [[lon, lat], ...] }.
// A "-Ph" in the header marks a hole of the polygon before it.
export function parseSegments(text) {
  const segments = [];
  let current = null;
  for (const line of text.split('\n')) {
    if (line.startsWith('>')) {
      current = { header: line.slice(1).trim(), hole: /(^|\s)-Ph(\s|$)/.test(line), points: [] };
      segments.push(current);
      continue;
    }
    if (!line.trim()) continue;
    const [lon, lat] = line.trim().split(/\s+/).map(Number);
    if (!Number.isFinite(lon) || !Number.isFinite(lat)) continue;
    if (!current) {
      current = { header: '', hole: false, points: [] };
      segments.push(current);
    }
    current.points.push([lon, lat]);
  }
  return segments.filter((s) => s.points.length >= 2);
}

export function formatSegments(lines) {
  return lines.map((points) => `>\n${points.map(([x, y]) => `${x}\t${y}`).join('\n')}`).join('\n') + '\n';
}

// "w/e/s/n" of a box { west, east, south, north }.
export const regionArg = (box) => `-R${box.west}/${box.east}/${box.south}/${box.north}`;

// The parts of the given polygons (closed rings) or lines inside the box.
export function clipToBox(lines, box) {
  if (!lines.length) return [];
  return parseSegments(gmt(['spatial', '-C', regionArg(box)], formatSegments(lines))).map((s) => s.points);
}
