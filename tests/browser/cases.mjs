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

// The journey cards as the page shows them.
async function shownJourneys(page) {
  return page.$$eval('#search-results .journey-card', (cards) => cards.map((c) => ({
    departure: c.dataset.departure, arrival: c.dataset.arrival, duration: Number(c.dataset.duration),
    transfers: Number(c.dataset.transfers), price: c.dataset.price, text: c.innerText,
    chips: [...c.querySelectorAll('.journey-summary .line-chip')].map((x) => [x.textContent, x.dataset.colour]),
  })));
}

// What /v2/journeys answers for the search the form makes.
async function journeysAnswer(page, base, params) {
  const q = new URLSearchParams(params).toString();
  return apiJson(page, 'GET', `${base}/v2/journeys?${q}`);
}

const clock = (t) => t.slice(11, 16);

function hm(seconds) {
  const m = Math.round(seconds / 60);
  const h = Math.floor(m / 60);
  return [h ? `${h} h` : '', m % 60 || !h ? `${m % 60} min` : ''].filter(Boolean).join(' ');
}

// A Tuesday years ahead, when the example feed runs every train.
const DAY = '2030-01-08';

// The example feed's zone (its agency_timezone), which the page's "today" and "now" follow.
const FEED_ZONE = 'Europe/Moscow';

// The date offsetDays from today, and the time now, on the clock of a zone.
function wallClock(zone, offsetDays = 0) {
  const parts = new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit',
    hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).formatToParts(new Date(Date.now() + offsetDays * 86400000));
  const part = (t) => parts.find((p) => p.type === t).value;
  return { date: `${part('year')}-${part('month')}-${part('day')}`, time: `${part('hour')}:${part('minute')}` };
}
const feedDay = (offsetDays) => wallClock(FEED_ZONE, offsetDays).date;

// Opens the search and checks that its date and time are now in the zone (as read
// just before or just after, should a minute turn meanwhile); returns them.
async function openedAtNowIn(page, base, zone) {
  const before = wallClock(zone);
  await open(page, base, '');
  const shown = { date: await page.inputValue('#date-input'), time: await page.inputValue('#time-input') };
  const after = wallClock(zone);
  assert.ok([before, after].some((c) => c.date === shown.date && c.time === shown.time),
    `shown ${JSON.stringify(shown)}, ${zone} now ${JSON.stringify(after)}`);
  return shown;
}

// Fills in the search form and runs it; resolves once the results are shown.
async function search(page, { from, to, date = DAY, time = '06:00', window = '1440', modes, sort }) {
  await pickPlace(page, '#from-input', from[0], from[1]);
  await pickPlace(page, '#to-input', to[0], to[1]);
  await page.fill('#date-input', date);
  await page.fill('#time-input', time);
  await page.selectOption('#window-input', window);
  if (modes) {
    for (const m of ['train', 'bus', 'plane']) await page.setChecked(`#search-form input[name="mode"][value="${m}"]`, modes.includes(m));
  }
  if (sort) await page.click(`label[for="sort-${sort}"]`);
  const before = await searchRuns(page);
  await page.click('#search-submit');
  await waitResults(page, before);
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

// No town's name shown lies under the label of a journey's end. The labels of a
// journey drawn again stay in the page for 200 ms at opacity 0 (Leaflet's fade),
// so the labels checked here and below are those not fading out.
async function assertJourneyLabelsClear(page) {
  const hidden = await page.evaluate(() => {
    const rects = (sel) => [...document.querySelectorAll(sel)].map((e) => ({ text: e.textContent, r: e.getBoundingClientRect(), shown: e.style.opacity !== '0' }));
    const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    const ends = rects('#network-map .journey-label').filter((e) => e.shown);
    return rects('#network-map .city-label:not(.covered) span').filter((c) => ends.some((e) => overlaps(c.r, e.r)))
      .map((c) => `${c.text} at ${Math.round(c.r.left)},${Math.round(c.r.top)}-${Math.round(c.r.right)},${Math.round(c.r.bottom)} under `
        + ends.filter((e) => overlaps(c.r, e.r)).map((e) => `${e.text} at ${Math.round(e.r.left)},${Math.round(e.r.top)}-${Math.round(e.r.right)},${Math.round(e.r.bottom)}`).join(', '));
  });
  assert.deepEqual(hidden, [], 'town names under the journey labels');
}

// Colours of the drawn base map, and how many pixels of the map's outline canvas
// show each (within a small distance, for the edges of lines); "clear" ones show
// the map's background, the sea outside the detailed box.
const BASE_MAP_COLOURS = {
  water: [0xcf, 0xe3, 0xf1], land: [0xf6, 0xf3, 0xec], river: [0x6f, 0xa3, 0xcf],
  region: [0xa5, 0x98, 0xb3], border: [0x7f, 0x6a, 0x8f],
};
async function baseMapPixels(page) {
  return page.evaluate((colours) => {
    const counts = Object.fromEntries([...Object.keys(colours), 'clear'].map((k) => [k, 0]));
    for (const canvas of document.querySelectorAll('#network-map .leaflet-outline-pane canvas')) {
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      for (let i = 0; i < data.length; i += 4) {
        if (data[i + 3] === 0) counts.clear += 1;
        for (const [name, [r, g, b]] of Object.entries(colours)) {
          if (Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) <= 24) counts[name] += 1;
        }
      }
    }
    return counts;
  }, BASE_MAP_COLOURS);
}

