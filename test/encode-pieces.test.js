'use strict';

// A term whose tape outgrows the walk's shared lanes (2^21 entries) is
// written in pieces as the lanes fill: its bytes must be those of the same
// term written whole, whatever lies across a piece's edge, and a walk that
// throws after some pieces must leave nothing behind for the next call.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { encode, decode } = require('..');
const { atom } = require('../lib/terms.js');

const ENTRIES = 2 ** 21;

// The bytes of a list written element by element: its header, each
// element's own term, the tail.
function listOf(elements, opts) {
  const head = Buffer.alloc(6);
  head[0] = 131;
  head[1] = 108;
  head.writeUInt32BE(elements.length, 2);
  return Buffer.concat([head, ...elements.map((e) => encode(e, opts).subarray(1)), Buffer.from([106])]);
}

const mixed = (i) => [i % 7 === 0 ? { name: `n${i % 500}`, é: 'ü'.repeat(i % 9), [`k${i % 3000}`]: i * 0.5 }
  : i % 7 === 1 ? [atom(`a${i % 40}`), true, null, 2n ** 70n]
    : i % 7 === 2 ? 'x'.repeat(i % 50)
      : i % 7 === 3 ? new Uint8Array([i & 255, 1])
        : i % 7 === 4 ? new Map([[i, [i]]])
          : i];

test('a term larger than the shared lanes is written as it would be whole', () => {
  const elements = [];
  for (let i = 0; i < ENTRIES / 3; i++) elements.push(...mixed(i));
  for (const opts of [undefined, { deterministic: true }]) {
    assert.deepEqual(encode(elements, opts), listOf(elements, opts), JSON.stringify(opts));
  }
  const numbers = new Array(ENTRIES + 5).fill(3);
  numbers[ENTRIES] = 'edge';
  assert.deepEqual(decode(encode(numbers)), numbers);
});

test('a walk that throws after some pieces, or runs an encode of its own, leaves the next call whole', () => {
  // After a deterministic call above: these plain ones take none of its options.
  const rows = Array.from({ length: ENTRIES / 6 }, (_, i) => ({ id: i, name: `r${i}`, ok: true }));
  assert.throws(() => encode([...rows, { get boom() { throw new Error('boom'); } }]), { message: 'boom' });
  const small = encode({ op: 1, d: 'x' });
  assert.deepEqual(decode(small), { op: 1, d: 'x' });
  const inner = { get g() { return decode(encode({ in: [1, 2] }, { compress: true })); } };
  const late = [...rows, inner];
  assert.deepEqual(encode(late), listOf(late));
  assert.deepEqual(encode(rows), listOf(rows));
});
