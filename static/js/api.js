// Calls to the Orvanta service. Every call resolves to the decoded JSON answer or
// throws an ApiError. Its message is a plain sentence fit to show a traveller; the
// service's own text (plain text with a status code, naming its internals, such as
// a Redis address) stays in `detail`, which the page never shows.

export class ApiError extends Error {
  // parameter: the query parameter a /v2/ problem document names, or ''.
  constructor(message, status = 0, detail = '', parameter = '') {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.detail = detail;
    this.parameter = parameter;
  }
}

// The parameter an RFC 9457 problem document of the /v2/ API names.
function problemParameter(text) {
  try {
    const doc = JSON.parse(text);
    return doc && typeof doc.parameter === 'string' ? doc.parameter : '';
  } catch {
    return '';
  }
}

function sentenceFor(status) {
  if (status === 400) return 'The service did not accept this request.';
  if (status === 404) return 'The service does not know this.';
  if (status >= 500) return 'The service is having trouble right now. Please try again in a moment.';
  return 'Something went wrong. Please try again.';
}

async function request(method, path, body, signal) {
  const init = { method, headers: { Accept: 'application/json' }, cache: 'no-store', signal };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (err) {
    if (err && err.name === 'AbortError') throw err;
    throw new ApiError('Could not reach the Orvanta service. Check your connection and try again.');
  }
  const text = await response.text();
  if (!response.ok) {
    throw new ApiError(sentenceFor(response.status), response.status, text.trim(), problemParameter(text));
  }
  try {
    return JSON.parse(text);
  } catch {
    throw new ApiError(sentenceFor(500), response.status, 'not JSON');
  }
}

const q = encodeURIComponent;

// Query string of the set members of an object, in its order.
const query = (params) => Object.entries(params)
  .filter(([, v]) => v !== undefined && v !== null && v !== '')
  .map(([k, v]) => `${k}=${q(v)}`).join('&');

export const api = {
  // { from, to, date, time, modes, sort, window_minutes } -> { journeys, reason }
  journeys: (params) => request('GET', `/v2/journeys?${query(params)}`),
  places: (text, signal) => request('GET', `/v2/places?${query({ query: text })}`, undefined, signal),
  stations: () => request('GET', '/v2/stations'),
  departures: (id, params = {}) => request('GET', `/v2/stations/${q(id)}/departures?${query(params)}`),
  network: () => request('GET', '/v1/routes/'),
  mapTiles: () => request('GET', '/v2/map/tiles'),
  clock: () => request('GET', '/v2/clock'),
  stationStatus: (id) => request('GET', `/v1/stations/${q(id)}`),
  metrics: () => request('GET', '/metrics'),
  savedCities: (user) => request('GET', `/v1/preferences/saved-cities?user_id=${q(user)}`),
  saveCity: (user, code, name) =>
    request('POST', `/v1/preferences/saved-cities?user_id=${q(user)}`, { city_code: code, name }),
  removeCity: (user, code) =>
    request('DELETE', `/v1/preferences/saved-cities/${q(code)}?user_id=${q(user)}`),
  searchHistory: (user) => request('GET', `/v1/preferences/search-history?user_id=${q(user)}`),
  addSearchHistory: (user, from, to, date) =>
    request('POST', `/v1/preferences/search-history?user_id=${q(user)}`, { from_city: from, to_city: to, date }),
};
