// The search view: from, to, date, departure time, modes and sort order; the
// journeys of the timetable (GET /v2/journeys) as cards that open into their legs;
// every search also goes into the traveller's history.
import { api } from './api.js';
import { h, clear, $, setStatus } from './dom.js';
import { PlacePicker } from './combobox.js';
import { placeById, placeName } from './places.js';
import { userId } from './user.js';
import { formatDate } from './format.js';
import { todayISO, nowHHMM, timetableZone } from './clock.js';
import { savePlace, validPlaceCode, placesFailure } from './trips.js';
import { journeyCard } from './journey.js';

const sortWords = {
  departure: 'earliest departure first', duration: 'fastest first',
  transfers: 'fewest changes first', price: 'cheapest first',
};
const modeNames = { train: 'train', bus: 'bus', plane: 'plane' };

// What a traveller is told about a parameter the service did not accept.
const parameterWords = {
  from: 'The service does not know the place in “From”. Pick one from the list.',
  to: 'The service does not know the place in “To”, or it is the same as “From”.',
  date: 'Pick today or a later date.',
  time: 'Enter a time of day such as 08:30.',
  modes: 'Choose at least one way to travel.',
};

let fromPicker;
let toPicker;
let running = 0;
let hooks = { onHistoryChanged() {}, showOnMap() {}, showDepartures() {} };

export function initSearch(options) {
  hooks = { ...hooks, ...options };
  const form = $('#search-form');
  fromPicker = new PlacePicker($('#from-input'), $('#from-options'), $('#from-hint'));
  toPicker = new PlacePicker($('#to-input'), $('#to-options'), $('#to-hint'));
  const date = $('#date-input');
  date.min = todayISO();
  if (!date.value) date.value = todayISO();
  const time = $('#time-input');
  if (!time.value) time.value = nowHHMM();
  if (timetableZone()) $('#time-hint').textContent = `Local time at the station (${timetableZone()}).`;
  date.addEventListener('change', () => checkDate());

  $('#swap-places').addEventListener('click', () => {
    const a = fromPicker.value();
    const b = toPicker.value();
    if (b.id) fromPicker.set(b.id); else fromPicker.clearValue();
    if (a.id) toPicker.set(a.id); else toPicker.clearValue();
  });

  form.addEventListener('submit', (e) => {
    e.preventDefault();
    runSearch({ record: true }).then((recorded) => { if (recorded) hooks.onHistoryChanged(); });
  });
  // Changing the sort order re-runs the last search at once, without a new history entry.
  for (const radio of form.querySelectorAll('input[name="sort"]')) {
    radio.addEventListener('change', () => {
      if ($('#search-results').dataset.searched === 'true') runSearch({ record: false });
    });
  }

  const saveButton = (button, picker, which) => button.addEventListener('click', async () => {
    const status = $('#save-status');
    const v = picker.value();
    if (!v.id) {
      setStatus(status, `Choose a place in “${which}” first.`, 'error');
      return;
    }
    const problem = validPlaceCode(v.id);
    if (problem) {
      setStatus(status, problem, 'error');
      return;
    }
    const name = placeById(v.id) ? placeName(v.id) : v.label;
    setStatus(status, `Saving ${name}…`, 'busy');
    try {
      await savePlace(v.id, name);
      setStatus(status, `Saved ${name} to your places.`, 'ok');
    } catch (err) {
      setStatus(status, placesFailure(`Could not save ${name}.`, err), 'error');
    }
  });
  saveButton($('#save-from'), fromPicker, 'From');
  saveButton($('#save-to'), toPicker, 'To');
}

export function setSearchPlace(which, id) {
  (which === 'from' ? fromPicker : toPicker).set(id);
}

// Fills the form with a past search and runs it. A date that has passed becomes
// today: the search is for the same trip, and the service plans no past ones.
export function rerunSearch(entry) {
  if (entry.from_city) fromPicker.set(entry.from_city); else fromPicker.clearValue();
  if (entry.to_city) toPicker.set(entry.to_city); else toPicker.clearValue();
  const today = todayISO();
  const date = /^\d{4}-\d{2}-\d{2}$/.test(entry.date || '') && entry.date >= today ? entry.date : today;
  $('#date-input').value = date;
  if (date === today) $('#time-input').value = nowHHMM();
  return runSearch({ record: true });
}

function formValues() {
  const form = $('#search-form');
  const checked = form.querySelector('input[name="sort"]:checked');
  return {
    date: $('#date-input').value.trim(),
    time: $('#time-input').value.trim(),
    window: $('#window-input').value,
    modes: [...form.querySelectorAll('input[name="mode"]:checked')].map((b) => b.value),
    sort: checked ? checked.value : 'departure',
  };
}

function showFormError(text, field) {
  const el = $('#search-form-error');
  el.textContent = text || '';
  el.hidden = !text;
  if (field) field.setAttribute('aria-invalid', 'true');
}

