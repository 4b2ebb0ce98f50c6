'use strict';

// decode's exact mode (terms: true), binaries as Buffers, their options,
// and the big integer lane that every mode shares.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { decode } = require('../');
const T = require('../lib/terms.js');
const {
  term, u16, u32, small, int, bin, atom, tuple, list, map, floatField, throwsExactly, show,
} = require('./helpers/bytes');

const EXACT = { terms: true };
const BOTH = { terms: true, binaries: 'buffer' };
const latin1Atom = (s) => [100, ...u16(s.length), ...Buffer.from(s, 'latin1')];
const newFloat = (x) => {
  const b = Buffer.alloc(9);
  b[0] = 70;
  b.writeDoubleBE(x, 1);
  return [...b];
};
// SMALL_BIG_EXT (110) or LARGE_BIG_EXT (111) of a sign and digit bytes.
const big = (sign, ...digits) => [110, digits.length, sign, ...digits];
const largeBig = (sign, ...digits) => [111, ...u32(digits.length), sign, ...digits];
const improper = (items, tail) => [108, ...u32(items.length), ...items.flat(), ...tail];
const pid = [88, ...atom('a@b'), ...u32(1), ...u32(2), ...u32(3)];
const oldPid = [103, ...atom('a@b'), ...u32(1), ...u32(2), 3];
const port = [89, ...atom('a@b'), ...u32(9), ...u32(7)];
const oldRef = [101, ...atom('a@b'), ...u32(5), 2];
const newerRef = [90, ...u16(3), ...atom('a@b'), ...u32(7), ...u32(1), ...u32(2), ...u32(3)];
const exportFun = [113, ...atom('lists'), ...latin1Atom('map'), ...small(2)];

test('options: terms is a boolean, binaries "string" or "buffer"', () => {
  const input = term(bin('x'));
  for (const options of [{}, { terms: undefined }, { terms: false }, { binaries: undefined },
    { binaries: 'string' }, 5, 'text']) {
    assert.equal(decode(input, options), 'x', JSON.stringify(options));
  }
  for (const terms of [null, 0, 1, 'true', {}]) {
    throwsExactly(() => decode(input, { terms }), 'boolean_expected');
  }
  for (const binaries of [null, 0, true, 'Buffer', 'buffers', 'strin', '', {}, Symbol('buffer')]) {
    throwsExactly(() => decode(input, { binaries }),
      "The binaries option must be 'string' or 'buffer'");
  }
  // Read once each, in order, before the input.
  const read = [];
  const options = {};
  for (const name of ['bigintsAsStrings', 'terms', 'binaries']) {
    Object.defineProperty(options, name, { get: () => { read.push(name); return undefined; } });
  }
  throwsExactly(() => decode(Buffer.from([1]), options), 'WrongFormatVersion');
  assert.deepEqual(read, ['bigintsAsStrings', 'terms', 'binaries']);
});

