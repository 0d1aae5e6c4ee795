// A journey of the timetable as a card: when it leaves and arrives, how long it
// takes, how many changes, its price and the lines' own colours; the card opens
// into every leg with its stops and times, and each change with its waiting time.
import { h } from './dom.js';
import {
  formatDuration, durationWords, timeParts, clockOf, daysBetween, secondsBetween, formatPrice,
  lineColours, formatDate,
} from './format.js';

const modeWords = { train: 'Train', bus: 'Bus', plane: 'Flight', tram: 'Tram', subway: 'Metro', ferry: 'Ferry' };
export const modeLabel = (mode) => modeWords[mode] || (mode ? mode.charAt(0).toUpperCase() + mode.slice(1) : 'Ride');

export const rides = (j) => (Array.isArray(j.legs) ? j.legs : []).filter((l) => l.type === 'ride');

function changesText(n) {
  if (!n) return 'Direct';
  return n === 1 ? '1 change' : `${n} changes`;
}

const chipName = (leg) => (leg.route && (leg.route.short_name || leg.route.long_name)) || modeLabel(leg.mode);

// A line's name in its own colours: "Day express".
export function lineChip(route, mode) {
  const { bg, fg } = lineColours(route && route.color);
  const name = (route && (route.short_name || route.long_name)) || modeLabel(mode);
  return h('span', { class: 'line-chip', style: `background:${bg};color:${fg}`, 'data-colour': bg }, name);
}

// "+1 day" after an arrival on a later date than the departure.
function laterDay(dep, arr) {
  const d = daysBetween(timeParts(dep).date, timeParts(arr).date);
  return d > 0 ? h('span', { class: 'later-day', title: formatDate(timeParts(arr).date) }, ` +${d} ${d === 1 ? 'day' : 'days'}`) : null;
}

export function priceText(j) {
  return formatPrice(j.price, j.currency);
}

export function journeyCard(j, index, { showOnMap, showDepartures }) {
  const legs = rides(j);
  const headingId = `journey-${index}-title`;
  const detailId = `journey-${index}-detail`;
  const price = priceText(j);
  const detail = h('div', { class: 'journey-detail', id: detailId, hidden: true });
  const toggle = h('button', {
    type: 'button', class: 'button-secondary button-small journey-toggle', 'aria-expanded': 'false',
    'aria-controls': detailId,
    onclick: () => {
      const open = detail.hidden;
      if (open && !detail.firstChild) detail.append(...journeyDetail(j, { showDepartures }));
      detail.hidden = !open;
      toggle.setAttribute('aria-expanded', String(open));
      toggle.textContent = open ? 'Hide the journey' : 'Show the journey';
    },
  }, 'Show the journey');
  const dep = clockOf(j.departure);
  const arr = clockOf(j.arrival);
  return h('li', {
    class: 'journey-card', 'aria-labelledby': headingId, 'data-duration': j.duration, 'data-transfers': j.transfers,
    'data-departure': j.departure, 'data-arrival': j.arrival, 'data-price': price === null ? 'unknown' : j.price,
  },
  h('div', { class: 'journey-summary' },
    h('div', { class: 'journey-main' },
      h('h2', { class: 'journey-times', id: headingId },
        h('span', { class: 'visually-hidden' }, `Journey ${index + 1}: leaves `),
        h('time', { datetime: j.departure }, dep),
        h('span', { 'aria-hidden': 'true' }, ' → '),
        h('span', { class: 'visually-hidden' }, ', arrives '),
        h('time', { datetime: j.arrival }, arr),
        laterDay(j.departure, j.arrival)),
      h('p', { class: 'journey-facts' },
        h('span', { 'aria-hidden': 'true' }, formatDuration(j.duration)),
        h('span', { class: 'visually-hidden' }, durationWords(j.duration)),
        ' · ', changesText(Number(j.transfers) || 0)),
      h('ul', { class: 'line-chips', 'aria-label': 'Lines' }, legs.map((l) => h('li', {}, lineChip(l.route, l.mode))))),
    h('div', { class: 'journey-side' },
      price === null
        ? h('p', { class: 'journey-price', 'data-price': 'unknown' }, 'Price unknown')
        : h('p', { class: 'journey-price' }, price),
      h('div', { class: 'item-actions' },
        toggle,
        h('button', { type: 'button', class: 'button-secondary button-small journey-map',
          'aria-label': `Show journey ${index + 1} on the map`, onclick: () => showOnMap(j) }, 'On the map')))),
  detail);
}

