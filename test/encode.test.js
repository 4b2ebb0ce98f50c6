'use strict';

// The value encoder: which bytes each kind of JavaScript value becomes, the
// nesting budget, the refused kinds, and what happens when JavaScript runs
// during the walk (getters, proxy traps).

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const { encode, decode } = require('..');
const {
  NIL, TRUE, FALSE, int, f64, bin, big, list, map, plain,
  nestArrays, nestObjects, nestedArrayBytes, nestedObjectBytes, refusal,
} = require('./helpers/encode-cases');

function assertBytes(value, term) {
  assert.deepEqual([...encode(value)], [131, ...term]);
}

describe('scalars', () => {
  const cases = [
    ['null', null, [119, 3, 110, 105, 108]],
    ['undefined', undefined, [119, 3, 110, 105, 108]],
    ['true', true, [119, 4, 116, 114, 117, 101]],
    ['false', false, [119, 5, 102, 97, 108, 115, 101]],
    ['0', 0, [97, 0]],
    ['-0', -0, [97, 0]],
    ['255', 255, [97, 255]],
    ['256', 256, [98, 0, 0, 1, 0]],
    ['-1', -1, [98, 255, 255, 255, 255]],
    ['2147483647', 2147483647, [98, 127, 255, 255, 255]],
    ['-2147483648', -2147483648, [98, 128, 0, 0, 0]],
    ['2147483648', 2147483648, [110, 4, 0, 0, 0, 0, 128]],
    ['3000000000', 3000000000, [110, 4, 0, 0, 94, 208, 178]],
    ['4294967295', 4294967295, [110, 4, 0, 255, 255, 255, 255]],
    ['4294967296', 4294967296, [70, 65, 240, 0, 0, 0, 0, 0, 0]],
    ['-2147483649', -2147483649, [70, 193, 224, 0, 0, 0, 32, 0, 0]],
    ['1.5', 1.5, [70, 63, 248, 0, 0, 0, 0, 0, 0]],
    ['Infinity', Infinity, [70, 127, 240, 0, 0, 0, 0, 0, 0]],
    ['-Infinity', -Infinity, [70, 255, 240, 0, 0, 0, 0, 0, 0]],
    // Non-integral values next to the integer range stay floats.
    ['-0.5', -0.5, f64(-0.5)],
    ['255.5', 255.5, f64(255.5)],
    ['2147483647.5', 2147483647.5, f64(2147483647.5)],
    ['4294967294.5', 4294967294.5, f64(4294967294.5)],
    ['-2147483648.5', -2147483648.5, f64(-2147483648.5)],
    ['smallest subnormal', 5e-324, [70, 0, 0, 0, 0, 0, 0, 0, 1]],
    ['MAX_SAFE_INTEGER', Number.MAX_SAFE_INTEGER, f64(Number.MAX_SAFE_INTEGER)],
    ['empty string', '', [109, 0, 0, 0, 0]],
    ['é', '\u00e9', [109, 0, 0, 0, 2, 195, 169]],
    ['string with NUL', 'a\0b', [109, 0, 0, 0, 3, 97, 0, 98]],
    ['astral character', '\u{1F600}', [109, 0, 0, 0, 4, 240, 159, 152, 128]],
    ['lone surrogate becomes U+FFFD', '\ud800', [109, 0, 0, 0, 3, 239, 191, 189]],
    ['numeric-looking string', '12', [109, 0, 0, 0, 2, 49, 50]],
  ];
  for (const [name, value, term] of cases) {
    test(name, () => assertBytes(value, term));
  }

  // Every NaN, whatever bits it came with, as the one quiet NaN: the engine
  // keeps no NaN's payload reliably, and one value must write one term.
  test('every NaN is the float of the quiet NaN', () => {
    const bits = new Float64Array(1);
    const bytes = new Uint8Array(bits.buffer);
    const payloads = [[0xff, 0xff, 0x21, 0xfb, 0x54, 0x44, 0x2d, 0x18], [0x7f, 0xf0, 0, 0, 0, 0, 0, 1], [0xff, 0xf8, 0, 0, 0, 0, 0, 0]];
    const nans = [NaN, 0 / 0, Math.sqrt(-1), ...payloads.map((p) => { bytes.set(p.reverse()); return bits[0]; })];
    // A run of NaNs decoded from bytes of payloads, as a list of 1,000.
    const fromTerm = decode(Buffer.from([131, 108, 0, 0, 3, 232,
      ...Array.from({ length: 1000 }, () => [70, 0xff, 0xff, 0x21, 0xfb, 0x54, 0x44, 0x2d, 0x18]).flat(), 106]));
    const quiet = [70, 0x7f, 0xf8, 0, 0, 0, 0, 0, 0];
    for (const nan of nans) assert.deepEqual([...encode(nan)], [131, ...quiet]);
    for (let round = 0; round < 2; round++) {
      assert.deepEqual([...encode(fromTerm)], [131, 108, 0, 0, 3, 232, ...Array(1000).fill(quiet).flat(), 106]);
    }
  });
});

