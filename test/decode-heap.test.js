'use strict';

// A term whose values cannot fit in the JavaScript heap is refused with an
// Error before they are made: the engine would otherwise abort the whole
// process, which no caller can catch. A few bytes of compressed input can
// ask for gigabytes, so each case runs in a child process, its heap set
// small where the case allows it.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const MESSAGE = /^The decoded value would not fit in the JavaScript heap \(it needs at least \d+ MB; \d+ MB are left, of which \d+ MB can be used\)$/;

// The child decodes, for each case, a compressed list of `count` copies of
// the term `element` (its bytes after 131) and prints the list's length or
// the Error's message.
const child = `
  const { decode } = require(${JSON.stringify(path.join(__dirname, '..'))});
  const zlib = require('node:zlib');
  const out = [];
  for (const [count, element, options] of JSON.parse(process.argv[1])) {
    const term = Buffer.alloc(6 + count * element.length);
    term.set([108]);
    term.writeUInt32BE(count, 1);
    for (let i = 0; i < count; i++) term.set(element, 5 + i * element.length);
    term[term.length - 1] = 106;
    const input = Buffer.concat([Buffer.from([131, 80, 0, 0, 0, 0]), zlib.deflateSync(term)]);
    input.writeUInt32BE(term.length, 2);
    try { out.push(decode(input, options).length); } catch (e) { out.push(e.message); }
  }
  console.log(JSON.stringify(out));
`;

function run(heapArgs, cases) {
  const stdout = execFileSync(process.execPath, [...heapArgs, '-e', child, JSON.stringify(cases)], { encoding: 'utf8' });
  return JSON.parse(stdout);
}

test('a term too large for a small heap is refused, and one that fits is decoded', () => {
  const cases = [
    [3e6, [106], {}], // 3,000,000 empty lists: 120 MB
    [2e6, [116, 0, 0, 0, 0], {}], // empty maps
    [1e6, [104, 0], { terms: true }], // empty Tuples
    [1e6, [116, 0, 0, 0, 0], { terms: true }], // empty Maps
    [1e6, [70, 63, 240, 0, 0, 0, 0, 0, 0], { terms: true }], // Floats
    [2e6, [116, 0, 0, 0, 1, 109, 0, 0, 0, 1, 97, 97, 1], {}], // maps of one kept key
    [1e6, [77, 0, 0, 0, 1, 3, 224], { terms: true }], // BitBinaries
    // strings, made while the input is read (longer than the ones a call
    // makes once and shares)
    [3e6, [109, 0, 0, 0, 17, ...Buffer.from('abcdefghijklmnopq')], {}],
    [1e5, [109, 0, 0, 0, 2, 97, 98], {}],
    [1e5, [106], {}],
    [1e5, [104, 0], { terms: true }],
  ];
  // One child a case: what an earlier case left for the collector counts as
  // used until it is collected.
  const out = cases.map((c) => run(['--max-old-space-size=64'], [c])[0]);
  for (const [i, got] of out.entries()) {
    if (cases[i][0] >= 1e6) assert.match(got, MESSAGE, `case ${i}`);
    else assert.equal(got, cases[i][0]);
  }
});

const NEEDED = 3 * 2 ** 30;
const skip = os.freemem() < NEEDED &&
  `needs ${NEEDED / 2 ** 30} GiB of free memory, ${(os.freemem() / 2 ** 30).toFixed(1)} GiB free`;

// 126 KB of input, 130,000,000 empty lists: about 5 GB of arrays, more than
// the engine's default heap holds on any machine.
test('130,000,000 empty lists in 126 KB are refused with the default heap', { skip }, () => {
  const [got] = run([], [[130e6, [106], {}]]);
  assert.match(got, MESSAGE);
});

// The heap is asked while the caller's input is still being read in place:
// nothing a program has put on the globals may run then, or it could detach
// the input under the decoder.
test('asking the heap runs none of the program\'s own globals', () => {
  const { decode } = require('..');
  const count = 200000;
  const term = Buffer.alloc(7 + count * 7);
  term.set([131, 108]);
  term.writeUInt32BE(count, 2);
  for (let i = 0; i < count; i++) term.set([109, 0, 0, 0, 2, 97, 98], 6 + i * 7);
  term[term.length - 1] = 106;
  const saved = { max: Math.max, min: Math.min };
  const called = [];
  Math.max = (...args) => { called.push('max'); return saved.max(...args); };
  Math.min = (...args) => { called.push('min'); return saved.min(...args); };
  let list;
  try {
    list = decode(term, { binaries: 'buffer' });
  } finally {
    Object.assign(Math, saved);
  }
  assert.deepEqual(called, []);
  assert.equal(list.length, count);
});
