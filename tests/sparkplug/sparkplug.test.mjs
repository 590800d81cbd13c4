// cnet-gateway as a Sparkplug B edge node and as a Home Assistant discovery
// source, checked with decoders no one here wrote: the npm packages
// sparkplug-payload (Sparkplug B's own payload codec) and mqtt, through a
// real mosquitto on a free loopback port. The maps are the demo map with
// an [mqtt] section, and maps whose line is a cnet-sim process the test
// controls (so that it can read and change the PLC's memory with the cnet
// tool, and silence a station with a fault rule).
//
// Run by ctest, with the programs' paths in the environment:
//   CNET_GATEWAY CNET_SIM CNET_TOOL CNET_DEMO_MAP CNET_SOURCE_DIR [MOSQUITTO]
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { WAIT, sleep, started, Child } from '../support/child_process.mjs';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const env = process.env;
for (const name of ['CNET_GATEWAY', 'CNET_SIM', 'CNET_TOOL', 'CNET_DEMO_MAP', 'CNET_SOURCE_DIR'])
  if (!env[name]) throw new Error(name + ' is not set: run this test through ctest');
const require = createRequire(import.meta.url);
const sparkplug = require('sparkplug-payload').get('spBv1.0');
const RawPayload = require('sparkplug-payload/lib/sparkplugPayloadProto.js').org.eclipse.tahu.protobuf.Payload;
const mqtt = require('mqtt');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'cnet-sparkplug-'));
const num = (v) => (v !== null && typeof v === 'object' ? v.toNumber() : v);

// ---- processes -------------------------------------------------------------

after(async () => {
  for (const child of [...started]) await child.stop();
  fs.rmSync(folder, { recursive: true, force: true });
});

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A mosquitto of its own for each test, on a free loopback port.
async function startBroker(name, port = 0) {
  port ||= await freePort();
  const config = path.join(folder, name + '.conf');
  fs.writeFileSync(config, `listener ${port} 127.0.0.1\nallow_anonymous true\npersistence false\n`);
  const broker = new Child(env.MOSQUITTO || '/usr/sbin/mosquitto', ['-c', config]);
  const deadline = Date.now() + WAIT;
  while (!(await canConnect(port))) {
    if (broker.done || Date.now() > deadline) throw new Error('mosquitto did not start: ' + broker.err);
    await sleep(50);
  }
  return { broker, port };
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
    socket.on('error', () => resolve(false));
  });
}

// Every message on `topics`, in order of arrival.
async function subscribe(port, topics) {
  const client = mqtt.connect(`mqtt://127.0.0.1:${port}`, { protocolVersion: 4, reconnectPeriod: 0 });
  const messages = [];
  client.on('message', (topic, payload, packet) => messages.push({ topic, payload, retain: packet.retain, qos: packet.qos }));
  await new Promise((resolve, reject) => { client.once('connect', resolve); client.once('error', reject); });
  await client.subscribeAsync(topics, { qos: 1 });
  const waitFor = async (predicate, what, ms = WAIT) => {
    const deadline = Date.now() + ms;
    for (;;) {
      const found = messages.find(predicate);
      if (found) return found;
      if (Date.now() > deadline) throw new Error(`no ${what}; had: ${messages.map((m) => m.topic).join(' ')}`);
      await sleep(20);
    }
  };
  return { client, messages, waitFor };
}

async function startSim(port = 0, faults = []) {
  const args = ['--tcp', '127.0.0.1:' + port, '--clients', '2', '--station', '1,2', '--quiet'];
  for (const rule of faults) args.push('--fault', rule);
  const sim = new Child(env.CNET_SIM, args);
  const [, address] = await sim.waitFor('out', /^(127\.0\.0\.1:\d+)$/m);
  return { sim, address };
}

// The cnet tool on the simulator's line: what the PLC holds.
function cnet(address, ...args) {
  return new Promise((resolve, reject) => {
    execFile(env.CNET_TOOL, ['--tcp', address, '--format', 'json', ...args], { timeout: 10000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`cnet ${args.join(' ')}: ${error.message}\n${stderr}`));
      else resolve(stdout);
    });
  });
}

async function simWord(address, word, station = 2) {
  const line = JSON.parse((await cnet(address, '--station', String(station), 'read', word)).trim().split('\n').pop());
  return line.values[0].decimal;
}

function writeMap(name, text) {
  const file = path.join(folder, name + '.toml');
  fs.writeFileSync(file, text);
  return file;
}

// The demo map, its simulator memory beside it, with an [mqtt] section.
function demoMap(name, mqttSection) {
  const demo = fs.readFileSync(env.CNET_DEMO_MAP, 'utf8')
    .replaceAll('sim_memory = "demo.mem"', `sim_memory = "${path.join(path.dirname(env.CNET_DEMO_MAP), 'demo.mem')}"`);
  return writeMap(name, demo.replace('[[link]]', mqttSection + '\n[[link]]'));
}