test('the exact mapping of each kind of term', () => {
  const cases = [
    // Atoms: true, false and nil are constants, null and undefined atoms.
    [atom('ok'), T.atom('ok')],
    [latin1Atom('café'), T.atom('café')],
    [atom('true'), true],
    [latin1Atom('false'), false],
    [atom('nil'), null],
    [atom('null'), T.atom('null')],
    [atom('undefined'), T.atom('undefined')],
    [[119, 0], T.atom('')],
    [atom('a'.repeat(255)), T.atom('a'.repeat(255))],
    // Tuples, in each form the decoder writes: numbers, texts, others.
    [tuple(), T.tuple()],
    [tuple(small(1), int(-2)), T.tuple(1, -2)],
    [tuple(bin('a'), bin('b')), T.tuple('a', 'b')],
    [tuple(atom('ok'), tuple(list())), T.tuple(T.atom('ok'), T.tuple([]))],
    [[105, ...u32(2), ...small(1), ...atom('x')], T.tuple(1, T.atom('x'))],
    [list(tuple(big(0, 1, 0, 0, 0, 0, 1))), [T.tuple(2n ** 40n + 1n)]],
    // Maps: Maps in wire order, keys decoded like values; a later equal key
    // replaces the value.
    [map(), new Map()],
    [map([atom('a'), small(1)], [bin('a'), small(2)], [small(1), small(3)], [tuple(), small(4)]),
      new Map([[T.atom('a'), 1], ['a', 2], [1, 3], [T.tuple(), 4]])],
    [map([atom('k'), small(1)], [bin('j'), small(2)], [atom('k'), small(3)]),
      new Map([[T.atom('k'), 3], ['j', 2]])],
    [map([atom('null'), atom('nil')], [atom('nil'), atom('null')]),
      new Map([[T.atom('null'), null], [null, T.atom('null')]])],
    // Floats that encode back as integers become Floats; the others stay numbers.
    [newFloat(1), T.float(1)],
    [newFloat(0), T.float(0)],
    [newFloat(-0), T.float(-0)],
    [newFloat(-2147483648), T.float(-2147483648)],
    [newFloat(4294967295), T.float(4294967295)],
    [newFloat(-2147483649), -2147483649],
    [newFloat(4294967296), 4294967296],
    [newFloat(1.5), 1.5],
    // Fractions next to the ends, and magnitudes far beyond them.
    [list(newFloat(4294967294.5), newFloat(-2147483647.5), newFloat(2 ** 52 + 1), newFloat(-(2 ** 53)),
      newFloat(1e300), newFloat(-Infinity), newFloat(5e-324)),
    [4294967294.5, -2147483647.5, 2 ** 52 + 1, -(2 ** 53), 1e300, -Infinity, 5e-324]],
    [floatField('2.0'), T.float(2)],
    [floatField('2.5'), 2.5],
    [list(newFloat(0.5), newFloat(3), small(1)), [0.5, T.float(3), 1]],
    [list(newFloat(0.5), newFloat(-1.5)), [0.5, -1.5]],
    // Identifiers: their classes, fields as plain decode gives them.
    [pid, new T.Pid('a@b', 1, 2, 3)],
    [oldPid, new T.Pid('a@b', 1, 2, 3)],
    [port, new T.Port('a@b', 9, 7)],
    [[102, ...atom('a@b'), ...u32(9), 1], new T.Port('a@b', 9, 1)],
    [oldRef, new T.Reference('a@b', 2, [5])],
    [newerRef, new T.Reference('a@b', 7, [1, 2, 3])],
    [[114, ...u16(0), ...atom('a@b'), 1], new T.Reference('a@b', 1, [])],
    [exportFun, new T.ExportFun('lists', 'map', 2)],
    [list(pid, port, exportFun), [new T.Pid('a@b', 1, 2, 3), new T.Port('a@b', 9, 7),
      new T.ExportFun('lists', 'map', 2)]],
    // Names are given as spelled, so that true, false, nil and null encode
    // back as those atoms (plain decode makes them true, false and null).
    [[113, ...atom('m'), ...atom('true'), ...small(0)], new T.ExportFun('m', 'true', 0)],
    [[113, ...atom('false'), ...latin1Atom('nil'), ...small(0)], new T.ExportFun('false', 'nil', 0)],
    [[88, ...atom('null'), ...u32(1), ...u32(2), ...u32(3)], new T.Pid('null', 1, 2, 3)],
    // Improper lists, the tail any term.
    [improper([small(1)], atom('b')), new T.ImproperList([1], T.atom('b'))],
    [improper([small(1), bin('x')], bin('y')), new T.ImproperList([1, 'x'], 'y')],
    [improper([improper([small(1)], small(2))], tuple()),
      new T.ImproperList([new T.ImproperList([1], 2)], T.tuple())],
    [tuple(improper([atom('a')], map())), T.tuple(new T.ImproperList([T.atom('a')], new Map()))],
    // Byte lists stay arrays of numbers; big integers BigInts.
    [[107, ...u16(2), 97, 98], [97, 98]],
    [big(1, 5), -5n],
  ];
  for (const [wire, expected] of cases) {
    const input = term(wire);
    assert.deepStrictEqual(decode(input, EXACT), expected, show(input));
  }
  // Atoms are the interned objects.
  assert.equal(decode(term(atom('ok')), EXACT), T.atom('ok'));
  const [k] = decode(term(map([atom('k'), small(1)])), EXACT).keys();
  assert.equal(k, T.atom('k'));
});