describe('BigInt', () => {
  const zeros = (n) => Array(n).fill(0);
  const cases = [
    ['0n', 0n, [110, 0, 0]],
    ['1n', 1n, [110, 1, 0, 1]],
    ['-1n', -1n, [110, 1, 1, 1]],
    ['255n', 255n, [110, 1, 0, 255]],
    ['-256n', -256n, [110, 2, 1, 0, 1]],
    ['2n**63n', 2n ** 63n, [110, 8, 0, ...zeros(7), 128]],
    ['2n**64n-1n', 2n ** 64n - 1n, [110, 8, 0, ...Array(8).fill(255)]],
    ['2n**64n', 2n ** 64n, [110, 9, 0, ...zeros(8), 1]],
    ['-(2n**64n)', -(2n ** 64n), [110, 9, 1, ...zeros(8), 1]],
    ['2n**2039n: 255 bytes', 2n ** 2039n, [110, 255, 0, ...zeros(254), 128]],
    ['2n**2040n-1n: 255 bytes', 2n ** 2040n - 1n, [110, 255, 0, ...Array(255).fill(255)]],
    ['2n**2040n: 256 bytes', 2n ** 2040n, [111, 0, 0, 1, 0, 0, ...zeros(255), 1]],
    ['-(2n**2040n)', -(2n ** 2040n), [111, 0, 0, 1, 0, 1, ...zeros(255), 1]],
    ['2n**40000n: larger than the first block', 2n ** 40000n, big(false, [...zeros(5000), 1])],
  ];
  for (const [name, value, term] of cases) {
    test(name, () => assertBytes(value, term));
  }
});

describe('arrays and objects', () => {
  class Point {
    constructor() { this.x = 1; }
    norm() { return 0; }
  }
  const hidden = Object.defineProperty({ a: 1 }, 'h', { value: 2, enumerable: false });
  const cases = [
    ['empty array', [], [108, 0, 0, 0, 0, 106]],
    ['[1, "a"]', [1, 'a'], [108, 0, 0, 0, 2, 97, 1, 109, 0, 0, 0, 1, 97, 106]],
    ['hole', [1, , 3], list(int(1), NIL, int(3))],
    ['new Array(2)', new Array(2), list(NIL, NIL)],
    ['named properties of an array are not written', Object.assign([true], { foo: 1 }), list(TRUE)],
    ['nested containers', [[], {}, [false]], list(list(), map(), list(FALSE))],
    ['empty object', {}, [116, 0, 0, 0, 0]],
    ['{ a: 1 }', { a: 1 }, [116, 0, 0, 0, 1, 109, 0, 0, 0, 1, 97, 97, 1]],
    ['{ 1: true }: index key as integer', { 1: true }, [116, 0, 0, 0, 1, 97, 1, 119, 4, 116, 114, 117, 101]],
    ['index keys by the number rules', { 256: 0, 2147483648: 0, 4294967294: 0 },
      map([int(256), int(0)], [int(2147483648), int(0)], [int(4294967294), int(0)])],
    // 4294967295 is not an array index, and neither are "01" and "-1".
    ['keys that are not indexes stay strings', { 4294967295: 0, '01': 0, '-1': 0 },
      map([bin('4294967295'), int(0)], [bin('01'), int(0)], [bin('-1'), int(0)])],
    ['index keys first, then strings in insertion order', { b: 1, 2: 2, a: 3, 1: 4 },
      map([int(1), int(4)], [int(2), int(2)], [bin('b'), int(1)], [bin('a'), int(3)])],
    ['non-enumerable own property is written', hidden, map([bin('a'), int(1)], [bin('h'), int(2)])],
    ['symbol-keyed property is left out, function value and all',
      { [Symbol('s')]: () => 0, a: null }, map([bin('a'), NIL])],
    ['inherited properties are left out', Object.create({ a: 1 }), map()],
    ['class instance: own fields only, prototype methods ignored', new Point(), map([bin('x'), int(1)])],
    ['null-prototype object', Object.assign(Object.create(null), { k: 'v' }), map([bin('k'), bin('v')])],
    ['Date has no own properties', new Date(0), map()],
    ['Uint16Array and other typed arrays: their indexes', new Uint16Array([7, 8]), map([int(0), int(7)], [int(1), int(8)])],
    ['DataView: no own properties', new DataView(new ArrayBuffer(4)), map()],
    ['getter value is read', { get g() { return 5; } }, map([bin('g'), int(5)])],
    ['proxy reads through its get trap', new Proxy({ a: 1 }, { get: () => 5 }), map([bin('a'), int(5)])],
  ];
  for (const [name, value, term] of cases) {
    test(name, () => assertBytes(value, term));
  }
});

