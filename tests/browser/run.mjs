// Runner of the browser tests; see tests/browser/run for how to call it.
// It starts a private redis-server and orvanta-api on free loopback ports, drives the
// page with headless Chromium and checks what a traveller and an operator see.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, accessSync, chmodSync, constants, readFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { parts } from './cases.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const outDir = process.env.ORVANTA_BROWSER_OUTPUT ? path.resolve(process.env.ORVANTA_BROWSER_OUTPUT) : path.join(here, 'output');
const args = process.argv.slice(2);
const filter = args.filter((a) => !a.startsWith('--'))[0] || '';
// --part=<name> runs one part of the cases (see cases.mjs); without it, every part in order.
const partArg = args.find((a) => a.startsWith('--part='));
const partName = partArg ? partArg.slice('--part='.length) : '';

const children = [];
let workDir = '';

function log(line) {
  process.stdout.write(`${line}\n`);
}

function fatal(message) {
  log(`browser tests: ${message}`);
  cleanup();
  process.exit(1);
}

function executable(p) {
  try {
    accessSync(p, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    if (dir && executable(path.join(dir, name))) return path.join(dir, name);
  }
  return '';
}

function findChromium() {
  if (process.env.ORVANTA_CHROMIUM) {
    const p = process.env.ORVANTA_CHROMIUM;
    const found = p.includes('/') ? p : onPath(p);
    if (!found || !executable(found)) fatal(`ORVANTA_CHROMIUM=${p} is not an executable`);
    return found;
  }
  const found = onPath('chromium') || onPath('chromium-browser');
  if (!found) fatal('chromium is not installed (apt-get install chromium), or set ORVANTA_CHROMIUM');
  return found;
}

function findApi() {
  if (process.env.ORVANTA_API_BIN) {
    const p = path.resolve(root, process.env.ORVANTA_API_BIN);
    if (!executable(p)) fatal(`ORVANTA_API_BIN=${process.env.ORVANTA_API_BIN} is not an executable`);
    return p;
  }
  for (const dir of ['build/dev', 'build/release']) {
    const p = path.join(root, dir, 'cmd/api/orvanta-api');
    if (executable(p)) return p;
  }
  return fatal('no orvanta-api binary: build it or set ORVANTA_API_BIN');
}

function kernelPort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Claims a port for this run as the C++ test helpers do (tests/support/ports.cpp): an
// exclusive lock on a file named after it, held by a flock(1) process until this runner
// ends (its input closes then). The kernel hands a just-closed port out again and the
// service binds it only once it is up; the service's listeners share their port, so two
// services on one port would both answer. Without flock(1), the kernel's word alone.
const claimDir = path.join(os.tmpdir(), 'orvanta-test-ports');
const claims = [];

function claim(port) {
  mkdirSync(claimDir, { recursive: true });
  try {
    chmodSync(claimDir, 0o1777);
  } catch { /* made by another user */ }
  return new Promise((resolve) => {
    const holder = spawn('flock', ['--nonblock', '--exclusive', path.join(claimDir, String(port)),
      '-c', 'echo claimed; exec cat'], { stdio: ['pipe', 'pipe', 'ignore'] });
    holder.once('error', () => resolve(true));
    holder.stdout.once('data', () => {
      claims.push(holder);
      resolve(true);
    });
    holder.once('exit', () => resolve(false));
  });
}

async function freePort() {
  for (let attempt = 0; attempt < 100; attempt++) {
    const port = await kernelPort();
    if (await claim(port)) return port;
  }
  return fatal('no free port that no other test process claimed');
}

function start(name, command, argv, options) {
  const child = spawn(command, argv, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  const output = [];
  const keep = (chunk) => {
    output.push(chunk.toString());
    if (output.length > 200) output.shift();
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const entry = { name, child, output, exited: false };
  child.on('exit', () => { entry.exited = true; });
  children.push(entry);
  return entry;
}

function stop(entry) {
  if (!entry || entry.exited) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => { try { entry.child.kill('SIGKILL'); } catch { /* gone */ } }, 3000);
    entry.child.once('exit', () => { clearTimeout(timer); resolve(); });
    try { entry.child.kill('SIGTERM'); } catch { resolve(); }
  });
}

function cleanup() {
  for (const entry of children) {
    if (!entry.exited) {
      try { entry.child.kill('SIGKILL'); } catch { /* gone */ }
    }
  }
  if (workDir) rmSync(workDir, { recursive: true, force: true });
  workDir = '';
  for (const holder of claims) holder.stdin.end();
}

