// How long the map view takes to draw its base map with the detailed region and
// with the world outlines alone, side by side in one run against a running service:
//
//   node bench/basemap/load.mjs http://127.0.0.1:8080 [rounds]
//
// Each round loads the map view in a fresh page of headless Chromium (Debian's)
// once each way, alternating, and times from the navigation to the base map drawn.
import { chromium } from '../../tests/browser/node_modules/playwright-core/index.mjs';

const [base, rounds = '10'] = process.argv.slice(2);
if (!base) {
  console.error('usage: node bench/basemap/load.mjs <service base URL> [rounds]');
  process.exit(2);
}

const browser = await chromium.launch({ executablePath: process.env.ORVANTA_CHROMIUM || '/usr/bin/chromium', headless: true, args: ['--disable-gpu'] });

async function once(withDetail) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  if (!withDetail) await page.route(/\/static\/basemap\/region\.json$/, (r) => r.fulfill({ status: 404, body: '' }));
  const started = Date.now();
  await page.goto(`${base}/#network`);
  await page.waitForFunction(() => document.querySelector('#network-map')?.dataset.detail, null, { timeout: 30000 });
  // Two animation frames: the canvas has been painted.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const ms = Date.now() - started;
  await page.close();
  return ms;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const detail = [];
const world = [];
await once(true); // warm the caches of both sides
for (let i = 0; i < Number(rounds); i++) {
  detail.push(await once(true));
  world.push(await once(false));
}
await browser.close();
const response = await fetch(`${base}/static/basemap/region.json`);
const bytes = (await response.arrayBuffer()).byteLength;
console.log(`region.json ${(bytes / 1024).toFixed(0)} KiB; map view drawn, median of ${rounds}: `
  + `with the region ${median(detail)} ms, world outlines only ${median(world)} ms, ratio ${(median(detail) / median(world)).toFixed(2)}`);