describe('nesting limit', () => {
  const limit = refusal('Reached nesting limit');
  const cyclicArray = [];
  cyclicArray.push(cyclicArray);
  const cyclicObject = {};
  cyclicObject.self = cyclicObject;
  const mutual = { list: [] };
  mutual.list.push(mutual);

  // [options, the levels a value may nest below the top-level one]: 254 by
  // default, compressed too; maxDepth sets another limit, up to as deep as
  // decode reads (1000, and 999 compressed, which decode counts as a level).
  const limits = [
    [undefined, 254],
    [{ compress: true }, 254],
    [{ compressionLevel: 6 }, 254],
    [{ maxDepth: 1000 }, 1000],
    [{ maxDepth: 1000, compress: true }, 999],
    [{ maxDepth: 0 }, 0],
    [{ maxDepth: 5, compress: true }, 5],
  ];
  for (const [options, levels] of limits) {
    const named = `${JSON.stringify(options)}, ${levels} levels`;
    const encodes = (value) => (options === undefined ? encode(value) : encode(value, options));
    const back = (value) => decode(encodes(value));
    test(`${named}: the deepest values encode`, () => {
      assert.deepEqual(back(nestArrays(levels, 1)), nestArrays(levels, 1));
      assert.deepEqual(back(nestArrays(levels, [])), nestArrays(levels, []));
      assert.deepEqual(back(nestObjects(levels, 1)), nestObjects(levels, 1));
      assert.deepEqual(back(nestArrays(levels, {})), nestArrays(levels, {}));
      if (levels > 0) {
        assert.deepEqual(back(nestArrays(levels - 1, { a: 1 })), nestArrays(levels - 1, { a: 1 }));
        // The budget belongs to each path: siblings do not add up.
        const branches = [nestArrays(levels - 1, 1), nestArrays(levels - 1, 2)];
        assert.deepEqual(back(branches), branches);
      }
    });
    test(`${named}: one level more fails`, () => {
      for (const value of [nestArrays(levels + 1, 1), nestArrays(levels + 1, []), nestObjects(levels + 1, 1),
        nestArrays(levels, { a: 1 }), nestArrays(levels + 1, ''), cyclicArray, cyclicObject, mutual]) {
        assert.throws(() => encodes(value), limit);
      }
    });
  }

  const fits = [
    ['number inside 254 arrays', nestArrays(254, 1), nestedArrayBytes(254, int(1))],
    ['255 nested empty arrays', nestArrays(254, []), nestedArrayBytes(254, list())],
    ['number under 254 objects', nestObjects(254, 1), nestedObjectBytes(254, int(1))],
    ['empty object at level 254', nestArrays(254, {}), nestedArrayBytes(254, map())],
    ['object at level 253 with a key and value', nestArrays(253, { a: 1 }),
      nestedArrayBytes(253, map([bin('a'), int(1)]))],
    ['300 shallow siblings', Array.from({ length: 300 }, () => [[1]]),
      plain(list(...Array(300).fill(list(list(int(1))))))],
  ];
  for (const [name, value, bytes] of fits) {
    test(`${name}: the bytes`, () => assert.ok(encode(value).equals(bytes)));
  }
});

