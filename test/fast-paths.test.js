'use strict';

// The batched paths of the add-on, held against the plain walk.
//
// Decoding writes a tape and builds all values with one JavaScript call at
// the end; encoding walks the value in JavaScript once, writing a tape that
// C++ turns into bytes. Neither may be observable: a program must see the same bytes, the same
// values, the same errors and the same getters, proxy traps, setters and
// conversions run in the same order and as often as with a walk that reads
// and creates one value at a time.
//
// The expected results come from two small reference walks written from the
// format rules: referenceEncode (helpers/reference-encoder.js) and
// referenceDecode below. Both run the same user code as the plain design, in
// its order, and use only intrinsics captured when they are loaded, so that
// tests which replace built-ins do not change what the references do.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');
const { encode, decode } = require('..');
const { referenceEncode } = require('./helpers/reference-encoder');

// ---------------------------------------------------------------------------
// Term bytes (fragments without the version byte).

const u16 = (n) => [(n >>> 8) & 255, n & 255];
const u32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const small = (n) => [97, n];
const int = (n) => [98, ...u32(n >>> 0)];
const flt = (d) => {
  const b = Buffer.alloc(8);
  b.writeDoubleBE(d);
  return [70, ...b];
};
const binBytes = (bytes) => [109, ...u32(bytes.length), ...bytes];
const bin = (s) => binBytes([...Buffer.from(s, 'utf8')]);
const atomUtf8 = (s) => { const b = Buffer.from(s, 'utf8'); return [119, b.length, ...b]; };
const atomUtf8Bytes = (bytes) => [119, bytes.length, ...bytes];
const atomLatin1 = (s) => { const b = Buffer.from(s, 'latin1'); return [115, b.length, ...b]; };
const atomLatin1Bytes = (bytes) => [115, bytes.length, ...bytes];
const atomExt = (s) => { const b = Buffer.from(s, 'latin1'); return [100, ...u16(b.length), ...b]; };
const tuple = (...items) => [104, items.length, ...items.flat()];
const list = (...items) => [108, ...u32(items.length), ...items.flat(), 106];
const listOf = (items) => [108, ...u32(items.length), ...items.flat(), 106];
const map = (...pairs) => [116, ...u32(pairs.length), ...pairs.flat(2)];
const mapOf = (pairs) => [116, ...u32(pairs.length), ...pairs.flat(2)];
const strExt = (bytes) => [107, ...u16(bytes.length), ...bytes];
const smallBig = (sign, magnitude) => [110, magnitude.length, sign, ...magnitude];
const pid = (node, id, serial, creation) =>
  [88, ...atomUtf8(node), ...u32(id), ...u32(serial), ...u32(creation)];
const NIL = [106];
const term = (...parts) => Buffer.from([131, ...parts.flat()]);

// n containers around `inner`: lists of one element, or maps of one pair
// under the key a; `inner` then sits n levels below the top.
function inLists(n, inner) {
  const head = [108, 0, 0, 0, 1];
  const out = [];
  for (let i = 0; i < n; i++) out.push(...head);
  out.push(...inner);
  for (let i = 0; i < n; i++) out.push(106);
  return out;
}
function inMaps(n, inner) {
  const head = map([bin('a'), []]);
  const out = [];
  for (let i = 0; i < n; i++) out.push(...head);
  out.push(...inner);
  return out;
}

// ---------------------------------------------------------------------------
// The reference decoder: the plain walk over the caller's bytes, in place,
// creating each value as soon as its bytes are read. Array elements are
// stored by an ordinary (sloppy) [[Set]], as napi_set_element stores them;
// map pairs and identifier fields are defined as own data properties, the
// key converted by the property-key conversion when its pair is stored.

const defineProperty = Object.defineProperty;
const ArrayCtor = Array;
const reflectSet = Reflect.set;
const NativeError = Error;

function referenceDecode(buf, options) {
  const asStrings = options !== undefined && options.bigintsAsStrings === true;
  if (buf[0] !== 131) throw new NativeError('WrongFormatVersion');
  let pos = 1;
  let depth = 0;
  const fail = (message) => { throw new NativeError(message); };
  const need = (n) => { if (buf.length - pos < n) fail('BufferSizeMismatch'); };
  const read8 = () => { need(1); return buf[pos++]; };
  const read16 = () => { need(2); const v = buf.readUInt16BE(pos); pos += 2; return v; };
  const read32 = () => { need(4); const v = buf.readUInt32BE(pos); pos += 4; return v; };
  const text = (n, encoding) => {
    need(n);
    const s = buf.toString(encoding, pos, pos + n);
    pos += n;
    return s;
  };
  const atom = (s) => (s === 'true' ? true : s === 'false' ? false
    : s === 'nil' || s === 'null' ? null : s);
  const define = (o, key, value) => defineProperty(o, key, {
    __proto__: null, value, writable: true, enumerable: true, configurable: true,
  });
  const elements = (n) => {
    const a = new ArrayCtor(n);
    for (let i = 0; i < n; i++) reflectSet(a, i, term());
    return a;
  };
  const bigint = (n) => {
    const sign = read8();
    need(n);
    let v = 0n;
    for (let i = n - 1; i >= 0; i--) v = (v << 8n) | BigInt(buf[pos + i]);
    pos += n;
    if (sign !== 0) v = -v;
    return asStrings ? `${v}` : v;
  };
  const identifierField = (limit) => {
    const v = read32();
    if (limit !== 0 && v >= limit) fail('SignificantBitError');
    return v;
  };
  function body(tag) {
    switch (tag) {
      case 97: return read8();
      case 98: return read32() | 0;
      case 70: { need(8); const d = buf.readDoubleBE(pos); pos += 8; return d; }
      case 100: return atom(text(read16(), 'latin1'));
      case 115: return atom(text(read8(), 'latin1'));
      case 118: return atom(text(read16(), 'utf8'));
      case 119: return atom(text(read8(), 'utf8'));
      case 109: return text(read32(), 'utf8');
      case 104: return elements(read8());
      case 105: return elements(read32());
      case 106: return new ArrayCtor(0);
      case 107: {
        const n = read16();
        need(n);
        const a = new ArrayCtor(n);
        for (let i = 0; i < n; i++) reflectSet(a, i, buf[pos + i]);
        pos += n;
        return a;
      }
      case 108: {
        const a = elements(read32());
        if (read8() !== 106) fail('Invalid tail');
        return a;
      }
      case 110: return bigint(read8());
      case 111: return bigint(read32());
      case 116: {
        const n = read32();
        const o = {};
        for (let i = 0; i < n; i++) {
          const key = term();
          const value = term();
          define(o, key, value);
        }
        return o;
      }
      case 88: {
        if (pos >= buf.length) fail('BufferSizeMismatch');
        if (![100, 115, 118, 119, 82].includes(buf[pos])) fail('WrongTag');
        const node = term();
        // Any 32-bit id and serial, as OTP 25 reads them.
        const id = identifierField(0);
        const serial = identifierField(0);
        const creation = identifierField(0);
        const o = {};
        define(o, 'node', node);
        define(o, 'id', id);
        define(o, 'serial', serial);
        define(o, 'creation', creation);
        return o;
      }
      case 68: case 69: return fail('Distribution header is not supported');
      case 77: return fail('Bit binary is not supported');
      case 82: return fail('Atom cache ref is not supported');
      default: return fail('Unknown tag');
    }
  }
  function term() {
    if (pos >= buf.length) fail('BufferSizeMismatch');
    if (depth > 1000) fail('Reached nesting limit');
    const tag = buf[pos++];
    depth++;
    const value = body(tag);
    depth--;
    return value;
  }
  const value = term();
  if (pos !== buf.length) fail('BufferSizeMismatch: Items leftover.');
  return value;
}

// ---------------------------------------------------------------------------
// Comparing outcomes.

function outcome(fn) {
  try {
    return { value: fn() };
  } catch (error) {
    return { error };
  }
}

const show = (x) => (x instanceof Error ? `${x.constructor.name}: ${x.message}` : String(x));

function assertSameError(actual, expected) {
  if (expected instanceof Error) {
    assert.ok(actual instanceof Error, `expected ${show(expected)}, got ${show(actual)}`);
    assert.equal(`${actual.constructor.name}: ${actual.message}`, show(expected));
  } else {
    assert.ok(Object.is(actual, expected), `expected the thrown ${show(expected)}, got ${show(actual)}`);
  }
}

// A value as JSON-ready data: key order, property kinds and flags,
// prototypes, holes, -0, NaN, symbols, BigInts.
function shape(v, seen = new Set()) {
  switch (typeof v) {
    case 'bigint': return { bigint: `${v}` };
    case 'symbol': return { symbol: String(v) };
    case 'number': return { number: Object.is(v, -0) ? '-0' : String(v) };
    case 'undefined': return { undefined: true };
    case 'object': if (v !== null) break; // falls through
    default: return v;
  }
  if (seen.has(v)) return '<cycle>';
  seen.add(v);
  const proto = Object.getPrototypeOf(v);
  const out = {
    proto: proto === Object.prototype ? 'Object' : proto === Array.prototype ? 'Array'
      : proto === null ? 'null' : `other ${JSON.stringify(shape(proto, seen))}`,
    own: [],
  };
  if (Array.isArray(v)) out.length = v.length;
  for (const key of Reflect.ownKeys(v)) {
    if (Array.isArray(v) && key === 'length') continue;
    const d = Object.getOwnPropertyDescriptor(v, key);
    out.own.push([typeof key === 'symbol' ? String(key) : key,
      'value' in d ? shape(d.value, seen) : '<accessor>',
      `${d.writable ? 'w' : ''}${d.enumerable ? 'e' : ''}${d.configurable ? 'c' : ''}`]);
  }
  seen.delete(v);
  return out;
}

function assertSameOutcome(actual, expected) {
  if ('error' in expected) {
    assert.ok('error' in actual, `expected ${show(expected.error)} to be thrown, got a value`);
    assertSameError(actual.error, expected.error);
    return;
  }
  assert.ok(!('error' in actual), `unexpected throw: ${show(actual.error)}`);
  if (Buffer.isBuffer(expected.value)) {
    assertSameBytes(actual.value, expected.value);
  } else {
    assert.equal(JSON.stringify(shape(actual.value)), JSON.stringify(shape(expected.value)));
  }
}

