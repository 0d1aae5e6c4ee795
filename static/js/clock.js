// "Now" as the timetable counts it. The service names the zone every date and time
// of its journeys and departures are in (the feed's agency_timezone, GET /v2/clock);
// the page's default date and time and its check for past dates use the calendar
// and the clock of that zone, not the browser's own, so that a traveller in
// another zone is offered the trains leaving now. Without an answer from the
// service, the browser's zone.
import { api } from './api.js';

let zone = null; // IANA name; null: the browser's own zone

function usableZone(name) {
  if (typeof name !== 'string' || !name) return null;
  try {
    new Intl.DateTimeFormat('en', { timeZone: name });
    return name;
  } catch {
    return null; // a zone this browser does not know
  }
}

export async function loadClock() {
  try {
    zone = usableZone((await api.clock()).timezone);
  } catch {
    zone = null; // no timetable loaded, or the service is not reachable
  }
  return zone;
}

export const timetableZone = () => zone;

// The date and the time of day of `now` on the timetable's clock.
function wallClock(now = new Date()) {
  const parts = new Intl.DateTimeFormat('en-CA', {
    timeZone: zone || undefined, year: 'numeric', month: '2-digit', day: '2-digit',
    hour: '2-digit', minute: '2-digit', hourCycle: 'h23',
  }).formatToParts(now);
  const part = (type) => parts.find((p) => p.type === type).value;
  return { date: `${part('year')}-${part('month')}-${part('day')}`, time: `${part('hour')}:${part('minute')}` };
}

// Today's date as YYYY-MM-DD, and the time now as HH:MM, in the timetable's zone.
export const todayISO = (now) => wallClock(now).date;
export const nowHHMM = (now) => wallClock(now).time;
