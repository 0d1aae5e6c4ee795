// The borders between neighbouring regions, found as the stretches of one outline
// that run along another. Neighbours in the boundary database trace their common
// border with vertices a few metres apart, and not always the same ones, so the
// lines are matched by distance, not by equal points.

// Distance from point p to segment ab (planar, in the coordinates' own units).
export function segmentDistance(p, a, b) {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const length2 = dx * dx + dy * dy;
  const t = length2 ? Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / length2)) : 0;
  return Math.hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy));
}

// Index of segments by grid cell, for "which segments pass near this point".
function segmentGrid(rings, cell) {
  const grid = new Map();
  rings.forEach((ring, r) => {
    for (let i = 0; i + 1 < ring.length; i++) {
      const [a, b] = [ring[i], ring[i + 1]];
      const [x0, x1] = [Math.floor(Math.min(a[0], b[0]) / cell), Math.floor(Math.max(a[0], b[0]) / cell)];
      const [y0, y1] = [Math.floor(Math.min(a[1], b[1]) / cell), Math.floor(Math.max(a[1], b[1]) / cell)];
      for (let x = x0; x <= x1; x++) {
        for (let y = y0; y <= y1; y++) {
          const k = `${x},${y}`;
          (grid.get(k) || grid.set(k, []).get(k)).push([r, i]);
        }
      }
    }
  });
  return grid;
}

// rings: closed outlines, one per region (or part of one). Returns the lines along
// which two different rings run within `tolerance` of each other, each once (taken
// from the ring that comes first). Rings are never matched with themselves.
export function sharedBorders(rings, tolerance) {
  const cell = Math.max(tolerance * 50, 1e-9);
  const grid = segmentGrid(rings, cell);
  // The other rings that pass within the tolerance of point p of ring r.
  const neighbours = (p, r) => {
    const found = new Set();
    const cx = Math.floor(p[0] / cell);
    const cy = Math.floor(p[1] / cell);
    for (let x = cx - 1; x <= cx + 1; x++) {
      for (let y = cy - 1; y <= cy + 1; y++) {
        for (const [q, i] of grid.get(`${x},${y}`) || []) {
          if (q !== r && !found.has(q) && segmentDistance(p, rings[q][i], rings[q][i + 1]) <= tolerance) found.add(q);
        }
      }
    }
    return found;
  };
  const lines = [];
  rings.forEach((ring, r) => {
    const near = ring.map((p) => neighbours(p, r));
    // A segment is shared when both its ends lie along one and the same later ring.
    const shared = (i) => [...near[i]].some((q) => q > r && near[i + 1].has(q));
    let line = null;
    for (let i = 0; i + 1 < ring.length; i++) {
      if (!shared(i)) {
        line = null;
        continue;
      }
      if (!line) lines.push((line = [ring[i]]));
      line.push(ring[i + 1]);
    }
  });
  return lines;
}