function assertSameBytes(actual, expected) {
  assert.ok(Buffer.isBuffer(actual), 'expected a Buffer');
  if (actual.equals(expected)) return;
  let i = 0;
  while (i < actual.length && i < expected.length && actual[i] === expected[i]) i++;
  const around = (b) => [...b.subarray(Math.max(0, i - 8), i + 12)].join(',');
  assert.fail(`bytes differ at offset ${i} (lengths ${actual.length} and ${expected.length}):\n`
    + `  actual   …${around(actual)}…\n  expected …${around(expected)}…`);
}

// Events recorded by getters, traps, setters and replaced built-ins. Kept in
// a string, so that recording runs no array method a test may have replaced.
function recorder() {
  let text = '';
  return {
    ev(s) { text += `${s}\n`; },
    get events() { return text === '' ? [] : text.slice(0, -1).split('\n'); },
  };
}

const hex = (b) => b.toString('hex');
const refCodec = { encode: referenceEncode, decode: referenceDecode };
const addonCodec = { encode, decode };

// Runs `make(ev, codec)` once with the reference and once with the add-on,
// each under `setup(ev)` when given, and compares outcomes and events.
function compareEncode(make, setup) {
  const runs = [[refCodec], [addonCodec]].map(([codec]) => {
    const rec = recorder();
    const restore = setup === undefined ? () => {} : setup(rec.ev);
    let result;
    try {
      const value = make(rec.ev, codec);
      result = outcome(() => codec.encode(value));
    } finally {
      restore();
    }
    return { result, events: rec.events };
  });
  const [expected, actual] = runs;
  assertBoth(actual, expected);
}

// Checks the events and the outcome, and reports both when both differ.
function assertBoth(actual, expected) {
  const problems = [];
  for (const check of [
    () => assert.deepStrictEqual(actual.events, expected.events, 'user code ran differently'),
    () => assertSameOutcome(actual.result, expected.result),
  ]) {
    try {
      check();
    } catch (e) {
      problems.push(e.message);
    }
  }
  if (problems.length !== 0) assert.fail(problems.join('\n\n'));
}

function compareDecode(input, setup, options) {
  const runs = [refCodec, addonCodec].map((codec) => {
    const rec = recorder();
    const buf = input();
    const restore = setup === undefined ? () => {} : setup(rec.ev, codec, buf);
    let result;
    const opts = typeof options === 'function' ? options(rec.ev, codec) : options;
    try {
      result = outcome(() => (opts === undefined ? codec.decode(buf) : codec.decode(buf, opts)));
    } finally {
      restore();
    }
    return { result, events: rec.events };
  });
  const [expected, actual] = runs;
  assertBoth(actual, expected);
}

// Puts `value` at `key` of `target` for the duration of one run.
function replace(target, key, descriptor) {
  const before = Object.getOwnPropertyDescriptor(target, key);
  defineProperty(target, key, { configurable: true, writable: true, ...descriptor });
  return () => {
    if (before === undefined) delete target[key];
    else defineProperty(target, key, before);
  };
}
const replaceAccessor = (target, key, get, set) => {
  const before = Object.getOwnPropertyDescriptor(target, key);
  defineProperty(target, key, { configurable: true, get, set });
  return () => {
    if (before === undefined) delete target[key];
    else defineProperty(target, key, before);
  };
};

const getter = (obj, key, get) =>
  defineProperty(obj, key, { get, enumerable: true, configurable: true });

// ---------------------------------------------------------------------------
// The reference encoder checked by hand, so that the tables below rest on
// rules and not on the add-on.

describe('reference encoder against hand-written bytes', () => {
  const REPL = [0xef, 0xbf, 0xbd];
  const cases = [
    ['a lone high and a lone low surrogate, in two strings',
      ['\uD83D', '\uDE00'], list(binBytes(REPL), binBytes(REPL))],
    ['a surrogate pair in one string', ['\uD83D\uDE00'], list(binBytes([0xf0, 0x9f, 0x98, 0x80]))],
    ['the keys "-0", "1" and "01"', { '-0': 1, 1: 2, '01': 3 },
      map([small(1), small(2)], [bin('-0'), small(1)], [bin('01'), small(3)])],
    ['an object first, then numbers', [{}, 1, 256],
      list(map(), small(1), int(256))],
    ['a hole', [1, , 3], list(small(1), [119, 3, 110, 105, 108], small(3))], // eslint-disable-line no-sparse-arrays
    ['a key ending in a lone high surrogate', { 'a\uD800': 'b' },
      map([binBytes([97, ...REPL]), bin('b')])],
  ];
  for (const [name, value, bytes] of cases) {
    test(name, () => assertSameBytes(referenceEncode(value), term(bytes)));
  }
});

describe('reference decoder against hand-written values', () => {
  const cases = [
    ['a repeated key keeps its first place and takes the last value',
      map([bin('a'), small(1)], [bin('b'), small(2)], [bin('a'), small(3)]), () => ({ a: 3, b: 2 })],
    ['a list key names the property its elements spell', map([tuple(small(1), bin('x')), small(1)]), () => ({ '1,x': 1 })],
    ['the first bad element decides the error, not the declared count', [108, ...u32(5), 200], () => new Error('Unknown tag')],
  ];
  for (const [name, bytes, expected] of cases) {
    test(name, () => {
      const want = expected();
      assertSameOutcome(outcome(() => referenceDecode(term(bytes))), want instanceof Error ? { error: want } : { value: want });
    });
  }

  test('a list element is stored through an inherited setter, as napi_set_element stores it', () => {
    let seen;
    const restore = replaceAccessor(Array.prototype, '0', undefined, (v) => { seen = v; });
    let got;
    try {
      got = referenceDecode(term(list(small(7), small(8))));
    } finally {
      restore();
    }
    assert.equal(seen, 7);
    assert.equal(Object.hasOwn(got, 0), false);
    assert.equal(got[1], 8);
  });
});

// ---------------------------------------------------------------------------
// Encoding: bytes of plain data.

function arrayOf(n, fill) {
  const a = new Array(n);
  for (let i = 0; i < n; i++) a[i] = fill(i);
  return a;
}
function objectOf(n, key, value) {
  const o = {};
  for (let i = 0; i < n; i++) o[key(i)] = value(i);
  return o;
}
// Arrays of fewer than eight elements are read one by one; `long` pads an
// array with zeros so that the run reader reads it.
const long = (...items) => { const a = items; while (a.length < 8) a[a.length] = 0; return a; };

describe('encoding: strings at the edges of the run reader', () => {
  const strings = [
    '', 'a', 'é', '\u{1F600}', '\0', 'a\0b',
    '\uD800', '\uDBFF', '\uDC00', '\uDFFF',
    '\uD800a', 'a\uD800', '\uDC00a', 'a\uDC00', '\uDC00\uD800', '\uD83D\uDE00\uD83D',
    'x'.repeat(31), 'x'.repeat(32), 'x'.repeat(33), 'x'.repeat(31) + 'é', 'é'.repeat(32),
    'x'.repeat(32) + '\uD800', '\u{1F600}'.repeat(16), 'y'.repeat(5000), 'z'.repeat(70000) + '\uD83D',
  ];
  const cases = [
    ['each string between others', strings.map((s) => [s, s, 'a', s, '\uDE00', s, 1, `${s}\uDC00`, s])],
    ['all strings in one array, in order', [strings]],
    ['all strings in one array, reversed', [strings.slice().reverse()]],
    ['strings as values of one object', [Object.fromEntries(strings.map((s, i) => [`k${i}`, s]))]],
    ['strings as keys of one object', [Object.fromEntries(strings.map((s, i) => [s, i]))]],
    ['strings as keys and values', [Object.fromEntries(strings.map((s, i) => [s, strings[strings.length - 1 - i]]))]],
    ['halves of surrogate pairs, next to each other', [
      long('\uD83D', '\uDE00'), long('a\uD83D', '\uDE00b'), long('\uD83D', 1, '\uDE00'), long('\uDE00', '\uD83D'),
      { '\uD83D': '\uDE00' }, { a: '\uD83D', '\uDE00': 1 }, { '\uD83D': 1, '\uDE00': 2 },
      long('\uD83D', '\uDE00', '\uD83D', '\uDE00', 'x'), long({ a: '\uD83D' }, '\uDE00'),
      long(1, '\uD83D', '\uDE00'),
    ]],
    ['a lone high surrogate at the end of every run', [
      arrayOf(1100, (i) => (i % 512 === 511 ? 'p\uD800' : (i % 512 === 0 ? '\uDC00q' : `s${i}`))),
    ]],
    ['surrogate halves on both sides of a segment boundary (16,384 units)', [
      ['x'.repeat(16383) + '\uD83D', '\uDE00', 'y'],
      ['x'.repeat(16382), '\uD83D', '\uDE00\uD83D', '\uDE00'],
      ['x'.repeat(16384), '\uDE00'],
      { ['k'.repeat(16383) + '\uD800']: '\uDC00', ['\uDC00']: 'k'.repeat(16384) },
    ]],
    ['an atom ending in a high surrogate before a string starting with a low one', [
      [require('../lib/terms.js').atom('a\uD83D'), '\uDE00', require('../lib/terms.js').atom('\uDE00')],
    ]],
    ['exactly 512 strings of 32 characters, as keys and values', [
      objectOf(512, (i) => `${'k'.repeat(28)}${String(i).padStart(4, '0')}`, (i) => 'v'.repeat(28) + String(i).padStart(4, '0')),
    ]],
  ];
  for (const [name, values] of cases) {
    test(name, () => {
      for (const value of values) assertSameOutcome(outcome(() => encode(value)), { value: referenceEncode(value) });
    });
  }
});