test('binaries as Buffers holding copies, with and without the exact mode', () => {
  const long = 'z'.repeat(5000);
  const input = term(list(bin(''), bin('ab'), bin('é'), bin('x'.repeat(40)), bin(long), [109, ...u32(2), 255, 0]));
  for (const options of [{ binaries: 'buffer' }, BOTH]) {
    const got = decode(input, options);
    assert.deepStrictEqual(got, [Buffer.alloc(0), Buffer.from('ab'), Buffer.from('é'),
      Buffer.from('x'.repeat(40)), Buffer.from(long), Buffer.from([255, 0])]);
    for (const b of got) assert.ok(Buffer.isBuffer(b));
    // Copies: the input may be reused, and one Buffer's bytes are no other's.
    input.fill(0, 5);
    got[1][0] = 0x41;
    assert.equal(got[1].toString(), 'Ab');
    assert.equal(got[2].toString(), 'é');
    input.set(term(list(bin(''), bin('ab'), bin('é'), bin('x'.repeat(40)), bin(long), [109, ...u32(2), 255, 0])));
  }
  // Short ones are slices of a shared memory (Node.js's pool) that no later
  // decode writes again: a thousand decodes, over several pools, each
  // keeping its own bytes.
  const kept = Array.from({ length: 1000 }, (_, i) => [i, decode(term(bin(`${i}`.repeat(1 + (i % 90)))), BOTH)]);
  assert.ok(kept.every(([i, b]) => b.toString() === `${i}`.repeat(1 + (i % 90))));
  assert.ok(kept.some(([, b], j) => j > 0 && b.buffer === kept[j - 1][1].buffer && b.byteOffset !== 0));
  // Without the exact mode, map keys still name properties: binaries and
  // atoms alike, short or long.
  const keyed = term(map([bin('a'), bin('v')], [bin(long), small(1)], [atom('b'), small(2)]));
  assert.deepStrictEqual(decode(keyed, { binaries: 'buffer' }), { a: Buffer.from('v'), [long]: 1, b: 2 });
  // With it, binary keys are Buffers and never the same key as an atom.
  assert.deepStrictEqual(decode(keyed, BOTH),
    new Map([[Buffer.from('a'), Buffer.from('v')], [Buffer.from(long), 1], [T.atom('b'), 2]]));
  // The exact mode alone keeps binaries strings, apart from atoms of the same text.
  assert.deepStrictEqual(decode(term(list(bin('ok'), atom('ok'), bin('ok'))), EXACT), ['ok', T.atom('ok'), 'ok']);
  assert.deepStrictEqual(decode(term(map([bin('ok'), small(1)], [atom('ok'), small(2)])), EXACT),
    new Map([['ok', 1], [T.atom('ok'), 2]]));
});

test('the exact mode deeper than the recursive walk goes', () => {
  // 300 levels of {[#{k => _} | N]}: tuples, improper lists and Maps in
  // the walk without recursion, checked level by level.
  let wire = bin('leaf');
  for (let i = 0; i < 300; i++) wire = tuple(improper([map([atom('k'), wire])], small(i % 100)));
  for (const options of [EXACT, BOTH]) {
    let v = decode(term(wire), options);
    for (let i = 299; i >= 0; i--) {
      assert.ok(T.Tuple.isTuple(v) && v.length === 1, `level ${i}`);
      assert.ok(v[0] instanceof T.ImproperList && v[0].tail === i % 100, `level ${i}`);
      const [m] = v[0].elements;
      assert.ok(m instanceof Map && m.size === 1, `level ${i}`);
      v = m.get(T.atom('k'));
    }
    assert.deepStrictEqual(v, options.binaries ? Buffer.from('leaf') : 'leaf');
  }
});

