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
    [{ compressionLevel: 6, minorVersion: 1, atomKeys: true, maxDepth: 3 }, undefined],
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

// Keys of up to 64 UTF-16 units are kept by the writer between calls: the
// first call writes and keeps a key's bytes, later ones copy them, in
// whatever key form the call asks for.
test('keys kept from an earlier call are written again in every key form', () => {
  const { atom } = terms;
  const atomMap = (names, values) => new Map(names.map((name, i) => [atom(name), values[i]]));
  // SMALL_ATOM_UTF8_EXT, or ATOM_EXT for minor versions 0 and 1 where
  // Latin-1 holds the name.
  const latin1 = (keys) => Buffer.from([131, 116, 0, 0, 0, keys.length, ...keys.flatMap(([name, v]) => {
    const text = Buffer.from(name, 'utf8');
    const head = [...name].every((c) => c.charCodeAt(0) < 256)
      ? [100, 0, name.length, ...Buffer.from(name, 'latin1')] : [119, text.length, ...text];
    return [...head, 97, v];
  })]);
  // Each value first kept by the first options of its row, then written
  // with every other set of options, twice.
  const rows = [
    [{ op: 1, 'é': 2, '€': 3 }, undefined],
    [{ op2: 1, 'ü': 2, '✓': 3 }, { atomKeys: true, minorVersion: 1 }],
    [{ b: 1, a: 2 }, { deterministic: true }],
  ];
  for (const [value, first] of rows) {
    const names = Object.keys(value);
    const values = Object.values(value);
    const expected = [
      [undefined, referenceEncode(value)],
      [{ atomKeys: true }, referenceEncode(atomMap(names, values))],
      [{ atomKeys: true, minorVersion: 1 }, latin1(names.map((name, i) => [name, values[i]]))],
      [{ deterministic: true }, referenceEncode(Object.fromEntries(names.map((n, i) => [n, values[i]]).sort()))],
    ];
    encode(value, first);
    for (const [options, bytes] of expected) {
      for (let i = 0; i < 2; i++) assert.deepStrictEqual(encode(value, options), bytes, `${names} ${JSON.stringify(options)}`);
    }
  }
});

test('kept keys: the longest kept, one unit longer, and more keys than are kept', () => {
  const names = ['€'.repeat(64), 'x'.repeat(65), '😀'.repeat(32), '\ud800'.repeat(64), '\udc00a'.repeat(32)];
  const value = Object.fromEntries(names.map((name, i) => [name, i]));
  for (let i = 0; i < 2; i++) assert.deepStrictEqual(encode(value), referenceEncode(value));
  // 6,000 names over calls of 100: the first 4,096 or so are kept, the rest
  // written as text; then all of them again, and each call's own repeat.
  const batches = Array.from({ length: 60 }, (_, b) => Object.fromEntries(
    Array.from({ length: 100 }, (_, i) => [`k${b * 100 + i}`, i])));
  for (let round = 0; round < 2; round++) {
    for (const batch of batches) {
      assert.deepStrictEqual(encode([batch, batch]), referenceEncode([batch, batch]));
    }
  }
});

test('a call that fails after meeting new keys leaves no kept key behind', () => {
  const detachLater = () => {
    const later = new Uint8Array(4);
    return { later, detach: () => structuredClone(later.buffer, { transfer: [later.buffer] }) };
  };
  let n = 0;
  const fresh = () => `fresh${n++}`;
  // A walk that throws: its new keys were never written.
  const failures = [
    ['a walk that throws', (key) => ({ [key]: 1, get boom() { throw new Error('boom'); } }), 'boom'],
    // A write that fails before it reaches the new keys: the writer stored
    // some of the call's keys, or none, and the numbers given to them must
    // not be taken for those an earlier call stored.
    ['a write that fails', (key) => {
      const { later, detach } = detachLater();
      return [later, { get [key]() { detach(); return 1; }, [`${key}b`]: 2 }];
    }, 'A Uint8Array changed length while it was encoded'],
    // The same with a tape grown past what the environment keeps, which
    // comes in a holder of its own.
    ['a large write that fails', (key) => {
      const { later, detach } = detachLater();
      return [later, { get [key]() { detach(); return 1; }, [`${key}b`]: 2 }, new Array(2.2e6).fill(0)];
    }, 'A Uint8Array changed length while it was encoded'],
  ];
  for (const [title, failing, message] of failures) {
    for (let round = 0; round < 3; round++) {
      const earlier = { [fresh()]: 1, [fresh()]: 2 };
      assert.deepStrictEqual(encode(earlier), referenceEncode(earlier), title);
      const key = fresh();
      assert.throws(() => encode(failing(key)), { message }, title);
      const again = { [key]: 1, [`${key}b`]: 2 };
      assert.deepStrictEqual(encode(again), referenceEncode(again), title);
      assert.deepStrictEqual(encode(earlier), referenceEncode(earlier), title);
    }
  }
});

test('grown shared lanes, kept for the calls after and given up after many small ones', () => {
  // 1.5 million entries grow the shared lanes to 2^21, which are kept; 70
  // small calls then give them up for new ones of the first size.
  const large = [new Array(1.5e6 - 10).fill(3), { a: 'b', c: [1.5, 2n ** 70n] }];
  const small = [1, { a: 'b' }, 'text', 2n];
  const largeBytes = referenceEncode(large);
  for (let round = 0; round < 2; round++) {
    assert.ok(encode(large).equals(largeBytes));
    for (let i = 0; i < 70; i++) assert.deepStrictEqual(encode(small), referenceEncode(small));
  }
  assert.ok(encode(large).equals(largeBytes));
});

test('a call that keeps thousands of keys, each with a string, past the first tape', async () => {
  // In an environment of its own (a worker's), where no key is kept yet:
  // each kept key takes two ints for its one kind, and a string one more.
  const { Worker } = require('node:worker_threads');
  const path = require('node:path');
  const code = `
    const { parentPort } = require('node:worker_threads');
    const { encode } = require(${JSON.stringify(path.join(__dirname, '..'))});
    const { referenceEncode } = require(${JSON.stringify(path.join(__dirname, 'helpers', 'reference-encoder'))});
    const value = Object.fromEntries(Array.from({ length: 4000 }, (_, i) => ['key' + i, 's' + i]));
    parentPort.postMessage(encode(value).equals(referenceEncode(value)) && encode(value).equals(referenceEncode(value)));
  `;
  const worker = new Worker(code, { eval: true });
  const [same] = await Promise.all([
    new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); }),
    new Promise((resolve) => worker.once('exit', resolve)),
  ]);
  assert.equal(same, true);
});