describe('encoding: arrays and objects at run boundaries', () => {
  const sparse = (n, at) => { const a = []; a.length = n; for (const i of at) a[i] = i; return a; };
  const mixed = (i) => [i, `s${i}`, i / 3, true, false, null, undefined, -0, 2 ** 31, -1][i % 10];
  const cases = [
    ['empty array', []],
    ['array of one empty array', [[]]],
    ['array of one empty object', [{}]],
    ['an object first, then numbers', [{ a: 1 }, 1, 2, 3, 4.5, -7, 8, 9, 10]],
    ['an object first, then every kind', [{ a: [1] }, ...arrayOf(600, mixed)]],
    ['an array first, then numbers', [[1, 2], ...arrayOf(600, (i) => i)]],
    ['numbers, then an object, then numbers', [1, 2, { b: 2 }, 3, 4, 5, 6, 7, 8]],
    ['seven and eight elements', [[1, 'a', 2.5, true, null, undefined, -0], [1, 'a', 2.5, true, null, undefined, -0, 'b']]],
    ['holes', [1, , 3, , , 6, , 8, , ]], // eslint-disable-line no-sparse-arrays
    ['new Array(9)', new Array(9)],
    ['sparse array of 1500 with values at boundaries', sparse(1500, [0, 511, 512, 513, 1023, 1024, 1499])],
    ...[511, 512, 513, 1023, 1024, 1025, 1536, 2049].map((n) => [`${n} mixed elements`, arrayOf(n, mixed)]),
    ...[0, 510, 511, 512, 513, 1023, 1024].map((at) => [
      `1100 numbers with an object at ${at}`, arrayOf(1100, (i) => (i === at ? { at } : i))]),
    ...[511, 512, 1024].map((at) => [
      `1100 numbers with a BigInt at ${at}`, arrayOf(1100, (i) => (i === at ? 2n ** 70n : i))]),
    ['1100 nested arrays', arrayOf(1100, (i) => [i, [i]])],
    ['1100 objects', arrayOf(1100, (i) => ({ i, s: `x${i}` }))],
    ...[511, 512, 513, 1024, 1025].map((n) => [`object with ${n} keys`, objectOf(n, (i) => `k${i}`, mixed)]),
    ['object with 1100 keys and nested values at boundaries',
      objectOf(1100, (i) => `k${i}`, (i) => ([0, 511, 512, 1023, 1024].includes(i) ? { i, l: [i] } : i))],
    ['object with 700 index keys and 700 named keys',
      objectOf(1400, (i) => (i < 700 ? i * 3 : `n${i}`), mixed)],
    ['a first key that looks like an index but is too large', { 4294967295: 1, 4294967296: 2, a: 3 }],
    ['index keys up to the largest', { 0: 'a', 255: 'b', 256: 'c', 2147483647: 'd', 2147483648: 'e', 4294967294: 'f', 4294967295: 'g' }],
    ['keys that look like numbers but are not indices', { '-0': 1, '01': 2, '1.5': 3, '-1': 4, ' 1': 5, '1e3': 6, Infinity: 7, NaN: 8 }],
    ['keys named after Object.prototype properties', {
      constructor: 1, toString: 2, hasOwnProperty: 3, valueOf: 4, isPrototypeOf: 5, ['__proto__']: 6,
    }],
    ['an own "__proto__" key', defineProperty({}, '__proto__', { value: 1, enumerable: true })],
    ['long and non-ASCII keys', {
      ['k'.repeat(64)]: 1, ['k'.repeat(65)]: 2, ['é'.repeat(33)]: 3, ['\u{1F600}'.repeat(17)]: 4, ['x'.repeat(5000)]: 5,
    }],
    ['non-enumerable and symbol-keyed properties',
      defineProperty(defineProperty({ [Symbol('s')]: 1, a: 2 }, 'hidden', { value: 3 }), Symbol('t'), { value: 4 })],
    ['class instance', new (class { constructor() { this.x = 1; this.y = [2]; } })()],
    ['Object.create(null)', Object.assign(Object.create(null), { a: 1, b: 'c' })],
    ['typed array', new Uint8Array([1, 2, 3])],
    ['String object', new String('ab')],
    ['arguments object', (function () { return arguments; })(1, 'a')],
    ['Date, Map and boxed primitives', long(new Date(0), new Map([[1, 2]]), Object(1), Object(true))],
    ['proxy of an object', new Proxy({ a: 1, 2: [3] }, {})],
    ['proxy of an array', new Proxy([10, 'x'], {})],
  ];
  for (const [name, value] of cases) {
    test(name, () => assertSameOutcome(outcome(() => encode(value)), outcome(() => referenceEncode(value))));
  }

  test('an inherited element fills a hole, as an ordinary read does', () => {
    const restore = replace(Array.prototype, '600', { value: 'inherited', enumerable: false });
    let expected;
    let actual;
    try {
      const value = sparse(1100, [0, 1099]);
      expected = outcome(() => referenceEncode(value));
      actual = outcome(() => encode(value));
    } finally {
      restore();
    }
    assertSameOutcome(actual, expected);
  });
});

// ---------------------------------------------------------------------------
// Encoding: the nesting budget where runs start and end.

describe('encoding: nesting limit at run boundaries', () => {
  const nestA = (n, inner) => { let v = inner; for (let i = 0; i < n; i++) v = [v]; return v; };
  const nestO = (n, inner) => { let v = inner; for (let i = 0; i < n; i++) v = { a: v }; return v; };
  const many = arrayOf(600, (i) => i);
  const manyKeys = objectOf(600, (i) => `k${i}`, (i) => i);
  // [name, value, encodes]
  const cases = [
    ['a number 1000 arrays deep', nestA(1000, 1), true],
    ['a number 1001 arrays deep', nestA(1001, 1), false],
    ['a number 1000 levels deep under objects', nestO(1000, 1), true],
    ['a number 1001 levels deep under objects', nestO(1001, 1), false],
    ['600 numbers at level 1000 (in an array at 999)', nestA(999, many), true],
    ['600 numbers at level 1001 (in an array at 1000)', nestA(1000, many), false],
    ['600 pairs at level 1000 (in an object at 999)', nestA(999, manyKeys), true],
    ['600 pairs at level 1001 (in an object at 1000)', nestA(1000, manyKeys), false],
    ['an empty array at level 1000', nestA(1000, []), true],
    ['an empty object at level 1000', nestA(1000, {}), true],
    ['an empty array at level 1001', nestA(1001, []), false],
    ['a string ending in a lone high surrogate at level 1000', nestA(999, long('a', 'b\uD800', 'c')), true],
    ['a string ending in a lone high surrogate at level 1001', nestA(1000, long('a', 'b\uD800', 'c')), false],
    ['a key ending in a lone high surrogate at level 1001', nestA(1000, { 'k\uD800': 1 }), false],
    ['an object then a number at level 1000', nestA(999, long([], {}, 5)), true],
    ['objects and arrays alternating, 1000 deep', (() => { let v = 'end'; for (let i = 0; i < 1000; i++) v = i % 2 ? long(1, v, 2) : { x: 1, y: v, z: 'w' }; return v; })(), true],
    ['objects and arrays alternating, 1001 deep', (() => { let v = 'end'; for (let i = 0; i < 1001; i++) v = i % 2 ? long(1, v, 2) : { x: 1, y: v, z: 'w' }; return v; })(), false],
  ];
  // At the deepest limit, maxDepth: 1000; the default's 254 levels go
  // through the same walk.
  for (const [name, value, encodes] of cases) {
    test(name, () => {
      const expected = outcome(() => referenceEncode(value, 1000));
      assert.equal('error' in expected, !encodes, 'the reference disagrees with the limit');
      assertSameOutcome(outcome(() => encode(value, { maxDepth: 1000 })), expected);
    });
  }
});

// ---------------------------------------------------------------------------
// Encoding: JavaScript that runs during the walk.

describe('encoding: order and count of getters and proxy traps', () => {
  const logged = (ev, name, value) => ({ get [name]() { ev(`get ${name}`); return value; } });
  const traps = (ev, label) => ({
    ownKeys(t) { ev(`${label} ownKeys`); return Reflect.ownKeys(t); },
    get(t, k, r) { ev(`${label} get ${String(k)}`); return Reflect.get(t, k, r); },
    getOwnPropertyDescriptor(t, k) { ev(`${label} gopd ${String(k)}`); return Reflect.getOwnPropertyDescriptor(t, k); },
    has(t, k) { ev(`${label} has ${String(k)}`); return Reflect.has(t, k); },
  });
  const cases = [
    ['element getters across run boundaries, some giving objects', (ev) => {
      const a = arrayOf(1300, (i) => (i % 3 ? i : `s${i}`));
      for (const i of [0, 1, 255, 510, 511, 512, 513, 1023, 1024, 1025, 1299]) {
        getter(a, i, () => { ev(`get ${i}`); return i % 2 ? { [`o${i}`]: logged(ev, `in${i}`, i) } : i; });
      }
      return a;
    }],
    ['an array that starts with an object, then getters', (ev) => {
      const a = long({ get x() { ev('x'); return 1; } }, 1, 2, 'three');
      getter(a, 2, () => { ev('get 2'); return [logged(ev, 'deep', 9)]; });
      return a;
    }],
    ['property getters across run boundaries, some giving objects', (ev) => {
      const o = objectOf(1100, (i) => `k${i}`, (i) => i);
      for (const i of [0, 1, 511, 512, 513, 1023, 1024, 1099]) {
        getter(o, `k${i}`, () => { ev(`get k${i}`); return i % 2 ? [i, { get z() { ev(`z${i}`); return 'z'; } }] : `v${i}`; });
      }
      return o;
    }],
    ['an object with index keys first and getters on both kinds', (ev) => {
      const o = objectOf(1100, (i) => (i < 600 ? i : `n${i}`), (i) => i);
      for (const k of [0, 511, 512, 599, 'n600', 'n1099']) getter(o, k, () => { ev(`get ${k}`); return { k }; });
      return o;
    }],
    ['a key ending in a lone high surrogate, between getters', (ev) => {
      const o = {};
      getter(o, 'a', () => { ev('get a'); return 1; });
      getter(o, 'b\uD800', () => { ev('get b'); return 'x\uD800'; });
      getter(o, 'c', () => { ev('get c'); return 3; });
      return o;
    }],
    ['a proxy', (ev) => new Proxy({ a: 1, b: 'two', c: [3] }, traps(ev, 'P'))],
    ['a proxy of an array', (ev) => new Proxy([1, 'two', [3]], traps(ev, 'A'))],
    ['proxies nested in proxies and arrays', (ev) => new Proxy({
      a: long(1, new Proxy({ x: 1, y: { z: 2 } }, traps(ev, 'Q')), 2),
      b: new Proxy([new Proxy({}, traps(ev, 'E'))], traps(ev, 'R')),
    }, traps(ev, 'P'))],
    ['a proxy whose ownKeys lists an index after a name', (ev) =>
      new Proxy({ a: 1, 0: 2 }, { ownKeys() { ev('ownKeys'); return ['a', '0']; } })],
    ['a proxy whose first key is an index', (ev) =>
      new Proxy({ 1: 'x', y: 2 }, { ownKeys(t) { ev('ownKeys'); return Reflect.ownKeys(t); } })],
    ['a proxy whose ownKeys answers differently each time', (ev) => {
      let calls = 0;
      return new Proxy({ 1: 'x', y: 2 }, {
        ownKeys() { calls++; ev(`ownKeys ${calls}`); return calls === 1 ? ['1', 'y'] : ['y']; },
      });
    }],
    ['a symbol in the middle stops before later getters', (ev) => {
      const a = long(1, 2, Symbol('s'), 3);
      getter(a, 3, () => { ev('get 3'); return 3; });
      return a;
    }],
    ['a function value stops before later getters', (ev) => ({ a: 1, f() {}, get b() { ev('get b'); return 2; } })],
    ['a getter in an array at level 254 runs, then the element fails', (ev) => {
      const a = [];
      getter(a, 0, () => { ev('get 0'); return 1; });
      let v = a;
      for (let i = 0; i < 254; i++) v = [v];
      return v;
    }],
    ['a getter in an object at level 254 does not run: the key fails first', (ev) => {
      let v = { get a() { ev('get a'); return 1; } };
      for (let i = 0; i < 254; i++) v = [v];
      return v;
    }],
  ];
  for (const [name, make] of cases) test(name, () => compareEncode(make));
});