describe('refused values', () => {
  const fn = refusal('Functions are not supported');
  const sym = refusal('Symbols are not supported');
  const cases = [
    ['symbol', Symbol('x'), sym],
    ['registered symbol in a property', { a: Symbol.for('x') }, sym],
    ['well-known symbol deep inside', { a: [1, { b: Symbol.iterator }] }, sym],
    ['symbol element', [1, Symbol('x')], sym],
    ['function', function f() {}, fn],
    ['arrow function element', [1, () => 1], fn],
    ['class as property value', { a: class {} }, fn],
    ['async function deep inside', [{ a: [async () => {}] }], fn],
    ['the first refusal wins: function before symbol', [() => 1, Symbol('x')], fn],
    ['the first refusal wins: symbol before function', [Symbol('x'), () => 1], sym],
  ];
  for (const [name, value, check] of cases) {
    test(name, () => {
      assert.throws(() => encode(value), check);
      assert.throws(() => encode(value, { compress: true }), check);
      assert.throws(() => encode(value, { compress: false }), check);
    });
  }
});

describe('exceptions raised by JavaScript during the walk', () => {
  const own = new Error('own exception');
  const raise = () => { throw own; };
  const throwingElement = [1, 2];
  Object.defineProperty(throwingElement, 1, { get: raise });
  const cases = [
    ['property getter', { a: 1, get b() { return raise(); } }],
    ['element getter', throwingElement],
    ['getter deep inside', [{ a: [{ get z() { return raise(); } }] }]],
    ['proxy get trap', new Proxy({ a: 1 }, { get: raise })],
    ['proxy ownKeys trap', new Proxy({}, { ownKeys: raise })],
    ['proxy as an element', [new Proxy({ a: 1 }, { get: raise })]],
  ];
  for (const [name, value] of cases) {
    test(name, () => {
      assert.throws(() => encode(value), (err) => err === own);
      assert.throws(() => encode(value, { compress: true }), (err) => err === own);
    });
  }
});

describe('values changed while they are encoded', () => {
  test('a getter that empties the array: the count stays, the rest is nil', () => {
    const arr = [1, 0, 3, 4];
    Object.defineProperty(arr, 1, {
      configurable: true,
      enumerable: true,
      get() { arr.length = 0; return 2; },
    });
    const out = encode(arr);
    assert.deepEqual([...out], [131, ...list(int(1), int(2), NIL, NIL)]);
    assert.deepEqual(decode(out), [1, 2, null, null]);
  });

  test('a getter that appends to the array: only the first count are written', () => {
    const arr = [0, 1];
    Object.defineProperty(arr, 0, { get() { arr.push(7, 8, 9); return 0; } });
    const out = encode(arr);
    assert.deepEqual([...out], [131, ...list(int(0), int(1))]);
    assert.deepEqual(decode(out), [0, 1]);
  });

  test('a getter that adds keys: only the keys taken before the first pair', () => {
    const obj = {
      get a() {
        for (let i = 0; i < 100; i++) obj[`k${i}`] = i;
        return 1;
      },
      b: 2,
    };
    const out = encode(obj);
    assert.deepEqual([...out], [131, ...map([bin('a'), int(1)], [bin('b'), int(2)])]);
    assert.deepEqual(decode(out), { a: 1, b: 2 });
  });

  test('a getter that deletes a later key: that value is nil', () => {
    const obj = { get a() { delete obj.b; return 1; }, b: 2 };
    const out = encode(obj);
    assert.deepEqual([...out], [131, ...map([bin('a'), int(1)], [bin('b'), NIL])]);
    assert.deepEqual(decode(out), { a: 1, b: null });
  });

  test('a getter that encodes another value meanwhile', () => {
    const inner = 'y'.repeat(10000);
    const obj = { get a() { return encode(inner).length; }, b: inner };
    assert.deepEqual(decode(encode(obj)), { a: 10006, b: inner });
  });
});
