// The places of the loaded timetable, as the service names them: every town and
// station (GET /v2/stations) for the map, the station list and the names of saved
// places and past searches, and a search by name (GET /v2/places) for the pickers.
import { api } from './api.js';

let places = [];
let byId = new Map();

export async function loadPlaces() {
  try {
    const answer = await api.stations();
    places = Array.isArray(answer.places) ? answer.places : [];
  } catch {
    places = []; // no timetable loaded, or the service is not reachable: the pickers still ask it
  }
  byId = new Map();
  for (const p of places) if (!byId.has(p.id)) byId.set(p.id, p);
  return places;
}

export const allPlaces = () => places;
export const allTowns = () => places.filter((p) => p.kind === 'town');
export const allStations = () => places.filter((p) => p.kind === 'station');
export const placeById = (id) => byId.get(id) || null;
export const stationsOfTown = (townId) => places.filter((p) => p.kind === 'station' && p.town === townId);

// Learns places the service named elsewhere (a search answer), so that their names show.
export function rememberPlaces(list) {
  for (const p of list || []) if (p && p.id && !byId.has(p.id)) byId.set(p.id, p);
}

export const kindLabel = (p) => (p && p.kind === 'town' ? 'Town' : 'Station');

// The town a station belongs to, or null.
export function townOf(p) {
  return p && p.town ? placeById(p.town) : null;
}

// Name of a place for display, or the ID itself when it is not a known place.
export function placeName(id) {
  const p = placeById(id);
  return p ? p.name : id;
}

// Places whose name (or translated name) starts with the typed words, best first,
// as the service ranks them. Resolves to [] when the service cannot be asked.
export async function searchPlaces(text, signal) {
  const answer = await api.places(text, signal);
  const found = Array.isArray(answer.places) ? answer.places : [];
  rememberPlaces(found);
  return found;
}

const fold = (s) => (s || '').toLocaleLowerCase('en').normalize('NFKD').replace(/[\u0300-\u036f]/g, '');

// The known place whose ID or name is exactly the typed text (letter case ignored).
export function exactPlace(text) {
  const typed = (text || '').trim();
  if (!typed) return null;
  const q = fold(typed);
  return byId.get(typed) || places.find((p) => fold(p.name) === q) || null;
}