describe('encoding: getters that change what is being encoded', () => {
  const cases = [
    ['a getter sets a later element of the same run', (ev) => {
      const a = long(1, 0, 3, 'orig', 5);
      getter(a, 1, () => { ev('get 1'); a[3] = 'changed'; a[4] = { now: 'object' }; return 2; });
      return a;
    }],
    ['a getter changes an element already read in its run', (ev) => {
      const a = long('orig', 0, 3);
      getter(a, 1, () => { ev('get 1'); a[0] = 'changed'; return 2; });
      return a;
    }],
    ['a getter empties and regrows the array', (ev) => {
      const a = arrayOf(1200, (i) => i);
      getter(a, 600, () => { ev('get 600'); a.length = 0; a[700] = 'new'; return 'g'; });
      return a;
    }],
    ['a getter grows the array', (ev) => {
      const a = long(0, 1, 2);
      getter(a, 0, () => { ev('get 0'); a.push(7, 8, 9); return 0; });
      return a;
    }],
    ['a getter inside an element changes the parent array', (ev) => {
      const a = long(1, null, 'orig', 4);
      a[1] = { get x() { ev('x'); a[2] = [a.length]; a[3] = 'four'; return 1; } };
      return a;
    }],
    ['a getter deletes and adds keys of its object', (ev) => {
      const o = { a: 1, b: 2, c: 3, d: 'orig' };
      getter(o, 'a', () => { ev('get a'); delete o.b; o.d = { replaced: true }; o.e = 'late'; return 1; });
      return o;
    }],
    ['a getter turns a later property into a throwing getter, then back', (ev) => {
      const o = { a: 1, b: 2, c: 3 };
      getter(o, 'a', () => {
        ev('get a');
        getter(o, 'b', () => { ev('get b'); getter(o, 'c', () => { ev('get c'); return 'c'; }); return 'b'; });
        return 'a';
      });
      return o;
    }],
    ['a getter in a nested object changes a sibling and the parent', (ev) => {
      const parent = { first: null, sibling: { s: 1 }, last: 'orig' };
      parent.first = { get x() { ev('x'); parent.sibling.s = 'changed'; parent.sibling.t = 2; parent.last = [1, 2]; delete parent.first; return 1; } };
      return parent;
    }],
    ['getters past 512 keys change keys of the next run', (ev) => {
      const o = objectOf(1100, (i) => `k${i}`, (i) => i);
      getter(o, 'k500', () => { ev('get k500'); o.k600 = 'changed'; delete o.k700; o.k800 = { nested: true }; return 500; });
      return o;
    }],
    ['getters while the tape grows (8,192 entries and beyond)', (ev) => {
      const a = arrayOf(20000, (i) => (i % 3 ? i : `s${i}`));
      for (const i of [8150, 8160, 8170, 8191, 8192, 16350, 16400]) {
        getter(a, i, () => { ev(`get ${i}`); a[i + 1] = { now: [i] }; return [i, `g${i}`]; });
      }
      return a;
    }],
    ['a getter redefines a later element as a getter', (ev) => {
      const a = arrayOf(800, (i) => i);
      getter(a, 10, () => { ev('get 10'); getter(a, 700, () => { ev('get 700'); return 'late'; }); return 10; });
      return a;
    }],
  ];
  for (const [name, make] of cases) test(name, () => compareEncode(make));
});

describe('encoding: encode() and decode() called from getters', () => {
  const big = () => ({ list: arrayOf(1200, (i) => (i % 7 ? i : `s${i}`)), obj: objectOf(700, (i) => `k${i}`, (i) => [i]) });
  const cases = [
    ['a getter in a run encodes a large value', (ev, c) => {
      const a = arrayOf(900, (i) => i);
      getter(a, 300, () => { ev(`inner ${hex(c.encode(big()))}`); return 'after'; });
      return a;
    }],
    ['a getter encodes the value being encoded', (ev, c) => {
      const o = { a: 1, b: [2, 3], c: 'x' };
      getter(o, 'b', () => { ev('get b'); ev(`inner ${hex(c.encode({ a: o.a, c: o.c, l: arrayOf(600, (i) => [i]) }))}`); return [2, 3]; });
      return o;
    }],
    ['getters nest encode() three deep', (ev, c) => {
      const level = (n) => {
        const o = { before: n, after: `n${n}` };
        getter(o, 'mid', () => (n === 0 ? 'bottom' : hex(c.encode([level(n - 1), arrayOf(600, (i) => i)]))));
        return o;
      };
      return long(level(3), 1, 2);
    }],
    ['a getter encodes while the outer tape is growing', (ev, c) => {
      const a = arrayOf(9000, (i) => i);
      getter(a, 8180, () => { ev(`inner ${hex(c.encode(arrayOf(9000, (i) => `s${i}`)))}`); return 'after'; });
      return a;
    }],
    ['a getter decodes while a run is open', (ev, c) => {
      const a = long(1, 2, 3, 4);
      getter(a, 2, () => c.decode(term(map([bin('k'), list(small(1), bin('two'))], [bin('n'), small(3)]))));
      return a;
    }],
    ['a getter encodes a value whose own getter throws, and catches it', (ev, c) => {
      const a = arrayOf(700, (i) => i);
      getter(a, 100, () => {
        const bad = arrayOf(600, (i) => i);
        getter(bad, 550, () => { throw new RangeError('inner'); });
        try { c.encode(bad); ev('no throw'); } catch (e) { ev(`caught ${e.message}`); }
        return 'ok';
      });
      return a;
    }],
    ['a getter encodes a symbol and catches the refusal', (ev, c) => {
      const o = { a: 1, get b() { try { c.encode([1, Symbol('s')]); } catch (e) { ev(`caught ${e.message}`); } return 2; }, c: 3 };
      return o;
    }],
  ];
  for (const [name, make] of cases) test(name, () => compareEncode(make));
});

describe('encoding: exceptions from getters in the middle of a run', () => {
  const thrown = [
    ['an Error', new Error('mine')],
    ['a TypeError', new TypeError('mine')],
    ['a plain object', { mine: true }],
    ['a string', 'mine'],
    ['undefined', undefined],
    ['null', null],
    ['zero', 0],
  ];
  const places = [
    ['array element 0', (raise) => { const a = arrayOf(10, (i) => i); getter(a, 0, raise); return a; }],
    ['array element 5', (raise) => { const a = arrayOf(10, (i) => `s${i}`); getter(a, 5, raise); return a; }],
    ['array element 511', (raise) => { const a = arrayOf(1100, (i) => i); getter(a, 511, raise); return a; }],
    ['array element 512', (raise) => { const a = arrayOf(1100, (i) => i); getter(a, 512, raise); return a; }],
    ['array element 1024, after an object', (raise) => { const a = arrayOf(1100, (i) => (i === 3 ? { i } : i)); getter(a, 1024, raise); return a; }],
    ['property in the first run', (raise) => { const o = objectOf(20, (i) => `k${i}`, (i) => i); getter(o, 'k7', raise); return o; }],
    ['property after 512 keys', (raise) => { const o = objectOf(800, (i) => `k${i}`, (i) => i); getter(o, 'k600', raise); return o; }],
    ['index-keyed property', (raise) => { const o = objectOf(800, (i) => i, (i) => i); getter(o, 700, raise); return o; }],
    ['after a key ending in a lone high surrogate', (raise) => { const o = { a: 1 }; getter(o, 'b\uD800', raise); return o; }],
    ['deep inside held values', (raise) => long(1, { a: long(2, { get z() { return raise(); } }) }, 3)],
    ['a proxy get trap', (raise) => long(1, new Proxy({ a: 1 }, { get: raise }))],
    ['a proxy ownKeys trap', (raise) => ({ a: new Proxy({}, { ownKeys: raise }) })],
    ['an inner encode() that is not caught', (raise) => {
      const a = arrayOf(600, (i) => i);
      getter(a, 300, () => { const bad = arrayOf(600, (i) => i); getter(bad, 200, raise); return encode(bad); });
      return a;
    }],
  ];
  const later = { list: arrayOf(1500, (i) => (i % 5 ? i : `v${i}\u00e9`)), obj: objectOf(700, (i) => `key${i}`, (i) => ({ i })) };
  const laterBytes = referenceEncode(later);
  for (const [place, make] of places) {
    test(`thrown by ${place}`, () => {
      for (const [what, value] of thrown) {
        const raise = () => { throw value; };
        assert.throws(() => encode(make(raise)), (e) => Object.is(e, value), `${what} did not reach the caller`);
        assert.throws(() => encode(make(raise), { compress: true }), (e) => Object.is(e, value));
        // Later calls still work.
        assertSameBytes(encode(later), laterBytes);
      }
    });
  }
});

// ---------------------------------------------------------------------------
// Encoding in a changed environment. The walk takes the built-ins it uses
// when the add-on loads.

