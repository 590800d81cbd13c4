#!/usr/bin/env node
// Writes the Sparkplug B payload schema as a .proto, derived from the
// schema module that the npm package sparkplug-payload publishes
// (lib/sparkplugPayloadProto.js, generated from the .proto by protobufjs):
// every encoder there writes each field as
//   writer.uint32(/* id N, wireType W =*/..).TYPE(message.FIELD)      scalars
//   $root.PATH.TYPE.encode(message.FIELD[i], writer.uint32(/* id N ..  messages
// and every type opens with `NAME = (function() {` at its nesting depth.
// The enum DataType is read from its `values[valuesById[N] = "NAME"] = N`.
// The value extension messages have no fields the module encodes; they
// come out empty, which leaves their contents to protobuf's unknown fields.
//
//   derive-sparkplug-proto.mjs SCHEMA.js > sparkplug_b.proto
// The committed proto/sparkplug_b.proto is this script's output; a test
// derives it again from the installed package and compares.
import { readFileSync } from 'node:fs';

const source = readFileSync(process.argv[2], 'utf8').split('\n');
const snake = (name) => name.replace(/[A-Z]/g, (c) => '_' + c.toLowerCase());

// Types by their dotted path below org.eclipse.tahu.protobuf.
const types = new Map();  // path -> {fields: [], enumValues: null}
const stack = [];         // [{name, indent}]
let inEncode = null;
const fieldsOf = (path) => types.get(path).fields;
for (const line of source) {
  const open = line.match(/^(\s*)(?:[\w$]+\.)?(\w+) = \(function\(\) \{/);
  if (open) {
    const indent = open[1].length;
    while (stack.length && stack[stack.length - 1].indent >= indent) stack.pop();
    stack.push({ name: open[2], indent });
    const path = stack.map((s) => s.name).join('.');
    types.set(path, { fields: [], enumValues: null });
    inEncode = null;
    continue;
  }
  const path = stack.map((s) => s.name).join('.');
  if (/\.encode = function encode\(/.test(line)) { inEncode = path; continue; }
  if (/\.encodeDelimited = function/.test(line)) { inEncode = null; continue; }
  const enumValue = line.match(/values\[valuesById\[(\d+)\] = "(\w+)"\] = \d+/);
  if (enumValue) {
    const t = types.get(path);
    (t.enumValues ??= []).push([enumValue[2], Number(enumValue[1])]);
    continue;
  }
  if (!inEncode) continue;
  const id = line.match(/\/\* id (\d+), wireType \d+ =\*\//);
  if (!id) continue;
  const nested = line.match(/\$root\.org\.eclipse\.tahu\.protobuf\.([\w.]+)\.encode\(message\.(\w+)(\[i\])?/);
  const scalar = line.match(/=\*\/\d+\)\.(\w+)\(message\.(\w+)(\[i\])?\)/);
  const [type, field, repeated] = nested ? [nested[1], nested[2], nested[3]] : [scalar[1], scalar[2], scalar[3]];
  fieldsOf(inEncode).push({ id: Number(id[1]), type, name: snake(field), repeated: Boolean(repeated) });
}
const prefix = 'org.eclipse.tahu.protobuf.';
for (const path of [...types.keys()]) {
  const t = types.get(path);
  types.delete(path);
  if (path.startsWith(prefix)) types.set(path.slice(prefix.length), t);
}

const out = [
  '// The Sparkplug B payload, derived by scripts/derive-sparkplug-proto.mjs from',
  '// sparkplug-payload 1.0.3 (npm), lib/sparkplugPayloadProto.js. Do not edit.',
  'syntax = "proto2";',
  '',
  'package org.eclipse.tahu.protobuf;',
  '',
];
function emit(path, depth) {
  const t = types.get(path);
  const pad = '  '.repeat(depth);
  const name = path.split('.').pop();
  if (t.enumValues) {
    out.push(`${pad}enum ${name} {`);
    for (const [n, v] of t.enumValues) out.push(`${pad}  ${n} = ${v};`);
    out.push(`${pad}}`);
    return;
  }
  out.push(`${pad}message ${name} {`);
  for (const child of types.keys()) {
    if (child.startsWith(path + '.') && !child.slice(path.length + 1).includes('.')) emit(child, depth + 1);
  }
  for (const f of t.fields.sort((a, b) => a.id - b.id)) {
    const type = f.type;
    out.push(`${pad}  ${f.repeated ? 'repeated' : 'optional'} ${type} ${f.name} = ${f.id};`);
  }
  out.push(`${pad}}`);
}
for (const path of types.keys()) {
  if (!path.includes('.')) emit(path, 0);
}
process.stdout.write(out.join('\n') + '\n');
