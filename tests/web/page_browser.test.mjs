// The gateway's page in a real browser: Debian's chromium, driven by
// playwright-core (which never downloads a browser of its own), against
// cnet-gateway on the demo map and on a map whose line is a cnet-sim
// process the test controls (so that it can silence a station, and read
// the simulated PLC's memory with the cnet tool after a write).
//
// Run by ctest, with the programs' paths in the environment:
//   CNET_GATEWAY CNET_SIM CNET_TOOL CNET_DEMO_MAP CNET_WEB_DIR CNET_SCREENSHOT [CHROMIUM]
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const env = process.env;
for (const name of ['CNET_GATEWAY', 'CNET_SIM', 'CNET_TOOL', 'CNET_DEMO_MAP', 'CNET_WEB_DIR', 'CNET_SCREENSHOT'])
  if (!env[name]) throw new Error(name + ' is not set: run this test through ctest');
const { chromium } = createRequire(path.join(env.CNET_WEB_DIR, 'package.json'))('playwright-core');

const WAIT = 10000;  // for anything that should happen within a few scan intervals

// ---- processes -----------------------------------------------------------

const started = new Set();

class Child {
  constructor(program, args) {
    this.program = path.basename(program);
    this.proc = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    this.out = '';
    this.err = '';
    // Only the last part of what the programs print is kept: the gateway
    // prints a JSON line for every publication.
    const keep = (text) => (text.length > 65536 ? text.slice(-65536) : text);
    this.proc.stdout.on('data', (d) => { this.out = keep(this.out + d); });
    this.proc.stderr.on('data', (d) => { this.err = keep(this.err + d); });
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
    this.done = false;
    this.exited.then(() => { this.done = true; });
    started.add(this);
  }

  async waitFor(stream, pattern, ms = WAIT) {
    const deadline = Date.now() + ms;
    for (;;) {
      const match = this[stream].match(pattern);
      if (match) return match;
      if (this.done || Date.now() > deadline)
        throw new Error(`${this.program}: no ${pattern} on ${stream}; it printed:\n${this.out.slice(-2000)}\n${this.err.slice(-2000)}`);
      await sleep(20);
    }
  }

