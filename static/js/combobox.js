// An accessible place picker (the ARIA 1.2 combobox pattern with a list box):
// the places of the network that match the typed text, and the typed text itself
// as an ID. The service's city suggestions (GET /v1/cities) are made-up sample
// names, not places anyone can travel to, so they are never offered.
//
// Keyboard: Down/Up move through the options (opening the list), Enter picks the
// highlighted one, Escape closes the list (or clears the field when it is closed),
// Home/End stay in the text. The list never takes the focus.
import { h, clear } from './dom.js';
import { matchPlaces, exactPlace, placeById, kindLabel } from './places.js';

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
    input.addEventListener('click', () => { if (this.listbox.hidden) this.refresh(); });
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
    return { id: text, label: text, known: false };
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
      const p = placeById(v.id);
      this.hint.textContent = `${kindLabel(p)}${p.city && p.type !== 'city' ? `, ${p.city}` : ''} · ID ${v.id}`;
    } else {
      this.hint.textContent = `Not a station of the network; “${v.id}” will be sent as the ID.`;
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
    if (!this.items.length) return;
    const n = this.items.length;
    this.active = this.active < 0 ? (step > 0 ? 0 : n - 1) : (this.active + step + n) % n;
    this.render();
  }

  // Rebuilds the options from the places matching the typed text.
  refresh() {
    this.items = matchPlaces(this.input.value).map((p) => ({
      id: p.id, label: p.name, detail: `${kindLabel(p)}${p.city && p.type !== 'city' ? ` · ${p.city}` : ''} · ${p.id}`,
      source: 'place', group: 'Places of the network',
    }));
    this.active = -1;
    this.addTypedOption();
    this.render();
  }

  addTypedOption() {
    const text = this.input.value.trim();
    if (!text || this.items.some((i) => i.id === text)) return;
    this.items.push({ id: text, label: text, detail: 'Use what you typed as the ID', source: 'typed', group: 'Typed ID' });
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
