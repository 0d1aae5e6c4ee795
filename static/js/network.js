// The map view: the service's GeoJSON of the route graph drawn with Leaflet over
// the operator's tile server when the service names one (ORVANTA_TILE_URL), else
// over the outlines that ship with the page (basemap.js; then nothing comes from
// the internet); the timetable's towns and stations (one marker per town until
// zoomed in), each opening its departures; and a chosen journey drawn leg by leg.
import * as L from '/static/vendor/leaflet/leaflet-src.esm.js';
import { api } from './api.js';
import { h, clear, $, setStatus } from './dom.js';
import { allTowns, allStations, stationsOfTown, placeById } from './places.js';
import { formatDuration, formatCost, formatCount, clockOf, lineColours } from './format.js';
import { rides, modeLabel } from './journey.js';
import { drawOutlines } from './basemap.js';

// From this zoom on, a town's stations are shown one by one.
const STATION_ZOOM = 10;
let placeLayer = null;
let journeyLayer = null;
let journey = null; // { journey, title } drawn over the network
let hooks = { showDepartures() {}, backToJourney() {} };

let map = null;
let outlineLoaded = false;
let routeLayer = null;
let markerLayer = null;
const typeLayers = new Map();
const hiddenTypes = new Set();

const typeNames = { train: 'Train', bus: 'Bus', plane: 'Plane', metro: 'Metro', walk: 'Walk' };
const typeLabel = (t) => typeNames[t] || (t && t !== 'other' ? t.charAt(0).toUpperCase() + t.slice(1) : 'Other links');

// The legend group of a line: its transport type, or, for the links the service
// gives no type (changes of station, made-up links), the transport it names, so
// that a "bus" link joins the buses and a walk is a walk. The service colours
// untyped links like trains; they get colours of their own here.
const groupOf = (p) => p.transport_type || (p.transport || '').toLowerCase() || 'other';
const ownColours = { metro: '#7b1fa2', walk: '#5f6b7a', other: '#8d6e63' };
const extraColours = ['#00838f', '#ad1457', '#6d4c41', '#455a64'];
function colourOf(p) {
  if (p.transport_type) return p.stroke_color || '#1976d2';
  const group = groupOf(p);
  if (ownColours[group]) return ownColours[group];
  let hash = 0;
  for (const ch of group) hash = (hash * 31 + ch.charCodeAt(0)) >>> 0;
  return extraColours[hash % extraColours.length];
}

export function initNetwork(options) {
  hooks = { ...hooks, ...options };
  $('#network-refresh').addEventListener('click', () => loadNetwork());
  $('#journey-clear').addEventListener('click', () => { journey = null; drawJourney(); });
  $('#journey-back').addEventListener('click', () => hooks.backToJourney());
}

// Draws a journey over the network the next time (or now, if) the map is shown.
export function setJourney(j, title) {
  journey = j ? { journey: j, title } : null;
  if (map) drawJourney();
}

export function showNetwork() {
  if (!map) createMap();
  // The container may just have become visible: let Leaflet measure it again.
  setTimeout(() => map.invalidateSize(), 0);
  loadNetwork();
}

function createMap() {
  map = L.map('network-map', {
    center: [57, 40], zoom: 4, minZoom: 2, maxZoom: 12, zoomSnap: 0.25, worldCopyJump: true,
    keyboard: true, attributionControl: true,
  });
  map.attributionControl.setPrefix('Leaflet');
  map.createPane('outline');
  map.getPane('outline').style.zIndex = 250;
  // Towns and stations above the network's lines, and the chosen journey above
  // both, whichever of them is drawn first: a click on a town's marker must
  // reach it, not a line that happens to be drawn later over its centre.
  map.createPane('places');
  map.getPane('places').style.zIndex = 420;
  map.createPane('journey');
  map.getPane('journey').style.zIndex = 440;
  routeLayer = L.layerGroup().addTo(map);
  markerLayer = L.layerGroup().addTo(map);
  journeyLayer = L.layerGroup().addTo(map);
  placeLayer = L.layerGroup().addTo(map);
  addCityLabels();
  drawPlaces();
  map.on('zoomend', drawPlaces);
  map.on('zoomend', () => { map.getContainer().dataset.zoom = String(map.getZoom()); });
  drawJourney();
  addBaseMap();
}

