// The places the pickers offer: the nodes of the route network the service loads,
// shipped with the page in /static/data/stations.json.
let places = [];
let byId = new Map();

export async function loadPlaces() {
  try {
    const response = await fetch('/static/data/stations.json', { cache: 'no-cache' });
    if (!response.ok) throw new Error(String(response.status));
    const data = await response.json();
    places = Array.isArray(data.places) ? data.places : [];
  } catch {
    places = [];
  }
  byId = new Map();
  for (const p of places) if (!byId.has(p.id)) byId.set(p.id, p);
  return places;
}

export const allPlaces = () => places;
export const placeById = (id) => byId.get(id) || null;

const kindWords = { city: 'City', rail: 'Rail station', bus: 'Bus station', airport: 'Airport' };
export const kindLabel = (p) => kindWords[p.kind] || (p.type === 'city' ? 'City' : 'Station');

// Name of a place for display, or the ID itself when it is not a known place.
export function placeName(id) {
  const p = placeById(id);
  return p ? p.name : id;
}

const fold = (s) => (s || '').toLocaleLowerCase('en').normalize('NFKD').replace(/[\u0300-\u036f]/g, '');

// Places matching a typed text, best first: exact ID, name start, word start, anywhere.
export function matchPlaces(text, limit = 8) {
  const q = fold(text.trim());
  if (!q) return places.slice(0, limit);
  const scored = [];
  places.forEach((p, index) => {
    const name = fold(p.name);
    const city = fold(p.city);
    const id = fold(p.id);
    let score = -1;
    if (id === q) score = 0;
    else if (name.startsWith(q)) score = 1;
    else if (name.split(/[\s-]+/).some((w) => w.startsWith(q))) score = 2;
    else if (id.startsWith(q)) score = 3;
    else if (city.startsWith(q)) score = 4;
    else if (name.includes(q)) score = 5;
    if (score >= 0) scored.push({ p, score, index });
  });
  scored.sort((a, b) => a.score - b.score || a.index - b.index);
  return scored.slice(0, limit).map((s) => s.p);
}

// The place whose name or ID is exactly the typed text (letter case ignored).
export function exactPlace(text) {
  const q = fold(text.trim());
  if (!q) return null;
  const typed = text.trim();
  return places.find((p) => p.id === typed) || places.find((p) => fold(p.name) === q) || null;
}
