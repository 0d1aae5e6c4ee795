// Start-up of the page: loads the places of the timetable, wires the views and shows
// the one the address names (#search, #trips, #network, #stations; #departures/<id>,
// a station's board, opened from the map and from journeys; #service, the
// operators' figures, is linked from the footer only).
import { loadPlaces } from './places.js';
import { userId } from './user.js';
import { initSearch, setSearchPlace, rerunSearch } from './search.js';
import { loadClock } from './clock.js';
import { initTrips, showTrips, loadHistory } from './trips.js';
import { initNetwork, showNetwork, setJourney } from './network.js';
import { initDepartures, showDepartures } from './departures.js';
import { initStations, showStations } from './stations.js';
import { initService, showService, hideService } from './service.js';

const views = ['search', 'trips', 'network', 'stations', 'departures', 'service'];
// Addresses of earlier versions of the page.
const renamed = { operations: 'stations' };
let current = null;
let currentArg = '';

// "#departures/msk-kursky" -> { name: 'departures', arg: 'msk-kursky' }
function viewFromHash() {
  const asked = (location.hash || '').replace(/^#/, '');
  const slash = asked.indexOf('/');
  const head = slash < 0 ? asked : asked.slice(0, slash);
  let arg = '';
  try {
    arg = slash < 0 ? '' : decodeURIComponent(asked.slice(slash + 1));
  } catch {
    arg = '';
  }
  const name = renamed[head] || head;
  return views.includes(name) ? { name, arg } : { name: 'search', arg: '' };
}

function show({ name, arg }, { focus }) {
  if (name === current && arg === currentArg) return;
  currentArg = arg;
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
  if (name === 'departures') showDepartures(arg);
  const heading = document.querySelector(`#view-${name} h1`);
  document.title = `${heading ? heading.textContent : 'Orvanta'} — Orvanta`;
  if (focus && heading) {
    heading.setAttribute('tabindex', '-1');
    heading.focus();
  }
}

function go(name, arg = '') {
  const hash = arg ? `#${name}/${encodeURIComponent(arg)}` : `#${name}`;
  if (location.hash !== hash) location.hash = hash;
  else show({ name, arg }, { focus: true });
}

async function start() {
  userId();
  await Promise.all([loadPlaces(), loadClock()]);
  initSearch({
    onHistoryChanged: () => { if (current === 'trips') loadHistory(); },
    showOnMap: (journey, title) => { setJourney(journey, title); go('network'); },
    showDepartures: (id) => go('departures', id),
  });
  initTrips({
    useAsFrom: (code) => { setSearchPlace('from', code); go('search'); },
    useAsTo: (code) => { setSearchPlace('to', code); go('search'); },
    rerun: (entry) => { go('search'); rerunSearch(entry); },
  });
  initNetwork({ showDepartures: (id) => go('departures', id), backToJourney: () => go('search') });
  initDepartures();
  initStations({ showDepartures: (id) => go('departures', id) });
  initService();
  window.addEventListener('hashchange', () => show(viewFromHash(), { focus: true }));
  show(viewFromHash(), { focus: false });
  document.body.dataset.ready = 'true';
}

start();