// Leaflet reads an attribution as HTML; the operator's text is text.
function asHtmlText(s) {
  const el = document.createElement('span');
  el.textContent = s;
  return el.innerHTML;
}

async function addBaseMap() {
  let tiles = null;
  try {
    tiles = await api.mapTiles();
  } catch {
    tiles = null; // no word from the service: the outlines need nothing from it
  }
  const container = map.getContainer();
  if (tiles && typeof tiles.tile_url === 'string' && /^https?:\/\//.test(tiles.tile_url)) {
    container.dataset.baseMap = 'tiles';
    map.setMaxZoom(18);
    L.tileLayer(tiles.tile_url, {
      maxZoom: 18, attribution: asHtmlText(tiles.attribution || ''), className: 'base-tiles',
    }).addTo(map);
    return;
  }
  container.dataset.baseMap = 'outlines';
  map.attributionControl.addAttribution('Outlines: Natural Earth');
  if (!outlineLoaded) {
    outlineLoaded = true;
    drawOutlines(map, 'outline');
  }
}

// Names of the towns of the timetable.
const labels = [];
function addCityLabels() {
  for (const p of allTowns()) {
    if (typeof p.lat !== 'number' || typeof p.lon !== 'number') continue;
    const label = h('span', {}, p.name);
    labels.push(L.marker([p.lat, p.lon], {
      icon: L.divIcon({ className: 'city-label', html: label, iconSize: null, iconAnchor: [-8, 24] }),
      interactive: false, keyboard: false,
    }).addTo(map));
  }
  map.on('zoomend moveend resize', keepLabelsInView);
}

// A label sits to the right of and above its city; one that would run out of
// the map (a narrow phone screen) moves to the left of it, or below it. One under
// the label of a journey's end ("Board 07:00") takes another corner of its city
// that is inside the map and free, or, when none is, is hidden while the
// journey is shown (the end's popup and the banner name the town).
function keepLabelsInView() {
  const box = map.getContainer().getBoundingClientRect();
  // A label of a journey drawn before fades out for a moment (Leaflet keeps a
  // closed tooltip in the page at opacity 0 for 200 ms): only the shown ones count.
  const taken = [...map.getContainer().querySelectorAll('.journey-label')]
    .filter((t) => t.style.opacity !== '0').map((t) => t.getBoundingClientRect());
  const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const inside = (r) => r.left >= box.left && r.right <= box.right && r.top >= box.top && r.bottom <= box.bottom;
  const corners = [[], ['flip-y'], ['flip-x'], ['flip-x', 'flip-y']];
  for (const marker of labels) {
    const el = marker.getElement();
    if (!el) continue;
    el.classList.remove('flip-x', 'flip-y', 'covered');
    const r = el.firstElementChild.getBoundingClientRect();
    if (r.right > box.right - 4 && r.left - r.width - 16 >= box.left) el.classList.add('flip-x');
    if (r.top < box.top + 4) el.classList.add('flip-y');
    const placed = [...el.classList].filter((c) => c.startsWith('flip-'));
    const clear = () => !taken.some((t) => overlaps(el.firstElementChild.getBoundingClientRect(), t));
    if (!taken.length || clear()) continue;
    const free = corners.find((c) => {
      el.classList.remove('flip-x', 'flip-y');
      el.classList.add(...c);
      return inside(el.firstElementChild.getBoundingClientRect()) && clear();
    });
    if (!free) {
      el.classList.remove('flip-x', 'flip-y');
      el.classList.add(...placed, 'covered');
    }
  }
}

