// Joins pieces of lines whose ends meet exactly into whole lines. The shorelines of
// the coast database come cut at the edges of its storage cells; joined again,
// each shore becomes one closed ring that can be filled.

const key = ([x, y]) => `${x},${y}`;
const lastKey = (chain) => key(chain[chain.length - 1]);
const closed = (chain) => chain.length > 3 && key(chain[0]) === lastKey(chain);

// pieces: arrays of [x, y]. Returns { rings, open }: the closed rings (first point
// repeated at the end) and the chains that could not be closed. A piece may be
// joined in either direction.
export function stitch(pieces) {
  const ends = new Map(); // point key -> indexes of the pieces starting or ending there
  const at = (k) => ends.get(k) || ends.set(k, []).get(k);
  pieces.forEach((p, i) => {
    at(key(p[0])).push(i);
    at(key(p[p.length - 1])).push(i);
  });
  const used = new Array(pieces.length).fill(false);

  // Takes an unused piece touching point k, oriented to start there.
  const take = (k) => {
    for (const i of ends.get(k) || []) {
      if (used[i]) continue;
      used[i] = true;
      const p = pieces[i];
      return key(p[0]) === k ? p : [...p].reverse();
    }
    return null;
  };
  // Adds pieces at the chain's last point until it closes or none is left there.
  const grow = (chain) => {
    for (let p = closed(chain) ? null : take(lastKey(chain)); p; p = closed(chain) ? null : take(lastKey(chain))) {
      chain.push(...p.slice(1));
    }
  };

  const rings = [];
  const open = [];
  pieces.forEach((piece, i) => {
    if (used[i]) return;
    used[i] = true;
    const chain = [...piece];
    grow(chain);
    if (!closed(chain)) {
      chain.reverse();
      grow(chain);
    }
    (closed(chain) ? rings : open).push(chain);
  });
  return { rings, open };
}
