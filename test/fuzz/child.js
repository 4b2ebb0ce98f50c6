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
const { loadCorpus, makeInput, exactBuffer, rng } = require('./mutator');

const [addonPath, mode, fromText, toText] = process.argv.slice(2);
const addon = require(path.resolve(addonPath));

// The package's own JavaScript (format, packetDecoder, the command) loads
// the add-on through lib/binding.js: that module is made to give the add-on
// under test, so that everything it calls runs the sanitized build.
const ROOT = path.join(__dirname, '..', '..');
const bindingPath = require.resolve(path.join(ROOT, 'lib', 'binding.js'));
require.cache[bindingPath] = { id: bindingPath, filename: bindingPath, loaded: true, exports: addon };
const { isDeepStrictEqual } = require('node:util');
const { format } = require(path.join(ROOT, 'lib', 'terms.js'));
const { PacketDecoder, FrameError } = require(path.join(ROOT, 'lib', 'packet.js'));
const { show } = require(path.join(ROOT, 'bin', 'etf-napi.js'));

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

// Checks what else is made of an input and the value decode gave for it,
// and gives a problem found, or null. Each is asked of some inputs only.
//   - the exact mode: the value encodes, and decodes again to a value that
//     encodes to the same bytes (the round trip holds);
//   - format gives a string or throws an Error;
//   - packetDecoder, the input framed and split at random places, gives
//     what decode gives with the same limits;
//   - the command's decode path (Erlang syntax or JSON) gives a string or
//     throws an Error.
// encode writes as deep as decode reads with maxDepth: 1000.
const DEEPEST = { maxDepth: 1000 };
function exactRoundTrip(value, options) {
  let bytes;
  try {
    bytes = addon.encode(value, DEEPEST);
  } catch (e) {
    return `exact encode of the decoded value threw ${describe(e)}`;
  }
  let again;
  try {
    again = addon.encode(addon.decode(bytes, options), DEEPEST);
  } catch (e) {
    return `exact decode of the encoded value threw ${describe(e)}`;
  }
  return again.equals(bytes) ? null : 'the exact round trip changed the bytes';
}

function formatted(value) {
  try {
    const text = format(value);
    return typeof text === 'string' ? null : `format returned ${describe(text)}`;
  } catch (e) {
    return e instanceof Error ? null : `format threw ${describe(e)}`;
  }
}

// The same limits as packetDecoder's defaults.
const PACKET_LIMITS = { maxInflated: 64 * 1024 * 1024, maxBigIntBytes: 64 * 1024 };

function packetSplit(bytes, options, index) {
  const framed = Buffer.alloc(4 + bytes.length);
  framed.writeUInt32BE(bytes.length);
  framed.set(bytes, 4);
  const random = rng(index);
  const cuts = [0];
  for (let n = random() % 4; n > 0; n--) cuts.push(random() % (framed.length + 1));
  cuts.push(framed.length);
  cuts.sort((a, b) => a - b);
  const decoder = new PacketDecoder({ ...options });
  const out = [];
  decoder.push = (x) => out.push(x);
  for (let i = 1; i < cuts.length; i++) {
    decoder._transform(framed.subarray(cuts[i - 1], cuts[i]), null, () => {});
  }
  decoder._flush(() => {});
  let expected;
  try {
    expected = addon.decode(exactBuffer(bytes), { ...options, ...PACKET_LIMITS });
    if (expected === null) expected = undefined;
  } catch (e) {
    expected = e;
  }
  if (out.length !== 1) return `packetDecoder gave ${out.length} values for one frame`;
  if (expected instanceof Error) {
    const ok = out[0] instanceof FrameError && out[0].cause !== undefined && out[0].cause.message === expected.message;
    return ok ? null : `packetDecoder gave ${describe(out[0])} where decode threw ${expected.message}`;
  }
  return isDeepStrictEqual(out[0], expected) ? null : 'packetDecoder gave another value than decode';
}

function command(bytes, json) {
  try {
    const text = show(bytes, { json });
    return typeof text === 'string' ? null : `the command's decode gave ${describe(text)}`;
  } catch (e) {
    return e instanceof Error ? null : `the command's decode threw ${describe(e)}`;
  }
}

// Inputs the fuzzer found failing only after earlier calls (the add-on keeps
// map keys between calls): decoded in turn, before the range, by every
// child, so that the sanitized build meets them again.
const SEQUENCES = [
  // A map whose key is the empty atom, twice: the second lookup of the kept
  // empty key compared no bytes through a null pointer (UBSan).
  [[131, 116, 0, 0, 0, 1, 119, 0, 97, 1], [131, 116, 0, 0, 0, 1, 119, 0, 97, 1]],
];

function sequences() {
  for (const inputs of SEQUENCES) {
    for (const bytes of inputs) {
      try {
        addon.decode(exactBuffer(Buffer.from(bytes)));
      } catch (e) {
        if (!(e instanceof Error)) say(`BAD -1 a sequence's decode threw ${describe(e)}`);
      }
    }
  }
}

function fuzz(seed, from, to) {
  sequences();
  const corpus = loadCorpus();
  const counts = { inputs: 0, values: 0, errors: {}, roundTrips: 0, formatted: 0, packets: 0, commands: 0 };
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
    const options = OPTIONS[i % OPTIONS.length];
    const exact = options !== undefined && options.terms === true;
    if (exact) {
      // Every term the exact mode gives encodes back.
      const problem = exactRoundTrip(value, options);
      if (problem !== null) say(`BAD ${i} ${problem}`);
      counts.roundTrips++;
    } else {
      // What decode made must encode, or fail with an Error.
      try {
        const out = addon.encode(value);
        if (!Buffer.isBuffer(out)) say(`BAD ${i} encode of the decoded value returned ${describe(out)}`);
      } catch (e) {
        if (!(e instanceof Error)) say(`BAD ${i} encode of the decoded value threw ${describe(e)}`);
      }
    }
    const problems = [formatted(value)];
    counts.formatted++;
    if (i % 4 === 1) {
      problems.push(packetSplit(bytes, options, i));
      counts.packets++;
    }
    if (i % 4 === 2) {
      problems.push(command(bytes, i % 8 === 6));
      counts.commands++;
    }
    for (const problem of problems) if (problem !== null) say(`BAD ${i} ${problem}`);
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