// The towns as one marker each, or, zoomed in, their stations; either opens a
// popup with the way to the departures.
function drawPlaces() {
  placeLayer.clearLayers();
  const zoomedIn = map.getZoom() >= STATION_ZOOM;
  const shown = [];
  const towns = allTowns().filter((t) => stationsOfTown(t.id).length);
  const loose = allStations().filter((s) => !s.town || !placeById(s.town));
  for (const p of zoomedIn ? allStations() : [...towns, ...loose]) {
    if (!Number.isFinite(p.lat) || !Number.isFinite(p.lon)) continue;
    const marker = L.circleMarker([p.lat, p.lon], {
      radius: p.kind === 'town' ? 7 : 5, color: '#102a4c', weight: 2, fillColor: '#ffffff', fillOpacity: 1, pane: 'places',
      className: `place-marker place-${p.kind}`,
    });
    marker.bindTooltip(text(p.name));
    marker.bindPopup(() => placePopup(p));
    marker.on('add', () => {
      const el = marker.getElement();
      if (el) el.dataset.id = p.id;
    });
    placeLayer.addLayer(marker);
    shown.push(p.id);
  }
  map.getContainer().dataset.places = zoomedIn ? 'stations' : 'towns';
  map.getContainer().dataset.placeCount = String(shown.length);
}

function placePopup(p) {
  const stations = p.kind === 'town' ? stationsOfTown(p.id) : [p];
  const go = (id) => { map.closePopup(); hooks.showDepartures(id); };
  return h('div', { class: 'place-popup', 'data-id': p.id },
    h('p', { class: 'item-title' }, p.name),
    p.kind === 'town' ? h('p', { class: 'hint' }, stations.length === 1 ? '1 station' : `${stations.length} stations`) : null,
    h('ul', { class: 'popup-stations' }, stations.map((s) => h('li', {},
      h('button', { type: 'button', class: 'link-button', 'data-departures': s.id, onclick: () => go(s.id) },
        p.kind === 'town' ? `Departures from ${s.name}` : 'Departures')))));
}

// The label of a journey's end, above or below its marker and clear of it (the
// marker's radius and ring), so the town's own label beside the marker stays free.
const endLabel = (above) => ({
  permanent: true, direction: above ? 'top' : 'bottom', offset: [0, above ? -8 : 8], className: 'journey-label',
});