function lineMap(name, port, address, { extra = '', tags, gateway = '' } = {}) {
  return writeMap(name, `[gateway]
name = "cab"
publish_every = "30s"
${gateway}

[mqtt]
host = "127.0.0.1"
port = ${port}
keep_alive = "5s"
${extra}

[[link]]
name = "line"
tcp = "${address}"
stations = [1, 2]
timeout = "200ms"
retries = 0
back_off = "200ms"
back_off_max = "200ms"
${tags ?? `
[[tag]]
name = "level"
link = "line"
station = 1
address = "D0"
interval = "100ms"

[[tag]]
name = "speed"
link = "line"
station = 2
address = "D10"
type = "i16"
writable = true
interval = "100ms"

[[tag]]
name = "pump"
link = "line"
station = 2
address = "M0"
writable = true
interval = "100ms"
`}`);
}

// ---- Sparkplug B ---------------------------------------------------------------

const SPARKPLUG = 'payload = "sparkplug"\ngroup_id = "plant"\nnode_id = "demo"';

// The decoded Sparkplug messages of one node, with their kind and device.
// Data messages name no datatype: as a host does, the decoder takes each
// metric's from the birth that gave its alias.
const TYPES = ['Unknown', 'Int8', 'Int16', 'Int32', 'Int64', 'UInt8', 'UInt16', 'UInt32', 'UInt64', 'Float', 'Double',
  'Boolean', 'String'];
function decoded(messages) {
  const typeOf = new Map();
  return messages.filter((m) => m.topic.startsWith('spBv1.0/') && !m.topic.startsWith('spBv1.0/STATE/')).map((m) => {
    const [, group, kind, node, device] = m.topic.split('/');
    let bytes = m.payload;
    if (kind.endsWith('BIRTH')) {
      for (const x of sparkplug.decodePayload(bytes).metrics) if (x.alias !== undefined) typeOf.set(num(x.alias), x.type);
    } else if (kind.endsWith('DATA')) {
      const raw = RawPayload.decode(bytes);
      for (const x of raw.metrics) {
        assert.ok(!x.datatype, `${m.topic}: a datatype in a data message`);
        x.datatype = TYPES.indexOf(typeOf.get(num(x.alias)));
      }
      bytes = RawPayload.encode(raw).finish();
    }
    return { group, kind, node, device, topic: m.topic, qos: m.qos, retain: m.retain, payload: sparkplug.decodePayload(bytes) };
  });
}

// seq 0 in NBIRTH, then one more (mod 256) in every message after it but NDEATH.
function assertInSequence(list) {
  let expected = null;
  for (const m of list) {
    if (m.kind === 'NDEATH' || m.kind.endsWith('CMD')) continue;
    const seq = num(m.payload.seq);
    if (m.kind === 'NBIRTH') assert.equal(seq, 0, 'NBIRTH seq');
    else assert.equal(seq, expected, `${m.kind} ${m.device ?? ''} seq`);
    expected = (seq + 1) % 256;
  }
}

// One message of the list, decoded with the births before it.
function decodedOf(messages, m) {
  const list = decoded(messages.slice(0, messages.indexOf(m) + 1));
  return list[list.length - 1].payload;
}

function metricsByName(payload) {
  return Object.fromEntries(payload.metrics.map((m) => [m.name, m]));
}

async function sendCommand(port, topic, payload) {
  const client = mqtt.connect(`mqtt://127.0.0.1:${port}`, { protocolVersion: 4, reconnectPeriod: 0 });
  await new Promise((resolve, reject) => { client.once('connect', resolve); client.once('error', reject); });
  await client.publishAsync(topic, sparkplug.encodePayload(payload), { qos: 0 });
  await client.endAsync();
}

