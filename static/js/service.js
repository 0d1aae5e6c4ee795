// "Service status", for operators: the service's metrics, refreshed every few
// seconds while the view is open. Not among the travellers' tabs.
import { api } from './api.js';
import { clear, h, $, setStatus } from './dom.js';
import {
  formatCount, formatMs, formatPercent, formatNanoseconds, formatClock,
} from './format.js';

const REFRESH_MS = 3000;
let timer = 0;
let visible = false;
let paused = false;

export function initService() {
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

export function showService() {
  visible = true;
  refreshMetrics();
}

export function hideService() {
  visible = false;
  clearTimeout(timer);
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
