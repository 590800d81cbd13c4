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
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as support from './page_support.mjs';
import { DESKTOP, PHONE, WAIT, sleep } from './page_support.mjs';

const env = process.env;
for (const name of ['CNET_GATEWAY', 'CNET_SIM', 'CNET_TOOL', 'CNET_DEMO_MAP', 'CNET_WEB_DIR', 'CNET_SCREENSHOT'])
  if (!env[name]) throw new Error(name + ' is not set: run this test through ctest');

const startGateway = (map, options) => support.startGateway(env.CNET_GATEWAY, map, options);
const startSim = (port = 0, faults = []) => support.startSim(env.CNET_SIM, { port, faults });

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

before(async () => { browser = await support.launchChromium(env.CNET_WEB_DIR); });

after(async () => {
  if (browser) await browser.close();
  await support.stopAll();  // whatever a failed test left running
  fs.rmSync(folder, { recursive: true, force: true });
});

async function openPage(url, options = {}) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 820 }, ...options });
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

// A time zone in which it is afternoon now (13:00 to 23:59), so that a
// 12-hour clock could not pass for a 24-hour one.
function afternoonZone() {
  let ahead = (15 - new Date().getUTCHours() + 24) % 24;
  if (ahead > 14) ahead -= 24;
  // Etc/GMT-5 is five hours ahead of UTC.
  return ahead === 0 ? 'Etc/UTC' : 'Etc/GMT' + (ahead > 0 ? '-' : '+') + Math.abs(ahead);
}

// What the page's layout gets wrong on a small screen: a page wider than
// the screen, and rows whose parts are cut off or lie over each other.
async function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const width = document.documentElement.clientWidth;
    if (document.documentElement.scrollWidth > width) problems.push('the page scrolls sideways: ' + document.documentElement.scrollWidth + ' > ' + width);
    const overlaps = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
    for (const row of document.querySelectorAll('tr.tag')) {
      const parts = ['button.name', 'td.value', 'td.quality', 'td.age', 'td.address', '.reason:not([hidden])']
        .map((selector) => [selector, row.querySelector(selector)]).filter(([, node]) => node && node.textContent.trim() !== '');
      const boxes = parts.map(([selector, node]) => {
        // the text itself, not its cell
        const range = document.createRange();
        range.selectNodeContents(node);
        return [selector, range.getBoundingClientRect(), node];
      });
      for (const [selector, box, node] of boxes) {
        if (box.width === 0 || box.left < 0 || box.right > width + 0.5) problems.push(row.dataset.tag + ': ' + selector + ' off the screen');
        if (node.scrollWidth > node.clientWidth + 1 && getComputedStyle(node).overflow !== 'visible')
          problems.push(row.dataset.tag + ': ' + selector + ' cut short');
        if (parseFloat(getComputedStyle(node).fontSize) < 11) problems.push(row.dataset.tag + ': ' + selector + ' too small to read');
      }
      for (let i = 0; i < boxes.length; i++)
        for (let j = i + 1; j < boxes.length; j++)
          if (overlaps(boxes[i][1], boxes[j][1])) problems.push(row.dataset.tag + ': ' + boxes[i][0] + ' over ' + boxes[j][0]);
    }
    return problems;
  });
}

// The trend's time labels as drawn, left to right, with the chart's box,
// measured at one moment.
function timeLabels(page) {
  return page.evaluate(() => {
    const box = (node) => { const b = node.getBoundingClientRect(); return { left: b.left, right: b.right }; };
    const labels = [...document.querySelectorAll('#trend .time-label')]
      .map((l) => ({ text: l.textContent, ...box(l) })).sort((a, b) => a.left - b.left);
    return { labels, chart: box(document.querySelector('#trend .u-wrap')) };
  });
}