describe('encoding: built-ins a program has replaced', () => {
  const reentrant = (value) => (ev, c) => ({ get a() { ev(`inner ${hex(c.encode(value))}`); return 1; } });
  const cases = [
    ['String.prototype.charCodeAt replaced', (ev) => replace(String.prototype, 'charCodeAt', {
      value() { ev('charCodeAt'); return 65; },
    }), () => [['\uD83D', '\uDE00', 'a\uD83D', '\uDE00b', 'c', 'd', 'e', 'f'], { a: '\uD83D', '\uDE00': 1 }]],
    ['Object.getOwnPropertyNames replaced', (ev) => {
      const original = Object.getOwnPropertyNames;
      return replace(Object, 'getOwnPropertyNames', { value(o) { ev('getOwnPropertyNames'); return original(o); } });
    }, () => ({ a: 1, b: { c: 2 } })],
    ['an accessor at index 4 of Array.prototype, during a nested encode()', (ev) =>
      replaceAccessor(Array.prototype, '4', () => 'from prototype', () => { ev('set 4'); }),
    reentrant([1, 2, 3, 4, 5, 6, 7, { b: 1 }])],
    ['an accessor at index 6 of Array.prototype, during a nested encode()', (ev) =>
      replaceAccessor(Array.prototype, '6', () => ['from prototype'], () => { ev('set 6'); }),
    reentrant(objectOf(513, (i) => `k${i}`, (i) => i))],
    ['a setter at index 4 of Object.prototype that encodes', (ev) =>
      replaceAccessor(Object.prototype, '4', undefined, function (v) { ev(`set 4 ${hex(encode([1]))}`); }),
    reentrant([1, 2, 3, 4, 5, 6, [1], { b: 2 }])],
    ['Buffer.from replaced', (ev) => {
      const original = Buffer.from;
      return replace(Buffer, 'from', { value(...args) { ev('Buffer.from'); return Reflect.apply(original, Buffer, args); } });
    }, () => [1, 'two']],
    ['a read-only index 4 on Object.prototype, during a nested encode()', () =>
      replace(Object.prototype, '4', { value: 'read-only', writable: false }),
    reentrant([1, 2, 3, 4, 5, 6, 7, { b: 1 }])],
  ];
  for (const [name, setup, make] of cases) test(name, () => compareEncode(make, setup));
});

// ---------------------------------------------------------------------------
// Decoding: map keys.

describe('decoding: map keys', () => {
  // Keys of one length that differ in a single byte, at every place, in
  // maps of one size one after another: a key checked against the one at
  // its place in the last map of its size, or looked up among the kept
  // ones, is told from its neighbour by every byte.
  test('keys that differ in one byte anywhere', () => {
    for (let length = 1; length <= 20; length++) {
      const base = Array.from({ length }, (_, i) => String.fromCharCode(97 + (i % 26))).join('');
      for (let at = 0; at < length; at++) {
        const other = `${base.slice(0, at)}Z${base.slice(at + 1)}`;
        for (const [k, v] of [[base, 1], [other, 2], [base, 3]]) {
          assert.deepStrictEqual(Object.keys(decode(term(map([bin(k), small(v)])))), [k]);
        }
      }
    }
  });
  const REPL = [0xef, 0xbf, 0xbd];
  const k64 = 'k'.repeat(64);
  const k65 = 'k'.repeat(65);
  const e64 = 'é'.repeat(32); // 64 bytes of UTF-8
  const cases = [
    ['inherited names', map(
      [bin('__proto__'), small(1)], [bin('constructor'), small(2)], [bin('toString'), small(3)],
      [bin('hasOwnProperty'), small(4)], [bin('valueOf'), small(5)], [atomUtf8('__proto__'), small(6)],
      [atomLatin1('isPrototypeOf'), small(7)], [bin('__defineGetter__'), small(8)])],
    ['"__proto__" holding an object', map([bin('__proto__'), map([bin('polluted'), atomUtf8('true')])])],
    ['"__proto__" as a key that is not a text', map([tuple(bin('__proto__')), small(1)], [list(bin('constructor')), small(2)])],
    ['numeric keys of every form', map(
      [bin('1'), small(1)], [small(1), small(2)], [flt(1), small(3)], [bin('01'), small(4)],
      [bin('-0'), small(5)], [flt(-0), small(6)], [int(-1), small(7)], [bin('4294967295'), small(8)],
      [bin('4294967294'), small(9)], [flt(1.5), small(10)], [flt(NaN), small(11)], [flt(Infinity), small(12)])],
    ['duplicates keep the first place and the last value', map(
      [bin('a'), small(1)], [bin('b'), small(2)], [bin('a'), small(3)], [bin('toString'), small(4)],
      [bin('c'), small(5)], [bin('toString'), small(6)], [atomUtf8('b'), small(7)], [tuple(bin('a')), small(8)])],
    ['duplicates across key forms', map(
      [small(5), bin('int')], [smallBig(0, [5]), bin('big')], [bin('5'), bin('binary')],
      [atomUtf8('nil'), small(1)], [bin('null'), small(2)], [atomLatin1('null'), small(3)])],
    ['keys of 64 and 65 bytes', map(
      [bin(k64), small(1)], [bin(k65), small(2)], [atomLatin1(k64), small(3)], [atomExt(k65), small(4)],
      [bin(e64), small(5)], [bin(`${e64}a`), small(6)], [bin(k64), small(7)], [bin(k65), small(8)],
      [atomUtf8(e64), small(9)], [bin('x'.repeat(300)), small(10)])],
    ['Latin-1 atoms against UTF-8 texts of the same characters', map(
      [atomLatin1Bytes([0xe9]), small(1)], [bin('é'), small(2)],
      [atomLatin1Bytes([0xc3, 0xa9]), small(3)], [atomUtf8Bytes([0xc3, 0xa9]), small(4)],
      [binBytes([0xe9]), small(5)], [atomExt('\u00ff'), small(6)], [binBytes([0xc3, 0xbf]), small(7)])],
    // (An atom key that is not UTF-8 is refused, as Erlang refuses it.)
    ['invalid UTF-8 in binary keys', map(
      [binBytes([0x61, 0xff, 0xc3, 0x28, 0xed, 0xa0, 0x80, 0xf0, 0x9f, 0x98]), small(1)],
      [atomUtf8Bytes([0xf0, 0x9f, 0x98, 0x80]), small(2)], [binBytes(REPL), small(3)])],
    ['empty, NUL and astral keys', map(
      [bin(''), small(1)], [bin('a\0b'), small(2)], [bin('\u{1F600}'), small(3)], [atomUtf8(''), small(4)],
      [binBytes([0]), small(5)], [strExt([]), small(6)])],
    ['special atoms and their texts', map(
      [atomUtf8('true'), small(1)], [bin('true'), small(2)], [atomLatin1('false'), small(3)],
      [atomExt('nil'), small(4)], [bin('nil'), small(5)], [atomUtf8('True'), small(6)], [atomUtf8('null'), small(7)])],
    ['tuple, list, map, pid and BigInt keys', map(
      [tuple(small(1), small(2)), small(1)], [list(small(1), list(small(2), small(3))), small(2)],
      [NIL, small(3)], [tuple(), small(4)], [map(), small(5)], [map([bin('a'), small(1)]), small(6)],
      [pid('n@h', 1, 2, 3), small(7)], [smallBig(1, [0, 0, 0, 0, 0, 0, 0, 0, 1]), small(8)],
      [strExt([97, 98]), small(9)], [tuple(bin('x'), atomUtf8('nil'), atomUtf8('true')), small(10)])],
    ['keys that are lists of texts', map([list(bin('a'), bin('b')), small(1)], [listOf([bin('c')]), small(2)])],
    // Each map's keys checked against the last map of its size: the text of
    // a constant atom in the place of the same text as a binary.
    ['the texts of constant atoms after the same texts as binaries', list(
      ...['nil', 'null', 'true', 'false'].flatMap((t) => [
        map([bin(t), small(1)]), map([atomUtf8(t), small(2)]), map([atomLatin1(t), small(3)]), map([bin(t), small(4)]),
        map([bin('a'), small(5)], [bin(t), small(6)]), map([bin('a'), small(7)], [atomUtf8(t), small(8)])]))],
  ];
  for (const [name, bytes] of cases) {
    test(name, () => compareDecode(() => term(bytes)));
  }

  test('BigInt keys under bigintsAsStrings', () => {
    compareDecode(() => term(map([smallBig(1, [7]), small(1)], [bin('-7'), small(2)], [smallBig(0, [1, 1]), small(3)])),
      undefined, { bigintsAsStrings: true });
  });

  const many = (n, key) => mapOf(arrayOf(n, (i) => [key(i), small(i & 255)]));
  const rows = (count, keys) => listOf(arrayOf(count, (r) => mapOf(keys.map((k, i) => [k, small((r + i) & 255)]))));
  const tables = [
    ['70 distinct keys in a short input', many(70, (i) => bin(`k${i}`))],
    ['70 distinct keys in a short input, each used twice', mapOf([...arrayOf(70, (i) => [bin(`k${i}`), small(i)]), ...arrayOf(70, (i) => [atomUtf8(`k${i}`), small(i + 100)])])],
    ['513 distinct keys in one map', many(513, (i) => bin(`key${i}`))],
    ['2100 distinct keys in one map', many(2100, (i) => bin(`key${i}`))],
    ['1025 distinct keys, inherited names among them', many(1025, (i) => bin(i % 100 === 0 ? 'toString' : `k${i}`))],
    ['rows repeating the same keys, in atom and binary forms', rows(300, [
      bin('id'), atomUtf8('name'), atomLatin1('név'), bin('név'), bin('constructor'), bin('x'.repeat(70)), small(3)])],
    ['rows of 600 keys each', rows(3, arrayOf(600, (i) => (i % 2 ? bin(`c${i}`) : atomUtf8(`c${i}`))))],
  ];
  for (const [name, bytes] of tables) {
    test(name, () => compareDecode(() => term(bytes)));
  }

  test('a compressed map whose keys repeat', () => {
    const inner = Buffer.from(rows(50, [bin('a'), bin('b'), atomUtf8('c')]));
    const packed = Buffer.concat([Buffer.from([131, 80, ...u32(inner.length)]), zlib.deflateSync(inner)]);
    const expected = outcome(() => referenceDecode(Buffer.concat([Buffer.from([131]), inner])));
    assertSameOutcome(outcome(() => decode(packed)), expected);
  });
});

// ---------------------------------------------------------------------------
// Decoding: values, counts and errors.

