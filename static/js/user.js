// The traveller's identity towards the preference endpoints: a random, unguessable
// identifier made in this browser and kept in localStorage. It is never "default",
// the shared user that the service falls back to when no identifier is given.
const KEY = 'orvanta.user_id';

function randomId() {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

const valid = (id) => typeof id === 'string' && /^[0-9a-f]{32}$/.test(id);

let current = null;

export function userId() {
  if (current) return current;
  let stored = null;
  try {
    stored = localStorage.getItem(KEY);
  } catch {
    // Storage may be blocked; the identifier then lasts as long as the page.
  }
  if (valid(stored)) {
    current = stored;
  } else {
    current = randomId();
    try {
      localStorage.setItem(KEY, current);
    } catch {
      // See above.
    }
  }
  return current;
}
