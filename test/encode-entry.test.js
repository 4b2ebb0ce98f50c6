'use strict';

// The encode entry point: arguments and the compress option, the compressed
// form, outputs that outgrow the first 4096-byte block, and round trips
// through decode, plain and compressed.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const { encode, pack, decode } = require('..');
const {
  NIL, int, bin, list, map, be32, nestArrays, assertCompressedForm, refusal,
} = require('./helpers/encode-cases');

const sample = { a: [1, 'b', null], n: -7 };
const samplePlain = Buffer.from([131, ...map(
  [bin('a'), list(int(1), bin('b'), NIL)],
  [bin('n'), int(-7)],
)]);

describe('arguments', () => {
  test('no arguments encodes undefined, plain', () => {
    assert.deepEqual([...encode()], [131, 119, 3, 110, 105, 108]);
  });

  test('the number 1', () => {
    assert.deepEqual([...encode(1)], [131, 97, 1]);
  });

  test('arguments after the options are ignored', () => {
    assert.ok(encode(sample, undefined, { compress: true }).equals(samplePlain));
  });

  test('pack is the same encoder', () => {
    assert.notEqual(pack, encode);
    assert.ok(pack(sample).equals(samplePlain));
    assert.ok(pack(sample, { compress: true }).equals(encode(sample, { compress: true })));
    assert.throws(() => pack(() => 0), refusal('Functions are not supported'));
  });

  test('each call returns a new Buffer', () => {
    const a = encode(1);
    const b = encode(1);
    assert.ok(Buffer.isBuffer(a));
    a[1] = 0;
    assert.deepEqual([...b], [131, 97, 1]);
  });
});

describe('compress option', () => {
  const plainOptions = [
    ['compress false', { compress: false }],
    ['compress undefined', { compress: undefined }],
    ['empty options object', {}],
    ['inherited compress false', Object.create({ compress: false })],
    ['a number as options', 42],
    ['a string as options', 'compress'],
    ['a boolean as options', true],
  ];
  for (const [name, options] of plainOptions) {
    test(`${name}: plain output`, () => assert.ok(encode(sample, options).equals(samplePlain)));
  }

  const compressOptions = [
    ['compress true', { compress: true }],
    ['inherited compress true', Object.create({ compress: true })],
    ['compress from a getter', { get compress() { return true; } }],
    ['compress from a proxy', new Proxy({}, { get: (t, k) => (k === 'compress' ? true : undefined) })],
  ];
  for (const [name, options] of compressOptions) {
    test(`${name}: compressed output`, () => assertCompressedForm(encode(sample, options), samplePlain));
  }

  test('1 compressed: 131, 80, size 2, the stream of 97, 1; longer than plain and still returned', () => {
    const out = encode(1, { compress: true });
    assert.deepEqual([...out.subarray(0, 6)], [131, 80, 0, 0, 0, 2]);
    assert.deepEqual([...zlib.inflateSync(out.subarray(6))], [97, 1]);
    assertCompressedForm(out, encode(1));
    assert.equal(decode(out), 1);
  });

  // Each refused options value is checked before the value is touched.
  const refused = [
    ["'x'", 'x'], ["'true'", 'true'], ['null', null],
    ['an object', {}], ['a Boolean wrapper', new Boolean(true)],
  ];
  for (const [name, compress] of refused) {
    test(`compress ${name}: boolean_expected, nothing encoded`, () => {
      let touched = false;
      const value = { get a() { touched = true; return 1; } };
      assert.throws(() => encode(value, { compress }), refusal('boolean_expected'));
      assert.equal(touched, false);
    });
  }

  test('null as options argument fails before encoding', () => {
    let touched = false;
    const value = { get a() { touched = true; return 1; } };
    assert.throws(() => encode(value, null), { name: 'TypeError', message: 'Cannot convert undefined or null to object' });
    assert.equal(touched, false);
  });

  const own = new Error('from the options');
  const raising = [
    ['a throwing compress getter', { get compress() { throw own; } }],
    ['a throwing proxy get trap', new Proxy({}, { get() { throw own; } })],
  ];
  for (const [name, options] of raising) {
    test(`${name}: its own exception reaches the caller`, () => {
      assert.throws(() => encode(sample, options), (err) => err === own);
    });
  }
});