describe('decoding: containers built from the tape', () => {
  const strs = (n) => arrayOf(n, (i) => bin(`s${i}`));
  // Short binaries of every length up to past the ones a call makes once,
  // each beside its neighbours that differ from it in one byte, all met
  // twice: a string given again is the one of the same bytes.
  const repeated = () => {
    const texts = [];
    for (let length = 0; length <= 18; length++) {
      const base = Array.from({ length }, (_, i) => 97 + (i % 26));
      texts.push(base);
      for (let at = 0; at < length; at++) texts.push(base.map((c, i) => (i === at ? 0xe9 - 0x80 : c)));
      texts.push([...Buffer.from('é'.repeat(length >> 1))]);
    }
    return listOf([...texts, ...texts.reverse()].map(binBytes));
  };
  const cases = [
    ...[1, 1023, 1024, 1025, 2048, 2049, 3000].map((n) => [`a list of ${n} strings`, listOf(strs(n))]),
    ['a list of 1500 strings with a number in the middle', listOf([...strs(750), small(1), ...strs(750)])],
    ['a list of 1500 BigInts and pids', listOf(arrayOf(1500, (i) => (i % 2 ? smallBig(i & 1, [i & 255, 1]) : pid('a@b', i & 32767, 1, 2))))],
    ['a list of numbers of every width', list(small(0), int(-1), int(2 ** 31 - 1), flt(-0), flt(NaN), flt(1.5), flt(-Infinity))],
    ['a list of numbers cut by a string', list(small(1), int(-5), bin('x'), flt(-0), small(2))],
    ['tuples of numbers and strings', tuple(tuple(small(1), small(2)), tuple(bin('a'), bin('b')), tuple(), [105, ...u32(2), small(9), bin('z')])],
    ['STRING_EXT inside lists', list(strExt([1, 2, 255]), strExt([]), bin('a'))],
    ['empty containers of every kind', list(NIL, list(), tuple(), map(), strExt([]), [105, 0, 0, 0, 0])],
    ['maps in lists in maps', map([bin('rows'), listOf(arrayOf(5, (i) => map([bin('i'), small(i)], [bin('t'), tuple(bin('x'), flt(i / 2))])))])],
    ['atoms of every form as values', list(atomUtf8('a'), atomLatin1('é'), atomExt('b'), [118, 0, 2, 0xc3, 0xa9], atomUtf8('true'), atomLatin1('nil'))],
    ['more operations and numbers than a shared tape holds', listOf(arrayOf(20000, (i) => (i % 3 === 0 ? flt(i + 0.5) : i % 3 === 1 ? bin(`s${i}`) : list(small(i & 255)))))],
    ['a long list of numbers alone', listOf(arrayOf(9000, (i) => (i % 2 ? small(i & 255) : flt(-i))))],
    ['short binaries that repeat and differ in one byte', repeated()],
    // Told from ASCII by every byte, whatever the length.
    ['binaries with one byte past ASCII at each place', listOf(Array.from({ length: 24 }, (_, n) => n + 1).flatMap((length) =>
      Array.from({ length }, (_, at) => binBytes(Array.from({ length }, (_, i) => (i === at ? 0xe9 : 97 + i)))))),
    ],
  ];
  for (const [name, bytes] of cases) test(name, () => compareDecode(() => term(bytes)));
  test('a compressed list of short binaries that repeat', () => {
    const inner = Buffer.from(repeated());
    const packed = Buffer.concat([Buffer.from([131, 80, ...u32(inner.length)]), zlib.deflateSync(inner)]);
    const expected = outcome(() => referenceDecode(Buffer.concat([Buffer.from([131]), inner])));
    assertSameOutcome(outcome(() => decode(packed)), expected);
  });
  test('BigInts as strings inside containers', () => {
    compareDecode(() => term(list(smallBig(1, [1]), map([smallBig(0, [2]), smallBig(0, arrayOf(20, (i) => i))]))), undefined, { bigintsAsStrings: true });
  });
});

describe('decoding: which error a broken input gives', () => {
  const cases = [
    ['a list that declares more elements than bytes, first element an unknown tag', [108, ...u32(5), 200]],
    ['a tuple that declares more elements than bytes, first element a list with a bad tail', [104, 10, 108, 0, 0, 0, 0, 97]],
    ['a large tuple declaring 4294967295, first element an unknown tag', [105, 255, 255, 255, 255, 112, 0]],
    ['a map that declares more pairs than bytes, first key an unknown tag', [116, ...u32(3), 200]],
    ['a map that declares more pairs than bytes, first value an unsupported tag', [116, ...u32(4), 106, 77, 0]],
    ['a map of 2 pairs in 3 bytes, the first value a pid with a number for its node', [116, ...u32(2), 106, 88, 97]],
    ['a list of one element and no tail', [108, ...u32(1), 97, 1]],
    ['a list with an atom tail', [108, ...u32(1), 97, 1, ...atomUtf8('x')]],
    ['a map whose key is cut short', [116, ...u32(1), 109, 0, 0, 0, 9, 97]],
    ['a map whose second key is a cached key cut short', [116, ...u32(2), ...bin('a'), 97, 1, 109, 0, 0]],
    ['leftover bytes after a map', [...map([bin('a'), small(1)]), 0]],
  ];
  for (const [name, bytes] of cases) test(name, () => compareDecode(() => term(bytes)));
});

describe('decoding: nesting limit', () => {
  // [name, bytes, decodes]
  const cases = [
    ['a number 1000 lists deep', inLists(1000, small(1)), true],
    ['a number 1001 lists deep', inLists(1001, small(1)), false],
    ['numbers at level 1000 (a list at 999)', inLists(999, list(small(1), flt(2), int(3))), true],
    ['numbers at level 1001 (a list at 1000)', inLists(1000, list(small(1), flt(2), int(3))), false],
    ['strings at level 1000', inLists(999, list(bin('a'), bin('b'))), true],
    ['strings at level 1001', inLists(1000, list(bin('a'), bin('b'))), false],
    ['an empty list at level 1000', inLists(1000, list()), true],
    ['NIL_EXT at level 1001', inLists(1001, NIL), false],
    ['a map at level 999 with a cached key', inLists(999, map([bin('k'), small(1)])), true],
    ['a map at level 1000 with a cached key', inLists(1000, map([bin('k'), small(1)])), false],
    ['a map at level 1000 with a key that is not a text', inLists(1000, map([small(1), small(1)])), false],
    ['a value 1000 maps deep', inMaps(1000, small(1)), true],
    ['a value 1001 maps deep', inMaps(1001, small(1)), false],
    ['a pid at level 999', inLists(999, pid('n', 1, 2, 3)), true],
    ['a pid at level 1000: its node atom is at 1001', inLists(1000, pid('n', 1, 2, 3)), false],
  ];
  for (const [name, bytes, decodes] of cases) {
    test(name, () => {
      const expected = outcome(() => referenceDecode(term(bytes)));
      assert.equal('error' in expected, !decodes, 'the reference disagrees with the limit');
      compareDecode(() => term(bytes));
    });
  }
});

// ---------------------------------------------------------------------------
// Decoding: JavaScript that runs while values are made. The plain walk
// converts a map key when its pair is stored, right after the value, and
// creates and stores every value as soon as its bytes have been read.

describe('decoding: key conversion and setters, run while the input is read', () => {
  const toStringLogs = (ev) => {
    const original = Array.prototype.toString;
    return replace(Array.prototype, 'toString', { value() { const s = original.call(this); ev(`toString ${s}`); return s; } });
  };
  const cases = [
    ['nested maps with list keys: keys are converted innermost first',
      map([tuple(small(1), small(2)), map([tuple(small(3), small(4)), small(5)])], [tuple(small(6)), small(7)]),
      toStringLogs],
    ['a list key in a map inside a list key',
      map([list(map([tuple(small(1)), small(2)]), small(3)), small(4)]), toStringLogs],
    ['Array.prototype.join replaced: nested list keys, each decoding in turn',
      map([list(tuple(small(1)), bin('a')), map([tuple(small(2)), small(3)])], [tuple(bin('b')), small(4)]),
      (ev, codec) => {
        const original = Array.prototype.join;
        return replace(Array.prototype, 'join', {
          value(...args) {
            const s = Reflect.apply(original, this, args);
            ev(`join ${s} ${JSON.stringify(codec.decode(term(map([bin(s), listOf(arrayOf(9, (i) => bin(`${s}${i}`)))]))))}`);
            return s;
          },
        });
      }],
    ['a toString that gives a symbol', map([tuple(small(1)), small(1)], [bin('a'), small(2)]),
      () => replace(Array.prototype, 'toString', { value: () => Symbol.for('fast-paths key') })],
    ['a toString that gives a number', map([tuple(small(1)), small(1)], [bin('7'), small(2)]),
      () => replace(Array.prototype, 'toString', { value: () => 7 })],
    ['a toString that puts a setter on Object.prototype between two uses of a key',
      list(map([bin('late'), small(1)]), map([tuple(small(1)), small(1)], [bin('late'), small(2)])),
      (ev) => {
        let undo = () => {};
        const restore = replace(Array.prototype, 'toString', {
          value() { undo = replaceAccessor(Object.prototype, 'late', undefined, (v) => ev(`setter ${v}`)); return 'x'; },
        });
        return () => { restore(); undo(); };
      }],
    ['a toString inside the value puts a setter on Object.prototype for its own key',
      map([bin('late'), map([tuple(small(1)), small(1)])], [bin('x'.repeat(70)), map([tuple(small(1), small(2)), small(2)])]),
      (ev) => {
        const undo = [];
        const restore = replace(Array.prototype, 'toString', {
          value() {
            // [1] is converted while the value of "late" is built, [1,2]
            // while the value of the long key is built.
            const name = this.length === 1 ? 'late' : 'x'.repeat(70);
            undo.push(replaceAccessor(Object.prototype, name, undefined, () => ev(`setter ${name.slice(0, 4)}`)));
            return String(this.length);
          },
        });
        return () => { restore(); for (const u of undo) u(); };
      }],
    ['a toString that puts a read-only property on Object.prototype between two uses of a key',
      list(map([bin('late'), small(1)]), map([tuple(small(1)), small(1)], [bin('late'), small(2)])),
      () => {
        let undo = () => {};
        const restore = replace(Array.prototype, 'toString', {
          value() { undo = replace(Object.prototype, 'late', { value: 'read-only', writable: false }); return 'x'; },
        });
        return () => { restore(); undo(); };
      }],
    ['a toString that decodes and encodes',
      map([tuple(bin('k')), list(bin('v'), small(1))], [tuple(small(2)), map([bin('z'), small(3)])]),
      (ev, codec) => {
        const original = Array.prototype.toString;
        return replace(Array.prototype, 'toString', {
          value() {
            const s = original.call(this);
            ev(`decoded ${JSON.stringify(codec.decode(term(map([bin(s), listOf(arrayOf(1100, (i) => bin(`e${i}`)))]))))}`);
            ev(`encoded ${hex(codec.encode({ s, l: arrayOf(600, (i) => i) }))}`);
            return s;
          },
        });
      }],
    ['Object.prototype.get present: keys named after Object.prototype properties',
      map([bin('toString'), small(1)], [bin('a'), small(2)]),
      () => replace(Object.prototype, 'get', { value() {}, enumerable: false })],
    ['Object.prototype.set present: keys named after Object.prototype properties',
      map([bin('constructor'), small(1)], [tuple(bin('valueOf')), small(2)]),
      () => replace(Object.prototype, 'set', { value() {}, enumerable: false })],
  ];
  for (const [name, bytes, setup] of cases) test(name, () => compareDecode(() => term(bytes), setup));

  // Unlike the plain walk, the add-on converts keys only once the whole
  // input has been read: code of the program's that runs during conversion
  // (a toString) can then neither change nor free the bytes being read.
  test('keys are converted once the whole input is read', () => {
    const { decode } = require('..');
    const calls = [];
    const undo = replace(Array.prototype, 'toString', {
      value() {
        calls.push(this.join('|'));
        return 'k';
      },
    });
    try {
      assert.throws(() => decode(term(map([tuple(small(1)), small(1)], [bin('b'), [200]]))),
        { message: 'Unknown tag' });
      assert.deepEqual(calls, []);
    } finally {
      undo();
    }
    const thrower = replace(Array.prototype, 'toString', { value() { throw new Error('from toString'); } });
    try {
      assert.throws(() => decode(term(map([tuple(small(1)), small(1)], [bin('b'), [200]]))),
        { message: 'Unknown tag' });
    } finally {
      thrower();
    }
    const input = term(map([tuple(small(1)), small(1)], [bin('b'), small(5)]));
    const writer = replace(Array.prototype, 'toString', { value() { input[input.length - 1] = 6; return 'a'; } });
    try {
      assert.deepEqual({ ...decode(input) }, { a: 1, b: 5 });
    } finally {
      writer();
    }
  });

  test('an option getter that decodes and encodes', () => {
    const bytes = term(list(smallBig(1, [5]), map([bin('k'), smallBig(0, arrayOf(9, (i) => i + 1))])));
    compareDecode(() => bytes, undefined, (ev, codec) => ({
      get bigintsAsStrings() {
        ev(`option ${JSON.stringify(codec.decode(term(map([bin('inner'), listOf(arrayOf(1100, (i) => bin(`v${i}`)))]))))}`);
        ev(`encoded ${hex(codec.encode(arrayOf(700, (i) => ({ i }))))}`);
        return true;
      },
    }));
  });
});

