'use strict';

// encode and decode agree on how deep terms nest: every term the exact mode
// decodes (1,000 levels below the top) encodes back to the same bytes, and a
// value one level deeper is refused by both. Compressed, the term is one
// level down for decode, and encode's budget is one less.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { decode, encode } = require('..');
const { tuple, atom, ImproperList } = require('../lib/terms.js');

const EXACT = { terms: true, binaries: 'buffer' };
const LIMIT = 'Reached nesting limit';

// Each wraps a value one level deeper, in one kind of container.
const WRAPS = {
  array: (v) => [v],
  Tuple: (v) => tuple(v, 1),
  'Map value': (v) => new Map([[atom('k'), v]]),
  'Map key': (v) => new Map([[v, 1]]),
  'ImproperList element': (v) => new ImproperList([v], 2),
  'ImproperList tail': (v) => new ImproperList([1], v),
};

function nest(wrap, levels) {
  let v = 7;
  for (let i = 0; i < levels; i++) v = wrap(v);
  return v;
}

const outcome = (f) => {
  try {
    return f();
  } catch (e) {
    return e.message;
  }
};

// Erlang reads a reference of no words (#Ref<0>) and writes it back so.
test('a reference of no words round-trips', () => {
  const bytes = Buffer.from([131, 90, 0, 0, 119, 1, 110, 0, 0, 0, 1]);
  assert.ok(encode(decode(bytes, EXACT)).equals(bytes));
});

test('with maxDepth: 1000 the exact round trip holds at 1,000 levels, and both sides refuse 1,001', () => {
  const DEEP = { maxDepth: 1000 };
  const DEEP_COMPRESSED = { maxDepth: 1000, compress: true };
  for (const [name, wrap] of Object.entries(WRAPS)) {
    const bytes = encode(nest(wrap, 1000), DEEP);
    assert.ok(encode(decode(bytes, EXACT), DEEP).equals(bytes), name);
    assert.equal(outcome(() => encode(nest(wrap, 1001), DEEP)), LIMIT, name);
    const compressed = encode(nest(wrap, 999), DEEP_COMPRESSED);
    assert.ok(encode(decode(compressed, EXACT), DEEP_COMPRESSED).equals(compressed), `${name} compressed`);
    assert.equal(outcome(() => encode(nest(wrap, 1000), DEEP_COMPRESSED)), LIMIT, `${name} compressed`);
  }
  // A tuple at level 1,001, written by hand (encode refuses it): decode
  // refuses it too.
  const tuples = Buffer.from([131, ...Array(1001).fill([104, 1]).flat(), 97, 7]);
  assert.equal(outcome(() => decode(tuples, EXACT)), LIMIT);
  const fits = Buffer.concat([tuples.subarray(0, 1), tuples.subarray(3)]); // 1,000 levels
  assert.ok(encode(decode(fits, EXACT), DEEP).equals(fits));
  // A byte list is an array of numbers one level below it: at level 1,000
  // only an empty one decodes; at 999 it comes back as a list.
  const lists = (levels, tail) => Buffer.from([131, ...Array(levels).fill([108, 0, 0, 0, 1]).flat(), ...tail, ...Array(levels).fill(106)]);
  assert.equal(outcome(() => decode(lists(1000, [107, 0, 2, 97, 98]), EXACT)), LIMIT);
  assert.equal(outcome(() => decode(lists(1000, [107, 0, 2, 97, 98]))), LIMIT);
  assert.deepStrictEqual(decode(encode(decode(lists(1000, [107, 0, 0]), EXACT), DEEP)), decode(lists(1000, [106])));
  assert.ok(encode(decode(lists(999, [107, 0, 2, 97, 98]), EXACT), DEEP)
    .equals(lists(999, [108, 0, 0, 0, 2, 97, 97, 97, 98, 106])));
});