describe('outputs beyond the first 4096-byte block', () => {
  // [name, value, term bytes after the version byte]. The first block holds
  // the version byte and 4095 term bytes; growth jumps to the next power of two.
  const str = (n, ch = 'x') => ch.repeat(n);
  const strTerm = (s) => Buffer.concat([Buffer.from([109, ...be32(Buffer.byteLength(s))]), Buffer.from(s)]);
  const ints = (n) => Array(n).fill(1000);
  const intsTerm = (n) => Buffer.from(list(...Array(n).fill(int(1000))));
  const cases = [
    ['term of 4094 bytes', str(4089), strTerm(str(4089))],
    ['term of exactly 4095 bytes: fills the first block', str(4090), strTerm(str(4090))],
    ['term of 4096 bytes: one byte more', str(4091), strTerm(str(4091))],
    ['two-byte characters filling the first block', str(2045, 'é'), strTerm(str(2045, 'é'))],
    ['term of 8191 bytes: fills 8192 exactly', str(8186), strTerm(str(8186))],
    ['term of 8192 bytes', str(8187), strTerm(str(8187))],
    ['a 10000-byte term in one append', str(9995), strTerm(str(9995))],
    ['list whose tail byte is the 4097th', ints(818), intsTerm(818)],
    ['list with an integer across the 4096 boundary', ints(819), intsTerm(819)],
  ];
  for (const [name, value, term] of cases) {
    test(name, () => {
      const out = encode(value);
      assert.equal(out.length, term.length + 1);
      assert.equal(out[0], 131);
      assert.ok(out.subarray(1).equals(term));
      assertCompressedForm(encode(value, { compress: true }), out);
    });
  }

  test('several MB: a million integers and a 2 MB string, complete and correct', () => {
    const n = 1000000;
    const s = 'z'.repeat(2 * 1024 * 1024);
    const value = Array.from({ length: n }, (_, i) => i);
    value.push(s);
    const size = 1 + 5 + 256 * 2 + (n - 256) * 5 + 5 + s.length + 1;
    const expected = Buffer.alloc(size);
    let p = expected.writeUInt8(131, 0);
    p = expected.writeUInt8(108, p);
    p = expected.writeUInt32BE(n + 1, p);
    for (let i = 0; i < n; i++) {
      if (i < 256) p = expected.writeUInt8(i, expected.writeUInt8(97, p));
      else p = expected.writeInt32BE(i, expected.writeUInt8(98, p));
    }
    p = expected.writeUInt8(109, p);
    p = expected.writeUInt32BE(s.length, p);
    p += expected.write(s, p, 'latin1');
    expected.writeUInt8(106, p);

    const out = encode(value);
    assert.equal(out.length, size);
    assert.ok(out.equals(expected));
    const packed = encode(value, { compress: true });
    assertCompressedForm(packed, expected);
    const back = decode(packed);
    assert.equal(back.length, n + 1);
    assert.equal(back[n], s);
    assert.deepEqual(back.slice(0, n), value.slice(0, n));
  });
});

describe('round trips through decode', () => {
  const withOwnProto = JSON.parse('{"__proto__": {"x": 1}, "y": 2}');
  const cases = [
    ['undefined comes back null', undefined, null],
    ['null', null, null],
    ['true', true, true],
    ['false', false, false],
    ['-0 comes back 0', -0, 0],
    ['255', 255, 255],
    ['-2147483648', -2147483648, -2147483648],
    ['2147483647', 2147483647, 2147483647],
    ['2147483648 comes back BigInt', 2147483648, 2147483648n],
    ['4294967295 comes back BigInt', 4294967295, 4294967295n],
    ['4294967296 stays a number', 4294967296, 4294967296],
    ['-2147483649 stays a number', -2147483649, -2147483649],
    ['1.5', 1.5, 1.5],
    ['NaN', NaN, NaN],
    ['-Infinity', -Infinity, -Infinity],
    ['0n', 0n, 0n],
    ['-(2n**100n)', -(2n ** 100n), -(2n ** 100n)],
    ['2n**2040n', 2n ** 2040n, 2n ** 2040n],
    ['strings', ['', 'héllo \u{1F600}', 'a\0b'], ['', 'héllo \u{1F600}', 'a\0b']],
    ['holes and undefined come back null', [undefined, , null], [null, null, null]],
    ['nested arrays', [[], [1, [2, [3]]]], [[], [1, [2, [3]]]]],
    ['object with index keys', { 1: 'x', 300: 'y', b: 2 }, { 1: 'x', 300: 'y', b: 2 }],
    ['nested object', { a: { b: { c: [true, { d: 1.25 }] } } }, { a: { b: { c: [true, { d: 1.25 }] } } }],
    ['symbol keys dropped', { [Symbol('s')]: 1, a: 1 }, { a: 1 }],
    ['getter becomes data', { get g() { return 'v'; } }, { g: 'v' }],
    ['Date becomes an empty object', new Date(0), {}],
    ['own __proto__ key stays an own property', withOwnProto, JSON.parse('{"__proto__": {"x": 1}, "y": 2}')],
    ['254 levels, the most by default', nestArrays(254, 7), nestArrays(254, 7)],
  ];
  for (const [name, value, expected] of cases) {
    test(name, () => {
      const back = decode(encode(value));
      assert.deepStrictEqual(back, expected);
      assert.deepStrictEqual(decode(encode(value, { compress: true })), expected);
    });
  }

  test('maxDepth: 1000 writes what decode reads, 999 levels compressed (one more for the compressed form)', () => {
    assert.deepStrictEqual(decode(encode(nestArrays(1000, 7), { maxDepth: 1000 })), nestArrays(1000, 7));
    assert.deepStrictEqual(decode(encode(nestArrays(999, 7), { maxDepth: 1000, compress: true })), nestArrays(999, 7));
    assert.throws(() => encode(nestArrays(1000, 7), { maxDepth: 1000, compress: true }), refusal('Reached nesting limit'));
  });

  test('own __proto__ key does not change the prototype', () => {
    const back = decode(encode(JSON.parse('{"__proto__": {"x": 1}}')));
    assert.equal(Object.getPrototypeOf(back), Object.prototype);
    assert.deepEqual(Object.keys(back), ['__proto__']);
  });
});