describe('decoding: built-ins a program has replaced', () => {
  const logCalls = (target, key, label) => (ev) => {
    const original = target[key];
    return replace(target, key, { value: function (...args) { ev(label); return Reflect.apply(original, this, args); } });
  };
  const strings = (n) => listOf(arrayOf(n, (i) => bin(`s${i}`)));
  const cases = [
    ['an accessor at index 0 of Array.prototype, a list of strings', list(bin('a'), bin('b')),
      (ev) => replaceAccessor(Array.prototype, '0', () => 'from prototype', (v) => ev(`set 0 ${v}`))],
    ['an accessor at index 0 of Array.prototype, a list of a string and a number', list(bin('a'), small(1)),
      (ev) => replaceAccessor(Array.prototype, '0', () => 'from prototype', (v) => ev(`set 0 ${v}`))],
    ['an accessor at index 0 of Array.prototype, a map with a text key', map([bin('a'), small(1)], [bin('toString'), small(2)]),
      (ev) => replaceAccessor(Array.prototype, '0', () => 'from prototype', (v) => ev(`set 0 ${v}`))],
    ['an accessor at index 0 of Array.prototype, a map with the key "__proto__"',
      map([bin('__proto__'), map([bin('polluted'), atomUtf8('true')])]),
      (ev) => replaceAccessor(Array.prototype, '0', () => 'from prototype', (v) => ev(`set 0 ${v}`))],
    ['a setter at index 1 of Array.prototype that decodes and encodes', list(small(1), bin('b'), tuple(small(3))),
      (ev, codec) => replaceAccessor(Array.prototype, '1', undefined, (v) => {
        ev(`set 1 ${v}`);
        if (v !== 'b') return;
        ev(`decoded ${JSON.stringify(codec.decode(term(list(small(9), bin('x'), map([bin('k'), small(1)])))))}`);
        ev(`encoded ${hex(codec.encode([v, 2, { v }]))}`);
      })],
    ['a read-only index 0 on Array.prototype, a list of a number and a string', list(small(1), bin('b')),
      () => replace(Array.prototype, '0', { value: 'read-only', writable: false })],
    ['a read-only index 0 on Array.prototype, a list of numbers', list(small(1), small(2)),
      () => replace(Array.prototype, '0', { value: 'read-only', writable: false })],
    ['Array.prototype.push replaced, 1500 strings', strings(1500), logCalls(Array.prototype, 'push', 'push')],
    ['Array.prototype[Symbol.iterator] replaced, 1500 strings', strings(1500),
      logCalls(Array.prototype, Symbol.iterator, 'iterator')],
    ['Array.prototype.slice replaced, a list of strings', strings(3), logCalls(Array.prototype, 'slice', 'slice')],
    ['Array[Symbol.species] replaced, a list of strings', strings(3), (ev) => {
      class Other extends Array {}
      return replaceAccessor(Array, Symbol.species, () => { ev('species'); return Other; });
    }],
    ['Object.defineProperty replaced, a key named toString', map([bin('toString'), small(1)]),
      logCalls(Object, 'defineProperty', 'defineProperty')],
    ['String replaced, a number key', map([small(1), small(1)]), (ev) => {
      const original = String;
      return replace(globalThis, 'String', { value: function (x) { ev('String'); return original(x); } });
    }],
    ['the global Array replaced, a list of a number and a string', list(small(1), bin('a')), (ev) => {
      const original = Array;
      return replace(globalThis, 'Array', { value: function (n) { ev('Array'); return new original(n); } });
    }],
  ];
  for (const [name, bytes, setup] of cases) test(name, () => compareDecode(() => term(bytes), setup));
});

// ---------------------------------------------------------------------------
// Fresh processes: a frozen Object.prototype cannot be undone, and the JS
// stack size is a process setting.

