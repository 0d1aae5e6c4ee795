// The search view: origin, destination, date and ranking; the routes the service
// finds; every search also goes into the traveller's history.
import { api } from './api.js';
import { h, clear, $, setStatus } from './dom.js';
import { PlacePicker } from './combobox.js';
import { placeById, placeName } from './places.js';
import { userId } from './user.js';
import {
  formatDuration, durationWords, formatTransfers, formatCost, formatDate, todayISO,
} from './format.js';
import { savePlace, validPlaceCode, placesFailure } from './trips.js';

const PRICE_NOT_SPECIFIED = 'цена не указана';
const modeWords = { '': 'fastest first', cheapest: 'cheapest first', fewest_transfers: 'fewest transfers first' };

let fromPicker;
let toPicker;
let running = 0;

export function initSearch({ onHistoryChanged }) {
  const form = $('#search-form');
  fromPicker = new PlacePicker($('#from-input'), $('#from-options'), $('#from-hint'));
  toPicker = new PlacePicker($('#to-input'), $('#to-options'), $('#to-hint'));
  const date = $('#date-input');
  if (!date.value) date.value = todayISO();

  $('#swap-places').addEventListener('click', () => {
    const a = fromPicker.value();
    const b = toPicker.value();
    if (b.id) fromPicker.set(b.id); else fromPicker.clearValue();
    if (a.id) toPicker.set(a.id); else toPicker.clearValue();
  });

  form.addEventListener('submit', (e) => {
    e.preventDefault();
    runSearch({ record: true }).then((recorded) => { if (recorded) onHistoryChanged(); });
  });
  // Changing the ranking re-runs the last search at once, without a new history entry.
  for (const radio of form.querySelectorAll('input[name="ranking_mode"]')) {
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

// Fills the form with a past search and runs it.
export function rerunSearch(entry) {
  if (entry.from_city) fromPicker.set(entry.from_city); else fromPicker.clearValue();
  if (entry.to_city) toPicker.set(entry.to_city); else toPicker.clearValue();
  $('#date-input').value = entry.date || todayISO();
  return runSearch({ record: true });
}

function currentMode() {
  const checked = $('#search-form input[name="ranking_mode"]:checked');
  return checked ? checked.value : '';
}

function showFormError(text) {
  const el = $('#search-form-error');
  el.textContent = text || '';
  el.hidden = !text;
}

// Runs the search in the form. Resolves to true when a history entry was written.
async function runSearch({ record }) {
  const from = fromPicker.value();
  const to = toPicker.value();
  const date = $('#date-input').value.trim();
  const mode = currentMode();
  const missing = [!from.id && 'where you start', !to.id && 'where you are going', !date && 'the travel date']
    .filter(Boolean);
  if (missing.length) {
    showFormError(`Please enter ${missing.join(' and ')}.`);
    (!from.id ? $('#from-input') : !to.id ? $('#to-input') : $('#date-input')).focus();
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
  setStatus(status, `Searching routes from ${from.label} to ${to.label}…`, 'busy');

  const history = record
    ? api.addSearchHistory(userId(), from.id, to.id, date).then(() => null, (err) => err)
    : Promise.resolve(null);
  let answer;
  let failure = null;
  try {
    answer = await api.searchRoutes(from.id, to.id, date, mode);
  } catch (err) {
    failure = err;
  }
  const historyError = await history;
  if (token !== running) return !historyError && record;
  submit.disabled = false;
  list.removeAttribute('aria-busy');
  clear(list);
  list.dataset.searched = 'true';
  list.dataset.run = String(Number(list.dataset.run || 0) + 1);

  $('#search-note').textContent = historyError
    ? 'This search was not added to your recent searches: they are unavailable right now.' : '';
  if (failure) {
    list.dataset.state = 'error';
    setStatus(status, `The search failed. ${failure.message}`, 'error');
    return !historyError && record;
  }
  const routes = Array.isArray(answer && answer.routes) ? answer.routes : [];
  const groups = groupRoutes(routes);
  if (!groups.length) {
    list.dataset.state = 'empty';
    setStatus(status, '', '');
    list.append(emptyState(from, to, date));
    return !historyError && record;
  }
  list.dataset.state = 'results';
  const best = bests(groups);
  groups.forEach((g, i) => list.append(routeCard(g, i, best)));
  const options = groups.length === 1 ? '1 option' : `${groups.length} options`;
  setStatus(status, `${options} from ${from.label} to ${to.label} on ${formatDate(date)}, ${modeWords[mode] || modeWords['']}.`, 'ok');
  return !historyError && record;
}

// Routes with the same totals come back once per transfer limit that found them;
// a traveller sees each once, in the order of its first appearance.
function groupRoutes(routes) {
  const groups = [];
  const seen = new Set();
  for (const r of routes) {
    const key = [r.duration, r.transfers, r.cost, r.id || '', r.price_note || ''].join('|');
    if (seen.has(key)) continue;
    seen.add(key);
    groups.push({ route: r });
  }
  return groups;
}

function bests(groups) {
  const min = (f) => Math.min(...groups.map((g) => Number(g.route[f]) || 0));
  return { duration: min('duration'), cost: min('cost'), transfers: min('transfers') };
}

function routeCard(group, index, best) {
  const r = group.route;
  const badges = [];
  // The service says when it has no price; its cost figure is then no price, so
  // neither it nor a "Cheapest" badge is shown beside that.
  const priceUnknown = r.price_note === PRICE_NOT_SPECIFIED;
  if (r.duration === best.duration) badges.push('Fastest');
  if (!priceUnknown && r.cost === best.cost) badges.push('Cheapest');
  if (r.transfers === best.transfers) badges.push('Fewest transfers');
  const headingId = `route-${index}-title`;
  return h('li', {
    class: 'route-card', 'aria-labelledby': headingId,
    'data-duration': r.duration, 'data-transfers': r.transfers, 'data-cost': r.cost,
  },
  h('div', { class: 'route-main' },
    h('h2', { class: 'route-duration', id: headingId },
      h('span', { class: 'visually-hidden' }, `Option ${index + 1}: `),
      h('span', { 'aria-hidden': 'true' }, formatDuration(r.duration)),
      h('span', { class: 'visually-hidden' }, durationWords(r.duration))),
    h('p', { class: 'route-transfers' }, formatTransfers(r.transfers)),
    badges.length ? h('ul', { class: 'badges', 'aria-label': 'Best at' },
      badges.map((b) => h('li', { class: 'badge' }, b))) : null),
  h('div', { class: 'route-price' },
    priceUnknown
      ? h('p', { class: 'route-cost', 'data-price': 'unknown' }, 'Price unknown')
      : h('p', { class: 'route-cost' }, h('span', { class: 'label' }, 'Cost '), formatCost(r.cost)),
    r.price_note && !priceUnknown ? h('p', { class: 'route-note' },
      h('span', { class: 'label' }, 'Price note: '), h('span', { lang: 'ru' }, r.price_note)) : null,
    r.id ? h('p', { class: 'route-id hint' }, `Route ${r.id}`) : null));
}

function emptyState(from, to, date) {
  const reasons = [];
  if (!from.known) reasons.push(`“${from.id}” is not a station of the network.`);
  if (!to.known) reasons.push(`“${to.id}” is not a station of the network.`);
  if (from.id === to.id) reasons.push('From and To are the same place.');
  const advice = reasons.length
    ? 'Pick places from the suggestions marked “Places of the network” to get routes.'
    : 'The network has no connection between these places.';
  return h('li', { class: 'empty-state' },
    h('h2', {}, 'No routes found'),
    h('p', {}, `Nothing was found from ${from.label} to ${to.label} on ${formatDate(date)}.`),
    reasons.map((r) => h('p', {}, r)),
    h('p', {}, advice));
}
