// Start-up of the page: loads the places of the network, wires the views and shows
// the one the address names (#search, #trips, #network, #stations; #service, the
// operators' figures, is linked from the footer only).
import { loadPlaces } from './places.js';
import { userId } from './user.js';
import { initSearch, setSearchPlace, rerunSearch } from './search.js';
import { initTrips, showTrips, loadHistory } from './trips.js';
import { initNetwork, showNetwork } from './network.js';
import { initStations, showStations } from './stations.js';
import { initService, showService, hideService } from './service.js';

const views = ['search', 'trips', 'network', 'stations', 'service'];
// Addresses of earlier versions of the page.
const renamed = { operations: 'stations' };
let current = null;

function viewFromHash() {
  const asked = (location.hash || '').replace(/^#/, '');
  const name = renamed[asked] || asked;
  return views.includes(name) ? name : 'search';
}

function show(name, { focus }) {
  if (name === current) return;
  const previous = current;
  current = name;
  for (const v of views) {
    const section = document.getElementById(`view-${v}`);
    section.hidden = v !== name;
  }
  for (const link of document.querySelectorAll('[data-view-link]')) {
    if (link.dataset.viewLink === name) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  if (previous === 'service') hideService();
  if (name === 'trips') showTrips();
  if (name === 'network') showNetwork();
  if (name === 'stations') showStations();
  if (name === 'service') showService();
  const heading = document.querySelector(`#view-${name} h1`);
  document.title = `${heading ? heading.textContent : 'Orvanta'} — Orvanta`;
  if (focus && heading) {
    heading.setAttribute('tabindex', '-1');
    heading.focus();
  }
}

function go(name) {
  if (location.hash !== `#${name}`) location.hash = name;
  else show(name, { focus: true });
}

async function start() {
  userId();
  await loadPlaces();
  initSearch({ onHistoryChanged: () => { if (current === 'trips') loadHistory(); } });
  initTrips({
    useAsFrom: (code) => { setSearchPlace('from', code); go('search'); },
    useAsTo: (code) => { setSearchPlace('to', code); go('search'); },
    rerun: (entry) => { go('search'); rerunSearch(entry); },
  });
  initNetwork();
  initStations();
  initService();
  window.addEventListener('hashchange', () => show(viewFromHash(), { focus: true }));
  show(viewFromHash(), { focus: false });
  document.body.dataset.ready = 'true';
}

start();
