// Formatting of the service's numbers for people.

// 9900 -> "2 h 45 min"; 2700 -> "45 min"; 3600 -> "1 h"; 30 -> "30 s"; 0 -> "0 min".
export function formatDuration(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  if (s > 0 && s < 60) return `${s} s`;
  const totalMinutes = Math.round(s / 60);
  const days = Math.floor(totalMinutes / 1440);
  const hours = Math.floor((totalMinutes % 1440) / 60);
  const minutes = totalMinutes % 60;
  const parts = [];
  if (days) parts.push(`${days} d`);
  if (hours) parts.push(`${hours} h`);
  if (minutes || parts.length === 0) parts.push(`${minutes} min`);
  return parts.join(' ');
}

// Spoken form for screen readers: "2 hours 45 minutes".
export function durationWords(seconds) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  const totalMinutes = Math.round(s / 60);
  const hours = Math.floor(totalMinutes / 60);
  const minutes = totalMinutes % 60;
  const parts = [];
  if (hours) parts.push(`${hours} ${hours === 1 ? 'hour' : 'hours'}`);
  if (minutes || !hours) parts.push(`${minutes} ${minutes === 1 ? 'minute' : 'minutes'}`);
  return parts.join(' ');
}

export function formatTransfers(n) {
  const t = Number(n) || 0;
  if (t === 0) return 'No transfers';
  return t === 1 ? '1 transfer' : `${t} transfers`;
}

const number = new Intl.NumberFormat('en-GB', { maximumFractionDigits: 0 });
export function formatCost(cost) {
  return number.format(Number(cost) || 0);
}

export function formatCount(n) {
  return number.format(Number(n) || 0);
}

// Milliseconds with a precision that suits the size: 0.042 -> "0.042 ms", 12.5 -> "12.5 ms".
export function formatMs(ms) {
  const v = Number(ms) || 0;
  if (v === 0) return '0 ms';
  if (v < 1) return `${v.toPrecision(2)} ms`;
  if (v < 100) return `${v.toFixed(1)} ms`;
  return `${Math.round(v)} ms`;
}

export function formatPercent(fraction) {
  const v = (Number(fraction) || 0) * 100;
  return `${v.toFixed(v === 0 || v === 100 ? 0 : 1)} %`;
}

// A time span in nanoseconds, as the metrics report writes layer time-to-live values.
export function formatNanoseconds(ns) {
  const s = (Number(ns) || 0) / 1e9;
  if (s >= 60) return formatDuration(s);
  return `${s} s`;
}

// "2025-03-14" -> "Fri 14 Mar 2025"; text that is no such date is shown as it is.
export function formatDate(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text || '');
  if (!m) return text || 'no date';
  const date = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  if (Number.isNaN(date.getTime())) return text;
  return date.toLocaleDateString('en-GB', { weekday: 'short', day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' });
}

// Seconds since 1970 -> "3 min ago", "yesterday", or a date.
export function formatAgo(epochSeconds, now = Date.now()) {
  const t = Number(epochSeconds) * 1000;
  if (!t) return '';
  const diff = Math.round((now - t) / 1000);
  if (diff < 45) return 'just now';
  if (diff < 3600) return `${Math.round(diff / 60)} min ago`;
  if (diff < 86400) return `${Math.round(diff / 3600)} h ago`;
  if (diff < 172800) return 'yesterday';
  return new Date(t).toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric' });
}

export function formatClock(date = new Date()) {
  return date.toLocaleTimeString('en-GB', { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

// The parts of an RFC 3339 time as the service writes it, in the timetable's own
// zone (the offset it carries): "2027-01-05T08:07:00+03:00" -> { date, time: "08:07" }.
export function timeParts(text) {
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}):(\d{2})/.exec(text || '');
  return m ? { date: m[1], time: `${m[2]}:${m[3]}` } : { date: '', time: '' };
}

export const clockOf = (text) => timeParts(text).time || '–';

// Whole days between two YYYY-MM-DD dates (b after a is positive).
export function daysBetween(a, b) {
  const d = (s) => Date.UTC(Number(s.slice(0, 4)), Number(s.slice(5, 7)) - 1, Number(s.slice(8, 10)));
  if (!a || !b) return 0;
  return Math.round((d(b) - d(a)) / 86400000);
}

// Seconds between two RFC 3339 times.
export function secondsBetween(a, b) {
  const t = (s) => Date.parse(s);
  const v = (t(b) - t(a)) / 1000;
  return Number.isFinite(v) ? v : 0;
}

// A price with its currency ("RUB 6,200", "€12.50"); null when there is none.
export function formatPrice(amount, currency) {
  if (amount === null || amount === undefined || !Number.isFinite(Number(amount))) return null;
  const value = Number(amount);
  const whole = Number.isInteger(value);
  try {
    return new Intl.NumberFormat('en-GB', {
      style: 'currency', currency: currency || 'XXX', currencyDisplay: 'symbol',
      minimumFractionDigits: whole ? 0 : 2, maximumFractionDigits: 2,
    }).format(value);
  } catch {
    return `${number.format(value)}${currency ? ` ${currency}` : ''}`;
  }
}

// A line's colour as the feed gives it (#RRGGBB), and a text colour readable on it.
export function lineColours(color) {
  const bg = /^#[0-9a-fA-F]{6}$/.test(color || '') ? color : '#4a5562';
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(bg.slice(i, i + 2), 16) / 255)
    .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  const light = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return { bg, fg: light > 0.35 ? '#1b1f24' : '#ffffff' };
}