async function waitFor(what, entry, check, timeoutMs = 15000) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    if (entry.exited) fatal(`${what} exited at start:\n${entry.output.join('')}`);
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  fatal(`${what} did not come up in ${timeoutMs / 1000} s:\n${entry.output.join('')}`);
}

function redisPing(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let data = '';
    socket.setTimeout(1000);
    socket.on('connect', () => socket.write('PING\r\n'));
    socket.on('data', (d) => { data += d; if (data.includes('\r\n')) { socket.destroy(); resolve(data.startsWith('+PONG')); } });
    socket.on('error', () => resolve(false));
    socket.on('timeout', () => { socket.destroy(); resolve(false); });
  });
}

async function httpOk(url) {
  try {
    const r = await fetch(url);
    await r.arrayBuffer();
    return r.ok;
  } catch {
    return false;
  }
}

async function main() {
  const chromiumPath = findChromium();
  const apiBin = findApi();
  if (!existsSync(path.join(root, 'static/vendor/leaflet/leaflet-src.esm.js'))) {
    fatal('static/vendor is missing: run scripts/frontend-deps');
  }

  if (partName && !Object.hasOwn(parts, partName)) {
    fatal(`no part "${partName}"; the parts are ${Object.keys(parts).join(', ')}`);
  }
  const tests = partName ? parts[partName] : Object.values(parts).flat();

  rmSync(outDir, { recursive: true, force: true });
  mkdirSync(outDir, { recursive: true });
  workDir = mkdtempSync(path.join(os.tmpdir(), 'orvanta-browser-'));

  const redisPort = await freePort();
  const redisDir = path.join(workDir, 'redis');
  mkdirSync(redisDir);
  const redis = start('redis-server', 'redis-server', [
    '--port', String(redisPort), '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no',
    '--dir', redisDir, '--protected-mode', 'yes',
  ], { cwd: redisDir });
  await waitFor('redis-server', redis, () => redisPing(redisPort));

  const apiPort = await freePort();
  const adminKey = `browser-${process.pid}-${Date.now()}`;
  const env = {
    ...process.env,
    ORVANTA_LISTEN_ADDR: `127.0.0.1:${apiPort}`,
    ORVANTA_GRAPH_FILE: 'examples/graph.json',
    ORVANTA_GTFS: 'examples/gtfs',
    ORVANTA_GTFS_TOWNS: 'examples/gtfs-towns.csv',
    ORVANTA_REDIS_ADDR: `127.0.0.1:${redisPort}`,
    ORVANTA_ADMIN_API_KEY: adminKey,
  };
  const api = start('orvanta-api', apiBin, [], { cwd: root, env });
  const base = `http://127.0.0.1:${apiPort}`;
  await waitFor('orvanta-api', api, () => httpOk(`${base}/metrics`));
  log(`browser tests: ${apiBin} on ${base}, redis on ${redisPort}, ${chromiumPath}`);

  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });

  const env2 = {
    base, outDir, root,
    stopRedis: () => stop(redis),
    adminKey,
    graph: JSON.parse(readFileSync(path.join(root, 'examples/graph.json'), 'utf8')),
  };
  // The cases of a run share one browser context, so the traveller keeps one identity
  // and the later cases see what the earlier ones saved, as a person going through the
  // site would.
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, locale: 'en-GB' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('response', (r) => {
    if (r.url().startsWith(`${base}/static/`) && r.status() >= 400) problems.push(`${r.status()} for ${r.url()}`);
  });

  let passed = 0;
  let failed = 0;
  const selected = tests.filter((t) => !filter || t.name.includes(filter));
  for (const t of selected) {
    problems.length = 0;
    const started = Date.now();
    try {
      await t.run({ page, context, browser, ...env2 });
      if (problems.length) throw new Error(problems.join('\n'));
      passed += 1;
      log(`ok   ${t.name} (${Date.now() - started} ms)`);
    } catch (err) {
      failed += 1;
      log(`FAIL ${t.name}\n     ${String(err && err.stack || err).split('\n').slice(0, 24).join('\n     ')}`);
      try {
        await page.screenshot({ path: path.join(outDir, `failed-${t.name.replace(/[^a-z0-9]+/gi, '-')}.png`), fullPage: true });
      } catch { /* the page may be gone */ }
    }
  }
  await browser.close();
  await stop(api);
  await stop(redis);
  if (api.output.join('').match(/AddressSanitizer|runtime error:/)) {
    log(`orvanta-api reported a sanitizer error:\n${api.output.join('')}`);
    failed += 1;
  }
  cleanup();
  log(`screenshots in ${outDir}`);
  log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => { cleanup(); process.exit(130); });
}
main().catch((err) => fatal(err && err.stack || String(err)));