// Shows a journey between two towns on the map, which fits the view to it.
async function journeyOnMap(page, base, from, to) {
  await open(page, base, '');
  await search(page, { from, to, modes: ['train'] });
  await page.click('#search-results .journey-card:nth-child(1) .journey-map');
  await page.waitForSelector('#view-network:not([hidden])', { timeout: TIMEOUT });
  await eventually('the journey drawn', () => page.evaluate(() => Number(document.querySelector('#network-map').dataset.journeyLegs) > 0));
  await eventually('the detailed base map', () => page.getAttribute('#network-map', 'data-detail'));
  await page.waitForTimeout(400);
}

// A traveller's way through search, journeys, departures, saved places and
// history: each case sees what the earlier ones saved.
const traveller = [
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
    name: 'the pickers find a town by its name, its translation or a prefix, from the service',
    async run({ page, base, outDir }) {
      await open(page, base, '');
      const asked = [];
      page.on('request', (r) => { if (r.url().includes('/v2/places')) asked.push(r.url()); });
      // "Москва", "moscow" and "Mosc" all offer the same town first.
      for (const typed of ['Москва', 'moscow', 'Mosc']) {
        await page.fill('#from-input', '');
        await page.type('#from-input', typed, { delay: 20 });
        await eventually(`suggestions for ${typed}`, () => page.$$eval('#from-options:not([hidden]) [role="option"]',
          (os) => os.length && os[0].dataset.id === '1'));
        const first = await page.$eval('#from-options [role="option"]', (o) => o.textContent);
        assert.match(first, /^Moscow/, typed);
        assert.match(first, /Town · 4 stations/);
        if (typed === 'Москва') await shot(page, outDir, '02-suggestions');
      }
      assert.ok(asked.length >= 3, 'the suggestions come from GET /v2/places');
      // No placeholder suggestions, and no list of places shipped with the page.
      const offered = await page.$$eval('#from-options [role="option"]', (os) => os.map((o) => o.dataset.id));
      assert.ok(!offered.some((id) => /-result\d/.test(id)), `no placeholder suggestions: ${offered}`);
      assert.equal((await page.request.get(`${base}/static/data/stations.json`)).status(), 404);
      // Keyboard: Down highlights the town, Enter picks it.
      await page.keyboard.press('ArrowDown');
      const active = await page.getAttribute('#from-input', 'aria-activedescendant');
      assert.ok(active, 'an option is highlighted');
      assert.equal(await page.getAttribute(`#${active}`, 'data-id'), '1');
      await page.keyboard.press('Enter');
      assert.equal(await page.inputValue('#from-input'), 'Moscow');
      assert.equal(await page.getAttribute('#from-input', 'aria-expanded'), 'false');
      assert.match(await page.textContent('#from-hint'), /Town · 4 stations/);
      // A name that is no place says so in the list.
      await page.fill('#to-input', '');
      await page.type('#to-input', 'Zzyzx', { delay: 20 });
      await eventually('the nothing-found line', () => page.evaluate(() => /No town or station starts with “Zzyzx”/.test(document.querySelector('#to-options').textContent)));
    },
  },
  {
    name: 'search with legs: journey cards, then the whole journey with its stops and changes',
    async run({ page, base, outDir }) {
      await open(page, base, '');
      // Today is the date, the time is set; the form refuses none of that.
      assert.equal(await page.inputValue('#date-input'), feedDay(0));
      assert.equal(await page.getAttribute('#date-input', 'min'), feedDay(0));
      assert.match(await page.inputValue('#time-input'), /^\d{2}:\d{2}$/);
      const params = { from: '1', to: '3', date: DAY, time: '06:00', window_minutes: '1440', modes: 'train,bus' };
      await search(page, { from: ['Moscow', '1'], to: ['Kazan', '3'], modes: ['train', 'bus'] });
      assert.equal(await page.getAttribute('#search-results', 'data-state'), 'results');
      const answer = await journeysAnswer(page, base, { ...params, sort: 'departure' });
      const shown = await shownJourneys(page);
      assert.equal(shown.length, answer.journeys.length);
      assert.ok(answer.journeys.some((j) => j.transfers > 0) && answer.journeys.some((j) => j.price === null)
        && answer.journeys.some((j) => j.price !== null), 'the example has changes and known and unknown prices');
      for (const [i, j] of answer.journeys.entries()) {
        const card = shown[i];
        assert.equal(card.departure, j.departure);
        assert.ok(card.text.includes(clock(j.departure)) && card.text.includes(clock(j.arrival)), card.text);
        assert.ok(card.text.includes(hm(j.duration)), `${card.text} shows ${hm(j.duration)}`);
        assert.match(card.text, j.transfers === 0 ? /Direct/ : new RegExp(`${j.transfers} changes?`));
        if (j.price === null) {
          assert.match(card.text, /Price unknown/);
          assert.doesNotMatch(card.text, /RUB|₽|\d,\d{3}/);
        } else {
          assert.match(card.text, new RegExp(`RUB\\s?${j.price.toLocaleString('en-GB')}`));
          assert.doesNotMatch(card.text, /Price unknown/);
        }
        // Each ride's line, in the feed's own colour.
        const rides = j.legs.filter((l) => l.type === 'ride');
        assert.deepEqual(card.chips, rides.map((l) => [l.route.short_name, l.route.color]));
        // Overnight journeys say that they arrive the next day.
        if (j.arrival.slice(0, 10) !== j.departure.slice(0, 10)) assert.match(card.text, /\+1 day/);
      }
      for (const internal of [/Found \d+ times/, /The service returned/, /identical ones/, /цена не указана/]) {
        assert.doesNotMatch(await page.textContent('#view-search'), internal);
      }
      assert.match(await page.textContent('#search-status'), /journeys? from Moscow to Kazan on Tue, 8 Jan 2030 after 06:00, earliest departure first/);
      await shot(page, outDir, '03-results');

      // The journey with a change opens into its legs.
      const index = answer.journeys.findIndex((j) => j.transfers > 0);
      const j = answer.journeys[index];
      const card = `#search-results .journey-card:nth-child(${index + 1})`;
      await page.click(`${card} .journey-toggle`);
      assert.equal(await page.getAttribute(`${card} .journey-toggle`, 'aria-expanded'), 'true');
      const rides = j.legs.filter((l) => l.type === 'ride');
      const legs = await page.$$eval(`${card} .leg-ride`, (ls) => ls.map((l) => ({
        trip: l.dataset.trip, board: l.querySelector('.leg-board').innerText, alight: l.querySelector('.leg-alight').innerText,
        calls: [...l.querySelectorAll('.call')].map((c) => c.textContent) })));
      assert.deepEqual(legs.map((l) => l.trip), rides.map((l) => l.trip_id));
      for (const [i, leg] of rides.entries()) {
        assert.ok(legs[i].board.includes(clock(leg.departure)) && legs[i].board.includes(leg.from.name), legs[i].board);
        assert.ok(legs[i].alight.includes(clock(leg.arrival)) && legs[i].alight.includes(leg.to.name), legs[i].alight);
        assert.equal(legs[i].calls.length, leg.stops.length);
        leg.stops.forEach((stop, k) => assert.ok(legs[i].calls[k].includes(stop.name) && legs[i].calls[k].includes(clock(stop.arrival))));
      }
      // A change says where and how long there is to wait: from getting off to the next departure.
      const changes = await page.$$eval(`${card} .leg-change`, (cs) => cs.map((c) => ({ wait: Number(c.dataset.wait), text: c.innerText })));
      assert.equal(changes.length, j.transfers);
      for (let i = 0; i < changes.length; i++) {
        const wait = (Date.parse(rides[i + 1].departure) - Date.parse(rides[i].arrival)) / 1000;
        assert.equal(changes[i].wait, wait);
        assert.ok(changes[i].text.includes(`Change at ${rides[i].to.name}`) && changes[i].text.includes(`${hm(wait)} to wait`), changes[i].text);
      }
      await page.click(`${card} .leg-calls summary`);
      await shot(page, outDir, '03-journey');

      // Another sort order asks again and shows the service's order.
      const before = await searchRuns(page);
      await page.click('label[for="sort-duration"]');
      await waitResults(page, before);
      const byDuration = await journeysAnswer(page, base, { ...params, sort: 'duration' });
      assert.deepEqual((await shownJourneys(page)).map((c) => c.departure), byDuration.journeys.map((x) => x.departure));
      assert.match(await page.textContent('#search-status'), /fastest first/);
      const back = await searchRuns(page);
      await page.click('label[for="sort-departure"]');
      await waitResults(page, back);
    },
  },
  {
    name: 'the time to leave after is now in the timetable\'s zone, not the browser\'s',
    async run({ browser, base, outDir }) {
      // A traveller whose browser runs eleven hours behind the feed's zone.
      const browserZone = 'America/Los_Angeles';
      const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: 'en-GB', timezoneId: browserZone });
      const page = await context.newPage();
      try {
        const clock = await apiJson(page, 'GET', `${base}/v2/clock`);
        assert.equal(clock.timezone, FEED_ZONE);
        const shown = await openedAtNowIn(page, base, FEED_ZONE);
        assert.equal(await page.getAttribute('#date-input', 'min'), shown.date);
        // The browser itself is elsewhere: its own clock reads another hour.
        assert.notEqual(await page.evaluate(() => new Date().getHours()), Number(shown.time.slice(0, 2)));
        assert.match(await page.textContent('#time-hint'), /Europe\/Moscow/);
        await shot(page, outDir, '01-search-feed-clock');
        // The feed's today is searchable even where the browser's calendar is a day behind.
        await search(page, { from: ['Moscow', '1'], to: ['Kazan', '3'], date: shown.date, time: '00:00' });
        assert.equal(await page.isHidden('#search-form-error'), true);
        // No word from the service about its clock: the browser's own.
        await page.route(/\/v2\/clock$/, (route) => route.fulfill({ status: 503, contentType: 'application/problem+json', body: '{}' }));
        await openedAtNowIn(page, base, browserZone);
        assert.match(await page.textContent('#time-hint'), /^Local time at the station\.$/);
      } finally {
        await context.close();
      }
    },
  },
  {
    name: 'a past date is refused before anything is asked',
    async run({ page, base, outDir }) {
      await open(page, base, '');
      await pickPlace(page, '#from-input', 'Moscow', '1');
      await pickPlace(page, '#to-input', 'Kazan', '3');
      await page.fill('#date-input', feedDay(-1));
      await page.dispatchEvent('#date-input', 'change');
      const asked = [];
      page.on('request', (r) => { if (r.url().includes('/v2/journeys')) asked.push(r.url()); });
      await page.click('#search-submit');
      assert.match(await page.textContent('#search-form-error'), /has passed\. Pick today or a later date\./);
      assert.equal(await page.getAttribute('#date-input', 'aria-invalid'), 'true');
      await page.waitForTimeout(300);
      assert.deepEqual(asked, [], 'no search is sent for a past date');
      assert.notEqual(await page.getAttribute('#search-results', 'data-state'), 'results');
      await shot(page, outDir, '04-past-date');
      // Should the service refuse a date anyway (its today may be later), the reason is told in words.
      await page.route(/\/v2\/journeys/, (route) => route.fulfill({ status: 400, contentType: 'application/problem+json',
        body: JSON.stringify({ type: 'about:blank', title: 'Bad Request', status: 400, detail: `${DAY} is before today (x) in the timetable's time zone Europe/Moscow`, parameter: 'date' }) }));
      try {
        await page.fill('#date-input', DAY);
        const before = await searchRuns(page);
        await page.click('#search-submit');
        await waitResults(page, before);
        assert.equal(await page.textContent('#search-status'), 'The search was not run. Pick today or a later date.');
      } finally {
        await page.unroute(/\/v2\/journeys/);
      }
    },
  },
  {
    name: 'a search that finds nothing says so',
    async run({ page, base, outDir }) {
      await open(page, base, '');
      // Only buses: nothing goes from Moscow to Saint Petersburg.
      await search(page, { from: ['Moscow', '1'], to: ['Saint Pet', '2'], modes: ['bus'] });
      assert.equal(await page.getAttribute('#search-results', 'data-state'), 'empty');
      const text = await page.textContent('#search-results');
      assert.match(text, /No journeys found/);
      assert.match(text, /Nothing leaves from Moscow to Saint Petersburg on Tue, 8 Jan 2030 after 06:00 within 24 hours\./);
      assert.match(text, /more ways to travel/);
      await shot(page, outDir, '04-empty');
      // Nothing typed, or a name that is no place: the form says what is missing instead of asking.
      await page.fill('#from-input', '');
      await page.click('#search-submit');
      assert.match(await page.textContent('#search-form-error'), /where you start/);
      await page.fill('#from-input', 'Atlantis');
      await page.click('#search-submit');
      assert.match(await page.textContent('#search-form-error'), /Pick “From” and “To” from the towns and stations/);
      for (const m of ['train', 'plane']) await page.check(`#search-form input[name="mode"][value="${m}"]`);
    },
  },
  {
    name: 'the chosen journey on the map, leg by leg, with where to board and change',
    async run({ page, base, outDir }) {
      await open(page, base, '');
      await search(page, { from: ['Moscow', '1'], to: ['Kazan', '3'], modes: ['train', 'bus'] });
      const answer = await journeysAnswer(page, base, { from: '1', to: '3', date: DAY, time: '06:00', window_minutes: '1440', modes: 'train,bus', sort: 'departure' });
      const index = answer.journeys.findIndex((j) => j.transfers > 0);
      const j = answer.journeys[index];
      const rides = j.legs.filter((l) => l.type === 'ride');
      await page.click(`#search-results .journey-card:nth-child(${index + 1}) .journey-map`);
      await page.waitForSelector('#view-network:not([hidden])', { timeout: TIMEOUT });
      await eventually('the journey drawn', () => page.evaluate(() => Number(document.querySelector('#network-map').dataset.journeyLegs) > 0));
      // One line per ride in the line's colour, through every stop it calls at.
      const legs = await page.$$eval('#network-map path.journey-leg', (ps) => ps.map((p) => p.getAttribute('stroke')));
      assert.deepEqual(legs, rides.map((l) => l.route.color));
      const calls = rides.reduce((n, l) => n + l.stops.length, 0);
      assert.equal(await page.$$eval('#network-map path.journey-call', (p) => p.length), calls);
      assert.equal(await page.$$eval('#network-map path.journey-start', (p) => p.length), 1);
      assert.equal(await page.$$eval('#network-map path.journey-change', (p) => p.length), j.transfers);
      assert.equal(await page.$$eval('#network-map path.journey-end', (p) => p.length), 1);
      // Each drawn leg lies inside the map, its ends labelled.
      const labels = await page.$$eval('#network-map .journey-label', (ls) => ls.filter((l) => l.style.opacity !== '0').map((l) => l.textContent));
      assert.deepEqual(labels, [`Board ${clock(j.departure)}`, `Arrive ${clock(j.arrival)}`]);
      assert.ok((await page.textContent('#journey-banner')).includes(`Moscow → Kazan: leaves ${rides[0].from.name} at ${clock(j.departure)}, `
        + `arrives at ${rides[rides.length - 1].to.name} at ${clock(j.arrival)}`));
      await page.waitForTimeout(300);
      await shot(page, outDir, '07-map-journey');
      await page.click('#journey-clear');
      assert.equal(await page.$$eval('#network-map path.journey-leg', (p) => p.length), 0);
      assert.ok(await page.isHidden('#journey-banner'));
    },
  },
  {
    name: 'departures board, from a leg and from the map',
    async run({ page, base, outDir }) {
      await open(page, base, '');
      await search(page, { from: ['Moscow', '1'], to: ['Kazan', '3'], modes: ['train', 'bus'] });
      const card = '#search-results .journey-card:first-child';
      await page.click(`${card} .journey-toggle`);
      const stop = await page.getAttribute(`${card} .leg-board`, 'data-stop');
      await page.click(`${card} .leg-board .departures-link`);
      await page.waitForSelector('#view-departures:not([hidden])', { timeout: TIMEOUT });
      await eventually('the board', () => page.evaluate(() => /departure/.test(document.querySelector('#departures-status').textContent)));
      // The page asks for "now"; the service answers in the timetable's zone.
      const answer = await apiJson(page, 'GET', `${base}/v2/stations/${stop}/departures?limit=20`);
      assert.equal(await page.textContent('#departures-title'), `Departures from ${answer.station.name}`);
      const rows = await page.$$eval('#departures-table tbody tr[data-trip]', (trs) => trs.map((r) => ({
        trip: r.dataset.trip, time: r.cells[0].textContent, line: r.cells[1].querySelector('.line-chip').textContent, towards: r.cells[2].textContent })));
      assert.deepEqual(rows, answer.departures.map((d) => ({ trip: d.trip_id, time: clock(d.departure), line: d.route.short_name, towards: d.headsign })));
      assert.ok(rows.length > 0);
      // Another day and time.
      await page.fill('#departures-date', DAY);
      await page.fill('#departures-time', '12:00');
      await page.click('#departures-form button[type="submit"]');
      await eventually('the board of that day', () => page.evaluate(() => /after 12:00 on Tue, 8 Jan 2030/.test(document.querySelector('#departures-status').textContent)));
      const later = await apiJson(page, 'GET', `${base}/v2/stations/${stop}/departures?date=${DAY}&time=12:00&limit=20`);
      assert.deepEqual(await page.$$eval('#departures-table tbody tr[data-trip]', (trs) => trs.map((r) => r.dataset.trip)),
        later.departures.map((d) => d.trip_id));
      await shot(page, outDir, '13-departures');

      // From the map: a town is one marker until zoomed in; its popup leads to each station's board.
      await open(page, base, 'network');
      await eventually('place markers', () => page.getAttribute('#network-map', 'data-places'));
      // The network's lines come after the markers, and drawing them fits the map to
      // them: the zoom draws the markers again, which closes a popup opened before
      // (on a busy machine the lines come late). The map has settled once that zoom ended.
      await eventually('lines drawn', () => page.evaluate(() => Number(document.querySelector('#network-map').dataset.lines) > 0));
      await eventually('the map fitted to the lines', () => page.evaluate(() => {
        const map = document.querySelector('#network-map');
        return map.dataset.zoom !== undefined && !map.querySelector('.leaflet-zoom-anim');
      }));
      const all = (await apiJson(page, 'GET', `${base}/v2/stations`)).places;
      const townsWithStations = all.filter((p) => p.kind === 'town' && all.some((s) => s.town === p.id));
      assert.equal(await page.getAttribute('#network-map', 'data-places'), 'towns');
      assert.equal(Number(await page.getAttribute('#network-map', 'data-place-count')), townsWithStations.length);
      assert.equal(await page.$$eval('#network-map path.place-town', (p) => p.length), townsWithStations.length);
      await page.evaluate(() => window.dispatchEvent(new Event('resize')));
      await page.click('#network-map path.place-town[data-id="1"]', { force: true });
      await page.waitForSelector('.place-popup [data-departures="msk-kursky"]', { timeout: TIMEOUT });
      assert.match(await page.textContent('.place-popup'), /Moscow.*4 stations/s);
      await page.waitForTimeout(400);
      await shot(page, outDir, '07-map-town-popup');
      await page.click('.place-popup [data-departures="msk-kursky"]');
      await page.waitForSelector('#view-departures:not([hidden])', { timeout: TIMEOUT });
      await eventually('the Kursky board', () => page.evaluate(() => document.querySelector('#departures-title').textContent === 'Departures from Moscow Kursky station'));
      // Zoomed in, the stations show one by one.
      await open(page, base, 'network');
      await eventually('place markers', () => page.getAttribute('#network-map', 'data-places'));
      await eventually('stations one by one', async () => {
        await page.click('#network-map .leaflet-control-zoom-in');
        await page.waitForTimeout(300);
        return page.evaluate(() => document.querySelector('#network-map').dataset.places === 'stations');
      });
      assert.equal(Number(await page.getAttribute('#network-map', 'data-place-count')), all.filter((p) => p.kind === 'station').length);
    },
  },
  {
    name: 'save, rename and remove a place',
    async run({ page, base, outDir }) {
      await open(page, base, 'trips');
      const user = await userId(page);
      const saved = async () => (await apiJson(page, 'GET', `${base}/v1/preferences/saved-cities?user_id=${user}`)).data;
      assert.deepEqual(await saved(), []);
      await pickPlace(page, '#saved-place-input', 'Kazan Pass', 'kazan-passenger');
      assert.equal(await page.inputValue('#saved-name-input'), 'Kazan Passenger station');
      await page.fill('#saved-name-input', 'Kazan rail');
      await page.click('#saved-add-form button[type="submit"]');
      await page.waitForSelector('#saved-list [data-code="kazan-passenger"]', { timeout: TIMEOUT });
      assert.deepEqual(await saved(), [{ city_code: 'kazan-passenger', name: 'Kazan rail' }]);

      // Saving from the search form adds a second place: a town.
      await open(page, base, 'search');
      await pickPlace(page, '#from-input', 'Nizh', '4');
      await page.click('#save-from');
      await eventually('saved from the search form', () => page.evaluate(() => /Saved/.test(document.querySelector('#save-status').textContent)));
      assert.deepEqual((await saved()).map((c) => c.city_code), ['kazan-passenger', '4']);

      await open(page, base, 'trips');
      const item = '#saved-list [data-code="kazan-passenger"]';
      await page.waitForSelector(item, { timeout: TIMEOUT });
      await page.click(`${item} button:has-text("Rename")`);
      await page.fill(`${item} .rename-form input`, 'Kazan, main station');
      await page.click(`${item} .rename-form button[type="submit"]`);
      await eventually('the new name', () => page.evaluate(() => document.querySelector('#saved-list [data-code="kazan-passenger"] .item-title')?.textContent === 'Kazan, main station'));
      assert.deepEqual(await saved(), [{ city_code: 'kazan-passenger', name: 'Kazan, main station' },
        { city_code: '4', name: 'Nizhny Novgorod' }]);
      await shot(page, outDir, '05-saved-places');

      await page.click(`${item} button:has-text("Remove")`);
      await eventually('the place removed', async () => !(await page.$(item)));
      assert.deepEqual((await saved()).map((c) => c.city_code), ['4']);
      // "From here" puts the place into the search form.
      await page.click('#saved-list [data-code="4"] button:has-text("From here")');
      await page.waitForSelector('#view-search:not([hidden])');
      assert.equal(await page.inputValue('#from-input'), 'Nizhny Novgorod');
    },
  },
  {
    name: 'search history, newest first, and run one again as a journey search',
    async run({ page, base, outDir }) {
      await open(page, base, 'trips');
      const user = await userId(page);
      await page.waitForSelector('#history-list .history-item', { timeout: TIMEOUT });
      const shown = await page.$$eval('#history-list .history-item', (items) => items.map((i) => [i.dataset.from, i.dataset.to]));
      const stored = (await apiJson(page, 'GET', `${base}/v1/preferences/search-history?user_id=${user}`)).data;
      assert.deepEqual(shown, stored.map((e) => [e.from_city, e.to_city]));
      // Newest first: the map and board searches, the empty one, the past date (not sent), the search with legs.
      assert.deepEqual(shown.slice(0, 3), [['1', '3'], ['1', '3'], ['1', '2']]);
      assert.deepEqual(shown[shown.length - 1], ['1', '3']);
      assert.match(await page.textContent('#history-list .history-item:nth-child(3)'), /Moscow → Saint Petersburg/);
      assert.match(await page.textContent('#history-list .history-item:nth-child(3)'), /Tue, 8 Jan 2030/);
      // Nothing was written under the shared default user.
      const shared = (await apiJson(page, 'GET', `${base}/v1/preferences/search-history`)).data;
      assert.deepEqual(shared, []);
      await shot(page, outDir, '06-history');

      // History keeps no time of day; the form's, set to the morning, when trains leave.
      await page.$eval('#time-input', (el) => { el.value = '06:00'; });
      await page.click('#history-list .history-item:nth-child(1) button:has-text("Search again")');
      await page.waitForSelector('#view-search:not([hidden])');
      await eventually('the search run again', () => page.evaluate(() => document.querySelector('#search-results').dataset.state === 'results'));
      assert.equal(await page.inputValue('#from-input'), 'Moscow');
      assert.equal(await page.inputValue('#to-input'), 'Kazan');
      assert.equal(await page.inputValue('#date-input'), DAY);
      assert.ok((await shownJourneys(page)).length > 0);
      const after = (await apiJson(page, 'GET', `${base}/v1/preferences/search-history?user_id=${user}`)).data;
      assert.equal(after.length, stored.length + 1);
      assert.deepEqual([after[0].from_city, after[0].to_city, after[0].date], ['1', '3', DAY]);
    },
  },
];