// The chosen journey: each ride through its stops in the line's colour over a
// white casing, changes as dashed walks, the boarding and change points marked.
function drawJourney() {
  journeyLayer.clearLayers();
  const container = map.getContainer();
  const banner = $('#journey-banner');
  if (!journey) {
    container.dataset.journeyLegs = '0';
    container.classList.remove('showing-journey');
    banner.hidden = true;
    keepLabelsInView();
    return;
  }
  const j = journey.journey;
  const points = [];
  let drawn = 0;
  const legs = Array.isArray(j.legs) ? j.legs : [];
  const where = (s) => (s && Number.isFinite(s.lat) && Number.isFinite(s.lon) ? [s.lat, s.lon] : null);
  for (const leg of legs) {
    if (leg.type === 'ride') {
      const path = [leg.from, ...(leg.stops || []), leg.to].map(where).filter(Boolean);
      if (path.length < 2) continue;
      const { bg } = lineColours(leg.route && leg.route.color);
      journeyLayer.addLayer(L.polyline(path, { pane: 'journey', color: '#ffffff', weight: 11, opacity: 0.95, interactive: false }));
      const line = L.polyline(path, { pane: 'journey', color: bg, weight: 6, opacity: 1, className: 'journey-leg' });
      line.bindTooltip(text(`${(leg.route && leg.route.short_name) || modeLabel(leg.mode)}: ${leg.from.name} ${clockOf(leg.departure)} → ${leg.to.name} ${clockOf(leg.arrival)}`), { sticky: true });
      journeyLayer.addLayer(line);
      for (const s of leg.stops || []) {
        const at = where(s);
        if (at) journeyLayer.addLayer(L.circleMarker(at, { pane: 'journey', radius: 3, color: bg, weight: 2, fillColor: '#ffffff', fillOpacity: 1, className: 'journey-call' }).bindTooltip(text(`${s.name} ${clockOf(s.arrival)}`)));
      }
      points.push(...path);
      drawn += 1;
    } else if (where(leg.from) && where(leg.to) && leg.from.id !== leg.to.id) {
      journeyLayer.addLayer(L.polyline([where(leg.from), where(leg.to)], { pane: 'journey', color: '#4a5562', weight: 3, dashArray: '4 6', className: 'journey-walk' }));
      drawn += 1;
    }
  }
  // Room around the journey for the labels of its ends: the start's above it, the end's below.
  map.invalidateSize();
  const narrow = container.clientWidth < 600;
  if (points.length) {
    map.fitBounds(L.latLngBounds(points), { padding: narrow ? [70, 60] : [110, 70], maxZoom: 9, animate: false });
  }
  // Where the traveller boards: the start, every change, and the end. The two ends
  // carry short labels on their far sides (the start's above it when it lies north
  // of the end), the names in their tooltips' hover text and the banner.
  const rideLegs = rides(j);
  const ends = [rideLegs[0], rideLegs[rideLegs.length - 1]].map((l, i) => l && where(i ? l.to : l.from));
  const startAbove = !ends[0] || !ends[1] || ends[0][0] >= ends[1][0];
  rideLegs.forEach((leg, i) => {
    const at = where(leg.from);
    if (!at) return;
    const first = i === 0;
    const marker = L.circleMarker(at, {
      pane: 'journey', radius: 8, color: '#ffffff', weight: 3, fillColor: first ? '#146c2e' : '#e65100', fillOpacity: 1,
      className: first ? 'journey-start' : 'journey-change',
    });
    if (first) {
      marker.bindTooltip(text(`Board ${clockOf(leg.departure)}`), endLabel(startAbove));
      marker.bindPopup(() => text(`${clockOf(leg.departure)} board at ${leg.from.name}`));
    } else {
      marker.bindTooltip(text(`${clockOf(leg.departure)} change at ${leg.from.name}`), { direction: 'top' });
    }
    journeyLayer.addLayer(marker);
  });
  const last = rideLegs[rideLegs.length - 1];
  if (last && where(last.to)) {
    journeyLayer.addLayer(L.circleMarker(where(last.to), {
      pane: 'journey', radius: 8, color: '#ffffff', weight: 3, fillColor: '#b3261e', fillOpacity: 1, className: 'journey-end',
    }).bindTooltip(text(`Arrive ${clockOf(last.arrival)}`), endLabel(!startAbove))
      .bindPopup(() => text(`${clockOf(last.arrival)} arrive at ${last.to.name}`)));
  }
  container.dataset.journeyLegs = String(drawn);
  container.classList.add('showing-journey');
  keepLabelsInView();
  banner.hidden = false;
  $('#journey-banner-text').textContent = `${journey.title}: leaves ${rideLegs[0] ? rideLegs[0].from.name : ''} at ${clockOf(j.departure)}, `
    + `arrives at ${last ? last.to.name : ''} at ${clockOf(j.arrival)}, `
    + `${rideLegs.length === 1 ? '1 ride' : `${rideLegs.length} rides`}. Green: where you board; orange: where you change; red: where you arrive.`;
}

const isPoint = (c) => Array.isArray(c) && c.length >= 2 && Number.isFinite(c[0]) && Number.isFinite(c[1]);
const isZero = (c) => c[0] === 0 && c[1] === 0;

