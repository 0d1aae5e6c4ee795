// "Stations & service": a station's status as the route graph shows it, and the
// service's metrics, refreshed every few seconds while the view is open.
import { api } from './api.js';
import { h, clear, $, setStatus } from './dom.js';
import { PlacePicker } from './combobox.js';
import { allPlaces } from './places.js';
import {
  formatCount, formatMs, formatPercent, formatNanoseconds, formatClock,
} from './format.js';

const REFRESH_MS = 3000;
let picker;
let timer = 0;
let visible = false;
let paused = false;
let stationsChecked = false;

export function initOperations() {
  picker = new PlacePicker($('#station-input'), $('#station-options'), $('#station-hint'));
  $('#station-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const v = picker.value();
    const out = $('#station-result');
    if (!v.id) {
      clear(out).append(h('p', { class: 'notice notice-error' }, 'Choose a station or type its ID.'));
      $('#station-input').focus();
      return;
    }
    clear(out).append(h('p', { class: 'status-line', 'data-kind': 'busy' }, `Checking ${v.label}…`));
    try {
      const s = await api.stationStatus(v.id);
      clear(out).append(stationCard(s));
    } catch (err) {
      clear(out).append(h('p', { class: 'notice notice-error' }, `Could not check ${v.label}. ${err.message}`));
    }
  });
  $('#stations-check-all').addEventListener('click', () => checkAllStations());
  const toggle = $('#metrics-toggle');
  toggle.addEventListener('click', () => {
    paused = !paused;
    toggle.setAttribute('aria-pressed', String(paused));
    toggle.textContent = paused ? 'Resume' : 'Pause';
    if (!paused) refreshMetrics();
    else schedule();
  });
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden && visible && !paused) refreshMetrics();
  });
}

export function showOperations() {
  visible = true;
  refreshMetrics();
  if (!stationsChecked) checkAllStations();
}

export function hideOperations() {
  visible = false;
  clearTimeout(timer);
}

function stationCard(s) {
  const known = !!s.name;
  return h('div', { class: 'station-card', 'data-status': s.status },
    h('p', { class: 'item-title' }, known ? s.name : 'Not a station of the network'),
    h('dl', { class: 'facts' },
      h('dt', {}, 'ID'), h('dd', {}, s.id || '(empty)'),
      h('dt', {}, 'Status'), h('dd', {}, statusBadge(s.status)),
      h('dt', {}, 'Transport'), h('dd', {}, s.transport || '–')),
    s.status === 'closed' ? h('p', { class: 'hint' },
      known ? 'Closed: no timetable connection starts or ends here.' : 'Closed: the network has no node with this ID.') : null);
}

function statusBadge(status) {
  const word = status === 'active' ? 'Active' : status === 'closed' ? 'Closed' : (status || 'unknown');
  return h('span', { class: `status-badge status-${status === 'active' ? 'active' : 'closed'}` }, word);
}

async function checkAllStations() {
  const body = clear($('#stations-table tbody'));
  const stations = allPlaces().filter((p) => p.type === 'station');
  const rows = new Map();
  for (const p of stations) {
    const cell = h('td', {}, '…');
    rows.set(p.id, cell);
    body.append(h('tr', { 'data-id': p.id }, h('td', {}, p.name), h('td', {}, h('code', {}, p.id)), cell));
  }
  stationsChecked = true;
  // A few requests at a time keep the service's queue short.
  const queue = [...stations];
  const worker = async () => {
    while (queue.length) {
      const p = queue.shift();
      const cell = rows.get(p.id);
      try {
        const s = await api.stationStatus(p.id);
        clear(cell).append(statusBadge(s.status));
      } catch (err) {
        clear(cell).append(h('span', { class: 'status-error' }, err.message));
      }
    }
  };
  await Promise.all([worker(), worker(), worker(), worker()]);
}

function schedule() {
  clearTimeout(timer);
  if (visible && !paused) timer = setTimeout(refreshMetrics, REFRESH_MS);
}

async function refreshMetrics() {
  clearTimeout(timer);
  const status = $('#metrics-status');
  try {
    const m = await api.metrics();
    renderMetrics(m);
    setStatus(status, `Updated at ${formatClock()}${paused ? ' · paused' : ` · refreshes every ${REFRESH_MS / 1000} s`}`, 'ok');
  } catch (err) {
    setStatus(status, `Could not load the metrics. ${err.message} Showing the last values.`, 'error');
  }
  schedule();
}

function renderMetrics(m) {
  $('#m-search-count').textContent = formatCount(m.search_count);
  $('#m-search-count').dataset.value = String(m.search_count ?? '');
  $('#m-avg-search').textContent = formatMs(m.avg_search_duration_ms);
  $('#m-hit-rate').textContent = formatPercent(m.cache_hit_rate);
  $('#m-breaker').textContent = formatCount(m.circuit_breaker_trips);
  $('#m-quota').textContent = formatCount(m.api_quota_remaining);
  const hits = m.cache_hits || {};
  const misses = m.cache_misses || {};
  const ttls = m.layer_ttls || {};
  const layers = [...new Set([...Object.keys(hits), ...Object.keys(misses), ...Object.keys(ttls)])].sort();
  const body = clear($('#metrics-layers tbody'));
  if (!layers.length) {
    body.append(h('tr', {}, h('td', { colspan: 4, class: 'hint' }, 'No cache reads yet.')));
    return;
  }
  for (const layer of layers) {
    body.append(h('tr', {},
      h('th', { scope: 'row' }, layer),
      h('td', {}, formatCount(hits[layer] || 0)),
      h('td', {}, formatCount(misses[layer] || 0)),
      h('td', {}, layer in ttls ? formatNanoseconds(ttls[layer]) : '–')));
  }
}
