// The README's pictures of the page, made again from a scripted run: the
// demo map with its press line on a cnet-sim process whose station 2 does
// not answer (so that a failing station, and its tags' reason, show), a
// trend of press/force, at the desktop's size and at a phone's held upright.
//
//   node tests/web/page_screenshots.mjs OUT_DIR      (scripts/page-screenshots runs it)
// with CNET_GATEWAY, CNET_SIM and CNET_DEMO_MAP in the environment.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { DESKTOP, PHONE, WAIT, launchChromium, sleep, startGateway, startSim, stopAll } from './page_support.mjs';

const env = process.env;
for (const name of ['CNET_GATEWAY', 'CNET_SIM', 'CNET_DEMO_MAP'])
  if (!env[name]) throw new Error(name + ' is not set: run scripts/page-screenshots');
const out = process.argv[2];
if (!out) throw new Error('usage: page_screenshots.mjs OUT_DIR');
const webDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'cnet-shots-'));
let browser;
try {
  const demo = path.resolve(env.CNET_DEMO_MAP);
  const memory = path.join(path.dirname(demo), 'demo.mem');
  const { address } = await startSim(env.CNET_SIM, { faults: ['noreply,for=2'], extra: ['--memory', memory] });
  // The demo map, its press line on the simulator's TCP port, the oven's
  // built-in simulator finding its memory beside the demo map.
  const map = path.join(folder, 'demo.toml');
  const text = fs.readFileSync(demo, 'utf8')
    .replace(/name = "press"\nsim = true[^\n]*\nsim_memory = "demo.mem"[^\n]*\n/, `name = "press"\ntcp = "${address}"\nretries = 0\nback_off = "5s"\nback_off_max = "5s"\n`)
    .replace(/sim_memory = "demo.mem"/g, `sim_memory = ${JSON.stringify(memory)}`)
    .replace(/links_every = "5s"/, 'links_every = "1s"');
  if (!text.includes(address)) throw new Error('the demo map no longer has the press link this script rewrites');
  fs.writeFileSync(map, text);
  const { url } = await startGateway(env.CNET_GATEWAY, map, { writes: true });

  browser = await launchChromium(webDir);
  for (const [size, file] of [[DESKTOP, 'page.png'], [PHONE, 'page-phone.png']]) {
    const page = await browser.newPage({ viewport: size });
    await page.goto(url);
    await page.waitForSelector('#status[data-state="live"]', { timeout: WAIT });
    await page.waitForSelector('.station-state[data-state="failing"]', { timeout: WAIT });
    await page.locator('tr.tag[data-tag="press/force"] button.name').click();
    await page.waitForSelector('#trend .time-label', { timeout: WAIT });
    await sleep(8000);  // a few more points on the chart
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(out, file) });
    await page.close();
    console.log(path.join(out, file));
  }
} finally {
  if (browser) await browser.close();
  await stopAll();
  fs.rmSync(folder, { recursive: true, force: true });
}