async function loadNetwork() {
  const status = $('#network-status');
  setStatus(status, 'Loading the network…', 'busy');
  let doc;
  try {
    doc = await api.network();
  } catch (err) {
    setStatus(status, `Could not load the network. ${err.message}`, 'error');
    return;
  }
  const features = Array.isArray(doc && doc.features) ? doc.features : [];
  const lines = features.filter((f) => f && f.geometry && f.geometry.type === 'LineString');
  const markers = features.filter((f) => f && f.geometry && f.geometry.type === 'Point'
    && f.properties && f.properties.marker_type === 'transfer');
  const placed = lines.filter((f) => {
    const c = f.geometry.coordinates;
    return Array.isArray(c) && c.length >= 2 && c.every(isPoint) && !c.every(isZero);
  });
  const placedMarkers = markers.filter((f) => isPoint(f.geometry.coordinates) && !isZero(f.geometry.coordinates));

  routeLayer.clearLayers();
  markerLayer.clearLayers();
  typeLayers.clear();
  const container = map.getContainer();
  container.dataset.lines = String(placed.length);
  container.dataset.markers = String(placedMarkers.length);
  showOverlay('');

  renderLegend(lines);
  renderTable(lines);

  if (!lines.length) {
    setStatus(status, 'The network is empty: the service has no connections loaded yet.', 'ok');
    showOverlay('No connections to draw: the network is empty.');
    $('#network-summary').textContent = '';
    return;
  }
  if (!placed.length) {
    setStatus(status, `The service sent ${formatCount(lines.length)} connections, but none of them has a position: `
      + 'every coordinate is 0, so they cannot be placed on the map. The table below lists them.', 'error');
    showOverlay('The connections have no positions (all coordinates are 0), so nothing can be drawn.');
    $('#network-summary').textContent = `${formatCount(lines.length)} connections without positions.`;
    return;
  }

  const defaultStyle = doc.synthetic_edge_style || {};
  for (const f of placed) {
    const p = f.properties || {};
    const type = groupOf(p);
    const latlngs = f.geometry.coordinates.map(([lon, lat]) => [lat, lon]);
    const dashed = p.stroke_dasharray || (p.synthetic ? defaultStyle.stroke_dasharray : '') || null;
    const line = L.polyline(latlngs, {
      color: safeColour(colourOf(p)), weight: (Number(p.stroke_width) || 2) + 1, opacity: 0.9,
      dashArray: dashed, className: `net-line net-type-${cssName(type)}${p.synthetic ? ' net-synthetic' : ''}`,
    });
    line.bindTooltip(text(lineText(p)), { sticky: true });
    layerFor(type).addLayer(line);
  }
  const seen = new Map();
  for (const f of placedMarkers) {
    const [lon, lat] = f.geometry.coordinates;
    const key = `${lon},${lat}`;
    const p = f.properties;
    if (seen.has(key)) {
      seen.get(key).types.add(p.transfer_type || '');
      continue;
    }
    seen.set(key, { lat, lon, p, types: new Set([p.transfer_type || '']) });
  }
  for (const m of seen.values()) {
    const marker = L.circleMarker([m.lat, m.lon], {
      radius: 6, color: '#ffffff', weight: 2, fillColor: '#5b2c83', fillOpacity: 1, className: 'net-transfer',
    });
    const by = [...m.types].filter(Boolean).join(', ');
    marker.bindTooltip(text(`Transfer at ${m.p.title || 'this stop'}: allow ${m.p.connection_time_formatted || ''}`
      + `${by ? ` (arriving by ${by})` : ''}`));
    markerLayer.addLayer(marker);
  }
  applyFilters();
  const bounds = L.latLngBounds(placed.flatMap((f) => f.geometry.coordinates.map(([lon, lat]) => [lat, lon])));
  if (journey) drawJourney();
  else map.fitBounds(bounds, { padding: [24, 24], maxZoom: 9 });

  const unplaced = lines.length - placed.length;
  setStatus(status, `${formatCount(placed.length)} connections and ${formatCount(seen.size)} transfer points drawn.`
    + (unplaced ? ` ${formatCount(unplaced)} connections have no position and are listed in the table only.` : ''), 'ok');
  $('#network-summary').textContent = `${formatCount(lines.length)} connections in total.`;
}

function layerFor(type) {
  if (!typeLayers.has(type)) {
    const group = L.layerGroup();
    typeLayers.set(type, group);
    routeLayer.addLayer(group);
  }
  return typeLayers.get(type);
}

