// An accessible place picker (the ARIA 1.2 combobox pattern with a list box):
// the towns and stations of the timetable whose names start with the typed words,
// as the service finds them (GET /v2/places, translations included), and, where the
// field allows it, the typed text itself as a code. The service's city suggestions
// (GET /v1/cities) are made-up sample names, so they are never offered.
//
// Keyboard: Down/Up move through the options (opening the list), Enter picks the
// highlighted one, Escape closes the list (or clears the field when it is closed),
// Home/End stay in the text. The list never takes the focus.
import { h, clear } from './dom.js';
import { searchPlaces, exactPlace, placeById, townOf, stationsOfTown } from './places.js';

const ASK_DELAY_MS = 120;

function detailOf(p) {
  if (p.kind === 'town') {
    const n = stationsOfTown(p.id).length;
    return n ? `Town · ${n === 1 ? '1 station' : `${n} stations`}` : 'Town';
  }
  const town = townOf(p);
  return town ? `Station · ${town.name}` : 'Station';
}

let uid = 0;

export class PlacePicker {
  // input: the text field; listbox: its <ul role="listbox">; hint: the element
  // under the field that tells which ID will be used.
  // options.onPick(value): called when an option is chosen.
  constructor(input, listbox, hint, options = {}) {
    this.input = input;
    this.listbox = listbox;
    this.hint = hint;
    this.defaultHint = hint ? hint.textContent : '';
    this.onPick = options.onPick || (() => {});
    this.allowTyped = !!options.allowTyped;
    this.asked = 0;
    this.timer = 0;
    this.abort = null;
    this.picked = null; // { id, label, source } once an option was chosen
    this.items = [];
    this.active = -1;
    this.prefix = `${input.id || 'combo'}-opt-${++uid}`;

    input.addEventListener('input', () => {
      this.picked = null;
      if (this.input.value.trim()) this.refresh();
      else this.close();
      this.updateHint();
    });
    input.addEventListener('keydown', (e) => this.onKey(e));
    input.addEventListener('blur', () => this.close());
    input.addEventListener('click', () => { if (this.listbox.hidden && this.input.value.trim()) this.refresh(); });
    // Keep the focus in the field while an option is clicked.
    listbox.addEventListener('mousedown', (e) => e.preventDefault());
  }

  // What the field stands for now: { id, label, known }; id is '' for an empty field.
  value() {
    const text = this.input.value.trim();
    if (this.picked && this.picked.label === this.input.value) return { ...this.picked, known: !!placeById(this.picked.id) };
    if (!text) return { id: '', label: '', known: false };
    const place = exactPlace(text);
    if (place) return { id: place.id, label: place.name, known: true };
    return { id: this.allowTyped ? text : '', label: text, known: false, typed: text };
  }

  // Fills the field with a place ID (a known place shows its name).
  set(id) {
    const place = placeById(id);
    this.picked = { id, label: place ? place.name : id, source: place ? 'place' : 'id' };
    this.input.value = this.picked.label;
    this.close();
    this.updateHint();
  }

  clearValue() {
    this.picked = null;
    this.input.value = '';
    this.updateHint();
  }

  updateHint() {
    if (!this.hint) return;
    const v = this.value();
    this.hint.dataset.kind = '';
    if (!v.id) {
      this.hint.textContent = this.defaultHint;
    } else if (v.known) {
      this.hint.textContent = detailOf(placeById(v.id));
    } else if (v.id) {
      this.hint.textContent = `Not a place of the timetable; “${v.id}” will be kept as the code.`;
      this.hint.dataset.kind = 'warn';
    } else {
      this.hint.textContent = 'Pick a town or station from the list.';
      this.hint.dataset.kind = 'warn';
    }
  }