// The map: the base map's detail, the network and the tile server.
const map = [
  {
    name: 'the base map reads at region zoom: water, rivers, regional and national borders',
    async run({ page, base, outDir }) {
      // Moscow to Tver: the view between two towns near by, at region zoom.
      await journeyOnMap(page, base, ['Moscow', '1'], ['Tver', 'town-tver']);
      assert.equal(await page.getAttribute('#network-map', 'data-detail'), 'region');
      const zoom = Number(await page.getAttribute('#network-map', 'data-zoom'));
      assert.ok(zoom >= 5 && zoom <= 9, `region zoom, not ${zoom}`);
      for (const layer of ['Land', 'Lakes', 'Rivers', 'Regions', 'Borders']) {
        assert.ok(Number(await page.getAttribute('#network-map', `data-detail-${layer.toLowerCase()}`)) > 0, layer);
      }
      const near = await baseMapPixels(page);
      assert.ok(near.land > 10000, JSON.stringify(near));
      assert.ok(near.water > 200, `the reservoirs and lakes between them: ${JSON.stringify(near)}`);
      assert.ok(near.river > 200, `the Volga and its tributaries: ${JSON.stringify(near)}`);
      assert.ok(near.region > 100, `the border of the Moscow and Tver regions: ${JSON.stringify(near)}`);
      await assertJourneyLabelsClear(page);
      await shot(page, outDir, '07-map-region-moscow-tver');
      // Saint Petersburg to Moscow: the Gulf of Finland, Lakes Ladoga and Ilmen, and
      // the borders with Estonia and Latvia in view.
      await journeyOnMap(page, base, ['Saint Petersburg', '2'], ['Moscow', '1']);
      const wide = await baseMapPixels(page);
      assert.ok(wide.water > 20000, JSON.stringify(wide));
      assert.ok(wide.border > 200, `national borders: ${JSON.stringify(wide)}`);
      assert.ok(wide.region > 500 && wide.river > 500, JSON.stringify(wide));
      await assertJourneyLabelsClear(page);
      await shot(page, outDir, '07-map-region-petersburg-moscow');
      await page.click('#journey-clear');
    },
  },
  {
    name: 'without the detailed base map the world outlines are drawn alone',
    async run({ context, base, outDir }) {
      const page = await context.newPage();
      try {
        await page.route(/\/static\/basemap\/region\.json$/, (route) => route.fulfill({ status: 404, body: 'not found' }));
        await open(page, base, 'network');
        await eventually('the base map settled', () => page.getAttribute('#network-map', 'data-detail'));
        assert.equal(await page.getAttribute('#network-map', 'data-detail'), 'missing');
        assert.equal(await page.getAttribute('#network-map', 'data-outline'), null);
        await eventually('lines drawn', () => page.evaluate(() => Number(document.querySelector('#network-map').dataset.lines) > 0));
        await page.waitForTimeout(300);
        const pixels = await baseMapPixels(page);
        assert.ok(pixels.land > 10000 && pixels.clear > 2000, JSON.stringify(pixels));
        assert.doesNotMatch(await page.textContent('#network-map .leaflet-control-attribution'), /GSHHG/);
        await shot(page, outDir, '07-map-outlines-only');
      } finally {
        await page.close();
      }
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
        await page.dispatchEvent('#network-map path.net-transfer', 'mouseover');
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
];

// The stations and service views, the site at phone width, then Redis going away.
const pages = [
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

      await pickPlace(page, '#station-input', 'Sheremetyevo', 'msk-sheremetyevo');
      await page.click('#station-form button[type="submit"]');
      await page.waitForSelector('#station-result .station-card[data-status="open"]', { timeout: TIMEOUT });
      assert.match(await page.textContent('#station-result'), /Moscow Sheremetyevo Airport.*Town.*Moscow.*Open/s);

      // An administrator closes the station: the view says so, in a traveller's words.
      const admin = (status) => page.request.fetch(`${base}/internal/admin/stations/msk-sheremetyevo`, {
        method: 'POST', headers: { 'X-Admin-Api-Key': adminKey, 'Content-Type': 'application/json' },
        data: JSON.stringify({ status, source: 'manual' }) });
      assert.equal((await admin('closed')).status(), 200);
      try {
        await page.click('#station-form button[type="submit"]');
        await page.waitForSelector('#station-result .station-card[data-status="closed"]', { timeout: TIMEOUT });
        assert.match(await page.textContent('#station-result'), /Closed.*Journeys cannot start, end or change here at the moment\./s);
        // Its board says so too.
        await page.click('#station-result .departures-link');
        await page.waitForSelector('#view-departures:not([hidden])', { timeout: TIMEOUT });
        await eventually('the closed board', () => page.evaluate(() => /is closed at the moment/.test(document.querySelector('#departures-status').textContent)));
        await open(page, base, 'stations');
        await shot(page, outDir, '09-stations-closed');
      } finally {
        assert.equal((await admin('active')).status(), 200);
      }

      await page.fill('#station-input', 'no-such-station');
      await page.click('#station-form button[type="submit"]');
      await eventually('the unknown station', () => page.evaluate(() => /no station by this name/.test(document.querySelector('#station-result').textContent)));
      await page.click('#stations-check-all');
      await eventually('every station checked', () => page.evaluate(() => ![...document.querySelectorAll('#stations-table tbody td:last-child')].some((td) => td.textContent === '…')));
      const places = (await apiJson(page, 'GET', `${base}/v2/stations`)).places;
      const townName = Object.fromEntries(places.filter((p) => p.kind === 'town').map((p) => [p.id, p.name]));
      const rows = await page.$$eval('#stations-table tbody tr', (trs) => trs.map((r) => [r.dataset.id, r.cells[1].textContent]));
      assert.deepEqual(Object.fromEntries(rows), Object.fromEntries(places.filter((p) => p.kind === 'station')
        .map((p) => [p.id, townName[p.town] || '–'])), 'every station is listed with its town');
      // What the service cannot tell a traveller, and the operators' figures, are not shown.
      const text = await page.textContent('#view-stations');
      for (const internal of [/Transport/, /unknown/i, /quota/i, /timetable connection/, /Circuit breaker/]) {
        assert.doesNotMatch(text, internal);
      }
      const tabs = await page.$$eval('.tabs a', (as) => as.map((a) => a.textContent));
      assert.deepEqual(tabs, ['Search', 'My trips', 'Map', 'Stations']);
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
        for (const view of ['search', 'trips', 'network', 'stations', 'departures/msk-leningradsky', 'service']) {
          await open(phone, base, view.split('/')[0] === view ? view : '');
          if (view.includes('/')) {
            await phone.goto(`${base}/#${view}`);
            await phone.waitForSelector('#view-departures:not([hidden])', { timeout: TIMEOUT });
          }
          if (view === 'search') {
            await search(phone, { from: ['Moscow', '1'], to: ['Kazan', '3'], modes: ['train', 'bus'] });
            await phone.click('#search-results .journey-card:nth-child(2) .journey-toggle');
          }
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
            // The lines refit the map; the labels find their places when that
            // move ends, which on a busy machine can take longer than a moment.
            let outside = null;
            await eventually('city labels inside the map', async () => {
              outside = await phone.evaluate(() => {
                const box = document.querySelector('#network-map').getBoundingClientRect();
                return [...document.querySelectorAll('#network-map .city-label span')].filter((s) => {
                  const r = s.getBoundingClientRect();
                  return r.left < box.left || r.right > box.right || r.top < box.top || r.bottom > box.bottom;
                }).map((s) => s.textContent);
              });
              return outside.length === 0;
            }, 3000).catch(() => {});
            assert.deepEqual(outside, [], 'city labels inside the map');
          }
          await shot(phone, outDir, `11-phone-${view.split('/')[0]}`);
          if (view === 'search') {
            // The journey on the phone's map, its labels inside the map.
            await phone.click('#search-results .journey-card:nth-child(2) .journey-map');
            await phone.waitForSelector('#view-network:not([hidden])', { timeout: TIMEOUT });
            await eventually('the journey drawn', () => phone.evaluate(() => Number(document.querySelector('#network-map').dataset.journeyLegs) > 0));
            await phone.waitForTimeout(500);
            const outside = await phone.evaluate(() => {
              const box = document.querySelector('#network-map').getBoundingClientRect();
              return [...document.querySelectorAll('#network-map .journey-label')].filter((s) => s.style.opacity !== '0').filter((s) => {
                const r = s.getBoundingClientRect();
                return r.left < box.left || r.right > box.right || r.top < box.top || r.bottom > box.bottom;
              }).map((s) => s.textContent);
            });
            assert.deepEqual(outside, [], 'journey labels inside the map');
            await assertJourneyLabelsClear(phone);
            await shot(phone, outDir, '11-phone-map-journey');
            await phone.click('#journey-clear');
          }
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
      const raw = [/redis/i, /Connection refused/, /failed to/, /cache get/, /\(500\)/, /127\.0\.0\.1/, /:\d{4,5}\b/];
      const noDetail = async (where) => {
        const text = await page.evaluate(() => document.body.innerText);
        for (const r of raw) assert.doesNotMatch(text, r, `${where} shows no raw error text`);
      };
      await noDetail('my trips');
      await shot(page, outDir, '12-redis-down-trips');
      // A search still answers; only its history entry is missing, and the page says so.
      await open(page, base, 'search');
      // Typed names of the timetable's places count without a pick.
      await page.fill('#from-input', 'Moscow');
      await page.fill('#to-input', 'Kazan');
      await page.fill('#date-input', DAY);
      // The morning, when trains leave whatever the time of day now.
      await page.fill('#time-input', '06:00');
      const before = await searchRuns(page);
      await page.click('#search-submit');
      await waitResults(page, before);
      assert.equal(await page.getAttribute('#search-results', 'data-state'), 'results');
      assert.match(await page.textContent('#search-status'), /journeys? from Moscow to Kazan/);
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

// The cases in parts that need nothing of each other: each part can run on its
// own service and browser, side by side with the others.
export const parts = { traveller, map, pages };