function applyFilters() {
  for (const [type, group] of typeLayers) {
    if (hiddenTypes.has(type)) routeLayer.removeLayer(group);
    else if (!routeLayer.hasLayer(group)) routeLayer.addLayer(group);
  }
}

// Leaflet puts string content in as HTML; names from the graph go in as text nodes.
const text = (s) => h('span', {}, s);

const cssName = (t) => (t || 'other').toLowerCase().replace(/[^a-z0-9]+/g, '-');

function lineText(p) {
  const kind = p.synthetic ? 'made-up link' : 'timetable link';
  const parts = [`${p.transport || typeLabel(p.transport_type)}`, formatDuration(p.duration), `cost ${formatCost(p.cost)}`, kind];
  if (p.is_transfer) parts.push('counts as a transfer');
  return parts.join(' · ');
}

function renderLegend(lines) {
  const list = clear($('#legend-list'));
  const byType = new Map();
  for (const f of lines) {
    const p = f.properties || {};
    const type = groupOf(p);
    if (!byType.has(type)) byType.set(type, { colour: colourOf(p), count: 0 });
    byType.get(type).count += 1;
  }
  const order = ['train', 'bus', 'plane', 'metro', 'walk'];
  const types = [...byType.keys()].sort((a, b) => {
    const ia = order.indexOf(a); const ib = order.indexOf(b);
    return (ia < 0 ? 99 : ia) - (ib < 0 ? 99 : ib) || a.localeCompare(b);
  });
  if (!types.length) {
    list.append(h('li', { class: 'hint' }, 'No transport types yet.'));
    return;
  }
  for (const type of types) {
    const e = byType.get(type);
    const id = `legend-${cssName(type)}`;
    const box = h('input', { type: 'checkbox', id, checked: !hiddenTypes.has(type),
      onchange: (ev) => {
        if (ev.currentTarget.checked) hiddenTypes.delete(type); else hiddenTypes.add(type);
        applyFilters();
      } });
    list.append(h('li', { class: 'legend-item', 'data-type': type, 'data-colour': safeColour(e.colour) },
      box,
      h('label', { for: id },
        h('span', { class: 'swatch swatch-line', style: `background:${safeColour(e.colour)}`, 'aria-hidden': 'true' }),
        typeLabel(type), h('span', { class: 'legend-count' }, ` ${formatCount(e.count)}`))));
  }
}

// Only plain hex colours reach a style attribute.
const safeColour = (c) => (/^#[0-9a-fA-F]{3,8}$/.test(c) ? c : '#1976d2');

function renderTable(lines) {
  const body = clear($('#network-table tbody'));
  const names = new Map();
  for (const p of [...allTowns(), ...allStations()]) {
    if (typeof p.lat === 'number' && typeof p.lon === 'number') names.set(`${p.lon},${p.lat}`, p.name);
  }
  const where = (c) => {
    if (!isPoint(c) || isZero(c)) return 'no position';
    return names.get(`${c[0]},${c[1]}`) || `${c[1].toFixed(3)}, ${c[0].toFixed(3)}`;
  };
  for (const f of lines) {
    const p = f.properties || {};
    const c = f.geometry.coordinates || [];
    body.append(h('tr', {},
      h('td', {}, where(c[0])), h('td', {}, where(c[c.length - 1])),
      h('td', {}, `${p.transport || '–'}${p.transport_type && p.transport_type !== p.transport ? ` (${p.transport_type})` : ''}`),
      h('td', {}, formatDuration(p.duration)), h('td', {}, formatCost(p.cost)),
      h('td', {}, [p.synthetic ? 'made-up' : 'timetable', p.is_transfer ? 'transfer' : ''].filter(Boolean).join(', '))));
  }
}

function showOverlay(text) {
  const container = map.getContainer();
  let el = container.querySelector('.map-overlay');
  if (!text) {
    if (el) el.remove();
    return;
  }
  if (!el) {
    el = h('p', { class: 'map-overlay' });
    container.append(el);
  }
  el.textContent = text;
}
