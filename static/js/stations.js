// "Stations": whether a station is open, and every station of the network by
// town. A town is shown as a town, with its stations; only what is known is said
// (the service reports no transport for a station, so none is shown).
import { api } from './api.js';
import { h, clear, $ } from './dom.js';
import { PlacePicker } from './combobox.js';
import { allPlaces, placeById, kindLabel } from './places.js';

let picker;
let checked = false;

const stationsOf = (town) => allPlaces().filter((p) => p.type === 'station' && p.city_code === town.city_code);

export function initStations() {
  picker = new PlacePicker($('#station-input'), $('#station-options'), $('#station-hint'));
  $('#station-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const v = picker.value();
    const out = $('#station-result');
    if (!v.id) {
      clear(out).append(h('p', { class: 'notice notice-error' }, 'Choose a station or a town.'));
      $('#station-input').focus();
      return;
    }
    clear(out).append(h('p', { class: 'status-line', 'data-kind': 'busy' }, `Checking ${v.label}…`));
    const place = placeById(v.id);
    const card = place && place.type === 'city' ? await townCard(place) : await stationCard(v, place);
    clear(out).append(card);
  });
  $('#stations-check-all').addEventListener('click', () => checkAllStations());
}

export function showStations() {
  if (!checked) checkAllStations();
}

// The status badge of one station, or a plain sentence when it cannot be had.
async function statusOf(id) {
  try {
    const s = await api.stationStatus(id);
    return s.status === 'active' ? 'open' : 'closed';
  } catch {
    return 'unknown';
  }
}

const badgeWords = { open: 'Open', closed: 'Closed', unknown: 'Not known right now' };
function statusBadge(status) {
  return h('span', { class: `status-badge status-${status === 'open' ? 'active' : status === 'closed' ? 'closed' : 'unknown'}` },
    badgeWords[status]);
}

async function stationCard(v, place) {
  if (!place) {
    return h('div', { class: 'station-card', 'data-status': 'unknown' },
      h('p', { class: 'item-title' }, v.label),
      h('p', {}, 'The network has no station by this name or ID.'));
  }
  const status = await statusOf(place.id);
  return h('div', { class: 'station-card', 'data-status': status },
    h('p', { class: 'item-title' }, place.name),
    h('dl', { class: 'facts' },
      h('dt', {}, 'Kind'), h('dd', {}, kindLabel(place)),
      place.city ? [h('dt', {}, 'Town'), h('dd', {}, place.city)] : null,
      h('dt', {}, 'Status'), h('dd', {}, statusBadge(status))),
    status === 'closed' ? h('p', { class: 'hint' }, 'Journeys cannot start, end or change here at the moment.') : null,
    status === 'unknown' ? h('p', { class: 'hint' }, 'The service could not tell right now. Please try again in a moment.') : null);
}

async function townCard(town) {
  const stations = stationsOf(town);
  const rows = await Promise.all(stations.map(async (p) => ({ p, status: await statusOf(p.id) })));
  const open = rows.filter((r) => r.status === 'open').length;
  return h('div', { class: 'station-card town-card', 'data-kind': 'town' },
    h('p', { class: 'item-title' }, town.name),
    h('p', {}, stations.length
      ? `A town with ${stations.length === 1 ? '1 station' : `${stations.length} stations`}; ${open} open.`
      : 'A town of the network.'),
    stations.length ? h('ul', { class: 'town-stations' }, rows.map(({ p, status }) => h('li', { 'data-id': p.id },
      h('span', {}, `${p.name} `), h('span', { class: 'hint' }, `${kindLabel(p)} `), statusBadge(status)))) : null);
}

async function checkAllStations() {
  checked = true;
  const body = clear($('#stations-table tbody'));
  const stations = allPlaces().filter((p) => p.type === 'station')
    .sort((a, b) => (a.city || '').localeCompare(b.city || '') || a.name.localeCompare(b.name));
  const cells = new Map();
  for (const p of stations) {
    const cell = h('td', {}, '…');
    cells.set(p.id, cell);
    body.append(h('tr', { 'data-id': p.id }, h('td', {}, p.name), h('td', {}, p.city || '–'), cell));
  }
  // A few requests at a time keep the service's queue short.
  const queue = [...stations];
  const worker = async () => {
    while (queue.length) {
      const p = queue.shift();
      clear(cells.get(p.id)).append(statusBadge(await statusOf(p.id)));
    }
  };
  await Promise.all([worker(), worker(), worker(), worker()]);
}