  onKey(e) {
    const open = !this.listbox.hidden;
    switch (e.key) {
      case 'ArrowDown':
        e.preventDefault();
        if (!open) this.refresh();
        this.move(1);
        break;
      case 'ArrowUp':
        e.preventDefault();
        if (!open) this.refresh();
        this.move(-1);
        break;
      case 'Enter':
        if (open && this.active >= 0) {
          e.preventDefault();
          this.choose(this.active);
        }
        break;
      case 'Escape':
        if (open) {
          e.preventDefault();
          this.close();
        } else if (this.input.value) {
          e.preventDefault();
          this.clearValue();
        }
        break;
      case 'Tab':
        this.close();
        break;
      default:
    }
  }

  move(step) {
    if (!this.items.length || this.listbox.hidden) return;
    const n = this.items.length;
    this.active = this.active < 0 ? (step > 0 ? 0 : n - 1) : (this.active + step + n) % n;
    this.render();
  }

  // Asks the service for the places matching the typed text (a moment after the
  // last key, the previous question cancelled) and shows them.
  refresh() {
    clearTimeout(this.timer);
    const text = this.input.value.trim();
    if (!text) {
      this.close();
      return;
    }
    this.timer = setTimeout(() => this.ask(text), ASK_DELAY_MS);
  }

  async ask(text) {
    if (this.abort) this.abort.abort();
    this.abort = new AbortController();
    const token = ++this.asked;
    let found = [];
    let failed = false;
    try {
      found = await searchPlaces(text, this.abort.signal);
    } catch (err) {
      if (err && err.name === 'AbortError') return;
      failed = true;
    }
    if (token !== this.asked || this.input.value.trim() !== text) return;
    this.items = found.map((p) => ({
      id: p.id, label: p.name, detail: detailOf(p), source: 'place',
      group: p.kind === 'town' ? 'Towns' : 'Stations',
    }));
    this.active = -1;
    if (this.allowTyped && !this.items.some((i) => i.id === text)) {
      this.items.push({ id: text, label: text, detail: 'Keep what you typed as the code', source: 'typed', group: 'Typed code' });
    }
    this.listbox.dataset.state = failed ? 'error' : this.items.length ? 'results' : 'empty';
    if (!this.items.length) {
      this.message(failed ? 'Places cannot be looked up right now.' : `No town or station starts with “${text}”.`);
      return;
    }
    this.render();
  }

  // A line in the list that is no option (nothing found, or no answer).
  message(text) {
    clear(this.listbox);
    if (document.activeElement !== this.input) return;
    this.listbox.append(h('li', { role: 'presentation', class: 'combo-message' }, text));
    this.listbox.hidden = false;
    this.input.setAttribute('aria-expanded', 'true');
  }

  render() {
    clear(this.listbox);
    if (!this.items.length || document.activeElement !== this.input) {
      this.close();
      return;
    }
    let group = null;
    this.items.forEach((item, index) => {
      if (item.group !== group) {
        group = item.group;
        this.listbox.append(h('li', { role: 'presentation', class: 'combo-group' }, group));
      }
      const id = `${this.prefix}-${index}`;
      const selected = index === this.active;
      this.listbox.append(h('li', {
        id, role: 'option', class: 'combo-option', 'aria-selected': selected ? 'true' : 'false',
        'data-id': item.id, 'data-source': item.source,
        onclick: () => this.choose(index),
      }, h('span', { class: 'combo-label' }, item.label), h('span', { class: 'combo-detail' }, item.detail)));
    });
    this.listbox.hidden = false;
    this.input.setAttribute('aria-expanded', 'true');
    if (this.active >= 0) {
      const id = `${this.prefix}-${this.active}`;
      this.input.setAttribute('aria-activedescendant', id);
      const el = document.getElementById(id);
      if (el) el.scrollIntoView({ block: 'nearest' });
    } else {
      this.input.removeAttribute('aria-activedescendant');
    }
  }

  choose(index) {
    const item = this.items[index];
    if (!item) return;
    this.picked = { id: item.id, label: item.label, source: item.source };
    this.input.value = item.label;
    this.close();
    this.updateHint();
    this.onPick(this.value());
  }

  close() {
    this.listbox.hidden = true;
    this.input.setAttribute('aria-expanded', 'false');
    this.input.removeAttribute('aria-activedescendant');
    this.active = -1;
  }
}