test('an atom of more than 255 characters is refused in the exact mode', () => {
  const cases = [
    [[118, ...u16(256), ...Buffer.alloc(256, 97)], 'a'.repeat(256)],
    [latin1Atom('é'.repeat(256)), 'é'.repeat(256)],
    [[118, ...u16(300 * 3), ...Buffer.from('日'.repeat(300))], '日'.repeat(300)],
  ];
  // Where else an atom stands: the node of a pid, port or reference, the
  // module and function of an export fun (Erlang refuses them all).
  const places = [
    (a) => [88, ...a, ...u32(1), ...u32(2), ...u32(3)],
    (a) => [89, ...a, ...u32(9), ...u32(7)],
    (a) => [120, ...a, ...u32(0), ...u32(9), ...u32(7)],
    (a) => [90, ...u16(1), ...a, ...u32(7), ...u32(1)],
    (a) => [113, ...a, ...atom('f'), ...small(2)],
    (a) => [113, ...atom('m'), ...a, ...small(2)],
  ];
  for (const [wire, plain] of cases) {
    assert.equal(decode(term(wire)), plain);
    throwsExactly(() => decode(term(wire), EXACT), 'Atom is too long');
    throwsExactly(() => decode(term(list(wire)), EXACT), 'Atom is too long');
    for (const place of places) throwsExactly(() => decode(term(place(wire)), EXACT), 'Atom is too long');
  }
  // 255 characters of three bytes each are an atom.
  const longest = [118, ...u16(255 * 3), ...Buffer.from('日'.repeat(255))];
  assert.equal(decode(term(longest), EXACT), T.atom('日'.repeat(255)));
  for (const place of places) decode(term(place(longest)), EXACT);
});

test('the plain mapping still refuses improper lists and reads null as null', () => {
  throwsExactly(() => decode(term(improper([small(1)], small(2)))), 'Invalid tail');
  throwsExactly(() => decode(term(improper([small(1)], small(2))), { binaries: 'buffer' }), 'Invalid tail');
  assert.equal(decode(term(atom('null'))), null);
  // A cut-short tail in the exact mode.
  throwsExactly(() => decode(term(108, ...u32(1), ...small(1)), EXACT), 'BufferSizeMismatch');
  throwsExactly(() => decode(term(108, ...u32(1), ...small(1), 97), EXACT), 'BufferSizeMismatch');
});

test('big integers that fit 64 bits, alone and among numbers, are exact', () => {
  const max = [255, 255, 255, 255, 255, 255, 255, 127];
  const cases = [
    [big(0), 0n],
    [big(1), 0n], // negative zero magnitude
    [big(1, 0, 0), 0n],
    [big(0, 1), 1n],
    [big(0, 0, 0, 0, 128), 2n ** 31n],
    [big(0, ...max), 2n ** 63n - 1n],
    [big(1, ...max), -(2n ** 63n - 1n)],
    [big(1, 0, 0, 0, 0, 0, 0, 0, 128), -(2n ** 63n)],
    [big(0, 0, 0, 0, 0, 0, 0, 0, 128), 2n ** 63n],
    [big(0, ...Array(8).fill(255)), 2n ** 64n - 1n],
    [big(1, ...Array(8).fill(255)), -(2n ** 64n - 1n)],
    [big(0, 1, 0, 0, 0, 0, 0, 0, 0, 0), 1n],
    [largeBig(1, 7), -7n],
    [largeBig(0, ...max), 2n ** 63n - 1n],
  ];
  const values = cases.map(([, v]) => v);
  const wires = cases.map(([w]) => w);
  for (const [wire, expected] of cases) {
    assert.deepStrictEqual(decode(term(wire)), expected, show(term(wire)));
    assert.deepStrictEqual(decode(term(wire), { bigintsAsStrings: true }), String(expected));
    // In a run of numbers, between others.
    const run = term(list(small(1), wire, newFloat(0.5), wire, int(-3)));
    assert.deepStrictEqual(decode(run), [1, expected, 0.5, expected, -3], show(run));
    assert.deepStrictEqual(decode(run, { bigintsAsStrings: true }),
      [1, String(expected), 0.5, String(expected), -3]);
    assert.deepStrictEqual(decode(run, EXACT), [1, expected, 0.5, expected, -3]);
  }
  assert.deepStrictEqual(decode(term(list(...wires))), values);
  assert.deepStrictEqual(decode(term(tuple(...wires)), EXACT), T.tuple(...values));
  assert.deepStrictEqual(decode(term(map([bin('a'), big(0, 1)], [big(1, 2), bin('b')]))), { a: 1n, '-2': 'b' });
  // A NaN among them stays NaN; a run cut short is reported.
  assert.deepStrictEqual(decode(term(list(newFloat(NaN), big(0, 9)))), [NaN, 9n]);
  throwsExactly(() => decode(term(108, ...u32(2), ...small(1), 110, 8, 0, 1)), 'BufferSizeMismatch');
});
