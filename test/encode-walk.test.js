'use strict';

// The encoder's walk (src/encoder/walk.js) on its own: the tape it writes
// for small values, lane by lane, as the writer (src/encoder/writer.cc)
// reads it, and the tape it lends to an encode started from a getter.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadAddonJs, protocol } = require('./helpers/addon-js');
const { terms } = require('../lib/binding.js');

const walker = loadAddonJs('src/encoder/walk.js')(protocol, terms);

const name = Object.fromEntries(Object.entries(protocol.tapeKind).map(([n, v]) => [v, n]));
const H = protocol.holderSlot;
const C = protocol.countSlot;

// The tape of one walk: the holder it gives, or the shared one.
function tapeOf(value) {
  const own = walker.walk(value);
  const h = own === undefined ? walker.sharedHolder : own;
  const counts = h[H.COUNTS];
  return {
    kinds: Array.from(h[H.KINDS].subarray(0, counts[C.KINDS]), (k) => name[k]),
    ints: Array.from(h[H.INTS].subarray(0, counts[C.INTS])),
    floats: Array.from(h[H.FLOATS].subarray(0, counts[C.FLOATS])),
    bigs: Array.from(h[H.BIGS].subarray(0, counts[C.BIGS])),
    side: Array.from({ length: counts[C.SIDE] }, (_, i) => h[H.SIDE][i]),
    segs: Array.from({ length: counts[C.SEGMENTS] }, (_, i) => h[H.SEGMENTS][i]),
  };
}

const long = 'y'.repeat(16385);
const cases = [
  ['numbers go over as they are', [1, -0.5, 2 ** 40], {
    kinds: ['LIST', 'NUMBER', 'NUMBER', 'NUMBER', 'LIST_END'], ints: [3], floats: [1, -0.5, 2 ** 40],
  }],
  ['strings are pieces of one segment; a long one goes to the side', ['ab', '', long, 'c'], {
    kinds: ['LIST', 'STR', 'STR', 'STR_SIDE', 'STR', 'LIST_END'], ints: [4, 2, 0, 16385, 1],
    side: [long], segs: ['abc'],
  }],
  ['a repeated key is referred to; an index key is a number', [{ a: 1, 0: 2 }, { a: 3 }], {
    kinds: ['LIST', 'MAP', 'NUMBER', 'NUMBER', 'KEY', 'NUMBER', 'MAP', 'REF', 'NUMBER', 'LIST_END'],
    ints: [2, 2, 1, 1, 0], floats: [0, 2, 1, 3], segs: ['a'],
  }],
  ['atoms share the numbering with keys', [terms.atom('a'), { a: terms.atom('a') }], {
    kinds: ['LIST', 'ATOM', 'MAP', 'KEY', 'REF', 'LIST_END'], ints: [2, 1, 1, 1, 0], segs: ['aa'],
  }],
  ['BigInts: 64 bits in their lane, larger ones to the side', [-(2n ** 63n), 2n ** 64n], {
    kinds: ['LIST', 'BIG64', 'BIG_SIDE', 'LIST_END'], ints: [2], bigs: [-(2n ** 63n)], side: [2n ** 64n],
  }],
  ['a pid: its tag, node atom and three words', new terms.Pid('n', 1, 2, 3), {
    kinds: ['BYTE', 'ATOM', 'U32', 'U32', 'U32'], ints: [88, 1, 1, 2, 3], segs: ['n'],
  }],
  ['a tuple has no end; a Buffer goes to the side', [terms.tuple(true), Buffer.from([1])], {
    kinds: ['LIST', 'TUPLE', 'TRUE', 'BINARY', 'LIST_END'], ints: [2, 1, 1], side: [Buffer.from([1])],
  }],
];
for (const [title, value, expected] of cases) {
  test(title, () => {
    assert.deepStrictEqual(tapeOf(value), { ints: [], floats: [], bigs: [], side: [], segs: [], kinds: [], ...expected });
  });
}

test('segments hold at most 16,384 units', () => {
  const s = 'z'.repeat(10000);
  const tape = tapeOf([s, s]);
  assert.deepEqual(tape.kinds, ['LIST', 'STR', 'SEGMENT', 'STR', 'LIST_END']);
  assert.deepEqual(tape.segs, [s, s]);
});

test('an encode started from a getter gets a tape of its own', () => {
  let inner;
  const outer = tapeOf([1, { get g() { inner = walker.walk([2, 'in']); return 'out'; } }]);
  assert.deepEqual(outer.kinds, ['LIST', 'NUMBER', 'MAP', 'KEY', 'STR', 'LIST_END']);
  assert.deepEqual(outer.segs, ['gout']);
  assert.notEqual(inner, undefined);
  const counts = inner[H.COUNTS];
  assert.deepEqual(Array.from(inner[H.KINDS].subarray(0, counts[C.KINDS]), (k) => name[k]), ['LIST', 'NUMBER', 'STR', 'LIST_END']);
  assert.equal(inner[H.FLOATS][0], 2);
  assert.equal(inner[H.SEGMENTS][0], 'in');
});
