// Calls to the Orvanta service. Every call resolves to the decoded JSON answer or
// throws an ApiError. Its message is a plain sentence fit to show a traveller; the
// service's own text (plain text with a status code, naming its internals, such as
// a Redis address) stays in `detail`, which the page never shows.

export class ApiError extends Error {
  constructor(message, status = 0, detail = '') {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.detail = detail;
  }
}

function sentenceFor(status) {
  if (status === 400) return 'The service did not accept this request.';
  if (status === 404) return 'The service does not know this.';
  if (status >= 500) return 'The service is having trouble right now. Please try again in a moment.';
  return 'Something went wrong. Please try again.';
}

async function request(method, path, body) {
  const init = { method, headers: { Accept: 'application/json' }, cache: 'no-store' };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch {
    throw new ApiError('Could not reach the Orvanta service. Check your connection and try again.');
  }
  const text = await response.text();
  if (!response.ok) throw new ApiError(sentenceFor(response.status), response.status, text.trim());
  try {
    return JSON.parse(text);
  } catch {
    throw new ApiError(sentenceFor(500), response.status, 'not JSON');
  }
}

const q = encodeURIComponent;

export const api = {
  searchRoutes: (fromId, toId, date, rankingMode) =>
    request('POST', `/v1/routes/search${rankingMode ? `?ranking_mode=${q(rankingMode)}` : ''}`,
      { from_city_id: fromId, to_city_id: toId, date }),
  network: () => request('GET', '/v1/routes/'),
  mapTiles: () => request('GET', '/v2/map/tiles'),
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