const addonPath = JSON.stringify(path.resolve(__dirname, '..'));
function runChild(args, script) {
  const r = spawnSync(process.execPath, [...args, '-e', script], { encoding: 'utf8' });
  assert.equal(r.status, 0, `child failed: ${r.stderr}`);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

describe('in a fresh process', () => {
  test('a frozen Object.prototype: keys named after its properties, and ordinary keys', () => {
    const got = runChild([], `
      const { encode, decode } = require(${addonPath});
      Object.freeze(Object.prototype);
      const bytes = Buffer.from(${JSON.stringify([...term(listOf(arrayOf(2, () => map(
    [bin('toString'), small(1)], [bin('__proto__'), map([bin('x'), small(2)])], [bin('a'), small(3)],
    [tuple(bin('constructor')), small(4)], [bin('hasOwnProperty'), small(5)], [bin('a'), small(6)]))))])});
      const out = [];
      try {
        for (const o of decode(bytes)) {
          out.push(Reflect.ownKeys(o).map((k) => [k, JSON.stringify(Object.getOwnPropertyDescriptor(o, k))]));
          out.push(Object.getPrototypeOf(o) === Object.prototype);
        }
      } catch (e) { out.push('decode threw ' + e.message); }
      try { out.push(encode([{ toString: 1 }, [1, { b: 2 }], 'x', 1, 2, 3, 4, { __proto__: null, constructor: 5 }]).toString('hex')); } catch (e) { out.push('encode threw ' + e.message); }
      console.log(JSON.stringify(out));
    `);
    const props = [
      ['toString', '{"value":1,"writable":true,"enumerable":true,"configurable":true}'],
      ['__proto__', '{"value":{"x":2},"writable":true,"enumerable":true,"configurable":true}'],
      ['a', '{"value":6,"writable":true,"enumerable":true,"configurable":true}'],
      ['constructor', '{"value":4,"writable":true,"enumerable":true,"configurable":true}'],
      ['hasOwnProperty', '{"value":5,"writable":true,"enumerable":true,"configurable":true}'],
    ];
    const value = [{ toString: 1 }, [1, { b: 2 }], 'x', 1, 2, 3, 4, { __proto__: null, constructor: 5 }];
    assert.deepStrictEqual(got, [props, true, props, true, hex(referenceEncode(value))]);
  });

  test('an index property on a frozen Object.prototype', () => {
    const value = [{ b: 1 }, { c: [2] }, objectOf(600, (i) => `k${i}`, (i) => i), 1, 2, 3, 4, 5];
    const got = runChild([], `
      const { encode } = require(${addonPath});
      Object.prototype[4] = 'four';
      Object.prototype[6] = 'six';
      Object.freeze(Object.prototype);
      const o = {}; for (let i = 0; i < 600; i++) o['k' + i] = i;
      let r; try { r = encode([{ b: 1 }, { c: [2] }, o, 1, 2, 3, 4, 5]).toString('hex'); } catch (e) { r = e.constructor.name + ': ' + e.message; }
      console.log(JSON.stringify(r));
    `);
    assert.equal(got, hex(referenceEncode(value)));
  });

  test('deep terms need no JavaScript stack of their own', () => {
    const deep = [...term(inLists(999, list(small(7), bin('x'))))];
    const got = runChild(['--stack-size=100'], `
      const { encode, decode } = require(${addonPath});
      const r = (f) => { try { f(); return 'ok'; } catch (e) { return e.constructor.name + ': ' + e.message; } };
      let arrays = 1; for (let i = 0; i < 254; i++) arrays = [arrays, 1, 2, 3, 4, 5, 6, 7];
      console.log(JSON.stringify({
        small: r(() => decode(Buffer.from([131, 97, 7]))) + ' ' + r(() => encode([1, { a: 'b' }])),
        deepDecode: r(() => decode(Buffer.from(${JSON.stringify(deep)}))),
        deepArrays: r(() => encode(arrays)),
      }));
    `);
    assert.deepStrictEqual(got, { small: 'ok ok', deepDecode: 'ok', deepArrays: 'ok' });
  });
});

test('encoding: every returned Buffer owns its bytes', () => {
  // In a fresh process: handing an ArrayBuffer away cannot be undone.
  const got = runChild([], `
    const { encode } = require(${addonPath});
    const out = {};
    const a = encode('first');
    const b = encode([1, 'second']);
    out.ownBuffer = [new Uint8Array(a.buffer).length === a.length, a.byteOffset];
    new Uint8Array(a.buffer).fill(0);
    out.otherAfterWrite = b.toString('hex');
    const c = encode({ third: 3 });
    const moved = structuredClone(c.buffer, { transfer: [c.buffer] });
    const movedBefore = Buffer.from(moved).toString('hex');
    out.otherAfterTransfer = b.toString('hex');
    try { out.laterEncode = encode('fourth').toString('hex'); } catch (e) { out.laterEncode = e.constructor.name + ': ' + e.message; }
    out.movedUnchanged = Buffer.from(moved).toString('hex') === movedBefore;
    console.log(JSON.stringify(out));
  `);
  assert.deepStrictEqual(got, {
    ownBuffer: [true, 0],
    otherAfterWrite: hex(term(list(small(1), bin('second')))),
    otherAfterTransfer: hex(term(list(small(1), bin('second')))),
    laterEncode: hex(term(bin('fourth'))),
    movedUnchanged: true,
  });
});

test('encoding with pooled: outputs below 4 KiB share untransferable slabs and keep their bytes', () => {
  // In a fresh process, as above: were the slab transferable, the transfer
  // would take every other pooled output's bytes with it.
  const got = runChild([], `
    const { encode } = require(${addonPath});
    const values = {
      tiny: { op: 1, d: 251 },
      hello: { op: 10, d: { heartbeat_interval: 41250, _trace: ['gateway-1'] } },
      below: 'x'.repeat(4089),
      at: 'x'.repeat(4090),
      compressedSmall: ['y'.repeat(3000)],
      compressedPooled: Array.from({ length: 300 }, (_, i) => i * 7919),
    };
    const options = (name) => ({ pooled: true, compress: name.startsWith('compressed') });
    const out = {};
    const made = {};
    for (const [name, v] of Object.entries(values)) {
      const b = encode(v, options(name));
      made[name] = b;
      out[name] = [b.length, b.buffer.byteLength === b.length, b.equals(encode(v, { compress: options(name).compress }))];
    }
    out.shared = made.hello.buffer === made.below.buffer;
    // Many outputs, over several slabs: each its own bytes, whatever is
    // written into the others.
    const many = Array.from({ length: 200 }, (_, i) => encode('z'.repeat(i * 19), { pooled: true }));
    for (const b of many) b[b.length - 1] ^= 0xff;
    out.manyIntact = many.every((b, i) => { b[b.length - 1] ^= 0xff; return b.equals(encode('z'.repeat(i * 19))); });
    const hex = made.hello.toString('hex');
    try { structuredClone(made.below.buffer, { transfer: [made.below.buffer] }); } catch (e) { out.transferError = e.name; }
    out.afterTransfer = [made.hello.toString('hex') === hex, made.below.length, encode(values.hello, { pooled: true }).toString('hex') === hex];
    // A slab a program detached (ArrayBuffer.prototype.transfer, from
    // Node.js 22 on) is replaced, and nothing is written into the memory
    // that went with it. From Node.js 24 on an untransferable slab cannot
    // be detached at all: transfer() throws a TypeError.
    let moved;
    if (typeof ArrayBuffer.prototype.transfer === 'function') {
      const first = encode(values.hello, { pooled: true });
      try { moved = first.buffer.transfer(); } catch (e) { out.detachRefused = e.name; }
    }
    if (moved !== undefined) {
      const movedBefore = Buffer.from(moved).toString('hex');
      const next = encode(values.hello, { pooled: true });
      const more = encode(values.hello, { pooled: true });
      out.afterDetach = [next.toString('hex') === hex, more.toString('hex') === hex, next.buffer === more.buffer,
        Buffer.from(moved).toString('hex') === movedBefore];
    }
    try { encode(1, { pooled: 1 }); } catch (e) { out.refused = e.message; }
    console.log(JSON.stringify(out));
  `);
  assert.deepStrictEqual(got, {
    tiny: [23, true, true],
    hello: [got.hello[0], false, true],
    below: [4095, false, true],
    at: [4096, true, true],
    compressedSmall: [got.compressedSmall[0], true, true],
    compressedPooled: [got.compressedPooled[0], false, true],
    shared: true,
    manyIntact: true,
    afterTransfer: [true, 4095, true],
    refused: 'boolean_expected',
    ...(got.transferError === undefined ? {} : { transferError: got.transferError }),
    ...(got.afterDetach === undefined ? {} : { afterDetach: [true, true, true, true] }),
    ...(got.detachRefused === undefined ? {} : { detachRefused: 'TypeError' }),
  });
  assert.ok(got.compressedSmall[0] <= 64 && got.compressedPooled[0] > 64 && got.compressedPooled[0] < 4096);
});

// ---------------------------------------------------------------------------
// Encoding: strings whose joined text would exceed the engine's longest
// string. Each string is encoded on its own by the plain walk.

describe('encoding: strings too long to be joined', () => {
  const s = 'x'.repeat(268435445); // two of them are longer than the longest string
  const binHead = (n) => [109, ...u32(n)];
  // [name, value, layout: the parts of the output, a string part standing for s]
  const cases = [
    ['two in an array of eight', () => [s, s, 1, 2, 3, 4, 5, 6],
      [[131, 108, ...u32(8)], binHead(s.length), s, binHead(s.length), s, small(1), small(2), small(3), small(4), small(5), small(6), [106]]],
    ['two values of an object', () => ({ a: s, b: s }),
      [[131, 116, ...u32(2)], bin('a'), binHead(s.length), s, bin('b'), binHead(s.length), s]],
  ];
  for (const [name, make, layout] of cases) {
    test(name, () => {
      const r = outcome(() => encode(make()));
      assert.ok(!('error' in r), `unexpected throw: ${show(r.error)}`);
      let at = 0;
      for (const part of layout) {
        if (typeof part === 'string') {
          assert.equal(r.value.toString('latin1', at, at + 16), part.slice(0, 16), `text at ${at}`);
          at += part.length;
        } else {
          assert.deepEqual([...r.value.subarray(at, at + part.length)], part, `bytes at ${at}`);
          at += part.length;
        }
      }
      assert.equal(r.value.length, at);
    });
  }
});

// ---------------------------------------------------------------------------
// Encoding: the walk's bytes against the reference walk's, on the benchmark
// corpus and on random values that mix every kind, edge values included
// (lone surrogates, integers at the edges of their forms, repeated keys,
// term classes, Maps, byte arrays, holes, Proxies).

describe('encoding: byte for byte with the reference walk', () => {
  const fc = require('fast-check');
  const corpus = require('../bench/corpus.js');
  const terms = require('../lib/terms.js');

  for (const { name, value } of corpus.build()) {
    test(`the benchmark's ${name}`, () => assertSameBytes(encode(value), referenceEncode(value)));
  }

  const units = fc.oneof(
    fc.constantFrom(0xd800, 0xdbff, 0xdc00, 0xdfff, 0x41, 0xe9, 0x20ac, 0),
    fc.integer({ min: 0, max: 0xffff }),
  );
  const text = fc.oneof(
    fc.string(),
    fc.array(units, { maxLength: 12 }).map((a) => String.fromCharCode(...a)),
    fc.constantFrom('k', 'key', '0', '1', '4294967294', '4294967295', '01', '-0', '__proto__'),
  );
  const number = fc.oneof(
    fc.integer(),
    fc.constantFrom(0, -0, 255, 256, -1, 2 ** 31 - 1, 2 ** 31, 2 ** 32 - 1, 2 ** 32, -(2 ** 31), -(2 ** 31) - 1, 0.5, NaN, Infinity, -Infinity, 2 ** 53),
    fc.double(),
  );
  const bigint = fc.oneof(fc.bigInt(), fc.constantFrom(0n, -1n, 2n ** 63n - 1n, -(2n ** 63n), 2n ** 63n, -(2n ** 64n), 2n ** 2048n));
  const leaf = fc.oneof(number, text, bigint, fc.constantFrom(null, undefined, true, false),
    text.filter((s) => s.length <= 255).map((s) => terms.atom(s)),
    number.map((n) => terms.float(n)),
    fc.uint8Array({ maxLength: 8 }).map((a) => (a.length % 2 ? Buffer.from(a) : a)));
  const { value } = fc.letrec((tie) => ({
    value: fc.oneof({ depthSize: 'small', withCrossShrink: true }, leaf, leaf, tie('array'), tie('object'), tie('other')),
    array: fc.array(tie('value'), { maxLength: 6 }),
    object: fc.dictionary(text, tie('value'), { maxKeys: 6 }),
    other: fc.oneof(
      fc.array(tie('value'), { maxLength: 4 }).map((a) => terms.tuple(...a)),
      fc.array(fc.tuple(tie('value'), tie('value')), { maxLength: 4 }).map((e) => new Map(e)),
      fc.tuple(fc.array(tie('value'), { maxLength: 3 }), tie('value')).map(([e, t]) => new terms.ImproperList(e, t)),
      fc.array(tie('value'), { maxLength: 4 }).map((a) => { const h = a.slice(); h.length += 2; return h; }),
      tie('object').map((o) => new Proxy(o, {})),
      fc.tuple(text, fc.nat(), fc.nat()).map(([n, i, c]) => new terms.Pid(n.slice(0, 200), i, c, i)),
    ),
  }));
  test('random values', () => {
    fc.assert(fc.property(value, (v) => {
      const got = outcome(() => encode(v));
      const want = outcome(() => referenceEncode(v));
      assertSameOutcome(got, want);
    }), { numRuns: 20000 });
  });
  // Small terms are built straight after the read, larger ones in a call of
  // the builder: both as the reference decoder reads the same bytes.
  test('random values decode as the reference decoder reads them', () => {
    fc.assert(fc.property(value, (v) => {
      const bytes = outcome(() => referenceEncode(v));
      if ('error' in bytes) return;
      assertSameOutcome(outcome(() => decode(bytes.value)), outcome(() => referenceDecode(bytes.value)));
    }), { numRuns: 5000 });
  });
  // An encode started from a getter walks with tables of its own and keeps
  // no key between calls: under every option that changes how keys are
  // written, it gives what the call that keeps keys gives.
  test('random values, with options, alike where keys are kept and where they are not', () => {
    const options = fc.record(
      { atomKeys: fc.boolean(), minorVersion: fc.constantFrom(0, 1, 2), deterministic: fc.boolean() },
      { requiredKeys: [] },
    );
    const fromGetter = (v, o) => {
      let got;
      encode({ get g() { got = outcome(() => encode(v, o)); return 0; } });
      return got;
    };
    fc.assert(fc.property(value, options, (v, o) => {
      assertSameOutcome(outcome(() => encode(v, o)), fromGetter(v, o));
    }), { numRuns: 5000 });
  });
});
