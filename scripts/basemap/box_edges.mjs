// The shore lines of rings that were cut to a box: each ring without the stretches
// the cut laid along the box's edges, which are no shore and must not be drawn.

const onSameEdge = (a, b, box) => (a[0] === box.west && b[0] === box.west) || (a[0] === box.east && b[0] === box.east)
  || (a[1] === box.south && b[1] === box.south) || (a[1] === box.north && b[1] === box.north);

// ring: closed (first point repeated last). Returns the lines left once every
// segment lying along an edge of the box is taken out; the ring itself when none does.
export function withoutBoxEdges(ring, box) {
  const n = ring.length - 1; // segments
  const cut = [];
  for (let i = 0; i < n; i++) if (onSameEdge(ring[i], ring[i + 1], box)) cut.push(i);
  if (!cut.length) return [ring];
  // Start right after a cut segment, so that no line wraps around the ring's start.
  const start = cut[0] + 1;
  const lines = [];
  let line = [];
  for (let k = 0; k < n; k++) {
    const i = (start + k) % n;
    if (onSameEdge(ring[i], ring[i + 1], box)) {
      if (line.length >= 2) lines.push(line);
      line = [];
      continue;
    }
    if (!line.length) line.push(ring[i]);
    line.push(ring[i + 1]);
  }
  if (line.length >= 2) lines.push(line);
  return lines;
}