async function assertTimeAxis(page, what, least = 2) {
  // A chart of a few seconds has room for few ticks: its span grows.
  let measured = await timeLabels(page);
  for (const deadline = Date.now() + WAIT; measured.labels.length < least && Date.now() < deadline;) {
    await sleep(200);
    measured = await timeLabels(page);
  }
  const { labels, chart } = measured;
  assert.ok(labels.length >= least, what + ': ' + labels.length + ' time labels');
  for (const [i, label] of labels.entries()) {
    assert.match(label.text, /^([01]\d|2[0-3]):[0-5]\d(:[0-5]\d)?$/, what + ': a 24-hour time');
    assert.ok(label.left >= chart.left - 0.5 && label.right <= chart.right + 0.5,
      `${what}: ${label.text} at ${label.left}..${label.right}, inside the chart at ${chart.left}..${chart.right}`);
    if (i > 0) assert.ok(labels[i - 1].right <= label.left, `${what}: ${labels[i - 1].text} runs into ${label.text}`);
  }
  assert.match(await page.locator('#trend .time-date').innerText(), /^\d{4}-\d{2}-\d{2}( – \d{4}-\d{2}-\d{2})?$/, what + ': an ISO date');
  return labels;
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

  for (const [name, size] of [['a desktop', DESKTOP], ['a phone held upright', PHONE]]) {
    test(`on ${name} (${size.width}×${size.height}): nothing wider than the screen, rows readable, the trend's time axis in 24-hour times and an ISO date, its labels apart`, async () => {
      const page = await openPage(run.url, { viewport: size, timezoneId: afternoonZone() });
      await waitForCell(page, 'press/force', 'quality', 'good');
      assert.deepEqual(await layoutProblems(page), []);
      await row(page, 'press/force').locator('button.name').click();
      await page.waitForFunction(() => document.querySelectorAll('#trend .time-label').length >= 2, null, { timeout: WAIT });
      await sleep(2500);  // the chart's span grows past its first seconds
      const [first] = await assertTimeAxis(page, name);
      assert.ok(Number(first.text.slice(0, 2)) >= 13, 'afternoon reads ' + first.text);
      // The legend names the time under the pointer the same way.
      const plot = await page.locator('#trend .u-over').boundingBox();
      await page.mouse.move(plot.x + plot.width / 2, plot.y + plot.height / 2);
      assert.match(await page.locator('#trend .u-legend .u-series').first().locator('.u-value').innerText(),
        /^\d{4}-\d{2}-\d{2} ([01]\d|2[0-3]):[0-5]\d:[0-5]\d$/);
      assert.deepEqual(await layoutProblems(page), []);
      assert.deepEqual(page.problems, []);
      await page.close();
    });
  }

  test('the time labels stay apart at every width from a desktop\'s down to a phone\'s', async () => {
    const page = await openPage(run.url, { viewport: DESKTOP });
    await row(page, 'oven/temperature').locator('button.name').click();
    await page.waitForSelector('#trend .time-label', { timeout: WAIT });
    await sleep(2500);
    for (let width = DESKTOP.width; width >= 320; width -= 73) {
      await page.setViewportSize({ width, height: DESKTOP.height });
      // the chart follows the window's size
      await page.waitForFunction(() => Math.abs(document.querySelector('#trend .uplot').getBoundingClientRect().width -
        Math.max(200, document.querySelector('#trend').clientWidth)) < 1, null, { timeout: WAIT });
      await sleep(100);
      await assertTimeAxis(page, width + ' px wide', 1);
      assert.deepEqual(await layoutProblems(page), [], width + ' px wide');
    }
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
  const { viewport, ...gatewayOptions } = options;
  const run = await startGateway(map, gatewayOptions);
  let page;
  let status;
  try {
    page = await openPage(run.url, viewport ? { viewport } : {});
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

  test('a station that does not answer: failing since when and why in its header and in the links panel, its tags\' reason in their rows', async () => {
    // Station 3 is on the map but not in the simulator: nothing answers it.
    const silent = path.join(folder, 'silent.toml');
    fs.writeFileSync(silent, fs.readFileSync(map, 'utf8').replace('stations = [1, 2]', 'stations = [1, 2, 3]') +
      '\n[[tag]]\nname = "line/far"\nlink = "line"\nstation = 3\naddress = "D300"\ninterval = "200ms"\n');
    for (const size of [DESKTOP, PHONE]) {
      await withGateway(silent, { viewport: size }, async (page) => {
        const header = (station) => page.locator(`section.link[data-link="line"] .station[data-station="${station}"] .station-state`);
        const panel = (station) => page.locator(`#links tr.link-states[data-link="line"] li[data-station="${station}"]`);
        const failing = /^failing since \d{4}-\d{2}-\d{2} ([01]\d|2[0-3]):[0-5]\d:[0-5]\d: no reply from station 3\b/;
        await page.waitForSelector(`section.link[data-link="line"] .station[data-station="3"] .station-state[data-state="failing"]`, { timeout: WAIT });
        assert.match(await header(3).innerText(), failing);
        await page.waitForSelector('#links li[data-station="3"][data-state="failing"]', { timeout: WAIT });
        assert.match(await panel(3).innerText(), new RegExp('^station 3: ' + failing.source.slice(1)));
        for (const station of [1, 2]) {
          assert.equal(await header(station).innerText(), 'answering');
          assert.equal(await panel(station).innerText(), `station ${station}: answering`);
        }
        assert.equal(await page.locator('#links tr.link-states[data-link="line"] .link-state').innerText(), 'link up');
        // The bad tag says why in its row, not only when pointed at.
        await waitForCell(page, 'line/far', 'quality', 'bad');
        const reason = row(page, 'line/far').locator('.reason');
        assert.ok(await reason.isVisible(), 'the reason is shown');
        assert.match(await reason.innerText(), /^no reply from station 3\b/);
        assert.equal(await row(page, 'line/count').locator('.reason').isVisible(), false, 'a good tag has none');
        assert.deepEqual(await layoutProblems(page), [], size.width + ' px wide');
        if (size === PHONE) await page.screenshot({ path: path.join(path.dirname(env.CNET_SCREENSHOT), 'page-phone-failing.png') });
      });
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

  test('an enumeration offers its names, and a name that reads as a number is written as that name', async () => {
    const named = path.join(folder, 'named.toml');
    fs.writeFileSync(named, fs.readFileSync(map, 'utf8') +
      '\n[[tag]]\nname = "line/mode"\nlink = "line"\nstation = 1\naddress = "D120"\n' +
      'values = {0 = "stopped", 1 = "running", 7 = "2"}\nwritable = true\ninterval = "200ms"\n');
    await cnet(address, 'write', 'D120', '0');
    await withGateway(named, { writes: true }, async (page) => {
      const target = row(page, 'line/mode');
      await waitForCell(page, 'line/mode', 'value', 'stopped');
      const input = target.locator('td.write input');
      const options = await page.locator(`datalist[id="${await input.getAttribute('list')}"] option`)
        .evaluateAll((nodes) => nodes.map((n) => n.value));
      assert.deepEqual(options, ['stopped', 'running', '2']);
      await input.fill('2');
      await target.locator('.write-start').click();
      await target.locator('.write-confirm').click();
      await target.locator('.write-result[data-result="ok"]').waitFor({ timeout: WAIT });
      await waitForCell(page, 'line/mode', 'value', '2');
    });
    assert.equal(await simWord(address, 'D120'), 7, 'the number the name "2" stands for');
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
    const tlsBrowser = await support.launchChromium(env.CNET_WEB_DIR, ['--ignore-certificate-errors-spki-list=' + spki]);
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

  test('a reloaded map (SIGHUP) reaches the open page on its one stream: the new tag appears, the removed one goes, the kept one keeps its row and trend, writes go to the new map', async () => {
    const reloadMap = path.join(folder, 'reload.toml');
    const lines = fs.readFileSync(map, 'utf8');
    fs.writeFileSync(reloadMap, lines);
    const run = await startGateway(reloadMap, { writes: true });
    const page = await browser.newPage({ viewport: { width: 1400, height: 820 } });
    let streams = 0;
    page.on('request', (request) => { if (new URL(request.url()).pathname === '/api/events') streams++; });
    page.on('pageerror', (error) => assert.fail('the page failed: ' + error.message));
    await page.addInitScript(() => {
      window.statuses = [];
      new MutationObserver(() => window.statuses.push(document.querySelector('#status').dataset.state))
        .observe(document, { subtree: true, attributes: true, attributeFilter: ['data-state'] });
    });
    try {
      await page.goto(run.url);
      await page.waitForSelector('#status[data-state="live"]', { timeout: WAIT });
      await waitForCell(page, 'line/count', 'quality', 'good');
      await row(page, 'line/count').locator('button.name').click();
      await page.waitForFunction(() => state.trend[0].length >= 2, null, { timeout: WAIT });
      const firstPoint = await page.evaluate(() => state.trend[0][0]);
      await row(page, 'line/count').evaluate((node) => { node.dataset.before = 'reload'; });

      fs.writeFileSync(reloadMap, lines.replace('name = "page-test"', 'name = "page-reloaded"')
        .replace(/\[\[tag\]\]\nname = "line\/alarm"[^[]*/, '') +
        '\n[[tag]]\nname = "line/extra"\nlink = "line"\nstation = 1\naddress = "D120"\ntype = "i16"\nwritable = true\ninterval = "200ms"\n');
      run.gateway.proc.kill('SIGHUP');
      await run.gateway.waitFor('err', /reloading .*1 added/);
      await page.waitForSelector('tr.tag[data-tag="line/extra"]', { timeout: WAIT });
      await page.waitForSelector('tr.tag[data-tag="line/alarm"]', { state: 'detached', timeout: WAIT });
      await page.locator('#gateway-name', { hasText: 'page-reloaded' }).waitFor({ timeout: WAIT });
      await waitForCell(page, 'line/extra', 'quality', 'good');

      assert.equal(streams, 1, 'the event stream stayed open');
      assert.ok(!(await page.evaluate(() => window.statuses)).includes('reconnecting'), 'the page never lost the gateway');
      assert.equal(await row(page, 'line/count').getAttribute('data-before'), 'reload', 'the kept tag keeps its row');
      assert.equal(await page.evaluate(() => state.selected), 'line/count');
      assert.equal(await page.evaluate(() => state.trend[0][0]), firstPoint, 'the kept tag keeps its trend');
      assert.equal(await page.locator('#trend .uplot').count(), 1);
      assert.deepEqual(await page.locator('#links tr.link-counters').evaluateAll((rows) => rows.map((r) => r.dataset.link)), ['line']);

      const target = row(page, 'line/extra');
      await target.locator('td.write input').fill('42');
      await target.locator('.write-start').click();
      await target.locator('.write-confirm').click();
      await target.locator('.write-result[data-result="ok"]').waitFor({ timeout: WAIT });
      assert.equal(await target.locator('.write-result').innerText(), 'ok, read back 42');
    } finally {
      await page.close();
      assertCleanExit(await run.gateway.stop());
    }
    assert.equal(await simWord(address, 'D120'), 42);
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
