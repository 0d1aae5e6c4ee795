// "My trips": the traveller's saved places and recent searches, kept by the service
// under the browser's own user identifier.
import { api } from './api.js';
import { h, clear, $, setStatus } from './dom.js';
import { PlacePicker } from './combobox.js';
import { placeById, placeName } from './places.js';
import { userId } from './user.js';
import { formatDate, formatAgo } from './format.js';

let hooks = { useAsFrom() {}, useAsTo() {}, rerun() {} };

// What a traveller is told when the service cannot reach its store (or the
// service itself): a plain sentence, never the service's own error text.
const PLACES_UNAVAILABLE = 'Your saved places are unavailable right now. Please try again later.';
const SEARCHES_UNAVAILABLE = 'Your recent searches are unavailable right now. Please try again later.';
const unavailable = (err) => !err.status || err.status >= 500;

// "Could not save Home." followed by why, in plain words.
export function placesFailure(what, err) {
  return `${what} ${unavailable(err) ? PLACES_UNAVAILABLE : err.message}`;
}
let savedLoaded = false;

// Why a code cannot be saved, or '' when it can. The code travels in the path of the
// removal request, where a "/" or a "." segment would name a different code.
export function validPlaceCode(code) {
  if (!code) return 'Choose a place first.';
  if (code.includes('/')) return 'A place code cannot contain “/”.';
  if (code === '.' || code === '..') return 'A place code cannot be “.” or “..”.';
  if (new TextEncoder().encode(code).length > 200) return 'That code is too long.';
  return '';
}

export async function savePlace(code, name) {
  await api.saveCity(userId(), code, name);
  await loadSaved();
}

export function initTrips(options) {
  hooks = { ...hooks, ...options };
  const picker = new PlacePicker($('#saved-place-input'), $('#saved-place-options'), $('#saved-place-hint'), {
    onPick: (v) => {
      const name = $('#saved-name-input');
      if (!name.value.trim() && v.known) name.value = placeName(v.id);
    },
  });
  $('#saved-add-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const status = $('#saved-status');
    const v = picker.value();
    const problem = validPlaceCode(v.id);
    if (problem) {
      setStatus(status, problem, 'error');
      $('#saved-place-input').focus();
      return;
    }
    const nameInput = $('#saved-name-input');
    const name = nameInput.value.trim() || (placeById(v.id) ? placeName(v.id) : v.id);
    setStatus(status, `Saving ${name}…`, 'busy');
    try {
      await savePlace(v.id, name);
      picker.clearValue();
      nameInput.value = '';
      setStatus(status, `Saved ${name}.`, 'ok');
    } catch (err) {
      setStatus(status, placesFailure(`Could not save ${name}.`, err), 'error');
    }
  });
  $('#history-refresh').addEventListener('click', () => loadHistory());
}

export function showTrips() {
  loadSaved();
  loadHistory();
}

export async function loadSaved() {
  const status = $('#saved-status');
  const list = $('#saved-list');
  if (!savedLoaded) setStatus(status, 'Loading your places…', 'busy');
  let answer;
  try {
    answer = await api.savedCities(userId());
  } catch (err) {
    setStatus(status, unavailable(err) ? PLACES_UNAVAILABLE : `Could not load your places. ${err.message}`, 'error');
    return;
  }
  savedLoaded = true;
  const cities = Array.isArray(answer.data) ? answer.data : [];
  clear(list);
  if (status.dataset.kind === 'busy') setStatus(status, '');
  if (!cities.length) {
    list.append(h('li', { class: 'empty-item' }, 'No saved places yet. Save one above or from the search form.'));
    return;
  }
  cities.forEach((c, i) => list.append(savedItem(c, i)));
}

