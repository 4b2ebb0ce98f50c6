'use strict';

// Leak check: a few million mixed calls in one process — decodes of the seed
// corpus and of mutated inputs (most of which throw), compressed terms, shared
// input, encodes that succeed, throw or compress — printing the process's
// resident memory at intervals. Memory that keeps growing after the first
// intervals is a leak; memory that levels off is the heap settling.
//
//   npm run leak-check [-- --calls 4000000] [-- --addon FILE]

const path = require('node:path');
const { loadCorpus, makeInput, exactBuffer } = require('./mutator');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at === -1 ? fallback : args[at + 1];
};
const CALLS = Number(option('--calls', 4e6));
const REPORTS = 16;
const addon = require(path.resolve(option('--addon', path.join(__dirname, '..', '..', 'src', 'build', 'Release', 'etf_napi.node'))));

const corpus = loadCorpus();
// A fixed pool of inputs, so that what is measured is the add-on's memory,
// not a growing pool: seeds as they are, and mutated ones.
const inputs = [...corpus, ...Array.from({ length: 2000 }, (_, i) => exactBuffer(makeInput(corpus, 7, i)))];
const shared = corpus.slice(0, 20).map((b) => {
  const view = new Uint8Array(new SharedArrayBuffer(b.length));
  view.set(b);
  return view;
});
const cyclic = {};
cyclic.self = cyclic;
const values = [
  { id: 1, name: 'row', tags: ['a', 'b'], score: 1.5, big: 2n ** 70n },
  ['x'.repeat(300), 'é'.repeat(50), [], {}, null, true, -7, 2 ** 40],
  new Array(200).fill({ k: 'v' }),
  Symbol('refused'),
  [1, () => 0],
  cyclic,
  new Proxy({ a: 1 }, { ownKeys() { throw new Error('trap'); } }),
];

const mb = (n) => `${(n / 2 ** 20).toFixed(1)} MB`;
const report = (calls, started) => {
  if (global.gc) global.gc();
  const { rss, heapUsed, external } = process.memoryUsage();
  console.log(`${String(calls).padStart(9)} calls  rss ${mb(rss).padStart(9)}  heap ${mb(heapUsed).padStart(8)}  external ${mb(external).padStart(8)}  ${((Date.now() - started) / 1000).toFixed(0)} s`);
};

// Every mapping: plain, big integers as text, the exact mode, binaries as
// Buffers.
const DECODE_OPTIONS = [
  undefined,
  { bigintsAsStrings: true },
  { terms: true },
  { terms: true, binaries: 'buffer' },
  { binaries: 'buffer' },
];

const started = Date.now();
const counts = { values: 0, errors: 0 };
const attempt = (f) => {
  try {
    f();
    counts.values++;
  } catch {
    counts.errors++;
  }
};
for (let call = 0; call < CALLS; call++) {
  if (call % (CALLS / REPORTS) === 0) report(call, started);
  switch (call % 8) {
    case 0:
    case 1:
    case 2:
      attempt(() => addon.decode(inputs[call % inputs.length], DECODE_OPTIONS[(call >> 3) % DECODE_OPTIONS.length]));
      break;
    case 3:
      attempt(() => addon.decode(shared[call % shared.length]));
      break;
    case 4:
      attempt(() => addon.encode(values[call % values.length]));
      break;
    case 5:
      attempt(() => addon.encode(values[call % 3], { compress: true }));
      break;
    case 6:
      attempt(() => addon.decode(addon.encode(values[(call >> 3) % 3], { compress: (call & 8) !== 0 })));
      break;
    default:
      attempt(() => addon.decode(Buffer.from([131, 80, 0, 0, 0, 9, 1, 2, 3])));
  }
}
report(CALLS, started);
console.log(`${counts.values} calls returned, ${counts.errors} threw`);
