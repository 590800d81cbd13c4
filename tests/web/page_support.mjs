// What the page's browser test and the README's screenshots share: the
// gateway's and the simulator's processes (each stopped at the end, however
// it ends), and Debian's chromium through playwright-core.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';

export const WAIT = 10000;  // for anything that should happen within a few scan intervals

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const started = new Set();

export class Child {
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

export async function stopAll() {
  for (const child of [...started]) await child.stop();
}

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