function savedItem(city, index) {
  const code = city.city_code || '';
  const name = city.name || placeName(code) || code;
  const place = placeById(code);
  const status = $('#saved-status');
  const editId = `saved-rename-${index}`;
  const removable = !validPlaceCode(code) || code === '';
  const item = h('li', { class: 'saved-item', 'data-code': code },
    h('div', { class: 'item-text' },
      h('span', { class: 'item-title' }, name),
      h('span', { class: 'hint' }, place ? `${place.name !== name ? `${place.name} · ` : ''}ID ${code}` : `Code ${code || '(empty)'}`)));
  const actions = h('div', { class: 'item-actions' },
    h('button', { type: 'button', class: 'button-secondary button-small', onclick: () => hooks.useAsFrom(code),
      'aria-label': `Travel from ${name}` }, 'From here'),
    h('button', { type: 'button', class: 'button-secondary button-small', onclick: () => hooks.useAsTo(code),
      'aria-label': `Travel to ${name}` }, 'To here'),
    h('button', { type: 'button', class: 'button-secondary button-small', 'aria-expanded': 'false',
      'aria-controls': `${editId}-form`, 'aria-label': `Rename ${name}`,
      onclick: (e) => {
        const open = form.hidden;
        form.hidden = !open;
        e.currentTarget.setAttribute('aria-expanded', String(open));
        if (open) { input.focus(); input.select(); }
      } }, 'Rename'),
    h('button', { type: 'button', class: 'button-danger button-small', 'aria-label': `Remove ${name}`,
      disabled: !removable, title: removable ? null : 'This code cannot be removed from here',
      onclick: async () => {
        setStatus(status, `Removing ${name}…`, 'busy');
        try {
          await api.removeCity(userId(), code);
          setStatus(status, `Removed ${name}.`, 'ok');
          await loadSaved();
          $('#saved-title').focus();
        } catch (err) {
          setStatus(status, placesFailure(`Could not remove ${name}.`, err), 'error');
        }
      } }, 'Remove'));
  const input = h('input', { id: editId, type: 'text', value: name, maxlength: 200, autocomplete: 'off' });
  const form = h('form', { class: 'rename-form', id: `${editId}-form`, hidden: true, novalidate: true,
    onsubmit: async (e) => {
      e.preventDefault();
      const newName = input.value.trim();
      if (!newName) { setStatus(status, 'A name cannot be empty.', 'error'); input.focus(); return; }
      setStatus(status, `Renaming ${name}…`, 'busy');
      try {
        await savePlace(code, newName);
        setStatus(status, `Renamed ${name} to ${newName}.`, 'ok');
      } catch (err) {
        setStatus(status, placesFailure(`Could not rename ${name}.`, err), 'error');
      }
    } },
  h('label', { for: editId }, `New name for ${code}`),
  input,
  h('button', { type: 'submit', class: 'button-primary button-small' }, 'Save name'),
  h('button', { type: 'button', class: 'button-secondary button-small', onclick: () => { form.hidden = true; } }, 'Cancel'));
  item.append(actions, form);
  return item;
}

export async function loadHistory() {
  const status = $('#history-status');
  const list = $('#history-list');
  setStatus(status, 'Loading your searches…', 'busy');
  let answer;
  try {
    answer = await api.searchHistory(userId());
  } catch (err) {
    setStatus(status, unavailable(err) ? SEARCHES_UNAVAILABLE : `Could not load your searches. ${err.message}`, 'error');
    return;
  }
  // The service keeps the newest first; sorting again by time keeps that order for
  // entries of the same second and puts right any list written by an older client.
  const entries = (Array.isArray(answer.data) ? answer.data : [])
    .map((e, i) => ({ e, i }))
    .sort((a, b) => (Number(b.e.created_at) || 0) - (Number(a.e.created_at) || 0) || a.i - b.i)
    .map((x) => x.e);
  clear(list);
  setStatus(status, entries.length ? `${entries.length} recent ${entries.length === 1 ? 'search' : 'searches'}, newest first.` : '');
  if (!entries.length) {
    list.append(h('li', { class: 'empty-item' }, 'No searches yet. They appear here after you search.'));
    return;
  }
  entries.forEach((entry) => {
    const from = placeName(entry.from_city) || '(none)';
    const to = placeName(entry.to_city) || '(none)';
    const when = formatAgo(entry.created_at);
    list.append(h('li', { class: 'history-item', 'data-from': entry.from_city || '', 'data-to': entry.to_city || '' },
      h('div', { class: 'item-text' },
        h('span', { class: 'item-title' }, `${from} → ${to}`),
        h('span', { class: 'hint' }, [formatDate(entry.date), when].filter(Boolean).join(' · '))),
      h('div', { class: 'item-actions' },
        h('button', { type: 'button', class: 'button-secondary button-small', onclick: () => hooks.rerun(entry),
          'aria-label': `Search again from ${from} to ${to} on ${formatDate(entry.date)}` }, 'Search again'))));
  });
}
