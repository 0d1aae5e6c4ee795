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

// Today's date in the local calendar as YYYY-MM-DD.
export function todayISO(now = new Date()) {
  const y = now.getFullYear();
  const m = String(now.getMonth() + 1).padStart(2, '0');
  const d = String(now.getDate()).padStart(2, '0');
  return `${y}-${m}-${d}`;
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
