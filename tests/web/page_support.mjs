// What the page's browser test and the README's screenshots share: the
// gateway's and the simulator's processes (each stopped at the end, however
// it ends), and Debian's chromium through playwright-core.
import { createRequire } from 'node:module';
import path from 'node:path';

export { WAIT, sleep, started, Child, stopAll } from '../support/child_process.mjs';
import { Child } from '../support/child_process.mjs';

export async function startGateway(program, map, { writes = false, port = 0, extra = [] } = {}) {
  const args = [map, '--http', '127.0.0.1:' + port, ...extra];
  if (writes) args.push('--http-writes');
  const gateway = new Child(program, args);
  const [, url] = await gateway.waitFor('err', /page at (https?:\/\/127\.0\.0\.1:\d+\/)/);
  return { gateway, url, port: Number(new URL(url).port) };
}

export async function startSim(program, { port = 0, faults = [], extra = [] } = {}) {
  const args = ['--tcp', '127.0.0.1:' + port, '--station', '1,2', '--quiet', ...extra];
  for (const rule of faults) args.push('--fault', rule);
  const sim = new Child(program, args);
  const [, address] = await sim.waitFor('out', /^(127\.0\.0\.1:\d+)$/m);
  return { sim, address };
}

export function launchChromium(webDir, extraArgs = []) {
  const { chromium } = createRequire(path.join(webDir, 'package.json'))('playwright-core');
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', ...extraArgs],
  });
}

// The two sizes the page is made for: a desktop and a phone held upright.
export const DESKTOP = { width: 1280, height: 900 };
export const PHONE = { width: 390, height: 844 };
