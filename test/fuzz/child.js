'use strict';

// One fuzzing process, started by runner.js:
//
//   node child.js ADDON SEED FROM TO   decodes inputs FROM..TO-1 of run SEED
//   node child.js ADDON hostile FROM TO  encodes hostile values FROM..TO-1
//
// Before each input it writes the input's index on its own line to stdout,
// so that when the process dies the runner knows which input killed it. An
// outcome other than a value or a thrown Error is written as a line
// "BAD index what", and the process goes on. At the end it writes
// "DONE" and the counts of outcomes as JSON.

const fs = require('node:fs');
const path = require('node:path');
const { loadCorpus, makeInput, exactBuffer } = require('./mutator');

const [addonPath, mode, fromText, toText] = process.argv.slice(2);
const addon = require(path.resolve(addonPath));

const say = (line) => fs.writeSync(1, `${line}\n`);
const describe = (thrown) => {
  try {
    return `${typeof thrown} ${String(thrown)}`.slice(0, 200);
  } catch {
    return typeof thrown;
  }
};

// The plain mapping and the exact one, binaries as strings and as Buffers.
const OPTIONS = [
  undefined,
  { bigintsAsStrings: true },
  { terms: true },
  { terms: true, binaries: 'buffer' },
  { binaries: 'buffer', bigintsAsStrings: true },
];

// The same bytes over a SharedArrayBuffer, which the decoder copies first.
function sharedCopy(bytes) {
  const view = new Uint8Array(new SharedArrayBuffer(bytes.length));
  view.set(bytes);
  return view;
}

// The same bytes under a DataView over an exact-size ArrayBuffer.
const dataView = (bytes) => {
  const buffer = exactBuffer(bytes);
  return new DataView(buffer.buffer, buffer.byteOffset, buffer.length);
};

function fuzz(seed, from, to) {
  const corpus = loadCorpus();
  const counts = { inputs: 0, values: 0, errors: {} };
  for (let i = from; i < to; i++) {
    say(i);
    const bytes = makeInput(corpus, seed, i);
    // Mostly a Buffer; now and then a DataView, or shared memory.
    const input = i % 8 === 7 ? sharedCopy(bytes) : i % 8 === 3 ? dataView(bytes) : exactBuffer(bytes);
    counts.inputs++;
    let value;
    try {
      value = addon.decode(input, OPTIONS[i % OPTIONS.length]);
    } catch (e) {
      if (!(e instanceof Error)) say(`BAD ${i} decode threw ${describe(e)}`);
      else counts.errors[e.message] = (counts.errors[e.message] || 0) + 1;
      continue;
    }
    counts.values++;
    // What decode made must encode, or fail with an Error.
    try {
      const out = addon.encode(value);
      if (!Buffer.isBuffer(out)) say(`BAD ${i} encode of the decoded value returned ${describe(out)}`);
    } catch (e) {
      if (!(e instanceof Error)) say(`BAD ${i} encode of the decoded value threw ${describe(e)}`);
    }
  }
  say(`DONE ${JSON.stringify(counts)}`);
}

function hostile(from, to) {
  const { HOSTILE_VALUES, checkHostile } = require('./hostile-encode');
  const counts = { inputs: 0, values: 0, errors: {} };
  for (let i = from; i < to; i++) {
    say(i);
    counts.inputs++;
    const problem = checkHostile(addon, HOSTILE_VALUES[i]);
    if (problem) say(`BAD ${i} ${HOSTILE_VALUES[i].name}: ${problem}`);
    else counts.values++;
  }
  say(`DONE ${JSON.stringify(counts)}`);
}

if (mode === 'hostile') hostile(Number(fromText), Number(toText));
else fuzz(Number(mode), Number(fromText), Number(toText));
