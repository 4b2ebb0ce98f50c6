'use strict';

// The encoder's walk (src/encoder/walk.js) and writer (src/encoder/writer.cc)
// together, on the values where the walk's tape takes its special paths:
// strings joined into segments or kept aside, repeated keys and atoms
// referred back to, 64-bit and larger BigInts, the term classes whose bytes
// the writer composes, tuples and Buffers, and an encode started from a
// getter while another one walks. The bytes must be the format's, as the
// reference encoder writes them.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { encode } = require('..');
const { referenceEncode, terms } = require('./helpers/reference-encoder');

const long = 'y'.repeat(16385);
const half = 'z'.repeat(10000);
const cases = [
  ['numbers of every form', [1, -0.5, 2 ** 40, 255, 256, -1, 2 ** 32 - 1, 2 ** 31]],
  ['strings in one segment and a long one aside', ['ab', '', long, 'c', 'é€😀']],
  ['strings over two segments', [half, half, 'tail']],
  ['a repeated key referred back; an index key as a number', [{ a: 1, 0: 2 }, { a: 3 }]],
  ['atoms and keys sharing their records', [terms.atom('a'), { a: terms.atom('a') }, terms.atom('a')]],
  ['BigInts of 64 bits and larger', [-(2n ** 63n), 2n ** 63n - 1n, 2n ** 64n, -(2n ** 2000n)]],
  ['pids, ports and references, their nodes repeated',
    [new terms.Pid('n@h', 1, 2, 3), new terms.Pid('n@h', 4294967295, 0, 7),
      new terms.Port('n@h', 5, 6), new terms.Port('p@h', 2 ** 40, 1),
      new terms.Reference('n@h', 9, [1, 2, 3]), new terms.Reference('r@h', 1, 77),
      new terms.Reference('r@h', 1, [1, 2, 3, 4, 5])]],
  ['export funs, their atoms repeated',
    [new terms.ExportFun('lists', 'map', 2), new terms.ExportFun('lists', 'lists', 255)]],
  ['a node name aside, as a long atom', [new terms.Pid('é'.repeat(200), 1, 2, 3)]],
  ['many pids in a row', Array.from({ length: 3000 }, (_, i) => new terms.Pid(`n${i % 7}`, i, 0, 1))],
  ['many references of five words, then strings',
    [...Array.from({ length: 2000 }, () => new terms.Reference('n', 1, [1, 2, 3, 4, 5])),
      ...Array.from({ length: 9000 }, (_, i) => `s${i}`)]],
  ['a tuple, an improper list, a float and a Buffer',
    [terms.tuple(true, null), new terms.ImproperList([1], 'tail'), terms.float(1), Buffer.from([1])]],
];

test('the walk and writer give the format\'s bytes', () => {
  for (const [title, value] of cases) {
    assert.deepStrictEqual(encode(value), referenceEncode(value), title);
  }
});

test('an encode started from a getter writes its own term, and the outer one is unchanged', () => {
  let inner;
  const value = [1, { get g() { inner = encode([2, 'in', { a: 1 }]); return 'out'; }, a: 'x' }];
  const outer = encode(value);
  assert.deepStrictEqual(inner, referenceEncode([2, 'in', { a: 1 }]));
  assert.deepStrictEqual(outer, referenceEncode([1, { g: 'out', a: 'x' }]));
});

test('an encode started from a getter keeps its own options, and the outer one its own', () => {
  const pairs = [
    [undefined, { compress: true, minorVersion: 0, deterministic: true }],
    [{ compress: 6, minorVersion: 1, atomKeys: true }, undefined],
  ];
  for (const [outerOptions, innerOptions] of pairs) {
    const innerValue = [{ b: 1, a: 2.5 }, 'x'.repeat(100)];
    let inner;
    const value = { get g() { inner = encode(innerValue, innerOptions); return 'x'.repeat(50); }, z: 1.5 };
    const outer = encode(value, outerOptions);
    assert.deepStrictEqual(inner, encode(innerValue, innerOptions));
    assert.deepStrictEqual(outer, encode({ g: 'x'.repeat(50), z: 1.5 }, outerOptions));
  }
});