// A date before today is refused in the form, before the service is asked.
function checkDate() {
  const input = $('#date-input');
  input.removeAttribute('aria-invalid');
  const v = input.value.trim();
  if (v && v < todayISO()) {
    showFormError(`${formatDate(v)} has passed. Pick today or a later date.`, input);
    return false;
  }
  showFormError('');
  return true;
}

// Runs the search in the form. Resolves to true when a history entry was written.
async function runSearch({ record }) {
  const from = fromPicker.value();
  const to = toPicker.value();
  const v = formValues();
  for (const el of document.querySelectorAll('#search-form [aria-invalid]')) el.removeAttribute('aria-invalid');
  const missing = [!from.id && 'where you start', !to.id && 'where you are going', !v.date && 'the travel date',
    !v.time && 'the time'].filter(Boolean);
  if (missing.length) {
    const unknown = (from.typed && !from.id) || (to.typed && !to.id);
    showFormError(unknown ? 'Pick “From” and “To” from the towns and stations the list offers.'
      : `Please enter ${missing.join(' and ')}.`);
    (!from.id ? $('#from-input') : !to.id ? $('#to-input') : !v.date ? $('#date-input') : $('#time-input')).focus();
    return false;
  }
  if (!checkDate()) {
    $('#date-input').focus();
    return false;
  }
  if (!v.modes.length) {
    showFormError(parameterWords.modes);
    return false;
  }
  if (from.id === to.id) {
    showFormError('“From” and “To” are the same place.', $('#to-input'));
    return false;
  }
  showFormError('');
  fromPicker.close();
  toPicker.close();

  const status = $('#search-status');
  const list = $('#search-results');
  const token = ++running;
  const submit = $('#search-submit');
  submit.disabled = true;
  list.setAttribute('aria-busy', 'true');
  setStatus(status, `Searching journeys from ${from.label} to ${to.label}…`, 'busy');

  const history = record
    ? api.addSearchHistory(userId(), from.id, to.id, v.date).then(() => null, (err) => err)
    : Promise.resolve(null);
  let answer;
  let failure = null;
  try {
    answer = await api.journeys({
      from: from.id, to: to.id, date: v.date, time: v.time, window_minutes: v.window,
      modes: v.modes.length === Object.keys(modeNames).length ? '' : v.modes.join(','), sort: v.sort,
    });
  } catch (err) {
    failure = err;
  }
  const historyError = await history;
  const recorded = !historyError && record;
  if (token !== running) return recorded;
  submit.disabled = false;
  list.removeAttribute('aria-busy');
  clear(list);
  list.dataset.searched = 'true';
  list.dataset.run = String(Number(list.dataset.run || 0) + 1);

  $('#search-note').textContent = historyError
    ? 'This search was not added to your recent searches: they are unavailable right now.' : '';
  if (failure) {
    list.dataset.state = 'error';
    const words = failure.status === 400 && parameterWords[failure.parameter];
    setStatus(status, words ? `The search was not run. ${words}` : `The search failed. ${failure.message}`, 'error');
    return recorded;
  }
  const journeys = Array.isArray(answer && answer.journeys) ? answer.journeys : [];
  const when = `on ${formatDate(v.date)} after ${v.time}`;
  if (!journeys.length) {
    list.dataset.state = 'empty';
    setStatus(status, '', '');
    list.append(emptyState(from, to, when, answer && answer.reason, v));
    return recorded;
  }
  list.dataset.state = 'results';
  journeys.forEach((j, i) => list.append(journeyCard(j, i, {
    showOnMap: (journey) => hooks.showOnMap(journey, `${from.label} → ${to.label}`),
    showDepartures: (id) => hooks.showDepartures(id),
  })));
  const options = journeys.length === 1 ? '1 journey' : `${journeys.length} journeys`;
  setStatus(status, `${options} from ${from.label} to ${to.label} ${when}, ${sortWords[v.sort]}.`, 'ok');
  return recorded;
}

function emptyState(from, to, when, reason, v) {
  const why = {
    'no service on that date': 'Nothing runs on that date.',
    'no connection within the transfer limit': 'No journey connects these places with a few changes.',
  }[reason] || 'No journey connects these places.';
  const advice = v.modes.length < Object.keys(modeNames).length
    ? 'Try another day, a longer time window or more ways to travel.'
    : 'Try another day or a longer time window.';
  return h('li', { class: 'empty-state' },
    h('h2', {}, 'No journeys found'),
    h('p', {}, `Nothing leaves from ${from.label} to ${to.label} ${when} within ${windowWords(v.window)}.`),
    h('p', {}, why),
    h('p', {}, advice));
}

const windowWords = (minutes) => {
  const hours = Math.round(Number(minutes) / 60);
  return hours === 1 ? '1 hour' : `${hours} hours`;
};