test('the demo map: births carry every tag typed; rebirth; NDEATH on kill carries the birth\'s bdSeq', async () => {
  const { broker, port } = await startBroker('demo');
  const watcher = await subscribe(port, ['spBv1.0/#']);
  const map = demoMap('demo-sparkplug', `[mqtt]\nhost = "127.0.0.1"\nport = ${port}\nkeep_alive = "5s"\n${SPARKPLUG}\n`);
  const gateway = new Child(env.CNET_GATEWAY, [map]);

  await watcher.waitFor((m) => m.topic === 'spBv1.0/plant/DBIRTH/demo/oven-1', 'oven DBIRTH');
  await watcher.waitFor((m) => m.topic === 'spBv1.0/plant/DBIRTH/demo/press-2', 'press-2 DBIRTH');
  await watcher.waitFor((m) => m.topic === 'spBv1.0/plant/DBIRTH/demo/press-1', 'press-1 DBIRTH');
  let all = decoded(watcher.messages);
  const nbirth = all.find((m) => m.kind === 'NBIRTH');
  assert.equal(nbirth.topic, 'spBv1.0/plant/NBIRTH/demo');
  const node = metricsByName(nbirth.payload);
  assert.equal(node.bdSeq.type, 'Int64');
  assert.equal(node['Node Control/Rebirth'].type, 'Boolean');
  assert.equal(node['Node Control/Rebirth'].value, false);
  const bdSeq = num(node.bdSeq.value);

  // Every tag of the map, as the demo memory holds it (its generators move
  // some: those are checked against their range), with datatype and unit.
  const expected = {
    'press-1': { 'press/strokes': ['UInt32', [0, 1e6]], 'press/force': ['Float', [40, 60], 'kN'] },
    'press-2': { 'press/running': ['Boolean', [false, true]], 'press/setpoint': ['Double', 12.5, 'mm'] },
    'oven-1': { 'oven/temperature': ['Double', [180, 190], '°C'], 'oven/recipe': ['String', 'BAC-10'] },
  };
  const aliases = new Set([num(node['Node Control/Rebirth'].alias)]);
  const aliasOf = {};
  for (const [device, tags] of Object.entries(expected)) {
    const birth = all.find((m) => m.kind === 'DBIRTH' && m.device === device);
    const metrics = metricsByName(birth.payload);
    for (const [name, [type, value, unit]] of Object.entries(tags)) {
      const m = metrics[name];
      assert.ok(m, `${device} DBIRTH lacks ${name}`);
      assert.equal(m.type, type, name);
      const v = num(m.value);
      if (type === 'Boolean') assert.ok(value.includes(v), `${name}: ${v}`);
      else if (Array.isArray(value)) assert.ok(v >= value[0] && v <= value[1], `${name}: ${v} outside ${value}`);
      else if (typeof value === 'number') assert.ok(Math.abs(v - value) < 1e-9, `${name}: ${v}`);
      else assert.equal(v, value, name);
      assert.equal(m.properties?.engUnit?.value, unit, `${name} unit`);
      assert.ok(num(m.timestamp) > Date.now() - 60000, `${name} timestamp`);
      const alias = num(m.alias);
      assert.ok(!aliases.has(alias), `alias ${alias} of ${name} is not unique`);
      aliases.add(alias);
      aliasOf[name] = alias;
    }
    assert.equal(metrics['Write Result'].type, 'String');
    assert.equal(birth.payload.metrics.length, Object.keys(tags).length + 1, `${device}: one metric per tag and Write Result`);
  }

  // The counter moves: DDATA by alias, each reading one more than the last
  // one published (or more, when a poll fell between two counts). Readings
  // from before the first session come first, as history.
  const strokes = () => decoded(watcher.messages).filter((m) => m.kind === 'DDATA' && m.device === 'press-1')
    .flatMap((m) => m.payload.metrics).filter((x) => num(x.alias) === aliasOf['press/strokes'] && !x.isHistorical)
    .map((x) => num(x.value));
  const first = num(metricsByName(all.find((m) => m.kind === 'DBIRTH' && m.device === 'press-1').payload)['press/strokes'].value);
  await watcher.waitFor(() => strokes().length >= 3, 'three DDATA of press/strokes');
  const counts = [first, ...strokes()];
  for (let i = 1; i < counts.length; ++i) assert.ok(counts[i] > counts[i - 1], `strokes went ${counts}`);

  // Node Control/Rebirth: NBIRTH (seq 0, same bdSeq) and every DBIRTH again.
  const before = watcher.messages.length;
  await sendCommand(port, 'spBv1.0/plant/NCMD/demo',
    { timestamp: Date.now(), metrics: [{ name: 'Node Control/Rebirth', type: 'Boolean', value: true }] });
  await watcher.waitFor((m, i) => i >= before && m.topic === 'spBv1.0/plant/NBIRTH/demo', 'NBIRTH after the rebirth command');
  for (const device of Object.keys(expected))
    await watcher.waitFor((m, i) => i >= before && m.topic === `spBv1.0/plant/DBIRTH/demo/${device}`, `${device} DBIRTH again`);
  all = decoded(watcher.messages);
  const births = all.filter((m) => m.kind === 'NBIRTH');
  assert.equal(births.length, 2);
  assert.equal(num(metricsByName(births[1].payload).bdSeq.value), bdSeq);
  assertInSequence(all);

  // Killed: the broker sends the will, an NDEATH with this session's bdSeq.
  await gateway.stop('SIGKILL');
  const death = await watcher.waitFor((m) => m.topic === 'spBv1.0/plant/NDEATH/demo', 'NDEATH after the kill');
  assert.equal(num(metricsByName(sparkplug.decodePayload(death.payload)).bdSeq.value), bdSeq);
  await watcher.client.endAsync();
  await broker.stop();
});

