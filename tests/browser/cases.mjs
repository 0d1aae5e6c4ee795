// What the browser tests check, in the order a person would go through the site.
// Each case gets { page, context, base, outDir, stopRedis, adminKey, graph }.
import assert from 'node:assert/strict';
import path from 'node:path';

const TIMEOUT = 10000;

async function shot(page, outDir, name) {
  await page.screenshot({ path: path.join(outDir, `${name}.png`), fullPage: true });
}

// Polls fn until it returns a truthy value; fails with the last value seen.
async function eventually(what, fn, timeoutMs = TIMEOUT) {
  const until = Date.now() + timeoutMs;
  let last;
  while (Date.now() < until) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

async function open(page, base, view) {
  // Going through a blank page makes it a fresh load even when only the #view differs.
  await page.goto('about:blank');
  await page.goto(`${base}/${view ? `#${view}` : ''}`);
  await page.waitForSelector('body[data-ready="true"]', { timeout: TIMEOUT });
  if (view) await page.waitForSelector(`#view-${view}:not([hidden])`, { timeout: TIMEOUT });
}

async function userId(page) {
  return page.evaluate(() => localStorage.getItem('orvanta.user_id'));
}

async function apiJson(page, method, url, body) {
  const r = await page.request.fetch(url, { method, data: body === undefined ? undefined : JSON.stringify(body),
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' } });
  assert.equal(r.status(), 200, `${method} ${url}: ${r.status()} ${await r.text()}`);
  return r.json();
}

// The route cards as the page shows them.
async function shownRoutes(page) {
  return page.$$eval('#search-results .route-card', (cards) => cards.map((c) => ({
    duration: Number(c.dataset.duration), transfers: Number(c.dataset.transfers), cost: Number(c.dataset.cost),
    text: c.innerText,
  })));
}

// The service's answer with identical routes taken once, in order.
function distinct(routes) {
  const seen = new Set();
  return routes.filter((r) => {
    const key = `${r.duration}|${r.transfers}|${r.cost}|${r.id}|${r.price_note}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

function hm(seconds) {
  const m = Math.round(seconds / 60);
  const h = Math.floor(m / 60);
  return [h ? `${h} h` : '', m % 60 || !h ? `${m % 60} min` : ''].filter(Boolean).join(' ');
}

async function pickPlace(page, inputSelector, typed, optionId) {
  await page.fill(inputSelector, '');
  await page.type(inputSelector, typed, { delay: 20 });
  const list = await page.getAttribute(inputSelector, 'aria-controls');
  const option = `#${list} [role="option"][data-id="${optionId}"]`;
  await page.waitForSelector(option, { timeout: TIMEOUT });
  await page.click(option);
}

// Number of searches the page has finished showing.
async function searchRuns(page) {
  return page.evaluate(() => Number(document.querySelector('#search-results').dataset.run || 0));
}

async function waitResults(page, runsBefore) {
  await eventually('search results', async () => (await searchRuns(page)) > runsBefore);
}

export const tests = [
  {
    name: 'home page, labelled controls, a fresh random user',
    async run({ page, base, outDir }) {
      await open(page, base, '');
      assert.equal(await page.title(), 'Find a journey — Orvanta');
      // Every visible form control has a name a screen reader can say.
      const unlabelled = await page.$$eval('input, button, select', (els) => els.filter((el) => {
        if (el.type === 'hidden' || el.closest('[hidden]')) return false;
        const byFor = el.id && document.querySelector(`label[for="${el.id}"]`);
        return !(byFor || el.closest('label') || el.getAttribute('aria-label') || el.textContent.trim());
      }).map((el) => el.outerHTML.slice(0, 80)));
      assert.deepEqual(unlabelled, []);
      const id = await userId(page);
      assert.match(id, /^[0-9a-f]{32}$/);
      assert.notEqual(id, 'default');
      await shot(page, outDir, '01-home');
    },
  },
  {
    name: 'type a city and pick a suggestion',
    async run({ page, base, outDir }) {
      await open(page, base, '');
      await page.type('#from-input', 'Lenin', { delay: 30 });
      await page.waitForSelector('#from-options [data-id="station1"]', { timeout: TIMEOUT });
      assert.equal(await page.getAttribute('#from-input', 'aria-expanded'), 'true');
      // The service's placeholder city suggestions ("Lenin-result1") are not offered,
      // however long one waits.
      await page.waitForTimeout(500);
      const offered = await page.$$eval('#from-options [role="option"]', (os) => os.map((o) => o.dataset.id));
      assert.ok(!offered.some((id) => /-result\d/.test(id)), `no placeholder suggestions: ${offered}`);
      assert.equal(await page.$$eval('#from-options [data-source="service"]', (os) => os.length), 0);
      await shot(page, outDir, '02-suggestions');
      // Keyboard: the first option is the network's station; Enter picks it.
      await page.keyboard.press('ArrowDown');
      const active = await page.getAttribute('#from-input', 'aria-activedescendant');
      assert.ok(active, 'an option is highlighted');
      assert.equal(await page.getAttribute(`#${active}`, 'data-id'), 'station1');
      await page.keyboard.press('Enter');
      assert.equal(await page.inputValue('#from-input'), 'Moscow Leningradsky station');
      assert.equal(await page.getAttribute('#from-input', 'aria-expanded'), 'false');
      assert.match(await page.textContent('#from-hint'), /station1/);
      // A typed station ID is taken as it is.
      await page.fill('#to-input', 'station3');
      assert.match(await page.textContent('#to-hint'), /Saint Petersburg.*station3/);
    },
  },
  {
    name: 'search in each ranking mode and see the routes',
    async run({ page, base, outDir }) {
      await open(page, base, '');
      await pickPlace(page, '#from-input', 'Leningradsky', 'station1');
      await pickPlace(page, '#to-input', 'Moskovsky', 'station3');
      const date = await page.inputValue('#date-input');
      assert.match(date, /^\d{4}-\d{2}-\d{2}$/);
      const modes = [['rank-fastest', ''], ['rank-cheapest', 'cheapest'], ['rank-fewest', 'fewest_transfers']];
      const orders = [];
      for (const [i, [radio, mode]] of modes.entries()) {
        const before = await searchRuns(page);
        await page.click(`label[for="${radio}"]`);
        // The first search is sent with the button; a change of ranking runs it again by itself.
        if (i === 0) await page.click('#search-submit');
        await waitResults(page, before);
        const answer = await apiJson(page, 'POST', `${base}/v1/routes/search${mode ? `?ranking_mode=${mode}` : ''}`,
          { from_city_id: 'station1', to_city_id: 'station3', date });
        assert.ok(answer.count > 0, `the service finds routes in mode "${mode}"`);
        const expected = distinct(answer.routes);
        const shown = await shownRoutes(page);
        assert.deepEqual(shown.map(({ duration, transfers, cost }) => ({ duration, transfers, cost })),
          expected.map(({ duration, transfers, cost }) => ({ duration, transfers, cost })));
        for (const [i, r] of expected.entries()) {
          assert.ok(shown[i].text.includes(hm(r.duration)), `"${shown[i].text}" shows ${hm(r.duration)}`);
          assert.match(shown[i].text, r.transfers === 0 ? /No transfers/ : new RegExp(`${r.transfers} transfers?`));
          // The service has no prices ("цена не указана"): no figure stands beside that.
          assert.equal(r.price_note, 'цена не указана');
          assert.match(shown[i].text, /Price unknown/);
          assert.doesNotMatch(shown[i].text, /Cost|Cheapest|price not specified|\d,\d{3}/);
        }
        // How often the search found a route, or how many copies the service sent, is
        // nothing a traveller needs.
        for (const card of shown) assert.doesNotMatch(card.text, /Found \d+ times/);
        assert.doesNotMatch(await page.textContent('#search-status'), /The service returned|identical ones/);
        orders.push(shown.map((s) => s.duration).join(','));
        await shot(page, outDir, `03-results-${mode || 'fastest'}`);
      }
      assert.match(await page.textContent('#search-status'), /fewest transfers first/);
      assert.ok(new Set(orders).size > 1, `the ranking modes order the routes differently: ${orders.join(' / ')}`);
    },
  },
  {
    name: 'a search that finds nothing says so',
    async run({ page, base, outDir }) {
      await open(page, base, '');
      await page.fill('#from-input', 'nowhere-station');
      await pickPlace(page, '#to-input', 'Pulkovo', 'led');
      const before = await searchRuns(page);
      await page.click('#search-submit');
      await waitResults(page, before);
      assert.equal(await page.getAttribute('#search-results', 'data-state'), 'empty');
      const text = await page.textContent('#search-results');
      assert.match(text, /No routes found/);
      assert.match(text, /“nowhere-station” is not a station of the network/);
      // Nothing typed: the form says what is missing instead of asking the service.
      await page.fill('#from-input', '');
      await page.click('#search-submit');
      assert.match(await page.textContent('#search-form-error'), /where you start/);
      await shot(page, outDir, '04-empty');
    },
  },
  {
    name: 'save, rename and remove a place',
    async run({ page, base, outDir }) {
      await open(page, base, 'trips');
      const user = await userId(page);
      const saved = async () => (await apiJson(page, 'GET', `${base}/v1/preferences/saved-cities?user_id=${user}`)).data;
      assert.deepEqual(await saved(), []);
      await pickPlace(page, '#saved-place-input', 'Kazan Pass', 'kzn_rail');
      assert.equal(await page.inputValue('#saved-name-input'), 'Kazan Passenger station');
      await page.fill('#saved-name-input', 'Kazan rail');
      await page.click('#saved-add-form button[type="submit"]');
      await page.waitForSelector('#saved-list [data-code="kzn_rail"]', { timeout: TIMEOUT });
      assert.deepEqual(await saved(), [{ city_code: 'kzn_rail', name: 'Kazan rail' }]);

      // Saving from the search form adds a second place.
      await open(page, base, 'search');
      await pickPlace(page, '#from-input', 'Vnukovo', 's9600400');
      await page.click('#save-from');
      await eventually('saved from the search form', () => page.evaluate(() => /Saved/.test(document.querySelector('#save-status').textContent)));
      assert.deepEqual((await saved()).map((c) => c.city_code), ['kzn_rail', 's9600400']);

      await open(page, base, 'trips');
      const item = '#saved-list [data-code="kzn_rail"]';
      await page.waitForSelector(item, { timeout: TIMEOUT });
      await page.click(`${item} button:has-text("Rename")`);
      await page.fill(`${item} .rename-form input`, 'Kazan, main station');
      await page.click(`${item} .rename-form button[type="submit"]`);
      await eventually('the new name', () => page.evaluate(() => document.querySelector('#saved-list [data-code="kzn_rail"] .item-title')?.textContent === 'Kazan, main station'));
      assert.deepEqual(await saved(), [{ city_code: 'kzn_rail', name: 'Kazan, main station' },
        { city_code: 's9600400', name: 'Moscow Vnukovo Airport' }]);
      await shot(page, outDir, '05-saved-places');

      await page.click(`${item} button:has-text("Remove")`);
      await eventually('the place removed', async () => !(await page.$(item)));
      assert.deepEqual((await saved()).map((c) => c.city_code), ['s9600400']);
      // "From here" puts the place into the search form.
      await page.click('#saved-list [data-code="s9600400"] button:has-text("From here")');
      await page.waitForSelector('#view-search:not([hidden])');
      assert.equal(await page.inputValue('#from-input'), 'Moscow Vnukovo Airport');
    },
  },
  {
    name: 'search history, newest first, and run one again',
    async run({ page, base, outDir }) {
      await open(page, base, 'trips');
      const user = await userId(page);
      await page.waitForSelector('#history-list .history-item', { timeout: TIMEOUT });
      const shown = await page.$$eval('#history-list .history-item', (items) => items.map((i) => [i.dataset.from, i.dataset.to]));
      const stored = (await apiJson(page, 'GET', `${base}/v1/preferences/search-history?user_id=${user}`)).data;
      assert.deepEqual(shown, stored.map((e) => [e.from_city, e.to_city]));
      // The search of station1 to station3 came first (changes of ranking add no entry),
      // then the one that found nothing.
      assert.deepEqual(shown, [['nowhere-station', 'led'], ['station1', 'station3']]);
      assert.match(await page.textContent('#history-list .history-item:nth-child(2)'),
        /Moscow Leningradsky station → Saint Petersburg Moskovsky station/);
      // Nothing was written under the shared default user.
      const shared = (await apiJson(page, 'GET', `${base}/v1/preferences/search-history`)).data;
      assert.deepEqual(shared, []);
      await shot(page, outDir, '06-history');

      await page.click('#history-list .history-item:nth-child(2) button:has-text("Search again")');
      await page.waitForSelector('#view-search:not([hidden])');
      await eventually('the search run again', () => page.evaluate(() => document.querySelector('#search-results').dataset.state === 'results'));
      assert.equal(await page.inputValue('#from-input'), 'Moscow Leningradsky station');
      assert.equal(await page.inputValue('#to-input'), 'Saint Petersburg Moskovsky station');
      assert.ok((await shownRoutes(page)).length > 0);
      const after = (await apiJson(page, 'GET', `${base}/v1/preferences/search-history?user_id=${user}`)).data;
      assert.equal(after.length, stored.length + 1);
      assert.deepEqual([after[0].from_city, after[0].to_city], ['station1', 'station3']);
    },
  },
  {
    name: 'network view with legend, lines and transfer markers',
    async run({ page, base, outDir }) {
      const doc = await apiJson(page, 'GET', `${base}/v1/routes/`);
      const lines = doc.features.filter((f) => f.geometry.type === 'LineString');
      const positioned = lines.filter((f) => f.geometry.coordinates.some((c) => c[0] !== 0 || c[1] !== 0));
      assert.ok(positioned.length > 0, 'the map document has lines with positions from the graph file');
      await open(page, base, 'network');
      await eventually('lines drawn', () => page.evaluate(() => Number(document.querySelector('#network-map').dataset.lines) > 0));
      // No tile server is configured: the outlines that ship with the page.
      await eventually('the base map chosen', () => page.getAttribute('#network-map', 'data-base-map'));
      assert.equal(await page.getAttribute('#network-map', 'data-base-map'), 'outlines');
      assert.equal(await page.$$eval('#network-map img.leaflet-tile', (t) => t.length), 0);
      assert.equal(Number(await page.getAttribute('#network-map', 'data-lines')), positioned.length);
      assert.equal(await page.$$eval('#network-map path.net-line', (p) => p.length), positioned.length);
      assert.ok(await page.$$eval('#network-map path.net-line[stroke-dasharray]', (p) => p.length) > 0, 'made-up links are dashed');
      assert.ok(await page.$$eval('#network-map path.net-transfer', (p) => p.length) > 0, 'transfer markers are drawn');
      const legend = await page.$$eval('#legend-list .legend-item', (items) => items.map((i) => ({
        type: i.dataset.type, colour: i.dataset.colour, label: i.querySelector('label').textContent })));
      const types = legend.map((l) => l.type);
      // Links without a transport type are listed by what they are (the graph has
      // metro and walking links, and untyped bus links that join the buses): each
      // entry once, none called "Other links", none drawn in the train's colour.
      assert.deepEqual(types, ['train', 'bus', 'plane', 'metro', 'walk']);
      assert.equal(legend.filter((l) => /bus/i.test(l.label)).length, 1, JSON.stringify(legend));
      assert.ok(!legend.some((l) => /Other links/.test(l.label)));
      const colour = Object.fromEntries(legend.map((l) => [l.type, l.colour]));
      assert.equal(new Set(Object.values(colour)).size, legend.length, `distinct colours: ${JSON.stringify(colour)}`);
      const metroStroke = await page.$eval('#network-map path.net-type-metro', (p) => p.getAttribute('stroke'));
      assert.equal(metroStroke, colour.metro);
      assert.equal(await page.$$eval('#network-table tbody tr', (r) => r.length), lines.length);
      await page.waitForTimeout(300);
      await shot(page, outDir, '07-network');
      // Hiding a transport type in the legend takes its lines off the map.
      const planes = await page.$$eval('#network-map path.net-type-plane', (p) => p.length);
      assert.ok(planes > 0);
      await page.uncheck('#legend-plane');
      assert.equal(await page.$$eval('#network-map path.net-type-plane', (p) => p.length), 0);
      await page.check('#legend-plane');
      assert.equal(await page.$$eval('#network-map path.net-type-plane', (p) => p.length), planes);
    },
  },
  {
    name: 'network without positions or without edges is said in words',
    async run({ page, base, outDir }) {
      const zeros = {
        type: 'FeatureCollection',
        features: [{ type: 'Feature', properties: { transport: 'train', transport_type: 'train', kind: '0', synthetic: false,
          duration: 600, cost: 0, is_transfer: false, stroke_color: '#1976d2', stroke_width: 2, stroke_dasharray: '' },
        geometry: { type: 'LineString', coordinates: [[0, 0], [0, 0]] } }],
        synthetic_edge_style: { stroke_color: '#ff9800', stroke_dasharray: '5, 5' },
      };
      const empty = { ...zeros, features: [] };
      let answer = zeros;
      await page.route(/\/v1\/routes\/$/, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) }));
      try {
        await open(page, base, 'network');
        await eventually('the no-position message', () => page.evaluate(() => /none of them has a position/.test(document.querySelector('#network-status').textContent)));
        assert.equal(await page.$$eval('#network-map path.net-line', (p) => p.length), 0);
        assert.match(await page.textContent('#network-map .map-overlay'), /all coordinates are 0/);
        await shot(page, outDir, '08-network-no-positions');
        answer = empty;
        await page.click('#network-refresh');
        await eventually('the empty-network message', () => page.evaluate(() => /network is empty/.test(document.querySelector('#network-status').textContent)));
        // Names from the graph are shown as text, never run as markup.
        const markup = '<img src=x onerror="window.injected=1">';
        const line = structuredClone(zeros.features[0]);
        line.geometry.coordinates = [[37.6, 55.7], [30.3, 59.9]];
        line.properties.transport = markup;
        line.properties.is_transfer = true;
        answer = { ...zeros, features: [line, { type: 'Feature', geometry: { type: 'Point', coordinates: [30.3, 59.9] },
          properties: { marker_type: 'transfer', title: markup, connection_time: 1800, connection_time_formatted: '30 min',
            transfer_type: 'train', is_transfer: true, stroke_color: '#1976d2', stroke_width: 2 } }] };
        await page.click('#network-refresh');
        await page.waitForSelector('#network-map path.net-transfer', { timeout: TIMEOUT });
        await page.hover('#network-map path.net-transfer');
        await page.waitForSelector('.leaflet-tooltip', { timeout: TIMEOUT });
        assert.match(await page.textContent('.leaflet-tooltip'), /Transfer at <img src=x/);
        assert.equal(await page.$$eval('#network-map img, #network-table img', (imgs) => imgs.length), 0);
        assert.equal(await page.evaluate(() => window.injected), undefined);
      } finally {
        await page.unroute(/\/v1\/routes\/$/);
      }
    },
  },
  {
    name: 'a configured tile server is the base map, credited as plain text',
    async run({ context, base, outDir }) {
      // The service as started with ORVANTA_TILE_URL, and a tile server, both stood in for.
      const tile = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==', 'base64');
      const page = await context.newPage();
      const asked = [];
      try {
        await page.route(/\/v2\/map\/tiles$/, (route) => route.fulfill({ status: 200, contentType: 'application/json',
          body: JSON.stringify({ tile_url: 'http://tiles.test/{z}/{x}/{y}.png', attribution: 'Tiles <b>by</b> Test & co' }) }));
        await page.route(/^http:\/\/tiles\.test\//, (route) => {
          asked.push(route.request().url());
          return route.fulfill({ status: 200, contentType: 'image/png', body: tile });
        });
        await open(page, base, 'network');
        await eventually('tiles loaded', () => page.$$eval('#network-map img.leaflet-tile',
          (imgs) => imgs.filter((i) => i.complete && i.naturalWidth > 0).length > 0));
        assert.equal(await page.getAttribute('#network-map', 'data-base-map'), 'tiles');
        assert.ok(asked.length > 0 && asked.every((u) => /^http:\/\/tiles\.test\/\d+\/\d+\/\d+\.png$/.test(u)), asked.join(' '));
        const credit = await page.textContent('#network-map .leaflet-control-attribution');
        assert.match(credit, /Tiles <b>by<\/b> Test & co/);
        assert.doesNotMatch(credit, /Natural Earth/);
        assert.equal(await page.$$eval('#network-map .leaflet-control-attribution b', (b) => b.length), 0);
        await eventually('lines drawn', () => page.evaluate(() => Number(document.querySelector('#network-map').dataset.lines) > 0));
        await page.waitForTimeout(300);
        await shot(page, outDir, '07-network-tiles');
      } finally {
        await page.close();
      }
    },
  },
  {
    name: 'stations view: towns as towns, closures as the service keeps them, no operator figures',
    async run({ page, base, outDir, adminKey }) {
      await open(page, base, 'stations');
      assert.equal(await page.title(), 'Stations — Orvanta');
      // A town is shown as a town with its stations, not as a closed station.
      await pickPlace(page, '#station-input', 'Moscow', '1');
      await page.click('#station-form button[type="submit"]');
      await page.waitForSelector('#station-result .town-card', { timeout: TIMEOUT });
      const town = await page.textContent('#station-result');
      assert.match(town, /Moscow/);
      assert.match(town, /A town with \d+ stations; \d+ open\./);
      assert.ok(await page.$$eval('#station-result .town-stations li', (li) => li.length) > 1);
      await shot(page, outDir, '09-stations-town');

      await pickPlace(page, '#station-input', 'Sheremetyevo', 's9600300');
      await page.click('#station-form button[type="submit"]');
      await page.waitForSelector('#station-result .station-card[data-status="open"]', { timeout: TIMEOUT });
      assert.match(await page.textContent('#station-result'), /Moscow Sheremetyevo Airport.*Airport.*Moscow.*Open/s);

      // An administrator closes the station: the view says so, in a traveller's words.
      const admin = (status) => page.request.fetch(`${base}/internal/admin/stations/s9600300`, {
        method: 'POST', headers: { 'X-Admin-Api-Key': adminKey, 'Content-Type': 'application/json' },
        data: JSON.stringify({ status, source: 'manual' }) });
      assert.equal((await admin('closed')).status(), 200);
      try {
        await page.click('#station-form button[type="submit"]');
        await page.waitForSelector('#station-result .station-card[data-status="closed"]', { timeout: TIMEOUT });
        assert.match(await page.textContent('#station-result'), /Closed.*Journeys cannot start, end or change here at the moment\./s);
        await shot(page, outDir, '09-stations-closed');
      } finally {
        assert.equal((await admin('active')).status(), 200);
      }

      await page.fill('#station-input', 'no-such-station');
      await page.click('#station-form button[type="submit"]');
      await eventually('the unknown station', () => page.evaluate(() => /no station by this name/.test(document.querySelector('#station-result').textContent)));
      await page.click('#stations-check-all');
      await eventually('every station checked', () => page.evaluate(() => ![...document.querySelectorAll('#stations-table tbody td:last-child')].some((td) => td.textContent === '…')));
      const places = (await apiJson(page, 'GET', `${base}/static/data/stations.json`)).places;
      const rows = await page.$$eval('#stations-table tbody tr', (trs) => trs.map((r) => [r.dataset.id, r.cells[1].textContent]));
      assert.deepEqual(Object.fromEntries(rows), Object.fromEntries(places.filter((p) => p.type === 'station')
        .map((p) => [p.id, p.city || '–'])), 'every station is listed with its town');
      // What the service cannot tell a traveller, and the operators' figures, are not shown.
      const text = await page.textContent('#view-stations');
      for (const internal of [/Transport/, /unknown/i, /quota/i, /timetable connection/, /Circuit breaker/]) {
        assert.doesNotMatch(text, internal);
      }
      const tabs = await page.$$eval('.tabs a', (as) => as.map((a) => a.textContent));
      assert.deepEqual(tabs, ['Search', 'My trips', 'Network', 'Stations']);
      await shot(page, outDir, '09-stations');
    },
  },
  {
    name: 'the operators\' service view, linked from the footer, whose search count goes up',
    async run({ page, base, outDir }) {
      await open(page, base, 'search');
      await page.click('.site-footer a[href="#service"]');
      await page.waitForSelector('#view-service:not([hidden])', { timeout: TIMEOUT });
      const count = async () => Number(await page.getAttribute('#m-search-count', 'data-value'));
      await eventually('the metrics', async () => (await page.getAttribute('#m-search-count', 'data-value')) !== null);
      const before = await count();
      for (let i = 0; i < 2; i++) {
        await apiJson(page, 'POST', `${base}/v1/routes/search`, { from_city_id: 'station1', to_city_id: 'station3', date: '' });
      }
      // Refreshed by the page itself, without a reload.
      await eventually('the search count to go up', async () => (await count()) >= before + 2);
      assert.match(await page.textContent('#metrics-layers'), /cache/);
      await shot(page, outDir, '10-service');
    },
  },
  {
    name: 'phone width',
    async run({ context, base, outDir }) {
      const phone = await context.newPage();
      try {
        await phone.setViewportSize({ width: 390, height: 844 });
        for (const view of ['search', 'trips', 'network', 'stations', 'service']) {
          await open(phone, base, view);
          await phone.waitForTimeout(400);
          const overflow = await phone.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          assert.ok(overflow <= 0, `${view} fits a phone screen (overflows by ${overflow}px)`);
          // The tab bar stays on one row, every tab whole on the screen.
          const tabs = await phone.$$eval('.tabs a', (as) => as.map((a) => a.getBoundingClientRect())
            .map((r) => ({ top: Math.round(r.top), left: r.left, right: r.right })));
          assert.equal(new Set(tabs.map((t) => t.top)).size, 1, `${view}: tabs on one row ${JSON.stringify(tabs)}`);
          assert.ok(tabs.every((t) => t.left >= 0 && t.right <= 390), `${view}: tabs inside the screen`);
          if (view === 'network') {
            // The city names stay inside the map.
            await eventually('lines drawn', () => phone.evaluate(() => Number(document.querySelector('#network-map').dataset.lines) > 0));
            await phone.waitForTimeout(400);
            const outside = await phone.evaluate(() => {
              const box = document.querySelector('#network-map').getBoundingClientRect();
              return [...document.querySelectorAll('#network-map .city-label span')].filter((s) => {
                const r = s.getBoundingClientRect();
                return r.left < box.left || r.right > box.right || r.top < box.top || r.bottom > box.bottom;
              }).map((s) => s.textContent);
            });
            assert.deepEqual(outside, [], 'city labels inside the map');
          }
          await shot(phone, outDir, `11-phone-${view}`);
        }
      } finally {
        await phone.close();
      }
    },
  },
  {
    name: 'with Redis down the traveller reads a plain sentence, not the error',
    async run({ page, base, outDir, stopRedis }) {
      await stopRedis();
      await open(page, base, 'trips');
      await eventually('the saved places error', () => page.evaluate(() => document.querySelector('#saved-status').dataset.kind === 'error'));
      assert.equal(await page.textContent('#saved-status'), 'Your saved places are unavailable right now. Please try again later.');
      await eventually('the history error', () => page.evaluate(() => document.querySelector('#history-status').dataset.kind === 'error'));
      assert.equal(await page.textContent('#history-status'), 'Your recent searches are unavailable right now. Please try again later.');
      const raw = [/redis/i, /Connection refused/, /failed to/, /cache get/, /\(500\)/, /127\.0\.0\.1/, /:\d{2,5}\b/];
      const noDetail = async (where) => {
        const text = await page.evaluate(() => document.body.innerText);
        for (const r of raw) assert.doesNotMatch(text, r, `${where} shows no raw error text`);
      };
      await noDetail('my trips');
      await shot(page, outDir, '12-redis-down-trips');
      // A search still answers; only its history entry is missing, and the page says so.
      await open(page, base, 'search');
      await page.fill('#from-input', 'station1');
      await page.fill('#to-input', 'station3');
      const before = await searchRuns(page);
      await page.click('#search-submit');
      await waitResults(page, before);
      assert.equal(await page.getAttribute('#search-results', 'data-state'), 'results');
      assert.match(await page.textContent('#search-status'), /options? from/);
      assert.equal(await page.textContent('#search-note'),
        'This search was not added to your recent searches: they are unavailable right now.');
      await page.click('#save-from');
      await eventually('the save error', () => page.evaluate(() => document.querySelector('#save-status').dataset.kind === 'error'));
      assert.match(await page.textContent('#save-status'), /^Could not save .*\. Your saved places are unavailable right now\./);
      await noDetail('the search');
      await shot(page, outDir, '12-redis-down-search');
    },
  },
];
