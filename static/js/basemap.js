// The base map drawn when the service names no tile server: the Natural Earth
// country outlines of the whole world, and over them, where the page ships one,
// the detailed map of the timetable's region (land, lakes, rivers, national and
// regional borders; made by scripts/basemap from the coast and boundary
// databases). Without the detailed file the world outlines are all there is.
import * as L from '/static/vendor/leaflet/leaflet-src.esm.js';

const WORLD = '/static/vendor/world-atlas/countries-50m.json';
const REGION = '/static/basemap/region.json';

const WATER = '#cfe3f1';
const LAND = '#f6f3ec';
const styles = {
  world: { color: '#8a96a3', weight: 0.7, fillColor: LAND, fillOpacity: 1 },
  mask: { stroke: false, fillColor: WATER, fillOpacity: 1 },
  land: { stroke: false, fillColor: LAND, fillOpacity: 1 },
  lakes: { stroke: false, fillColor: WATER, fillOpacity: 1 },
  islands: { stroke: false, fillColor: LAND, fillOpacity: 1 },
  lakeshores: { color: '#8fb4d3', weight: 0.7, opacity: 1 },
  coast: { color: '#8a96a3', weight: 0.8, opacity: 1 },
  rivers: { color: '#6fa3cf', weight: 1.1, opacity: 1 },
  regions: { color: '#a598b3', weight: 1, opacity: 1, dashArray: '6 4' },
  borders: { color: '#7f6a8f', weight: 1.8, opacity: 1 },
};
// Drawn in this order, each over the ones before; rivers stay thinner than borders.
const ORDER = ['land', 'lakes', 'islands', 'lakeshores', 'rivers', 'coast', 'regions', 'borders'];

async function fetchJSON(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${url}: ${response.status}`);
  return response.json();
}

// Draws the outlines into the map's pane; the map container's data attributes say
// what was drawn (data-outline "missing" when even the world outlines failed,
// data-detail "region" with a count per layer, or "missing").
export async function drawOutlines(map, pane) {
  const container = map.getContainer();
  const renderer = L.canvas({ pane });
  const add = (geo, style) => L.geoJSON(geo, { pane, renderer, interactive: false, style }).addTo(map);
  const topojson = await import('/static/vendor/topojson-client/index.js');
  const [world, region] = await Promise.allSettled([fetchJSON(WORLD), fetchJSON(REGION)]);
  if (world.status === 'fulfilled') {
    add(topojson.feature(world.value, world.value.objects.countries), styles.world);
  } else {
    container.dataset.outline = 'missing';
  }
  if (region.status !== 'fulfilled' || !region.value.objects || !Array.isArray(region.value.bbox)) {
    container.dataset.detail = 'missing';
    return;
  }
  const topo = region.value;
  const [west, south, east, north] = topo.bbox;
  // Inside its box the detailed map replaces the world outlines: water first, then land over it.
  L.rectangle([[south, west], [north, east]], { pane, renderer, interactive: false, ...styles.mask }).addTo(map);
  for (const name of ORDER) {
    const object = topo.objects[name];
    if (!object) continue;
    const geo = topojson.feature(topo, object);
    add(geo, styles[name]);
    container.dataset[`detail${name[0].toUpperCase()}${name.slice(1)}`] = String(countOf(geo));
  }
  container.dataset.detail = 'region';
  map.attributionControl.addAttribution('Region: GSHHG, DCW');
}

// Polygons or lines of a layer's one multi-geometry.
function countOf(geo) {
  const g = geo.geometry || geo;
  return g.type.startsWith('Multi') ? g.coordinates.length : 1;
}
