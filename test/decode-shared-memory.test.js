'use strict';

// Input over a SharedArrayBuffer may change while it is read. The decoder
// reads such input from a private copy, so another thread rewriting the bytes
// can change the value decoded, never crash the process.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');
const { decode } = require('../');

const COUNT = 200000; // characters of the binary
const header = [131, 109, ...[24, 16, 8, 0].map((s) => ((COUNT * 2) >>> s) & 255)];

// A worker toggles every 'é' (C3 A9) of the binary to 'AA' and back until
// told to stop through the first word of `control`.
const toggler = `
  const { workerData } = require('node:worker_threads');
  const { shared, control, start } = workerData;
  const bytes = new Uint8Array(shared);
  const flag = new Int32Array(control);
  Atomics.store(flag, 1, 1);
  for (let round = 0; Atomics.load(flag, 0) === 0; round++) {
    const [a, b] = round % 2 === 0 ? [0x41, 0x41] : [0xc3, 0xa9];
    for (let i = start; i < bytes.length; i += 2) { bytes[i] = a; bytes[i + 1] = b; }
  }
`;

test('decoding shared memory that another thread rewrites', async () => {
  const shared = new SharedArrayBuffer(header.length + COUNT * 2);
  const bytes = new Uint8Array(shared);
  bytes.set(header);
  for (let i = header.length; i < bytes.length; i += 2) { bytes[i] = 0xc3; bytes[i + 1] = 0xa9; }
  assert.equal(decode(bytes), 'é'.repeat(COUNT)); // still, it decodes in full

  const control = new SharedArrayBuffer(8);
  const flag = new Int32Array(control);
  const worker = new Worker(toggler, { eval: true, workerData: { shared, control, start: header.length } });
  const exited = new Promise((resolve, reject) => { worker.on('exit', resolve); worker.on('error', reject); });
  while (Atomics.load(flag, 1) === 0) await new Promise((r) => setTimeout(r, 1));

  const views = [bytes, Buffer.from(shared), new DataView(shared)];
  const until = Date.now() + 1500;
  let decodes = 0;
  try {
    while (Date.now() < until) {
      const value = decode(views[decodes % views.length]);
      assert.equal(typeof value, 'string');
      decodes++;
    }
  } finally {
    Atomics.store(flag, 0, 1);
    await exited;
  }
  assert.ok(decodes > 0);
});

test('unshared views decode as before', () => {
  const plain = Buffer.from([131, 109, 0, 0, 0, 2, 0xc3, 0xa9]);
  const cases = [
    plain,
    new Uint8Array(plain),
    new DataView(new Uint8Array(plain).buffer),
    new Uint8Array(new Uint8Array([1, 2, ...plain]).buffer, 2), // at an offset
  ];
  for (const view of cases) assert.equal(decode(view), 'é');
  const sharedAtOffset = new Uint8Array(new SharedArrayBuffer(plain.length + 3), 3);
  sharedAtOffset.set(plain);
  assert.equal(decode(sharedAtOffset), 'é');
});
