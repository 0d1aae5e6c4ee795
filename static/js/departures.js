// The departures board of one station (GET /v2/stations/{id}/departures): the next
// trains, buses and flights with their line, destination and platform when known.
// Opened from a station on the map and from a journey's legs (#departures/<id>).
import { api } from './api.js';
import { h, clear, $, setStatus } from './dom.js';
import { placeName } from './places.js';
import { clockOf, timeParts, formatDate } from './format.js';
import { todayISO } from './clock.js';
import { lineChip, modeLabel } from './journey.js';

const LIMIT = 20;
let station = '';
let token = 0;

export function initDepartures() {
  $('#departures-form').addEventListener('submit', (e) => {
    e.preventDefault();
    loadBoard();
  });
}

export function showDepartures(id) {
  if (id && id !== station) {
    station = id;
    // Empty: now, as the service tells the time in the timetable's zone.
    $('#departures-date').value = '';
    $('#departures-time').value = '';
  }
  $('#departures-date').min = todayISO();
  loadBoard();
}

async function loadBoard() {
  const status = $('#departures-status');
  const body = clear($('#departures-table tbody'));
  const title = $('#departures-title');
  if (!station) {
    title.textContent = 'Departures';
    setStatus(status, 'Choose a station on the map or in a journey to see its departures.', '');
    return;
  }
  const name = placeName(station);
  title.textContent = `Departures from ${name}`;
  document.title = `${title.textContent} — Orvanta`;
  const date = $('#departures-date').value;
  // A day without a time: from its start.
  const time = $('#departures-time').value || (date ? '00:00' : '');
  if (date && date < todayISO()) {
    setStatus(status, `${formatDate(date)} has passed. Pick today or a later date.`, 'error');
    return;
  }
  const mine = ++token;
  setStatus(status, `Loading the departures from ${name}…`, 'busy');
  let answer;
  try {
    answer = await api.departures(station, { date, time, limit: LIMIT });
  } catch (err) {
    if (mine !== token) return;
    setStatus(status, err.status === 404 ? `${name} is not a station of the timetable.`
      : `Could not load the departures. ${err.message}`, 'error');
    return;
  }
  if (mine !== token) return;
  const shownName = (answer.station && answer.station.name) || name;
  title.textContent = `Departures from ${shownName}`;
  document.title = `${title.textContent} — Orvanta`;
  const list = Array.isArray(answer.departures) ? answer.departures : [];
  $('#departures-table').dataset.count = String(list.length);
  if (answer.closed) {
    setStatus(status, `${shownName} is closed at the moment: nothing leaves from here.`, 'error');
    return;
  }
  if (!list.length) {
    setStatus(status, `Nothing leaves ${shownName} ${after(date, time)}.`, 'ok');
    return;
  }
  // Each day under its own heading; the platform column only when the feed names platforms.
  let day = '';
  $('#departures-table').classList.toggle('no-platform', !list.some((d) => d.platform));
  for (const d of list) {
    const when = timeParts(d.departure).date;
    if (when && when !== day) {
      day = when;
      body.append(h('tr', { class: 'board-day' }, h('th', { colspan: 4, scope: 'rowgroup' }, formatDate(when))));
    }
    body.append(h('tr', { 'data-trip': d.trip_id },
      h('td', { class: 'board-time' }, h('time', { datetime: d.departure }, clockOf(d.departure))),
      h('td', {}, lineChip(d.route, d.mode), h('span', { class: 'hint' }, ` ${modeLabel(d.mode)}`)),
      h('td', {}, d.headsign || '–'),
      h('td', {}, d.platform || '–')));
  }
  setStatus(status, `The next ${list.length === 1 ? 'departure' : `${list.length} departures`} ${after(date, time)}.`, 'ok');
}

// "after 08:00 on Tue, 5 Jan 2027", or "from now" when neither is set.
function after(date, time) {
  if (!date && !time) return 'from now';
  return `after ${time}${date ? ` on ${formatDate(date)}` : ' today'}`;
}
