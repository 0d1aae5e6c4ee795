// Calls to the Orvanta service. Every call resolves to the decoded JSON answer or
// throws an ApiError whose message is fit to show: the service answers errors as
// plain text with a status code, and a failed connection has no status at all.

export class ApiError extends Error {
  constructor(message, status = 0) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
  }
}

const statusWords = {
  400: 'the request was not accepted',
  401: 'not authorised',
  404: 'not found',
  405: 'this method is not allowed here',
  500: 'the service failed',
  502: 'the service is unreachable',
  503: 'the service is unavailable',
};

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
    throw new ApiError('Could not reach the Orvanta service. Check that it is running and try again.');
  }
  const text = await response.text();
  if (!response.ok) {
    const detail = text.trim();
    const words = statusWords[response.status] || 'the request failed';
    throw new ApiError(detail ? `${capitalise(words)} (${response.status}): ${detail}`
      : `${capitalise(words)} (${response.status}).`, response.status);
  }
  try {
    return JSON.parse(text);
  } catch {
    throw new ApiError(`The service sent an answer that is not JSON (${response.status}).`, response.status);
  }
}

function capitalise(s) {
  return s.charAt(0).toUpperCase() + s.slice(1);
}

const q = encodeURIComponent;

export const api = {
  citySuggestions: (query) => request('GET', `/v1/cities?query=${q(query)}`),
  searchRoutes: (fromId, toId, date, rankingMode) =>
    request('POST', `/v1/routes/search${rankingMode ? `?ranking_mode=${q(rankingMode)}` : ''}`,
      { from_city_id: fromId, to_city_id: toId, date }),
  network: () => request('GET', '/v1/routes/'),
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
