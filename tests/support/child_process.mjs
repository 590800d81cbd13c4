// The programs a node test starts (cnet-gateway, cnet-sim, a broker), each
// stopped at the end however the test ends: SIGTERM, then SIGKILL three
// seconds later.
import { spawn } from 'node:child_process';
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

  async stop(signal = 'SIGTERM') {
    started.delete(this);
    if (this.done) return this.exited;
    this.proc.kill(signal);
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 3000);
    const status = await this.exited;
    clearTimeout(timer);
    return status;
  }
}

export async function stopAll() {
  for (const child of [...started]) await child.stop();
}