test('DDATA by alias in sequence; a DCMD write lands once; a graceful stop says NDEATH', async () => {
  const { broker, port } = await startBroker('write');
  const { sim, address } = await startSim();
  await cnet(address, '--station', '1', 'write', 'D0', '7');
  await cnet(address, '--station', '2', 'write', 'D10', '-20');
  const watcher = await subscribe(port, ['spBv1.0/#']);
  const dp = (m) => decodedOf(watcher.messages, m);
  const gateway = new Child(env.CNET_GATEWAY,
    [lineMap('write', port, address, { extra: SPARKPLUG, gateway: 'write_log = "write.log"' })]);
  const birth = await watcher.waitFor((m) => m.topic === 'spBv1.0/plant/DBIRTH/demo/line-2', 'line-2 DBIRTH');
  const metrics = metricsByName(sparkplug.decodePayload(birth.payload));
  assert.equal(metrics.speed.type, 'Int16');
  assert.equal(metrics.speed.value, -20);
  assert.equal(metrics.pump.type, 'Boolean');
  const speedAlias = num(metrics.speed.alias);

  // A change in the PLC: DDATA by alias, with the reading's timestamp.
  await cnet(address, '--station', '2', 'write', 'D10', '-300');
  const change = await watcher.waitFor((m) => m.topic === 'spBv1.0/plant/DDATA/demo/line-2' &&
    dp(m).metrics.some((x) => num(x.alias) === speedAlias && x.value === -300), 'DDATA of -300');
  const changed = dp(change).metrics[0];
  assert.equal(changed.name, undefined, 'data goes by alias');
  assert.ok(Math.abs(num(changed.timestamp) - Date.now()) < 10000);

  // A DCMD: written once, its outcome in the next DDATA. The same command
  // again (a redelivery) is not written again: the PLC keeps what it was
  // given in between.
  const command = { timestamp: Date.now(), metrics: [{ name: 'speed', type: 'Int16', value: -1234 }] };
  await sendCommand(port, 'spBv1.0/plant/DCMD/demo/line-2', command);
  const isResult = (m) => m.topic === 'spBv1.0/plant/DDATA/demo/line-2' &&
    dp(m).metrics.some((x) => x.value && String(x.value).includes('"metric":"speed"'));
  const outcome = await watcher.waitFor(isResult, 'the write\'s result');
  const result = JSON.parse(dp(outcome).metrics[0].value);
  assert.equal(result.result, 'ok');
  assert.equal(result.value, -1234);
  assert.equal(await simWord(address, 'D10'), -1234 & 0xffff);
  await cnet(address, '--station', '2', 'write', 'D10', '55');
  await sendCommand(port, 'spBv1.0/plant/DCMD/demo/line-2', command);
  await watcher.waitFor((m) => m.topic === 'spBv1.0/plant/DDATA/demo/line-2' &&
    dp(m).metrics.some((x) => num(x.alias) === speedAlias && x.value === 55), 'DDATA of 55');
  await sleep(500);
  assert.equal(await simWord(address, 'D10'), 55, 'the redelivered command was written again');

  // A bit by alias, and a metric that may not be written.
  await sendCommand(port, 'spBv1.0/plant/DCMD/demo/line-2',
    { timestamp: Date.now(), metrics: [{ alias: num(metrics.pump.alias), type: 'Boolean', value: true }] });
  await watcher.waitFor((m) => isResult(m) === false && m.topic === 'spBv1.0/plant/DDATA/demo/line-2' &&
    dp(m).metrics.some((x) => String(x.value).includes('"metric":"pump"') && String(x.value).includes('"ok"')), 'pump written');
  const line1 = metricsByName(sparkplug.decodePayload((await watcher.waitFor((m) => m.topic === 'spBv1.0/plant/DBIRTH/demo/line-1', 'line-1 DBIRTH')).payload));
  await sendCommand(port, 'spBv1.0/plant/DCMD/demo/line-1',
    { timestamp: Date.now(), metrics: [{ name: 'level', type: 'UInt16', value: 9 }] });
  const refused = await watcher.waitFor((m) => m.topic === 'spBv1.0/plant/DDATA/demo/line-1' &&
    dp(m).metrics.some((x) => String(x.value).includes('not writable')), 'level refused');
  assert.equal(num(dp(refused).metrics[0].alias), num(line1['Write Result'].alias));
  assert.equal(await simWord(address, 'D0', 1), 7);

  assert.deepEqual(await gateway.stop(), { code: 0, signal: null });
  // The write log: each command's write once, the redelivery not again.
  const logged = fs.readFileSync(path.join(folder, 'write.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(logged.map((l) => [l.surface, l.tag, l.result]),
    [['sparkplug', 'speed', 'ok'], ['sparkplug', 'pump', 'ok'], ['sparkplug', 'level', 'error']]);
  assert.deepEqual(logged[0].words, [-1234 & 0xffff]);
  await watcher.waitFor((m) => m.topic === 'spBv1.0/plant/NDEATH/demo', 'NDEATH on SIGTERM');
  assertInSequence(decoded(watcher.messages));
  await watcher.client.endAsync();
  await sim.stop();
  await broker.stop();
});

test('a silenced station: DDEATH, then a new DBIRTH when it answers again', async () => {
  const { broker, port } = await startBroker('silence');
  // The 15th request to station 2 gets no answer: its station has failed.
  const { sim, address } = await startSim(0, ['noreply,for=2,every=15,limit=1']);
  const watcher = await subscribe(port, ['spBv1.0/#']);
  const gateway = new Child(env.CNET_GATEWAY, [lineMap('silence', port, address, { extra: SPARKPLUG })]);
  const deviceTopic = (kind) => `spBv1.0/plant/${kind}/demo/line-2`;
  await watcher.waitFor((m) => m.topic === deviceTopic('DDEATH'), 'DDEATH of line-2');
  await watcher.waitFor((m) => m.topic === deviceTopic('DBIRTH') &&
    watcher.messages.indexOf(m) > watcher.messages.findIndex((d) => d.topic === deviceTopic('DDEATH')), 'DBIRTH after DDEATH');
  const all = decoded(watcher.messages);
  const kinds = all.filter((m) => m.device === 'line-2' && m.kind !== 'DDATA').map((m) => m.kind);
  assert.deepEqual(kinds.slice(0, 3), ['DBIRTH', 'DDEATH', 'DBIRTH']);
  assert.ok(!all.some((m) => m.device === 'line-1' && m.kind === 'DDEATH'), 'station 1 kept answering');
  assertInSequence(all);
  assert.deepEqual(await gateway.stop(), { code: 0, signal: null });
  await watcher.client.endAsync();
  await sim.stop();
  await broker.stop();
});

test('a broker restarted: a new session, its NBIRTH with the next bdSeq, every DBIRTH again', async () => {
  let { broker, port } = await startBroker('restart');
  let watcher = await subscribe(port, ['spBv1.0/#']);
  const gateway = new Child(env.CNET_GATEWAY, [demoMap('demo-restart',
    `[mqtt]\nhost = "127.0.0.1"\nport = ${port}\nkeep_alive = "5s"\nreconnect_min = "100ms"\nreconnect_max = "500ms"\n${SPARKPLUG}\n`)]);
  await watcher.waitFor((m) => m.topic === 'spBv1.0/plant/DBIRTH/demo/oven-1', 'oven DBIRTH');
  const bdSeq = num(metricsByName(decoded(watcher.messages).find((m) => m.kind === 'NBIRTH').payload).bdSeq.value);
  watcher.client.end(true);
  await broker.stop();
  ({ broker } = await startBroker('restart', port));
  watcher = await subscribe(port, ['spBv1.0/#']);
  const nbirth = await watcher.waitFor((m) => m.topic === 'spBv1.0/plant/NBIRTH/demo', 'NBIRTH after the restart', 20000);
  assert.equal(num(metricsByName(sparkplug.decodePayload(nbirth.payload)).bdSeq.value), (bdSeq + 1) % 256);
  for (const device of ['press-1', 'press-2', 'oven-1'])
    await watcher.waitFor((m) => m.topic === `spBv1.0/plant/DBIRTH/demo/${device}`, `${device} DBIRTH again`);
  assertInSequence(decoded(watcher.messages));
  assert.deepEqual(await gateway.stop(), { code: 0, signal: null });
  await watcher.client.endAsync();
  await broker.stop();
});

test('a reload in the same session: only the device whose metrics changed dies and is born again, seq goes on', async () => {
  const { broker, port } = await startBroker('reload');
  const { sim, address } = await startSim();
  await cnet(address, '--station', '2', 'write', 'D10', '-20');
  await cnet(address, '--station', '2', 'write', 'D11', '-21');
  const watcher = await subscribe(port, ['spBv1.0/#']);
  const tag = (name, station, address, extra = '') =>
    `[[tag]]\nname = "${name}"\nlink = "line"\nstation = ${station}\naddress = "${address}"\ntype = "i16"\ninterval = "100ms"\n${extra}\n`;
  const map = (speed) => lineMap('reload', port, address,
    { extra: SPARKPLUG, tags: tag('level', 1, 'D0') + tag('speed', 2, speed, 'writable = true') + tag('kept', 2, 'D12') });
  const gateway = new Child(env.CNET_GATEWAY, [map('D10')]);
  const birthOf = (device, from) => watcher.waitFor((m, i) => i >= from && m.topic === `spBv1.0/plant/DBIRTH/demo/${device}`,
    `${device} DBIRTH`);
  await birthOf('line-1', 0);
  const first = metricsByName(sparkplug.decodePayload((await birthOf('line-2', 0)).payload));
  assert.equal(first.speed.value, -20);

  const before = watcher.messages.length;
  map('D11');
  gateway.proc.kill('SIGHUP');
  const reborn = metricsByName(sparkplug.decodePayload((await birthOf('line-2', before)).payload));
  await gateway.waitFor('err', /the map taken in the same session/);
  await sleep(500);
  const all = decoded(watcher.messages);
  const said = all.slice(before).filter((m) => !m.kind.endsWith('DATA')).map((m) => `${m.kind} ${m.device ?? ''}`);
  assert.deepEqual(said, ['DDEATH line-2', 'DBIRTH line-2']);
  assert.equal(reborn.speed.type, 'Int16');
  assert.equal(reborn.speed.value, -21);
  assert.notEqual(num(reborn.speed.alias), num(first.speed.alias), 'the changed tag kept its alias');
  assert.equal(num(reborn.kept.alias), num(first.kept.alias));
  assertInSequence(all);
  assert.deepEqual(await gateway.stop(), { code: 0, signal: null });
  await watcher.waitFor((m) => m.topic === 'spBv1.0/plant/NDEATH/demo', 'NDEATH on SIGTERM');
  assert.equal(decoded(watcher.messages).filter((m) => m.kind === 'NBIRTH').length, 1);
  await watcher.client.endAsync();
  await sim.stop();
  await broker.stop();
});

// ---- Home Assistant discovery --------------------------------------------------

// What Home Assistant's MQTT integration needs of each component, and what
// this gateway promises besides.
const REQUIRED = {
  sensor: ['state_topic'],
  binary_sensor: ['state_topic'],
  number: ['command_topic'],
  switch: ['command_topic'],
  text: ['command_topic'],
};
const ALWAYS = ['name', 'unique_id', 'state_topic', 'value_template', 'availability', 'device'];

const DISCOVERY = 'discovery = "homeassistant"';

// The configuration variables Home Assistant's MQTT integration takes, per
// component, besides those every entity takes: a key outside these is an
// error in its log.
const ENTITY_FIELDS = ['availability', 'availability_mode', 'availability_template', 'availability_topic', 'device',
  'enabled_by_default', 'encoding', 'entity_category', 'entity_picture', 'icon', 'json_attributes_template',
  'json_attributes_topic', 'name', 'object_id', 'origin', 'payload_available', 'payload_not_available', 'qos',
  'unique_id'];
const FIELDS = {
  sensor: ['device_class', 'expire_after', 'force_update', 'last_reset_value_template', 'options', 'state_class',
    'state_topic', 'suggested_display_precision', 'unit_of_measurement', 'value_template'],
  binary_sensor: ['device_class', 'expire_after', 'force_update', 'off_delay', 'payload_off', 'payload_on',
    'state_topic', 'value_template'],
  number: ['command_template', 'command_topic', 'device_class', 'max', 'min', 'mode', 'optimistic', 'payload_reset',
    'retain', 'state_topic', 'step', 'unit_of_measurement', 'value_template'],
  switch: ['command_template', 'command_topic', 'device_class', 'optimistic', 'payload_off', 'payload_on', 'retain',
    'state_off', 'state_on', 'state_topic', 'value_template'],
  text: ['command_template', 'command_topic', 'max', 'min', 'mode', 'pattern', 'retain', 'state_topic',
    'value_template'],
};
const DEVICE_FIELDS = ['configuration_url', 'connections', 'hw_version', 'identifiers', 'manufacturer', 'model',
  'model_id', 'name', 'serial_number', 'suggested_area', 'sw_version', 'via_device'];
const AVAILABILITY_FIELDS = ['topic', 'payload_available', 'payload_not_available', 'value_template'];
const STATE_CLASSES = ['measurement', 'total', 'total_increasing'];

// Every key of a config is one its component takes, with a value of the
// kind Home Assistant checks for.
function assertTakenByHomeAssistant(component, config, what) {
  for (const key of Object.keys(config))
    assert.ok(ENTITY_FIELDS.includes(key) || FIELDS[component].includes(key), `${what} (${component}): ${key}`);
  for (const key of REQUIRED[component]) assert.ok(config[key] !== undefined, `${what} (${component}) lacks ${key}`);
  for (const key of Object.keys(config.device)) assert.ok(DEVICE_FIELDS.includes(key), `${what}: device ${key}`);
  for (const a of config.availability)
    for (const key of Object.keys(a)) assert.ok(AVAILABILITY_FIELDS.includes(key), `${what}: availability ${key}`);
  if (config.state_class !== undefined) {
    assert.equal(component, 'sensor', `${what}: a state_class on a ${component}`);
    assert.ok(STATE_CLASSES.includes(config.state_class), `${what}: state_class ${config.state_class}`);
  }
  if (config.entity_category !== undefined) assert.ok(['config', 'diagnostic'].includes(config.entity_category));
  for (const key of ['min', 'max', 'step']) {
    if (config[key] === undefined) continue;
    assert.equal(typeof config[key], 'number', `${what}: ${key}`);
    // The shortest text that reads back: no float noise in the config.
    assert.ok(String(config[key]).length <= 16, `${what}: ${key} is ${config[key]}`);
  }
}

test('Home Assistant discovery: one retained config per tag; a tag that leaves the map is removed', async () => {
  const { broker, port } = await startBroker('discovery');
  const map = demoMap('demo-discovery', `[mqtt]\nhost = "127.0.0.1"\nport = ${port}\n${DISCOVERY}\n`);
  let gateway = new Child(env.CNET_GATEWAY, [map]);
  const watcher = await subscribe(port, ['homeassistant/#', 'cnet/demo/#']);
  await watcher.waitFor((m) => m.topic === 'cnet/demo/$status' && String(m.payload) === 'online', 'online');
  const expected = {
    'press/strokes': 'sensor', 'press/force': 'sensor', 'press/running': 'binary_sensor',
    'press/setpoint': 'number', 'oven/temperature': 'sensor', 'oven/recipe': 'sensor',
  };
  const configs = {};
  for (const [tag, component] of Object.entries(expected)) {
    const topic = `homeassistant/${component}/demo/${tag.replace('/', '_')}/config`;
    const m = await watcher.waitFor((x) => x.topic === topic, topic);
    configs[tag] = JSON.parse(String(m.payload));
  }
  await gateway.stop();

  const uniqueIds = new Set();
  for (const [tag, config] of Object.entries(configs)) {
    const component = expected[tag];
    assertTakenByHomeAssistant(component, config, tag);
    for (const key of [...REQUIRED[component], ...ALWAYS]) assert.ok(config[key] !== undefined, `${tag} (${component}) lacks ${key}`);
    assert.equal(config.state_topic, `cnet/demo/${tag}`);
    assert.ok(!uniqueIds.has(config.unique_id), `${tag}: unique_id ${config.unique_id} twice`);
    uniqueIds.add(config.unique_id);
    assert.equal(config.availability[0].topic, 'cnet/demo/$status');
    assert.equal(config.availability[0].payload_available, 'online');
    assert.ok(config.device.identifiers.length > 0 && config.device.name, `${tag} device`);
  }
  assert.equal(configs['press/setpoint'].command_topic, 'cnet/demo/press/setpoint/set');
  assert.equal(configs['press/setpoint'].unit_of_measurement, 'mm');
  assert.equal(configs['press/setpoint'].step, 0.1);
  assert.equal(configs['press/setpoint'].min, -3276.8);
  assert.equal(configs['press/force'].unit_of_measurement, 'kN');
  assert.equal(configs['press/strokes'].command_topic, undefined);
  // The stations are the devices.
  assert.deepEqual(configs['press/strokes'].device, configs['press/force'].device);
  assert.notDeepEqual(configs['press/strokes'].device, configs['press/running'].device);

  // The same gateway on a smaller map: the config of the tag it lost is
  // cleared (an empty retained message), the others stay.
  const smaller = fs.readFileSync(map, 'utf8').replace(/\[\[tag\]\]\nname = "oven\/recipe"[^[]*/, '');
  const before = watcher.messages.length;
  gateway = new Child(env.CNET_GATEWAY, [writeMap('demo-discovery-smaller', smaller)]);
  const recipeTopic = 'homeassistant/sensor/demo/oven_recipe/config';
  await watcher.waitFor((m, i) => i >= before && m.topic === recipeTopic && m.payload.length === 0, 'the removal of oven/recipe');
  await gateway.stop();
  const fresh = await subscribe(port, ['homeassistant/#']);
  await fresh.waitFor((m) => m.topic === 'homeassistant/sensor/demo/oven_temperature/config', 'the retained configs');
  await sleep(300);
  assert.ok(!fresh.messages.some((m) => m.topic === recipeTopic), 'the removed config is still retained');
  // The tags' configs but the removed one, and the gateway device's link
  // diagnostics: up and eight counters for each of the two links.
  assert.equal(fresh.messages.length, Object.keys(expected).length - 1 + 2 * 9);
  await fresh.client.endAsync();
  await watcher.client.endAsync();
  await broker.stop();
});

test('Home Assistant discovery: hex and str as text, switches with HA\'s defaults, map keys, a gateway device; writes as HA sends them', async () => {
  const { broker, port } = await startBroker('discovery-kinds');
  const { sim, address } = await startSim();
  const tag = (name, address, extra = '') =>
    `\n[[tag]]\nname = "${name}"\nlink = "line"\nstation = 1\naddress = "${address}"\ninterval = "100ms"\n${extra}`;
  const tags = tag('code', 'D0', 'type = "hex"') + tag('mode', 'D1', 'type = "hex"\nwritable = true') +
    tag('label', 'D2', 'type = "str"\nlength = 4\nwritable = true') + tag('valve', 'M0', 'writable = true') +
    tag('level', 'D10', 'type = "i16"\nscale = 0.1\nwritable = true\nunit = "m"') +
    tag('energy', 'D20', 'type = "u32"\nunit = "kWh"\ndevice_class = "energy"\nstate_class = "total_increasing"\n' +
      'entity_category = "diagnostic"');
  const gateway = new Child(env.CNET_GATEWAY, [lineMap('kinds', port, address, { extra: DISCOVERY, tags })]);
  const watcher = await subscribe(port, ['homeassistant/#', 'cnet/cab/#']);
  const configTopic = (component, object) => `homeassistant/${component}/cab/${object}/config`;
  const expected = { code: 'sensor', mode: 'text', label: 'text', valve: 'switch', level: 'number', energy: 'sensor' };
  const configs = {};
  for (const [name, component] of Object.entries(expected))
    configs[name] = JSON.parse(String((await watcher.waitFor((m) => m.topic === configTopic(component, name), name)).payload));
  const links = ['up', 'polls', 'failures', 'timeouts', 'retries', 'reconnects', 'writes', 'write_failures', 'response'];
  const diagnostics = {};
  for (const counter of links) {
    const component = counter === 'up' ? 'binary_sensor' : 'sensor';
    diagnostics[counter] = JSON.parse(String((await watcher.waitFor((m) => m.topic === configTopic(component, `link-line-${counter}`),
      counter)).payload));
    assertTakenByHomeAssistant(component, diagnostics[counter], `link ${counter}`);
    assert.equal(diagnostics[counter].entity_category, 'diagnostic');
    assert.equal(diagnostics[counter].state_topic, 'cnet/cab/$links/line');
  }
  for (const [name, config] of Object.entries(configs)) assertTakenByHomeAssistant(expected[name], config, name);

  assert.equal(configs.code.state_class, undefined, 'hex is text: no state_class');
  assert.equal(configs.code.unit_of_measurement, undefined);
  assert.equal(configs.mode.max, 6);
  assert.equal(configs.label.max, 4);
  // A switch that takes Home Assistant's defaults: ON and OFF both ways.
  for (const key of ['payload_on', 'payload_off', 'state_on', 'state_off']) assert.equal(configs.valve[key], undefined, key);
  assert.equal(configs.level.min, -3276.8);
  assert.equal(configs.level.max, 3276.7);
  assert.equal(configs.level.step, 0.1);
  assert.deepEqual([configs.energy.device_class, configs.energy.state_class, configs.energy.entity_category],
    ['energy', 'total_increasing', 'diagnostic']);
  // The stations are devices via the gateway's own, which has the link diagnostics.
  const gatewayDevice = diagnostics.up.device;
  assert.equal(configs.code.device.via_device, gatewayDevice.identifiers[0]);
  assert.ok(!gatewayDevice.via_device);

  // What Home Assistant sends: a text entity's text as it is (digits and
  // true stay text), a switch's ON and OFF, a number's digits.
  const state = async (name, value) => watcher.waitFor((m) => m.topic === `cnet/cab/${name}` &&
    JSON.parse(String(m.payload)).value === value, `${name} = ${JSON.stringify(value)}`);
  const publish = (name, payload) => watcher.client.publishAsync(`cnet/cab/${name}/set`, payload, { qos: 1 });
  for (const [name, payload, value] of [['label', '0042', '0042'], ['label', 'true', 'true'], ['valve', 'ON', true],
    ['valve', 'OFF', false], ['level', '-3276.8', -3276.8], ['mode', '0x1A2B', '0x1A2B']]) {
    await publish(name, payload);
    await state(name, value);
  }
  // The PLC holds the text "true": "tr" in its first word, the first character low.
  assert.equal(await simWord(address, 'D2', 1), 0x7274);

  // Home Assistant started again: every config once more.
  const before = watcher.messages.filter((m) => m.topic.endsWith('/config')).length;
  await watcher.client.publishAsync('homeassistant/status', 'online', { qos: 1 });
  await watcher.waitFor(() => watcher.messages.filter((m) => m.topic.endsWith('/config')).length >= 2 * before,
    'the configs again');
  assert.deepEqual(await gateway.stop(), { code: 0, signal: null });
  await watcher.client.endAsync();
  await sim.stop();
  await broker.stop();
});

// ---- the schema ----------------------------------------------------------------

test('proto/sparkplug_b.proto is what the installed sparkplug-payload derives to', async () => {
  const schema = require.resolve('sparkplug-payload/lib/sparkplugPayloadProto.js');
  const derived = await new Promise((resolve, reject) => {
    execFile(process.execPath, [path.join(env.CNET_SOURCE_DIR, 'scripts/derive-sparkplug-proto.mjs'), schema],
      (error, stdout, stderr) => (error ? reject(new Error(stderr)) : resolve(stdout)));
  });
  assert.equal(derived, fs.readFileSync(path.join(env.CNET_SOURCE_DIR, 'proto/sparkplug_b.proto'), 'utf8'));
});