  async stop() {
    started.delete(this);
    if (this.done) return this.exited;
    this.proc.kill('SIGTERM');
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 3000);
    const status = await this.exited;
    clearTimeout(timer);
    return status;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function startGateway(map, { writes = false, port = 0, extra = [] } = {}) {
  const args = [map, '--http', '127.0.0.1:' + port, ...extra];
  if (writes) args.push('--http-writes');
  const gateway = new Child(env.CNET_GATEWAY, args);
  const [, url] = await gateway.waitFor('err', /page at (https?:\/\/127\.0\.0\.1:\d+\/)/);
  return { gateway, url, port: Number(new URL(url).port) };
}

async function startSim(port = 0, faults = []) {
  const args = ['--tcp', '127.0.0.1:' + port, '--station', '1,2', '--quiet'];
  for (const rule of faults) args.push('--fault', rule);
  const sim = new Child(env.CNET_SIM, args);
  const [, address] = await sim.waitFor('out', /^(127\.0\.0\.1:\d+)$/m);
  return { sim, address };
}

// A program run to its end, with `input` on its standard input.
function run(program, args, input = '') {
  return new Promise((resolve, reject) => {
    const child = execFile(program, args, { timeout: 20000, encoding: 'buffer' }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${program} ${args.join(' ')}: ${error.message}\n${stderr}`));
      else resolve(stdout);
    });
    child.stdin.end(input);
  });
}

// A CA made now, a certificate it signed for 127.0.0.1, and the hash of
// that certificate's key, which the browser is told to trust (and no other).
async function makeCertificate() {
  const file = (name) => path.join(folder, name);
  fs.writeFileSync(file('ext.cnf'), 'subjectAltName = DNS:localhost, IP:127.0.0.1\n');
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  await run('openssl', ['req', '-x509', ...ec, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '2', '-subj', '/CN=cnet test CA']);
  await run('openssl', ['req', ...ec, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=127.0.0.1']);
  await run('openssl', ['x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
    '-CAcreateserial', '-out', file('server.pem'), '-days', '2', '-extfile', file('ext.cnf')]);
  const publicKey = await run('openssl', ['x509', '-pubkey', '-noout', '-in', file('server.pem')]);
  const der = await run('openssl', ['pkey', '-pubin', '-outform', 'der'], publicKey);
  const spki = (await import('node:crypto')).createHash('sha256').update(der).digest('base64');
  return { cert: file('server.pem'), key: file('server.key'), spki };
}

// The cnet tool, on the simulator's line: what the PLC holds.
function cnet(address, ...args) {
  return new Promise((resolve, reject) => {
    execFile(env.CNET_TOOL, ['--tcp', address, '--format', 'json', ...args], { timeout: 10000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`cnet ${args.join(' ')}: ${error.message}\n${stderr}`));
      else resolve(stdout);
    });
  });
}

async function simWord(address, word) {
  const line = JSON.parse((await cnet(address, 'read', word)).trim().split('\n').pop());
  return line.values[0].decimal;
}

// ---- the browser -----------------------------------------------------------

let browser;
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'cnet-page-'));

before(async () => {
  browser = await chromium.launch({
    executablePath: env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
});

after(async () => {
  if (browser) await browser.close();
  for (const child of [...started]) await child.stop();
  fs.rmSync(folder, { recursive: true, force: true });
});

async function openPage(url) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 820 } });
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('request', (request) => {
    const asked = request.url();
    if (!asked.startsWith(url) && !asked.startsWith('data:')) problems.push('the page asked for ' + asked);
  });
  page.problems = problems;
  await page.goto(url);
  await page.waitForSelector('#status[data-state="live"]', { timeout: WAIT });
  return page;
}

const row = (page, tag) => page.locator(`tr.tag[data-tag="${tag}"]`);
const cellText = (page, tag, cell) => row(page, tag).locator('td.' + cell).innerText();

async function waitForCell(page, tag, cell, expected, ms = WAIT) {
  const deadline = Date.now() + ms;
  let text;
  while (Date.now() < deadline) {
    text = await cellText(page, tag, cell);
    if (expected instanceof RegExp ? expected.test(text) : text === expected) return text;
    await sleep(50);
  }
  assert.fail(`${tag}: ${cell} shows "${text}", not ${expected} within ${ms} ms`);
}

// ---- the demo map ------------------------------------------------------------

describe('on the demo map', () => {
  let run;
  before(async () => { run = await startGateway(env.CNET_DEMO_MAP); });
  after(async () => { assertCleanExit(await run.gateway.stop()); });

  test('the page lists every tag, each with a good value, and loads nothing from elsewhere', async () => {
    const api = await (await fetch(run.url + 'api/tags')).json();
    assert.ok(api.tags.length > 0);
    const page = await openPage(run.url);
    const names = await page.locator('tr.tag').evaluateAll((rows) => rows.map((r) => r.dataset.tag));
    assert.deepEqual(names.sort(), api.tags.map((t) => t.name).sort());
    for (const tag of api.tags) {
      await waitForCell(page, tag.name, 'quality', 'good');
      assert.notEqual(await cellText(page, tag.name, 'value'), '—', tag.name);
      // grouped: under its link and station
      const group = row(page, tag.name).locator(
        `xpath=ancestor::div[@data-station="${tag.station}"]/ancestor::section[@data-link="${tag.link}"]`);
      assert.equal(await group.count(), 1, tag.name + ' under its link and station');
    }
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test('values move on screen as the simulated PLC moves them, no reload', async () => {
    const page = await openPage(run.url);
    const values = () => page.locator('tr.tag td.value').allInnerTexts();
    const first = await values();
    const deadline = Date.now() + WAIT;
    let now = first;
    while (Date.now() < deadline && now.every((v, i) => v === first[i])) {
      await sleep(100);
      now = await values();
    }
    assert.notDeepEqual(now, first, 'no value changed on screen within ' + WAIT + ' ms');
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test('the filter shows only the tags whose names match', async () => {
    const page = await openPage(run.url);
    await page.fill('#filter', 'OVEN/');
    const shown = await page.locator('tr.tag:visible').evaluateAll((rows) => rows.map((r) => r.dataset.tag));
    assert.ok(shown.length > 0);
    assert.ok(shown.every((name) => name.startsWith('oven/')), shown.join(' '));
    await page.fill('#filter', 'no tag is called this');
    await page.waitForSelector('#no-match:visible');
    await page.close();
  });

  test('a trend of the chosen tag and the links\' health, in a screenshot', async () => {
    const page = await openPage(run.url);
    const api = await (await fetch(run.url + 'api/tags')).json();
    const numeric = api.tags.find((t) => typeof t.value === 'number' && t.unit) || api.tags[0];
    await row(page, numeric.name).locator('button.name').click();
    await page.waitForSelector('#trend .uplot canvas');
    await page.waitForFunction(() => document.querySelectorAll('#links tbody tr').length > 0);
    const polls = await page.locator('#links tbody tr td.polls').first().innerText();
    assert.match(polls, /^\d+$/);
    await sleep(6000);  // a few more points on the chart
    fs.mkdirSync(path.dirname(env.CNET_SCREENSHOT), { recursive: true });
    await page.screenshot({ path: env.CNET_SCREENSHOT });
    assert.ok(fs.statSync(env.CNET_SCREENSHOT).size > 10000);
    await page.close();
  });
});

// ---- a line the test controls --------------------------------------------------

function lineMap(address) {
  const map = path.join(folder, 'line.toml');
  fs.writeFileSync(map, `
[gateway]
name = "page-test"
publish_every = "2s"
links_every = "1s"

[[link]]
name = "line"
tcp = "${address}"
stations = [1, 2]
timeout = "200ms"
retries = 0
back_off = "200ms"
back_off_max = "400ms"

[[tag]]
name = "line/count"
link = "line"
station = 1
address = "D100"
interval = "200ms"

[[tag]]
name = "line/setpoint"
link = "line"
station = 1
address = "D110"
type = "i16"
writable = true
interval = "200ms"

[[tag]]
name = "line/level"
link = "line"
station = 2
address = "D200"
interval = "200ms"

[[tag]]
name = "line/alarm"
link = "line"
station = 2
address = "M5"
interval = "200ms"
`);
  return map;
}

// A gateway on `map` and the page open on it, both closed whatever happens:
// two gateways left on one simulated line would take it from each other.
async function withGateway(map, options, body) {
  const run = await startGateway(map, options);
  let page;
  let status;
  try {
    page = await openPage(run.url);
    await body(page, run);
  } finally {
    if (page) await page.close();
    status = await run.gateway.stop();
  }
  assertCleanExit(status);
}

// SIGTERM ends the gateway, page and all, with status 0 (not SIGKILL's
// doing three seconds later, nor a sanitizer's report).
function assertCleanExit(status) {
  assert.deepEqual(status, { code: 0, signal: null }, 'the gateway exits 0 on SIGTERM');
}

describe('on a line of two stations', () => {
  let sim, address, map;
  before(async () => {
    ({ sim, address } = await startSim());
    map = lineMap(address);
  });
  after(async () => { await sim.stop(); });

  test('a value changed in the PLC changes on screen, no reload', async () => {
    await withGateway(map, {}, async (page) => {
      await waitForCell(page, 'line/count', 'quality', 'good');
      for (const value of ['4321', '4322']) {
        await cnet(address, 'write', 'D100', value);
        await waitForCell(page, 'line/count', 'value', value);
      }
    });
  });

  test('a silenced station\'s tags turn bad on screen, the other station\'s stay good', async () => {
    const port = Number(address.split(':')[1]);
    try {
      await withGateway(map, {}, async (page) => {
        for (const tag of ['line/count', 'line/level', 'line/alarm']) await waitForCell(page, tag, 'quality', 'good');
        // The same line again, with station 2 silent.
        await sim.stop();
        ({ sim } = await startSim(port, ['noreply,for=2']));
        for (const tag of ['line/level', 'line/alarm']) await waitForCell(page, tag, 'quality', 'bad');
        await waitForCell(page, 'line/count', 'quality', 'good');
        assert.match(await row(page, 'line/level').getAttribute('class'), /q-bad/);
        assert.equal(await cellText(page, 'line/level', 'value'), '—');
      });
    } finally {
      await sim.stop();
      ({ sim } = await startSim(port));
    }
  });

  // The simulator serves one client at a time, so its memory is read once
  // the gateway has let go of the line.
  test('a write through the page, confirmed, lands in the PLC and shows its read-back', async () => {
    await withGateway(map, { writes: true }, async (page) => {
      const target = row(page, 'line/setpoint');
      await waitForCell(page, 'line/setpoint', 'value', '0');
      // Cancelled at the confirmation: nothing is written.
      await target.locator('td.write input').fill('11');
      await target.locator('.write-start').click();
      await target.locator('.confirm').getByText('Write 11 to line/setpoint?').waitFor();
      await target.locator('.write-cancel').click();
      await sleep(1000);
      assert.equal(await cellText(page, 'line/setpoint', 'value'), '0');
      assert.equal(await target.locator('.write-result').innerText(), '');
      // Confirmed.
      await target.locator('td.write input').fill('-77');
      await target.locator('.write-start').click();
      await target.locator('.confirm').getByText('Write -77 to line/setpoint?').waitFor();
      await target.locator('.write-confirm').click();
      await target.locator('.write-result[data-result="ok"]').waitFor({ timeout: WAIT });
      assert.equal(await target.locator('.write-result').innerText(), 'ok, read back -77');
      await waitForCell(page, 'line/setpoint', 'value', '-77');
      // A value the tag's type cannot hold is refused by the write path.
      await target.locator('td.write input').fill('40000');
      await target.locator('.write-start').click();
      await target.locator('.write-confirm').click();
      await target.locator('.write-result[data-result="error"]').waitFor({ timeout: WAIT });
      assert.match(await target.locator('.write-result').innerText(), /^not written: ./);
      // Tags not marked writable have no write controls.
      assert.equal(await row(page, 'line/count').locator('td.write input').count(), 0);
    });
    assert.equal(await simWord(address, 'D110'), 0xFFFF & -77);
  });

  test('without --http-writes the page offers no writes and the gateway refuses them', async () => {
    await withGateway(map, {}, async (page) => {
      assert.equal(await page.locator('#writes').innerText(), 'writes off');
      await waitForCell(page, 'line/setpoint', 'value', '-77');
      assert.equal(await row(page, 'line/setpoint').locator('td.write input').count(), 0);
      const answer = await page.evaluate(async () => {
        const response = await fetch('/api/write', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ tag: 'line/setpoint', value: 5 }),
        });
        return { status: response.status, body: await response.json() };
      });
      assert.equal(answer.status, 403);
      assert.match(answer.body.error, /--http-writes/);
    });
    assert.equal(await simWord(address, 'D110'), 0xFFFF & -77);
  });

  test('over HTTPS with users: signing in, a write by a user who may, and the write log naming her', async () => {
    const { cert, key, spki } = await makeCertificate();
    const users = path.join(folder, 'users');
    await run(env.CNET_GATEWAY, ['--add-user', users, 'ada', '--role', 'write'], 'ada-secret\n');
    const logged = path.join(folder, 'writes.log');
    const securedMap = path.join(folder, 'secured.toml');
    fs.writeFileSync(securedMap, fs.readFileSync(map, 'utf8').replace('[gateway]\n', `[gateway]\nwrite_log = "${logged}"\n`));
    const gateway = await startGateway(securedMap, { extra: ['--http-users', users, '--http-cert', cert, '--http-key', key] });
    const tlsBrowser = await chromium.launch({
      executablePath: env.CHROMIUM || '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--ignore-certificate-errors-spki-list=' + spki],
    });
    try {
      assert.match(gateway.url, /^https:/);
      const context = await tlsBrowser.newContext({ viewport: { width: 1400, height: 820 } });
      const page = await context.newPage();
      await page.goto(gateway.url);
      await page.waitForSelector('#signin:visible', { timeout: WAIT });
      assert.equal(await page.locator('tr.tag').count(), 0, 'nothing shown before signing in');
      await page.fill('#signin-user', 'ada');
      await page.fill('#signin-password', 'wrong');
      await page.click('#signin-submit');
      await page.getByText('wrong user name or password').waitFor({ timeout: WAIT });
      await page.fill('#signin-password', 'ada-secret');
      await page.click('#signin-submit');
      await page.waitForSelector('#status[data-state="live"]', { timeout: WAIT });
      assert.equal(await page.locator('#user').innerText(), 'ada (write)');
      const [cookie] = await context.cookies();
      assert.deepEqual([cookie.name, cookie.secure, cookie.httpOnly, cookie.sameSite], ['cnet_session', true, true, 'Strict']);

      const target = row(page, 'line/setpoint');
      await target.locator('td.write input').fill('-55');
      await target.locator('.write-start').click();
      await target.locator('.write-confirm').click();
      await target.locator('.write-result[data-result="ok"]').waitFor({ timeout: WAIT });
      assert.equal(await target.locator('.write-result').innerText(), 'ok, read back -55');
      // A script on the page without the session's token is refused.
      const tokenless = await page.evaluate(async () => (await fetch('/api/write', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ tag: 'line/setpoint', value: 9 }),
      })).status);
      assert.equal(tokenless, 403);
      await page.click('#signout');
      await page.waitForSelector('#signin:visible', { timeout: WAIT });
      await context.close();
    } finally {
      await tlsBrowser.close();
      assertCleanExit(await gateway.gateway.stop());
    }
    const lines = fs.readFileSync(logged, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(lines.map((l) => [l.surface, l.user, l.address, l.tag, l.asked, l.result]),
      [['page', 'ada', '127.0.0.1', 'line/setpoint', -55, 'ok']]);
    assert.equal(await simWord(address, 'D110'), 0xFFFF & -55);
  });

  test('the page reconnects by itself when the gateway restarts', async () => {
    let run = await startGateway(map);
    const page = await openPage(run.url);
    try {
      await waitForCell(page, 'line/count', 'quality', 'good');
      await run.gateway.stop();
      await page.waitForSelector('#status[data-state="reconnecting"]', { timeout: WAIT });
      run = await startGateway(map, { port: run.port });
      await page.waitForSelector('#status[data-state="live"]', { timeout: 3 * WAIT });
      await cnet(address, 'write', 'D100', '5150');
      await waitForCell(page, 'line/count', 'value', '5150');
    } finally {
      await page.close();
      await run.gateway.stop();
    }
  });
});