// Every leg: a ride with its boarding stop, the stops in between and where it is
// left; between two rides the change, with how long there is to wait.
export function journeyDetail(j, { showDepartures }) {
  const out = [];
  const legs = Array.isArray(j.legs) ? j.legs : [];
  let previousRide = null;
  const list = h('ol', { class: 'legs' });
  legs.forEach((leg, i) => {
    if (leg.type === 'ride') {
      list.append(rideItem(leg, showDepartures));
      previousRide = leg;
      return;
    }
    const next = legs.slice(i + 1).find((l) => l.type === 'ride');
    list.append(changeItem(leg, previousRide, next));
  });
  out.push(list);
  return out;
}

function stopLine(time, label, stop, showDepartures, cls) {
  return h('li', { class: `leg-stop ${cls}`, 'data-stop': stop.id },
    h('time', { class: 'leg-time', datetime: time }, clockOf(time)),
    h('span', { class: 'leg-place' }, h('span', { class: 'visually-hidden' }, `${label} `), stop.name),
    showDepartures ? h('button', { type: 'button', class: 'link-button departures-link',
      'aria-label': `Departures from ${stop.name}`, onclick: () => showDepartures(stop.id) }, 'Departures') : null);
}

function rideItem(leg, showDepartures) {
  const { bg } = lineColours(leg.route && leg.route.color);
  const stops = Array.isArray(leg.stops) ? leg.stops : [];
  const between = stops.length
    ? h('details', { class: 'leg-calls' },
      h('summary', {}, stops.length === 1 ? '1 stop in between' : `${stops.length} stops in between`),
      h('ol', { class: 'calls' }, stops.map((s) => h('li', { class: 'call', 'data-stop': s.id },
        h('time', { class: 'leg-time', datetime: s.arrival }, clockOf(s.arrival)),
        h('span', {}, s.name),
        s.departure !== s.arrival ? h('span', { class: 'hint' }, ` leaves ${clockOf(s.departure)}`) : null))))
    : h('p', { class: 'hint leg-nonstop' }, 'No stop in between');
  const longName = leg.route && leg.route.long_name && leg.route.long_name !== leg.route.short_name ? leg.route.long_name : '';
  return h('li', { class: 'leg leg-ride', style: `border-left-color:${bg}`, 'data-trip': leg.trip_id, 'data-mode': leg.mode },
    h('p', { class: 'leg-head' }, lineChip(leg.route, leg.mode),
      h('span', { class: 'leg-line' }, ` ${chipName(leg) === modeLabel(leg.mode) ? '' : `${modeLabel(leg.mode)} `}`
        + `${leg.headsign ? `towards ${leg.headsign}` : ''}`),
      longName ? h('span', { class: 'hint' }, ` · ${longName}`) : null,
      h('span', { class: 'hint' }, ` · ${formatDuration(secondsBetween(leg.departure, leg.arrival))}`)),
    h('ol', { class: 'leg-ends' },
      stopLine(leg.departure, 'Board at', leg.from, showDepartures, 'leg-board'),
      h('li', { class: 'leg-between' }, between),
      stopLine(leg.arrival, 'Get off at', leg.to, showDepartures, 'leg-alight')));
}

function changeItem(leg, before, after) {
  const wait = before && after ? secondsBetween(before.arrival, after.departure) : Number(leg.duration) || 0;
  const walk = leg.from && leg.to && leg.from.id !== leg.to.id;
  const where = walk ? `${leg.from.name} to ${leg.to.name}` : (leg.from && leg.from.name) || 'the station';
  return h('li', { class: 'leg leg-change', 'data-wait': wait },
    h('p', {}, h('strong', {}, `Change at ${leg.from ? leg.from.name : where}`),
      h('span', { class: 'change-wait' }, ` · ${formatDuration(wait)} to wait`)),
    walk ? h('p', { class: 'hint' }, `Walk from ${where}, about ${formatDuration(leg.duration)}.`)
      : h('p', { class: 'hint' }, `Allow at least ${formatDuration(leg.duration)} for the change.`));
}
