'use strict';

// Encoding the kinds the plain mapping has no value for: the term classes
// (atoms, tuples, pids, ports, references, export funs, improper lists,
// floats), byte arrays (Buffer, Uint8Array) and Maps. Bytes are written out
// from the format; the field checks name the field that is wrong.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { encode } = require('..');
const {
  atom, tuple, float, Pid, Port, Reference, ExportFun, ImproperList, Fun, BitBinary, format,
} = require('../lib/terms.js');
const { errorInfo } = require('../lib/errors.js');
const { NIL, TRUE, int, f64, bin, list, map, be32, refusal } = require('./helpers/encode-cases');
const { referenceEncode } = require('./helpers/reference-encoder');

const bytes = (value) => [...encode(value)].slice(1);
const atomBytes = (name) => {
  const b = Buffer.from(name, 'utf8');
  return b.length <= 255 ? [119, b.length, ...b] : [118, b.length >> 8, b.length & 255, ...b];
};
const u16 = (n) => [n >> 8, n & 255];

describe('term classes', () => {
  const cases = [
    ['an atom', atom('hello'), atomBytes('hello')],
    ['the atoms true and nil are atoms like any other', [atom('true'), atom('nil')], list(TRUE, NIL)],
    ['an empty atom', atom(''), [119, 0]],
    ['a UTF-8 atom', atom('日本'), atomBytes('日本')],
    ['an atom of 255 characters beyond 255 bytes: ATOM_UTF8_EXT', atom('é'.repeat(255)), atomBytes('é'.repeat(255))],
    ['an atom with a lone surrogate', atom('a\uD800'), [119, 4, 97, 0xef, 0xbf, 0xbd]],
    ['the same atom many times, and a key of the same name',
      [atom('k'), { k: atom('k') }, atom('k')], list(atomBytes('k'), map([bin('k'), atomBytes('k')]), atomBytes('k'))],
    ['an empty tuple', tuple(), [104, 0]],
    ['a tuple', tuple(1, 'a', [atom('x')]), [104, 3, ...int(1), ...bin('a'), ...list(atomBytes('x'))]],
    ['a tuple of 256 elements: LARGE_TUPLE_EXT', tuple(...new Array(256).fill(0)), [105, ...be32(256), ...new Array(256).fill([97, 0]).flat()]],
    ['a pid', new Pid('a@h', 1, 2, 3), [88, ...atomBytes('a@h'), ...be32(1), ...be32(2), ...be32(3)]],
    ['a pid whose node is an Atom, fields at their largest', new Pid(atom('n'), 4294967295, 4294967295, 4294967295),
      [88, ...atomBytes('n'), 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255]],
    ['a port', new Port('a@h', 7, 1), [89, ...atomBytes('a@h'), ...be32(7), ...be32(1)]],
    ['a port id beyond 32 bits: V4_PORT_EXT', new Port('a@h', 2 ** 40 + 5, 1),
      [120, ...atomBytes('a@h'), 0, 0, 1, 0, 0, 0, 0, 5, ...be32(1)]],
    // NEW_PORT_EXT holds the 28 bits older nodes read; OTP 25 writes a
    // larger id as V4_PORT_EXT.
    ['a port id of 2^28 - 1', new Port('a@h', 2 ** 28 - 1, 1), [89, ...atomBytes('a@h'), ...be32(2 ** 28 - 1), ...be32(1)]],
    ['a port id of 2^28: V4_PORT_EXT', new Port('a@h', 2 ** 28, 1),
      [120, ...atomBytes('a@h'), 0, 0, 0, 0, ...be32(2 ** 28), ...be32(1)]],
    ['a port id of 2^53 - 1', new Port('a@h', 2 ** 53 - 1, 1),
      [120, ...atomBytes('a@h'), 0, 0x1f, 255, 255, 255, 255, 255, 255, ...be32(1)]],
    ['a port id that is a BigInt', new Port('a@h', 7n, 1), [89, ...atomBytes('a@h'), ...be32(7), ...be32(1)]],
    ['a port id that is a BigInt of 2^64 - 1', new Port('a@h', 2n ** 64n - 1n, 1),
      [120, ...atomBytes('a@h'), 255, 255, 255, 255, 255, 255, 255, 255, ...be32(1)]],
    ['a reference of one word given as a number', new Reference('a@h', 2, 9),
      [90, ...u16(1), ...atomBytes('a@h'), ...be32(2), ...be32(9)]],
    ['a reference of five words', new Reference('a@h', 2, [1, 2, 3, 4, 5]),
      [90, ...u16(5), ...atomBytes('a@h'), ...be32(2), ...[1, 2, 3, 4, 5].flatMap(be32)]],
    ['an export fun', new ExportFun('lists', atom('map'), 2), [113, ...atomBytes('lists'), ...atomBytes('map'), 97, 2]],
    ['an improper list', new ImproperList([1, 2], 'tail'), [108, ...be32(2), ...int(1), ...int(2), ...bin('tail')]],
    ['an improper list whose tail is a list', new ImproperList([1], [2]), [108, ...be32(1), ...int(1), ...list(int(2))]],
    // [] ++ Tail is Tail: Erlang reads LIST_EXT of no elements as its tail.
    ['an improper list of no elements is its tail', new ImproperList([], 'tail'), bin('tail')],
    ['a float of an integral value', float(1), f64(1)],
    ['a float of -0', float(-0), f64(-0)],
    ['a float of NaN, the quiet NaN', float(NaN), [70, 0x7f, 0xf8, 0, 0, 0, 0, 0, 0]],
  ];
  for (const [name, value, expected] of cases) {
    test(name, () => {
      assert.deepEqual(bytes(value), expected);
      assert.deepEqual([...encode(value)], [...referenceEncode(value)]);
    });
  }

});

describe('term fields out of range', () => {
  const cases = [
    ['a pid node that is a number', () => new Pid(1, 0, 0, 0), 'Pid node must be a string or an Atom of at most 255 characters'],
    ['a pid node of 256 characters', () => new Pid('n'.repeat(256), 0, 0, 0), 'Pid node must be a string or an Atom of at most 255 characters'],
    ['a pid id of 2^32', () => new Pid('n', 2 ** 32, 0, 0), 'Pid id must be an integer from 0 to 4294967295'],
    ['a pid serial of -1', () => new Pid('n', 0, -1, 0), 'Pid serial must be an integer from 0 to 4294967295'],
    ['a pid creation of 1.5', () => new Pid('n', 0, 0, 1.5), 'Pid creation must be an integer from 0 to 4294967295'],
    ['a pid id as a string', () => new Pid('n', '1', 0, 0), 'Pid id must be an integer from 0 to 4294967295'],
    ['a port id of 2^53', () => new Port('n', 2 ** 53, 0), 'Port id must be an integer from 0 to 2^53 - 1, or a BigInt up to 2^64 - 1'],
    ['a port id that is a BigInt of 2^64', () => new Port('n', 2n ** 64n, 0), 'Port id must be an integer from 0 to 2^53 - 1, or a BigInt up to 2^64 - 1'],
    ['a port id that is a BigInt of -1', () => new Port('n', -1n, 0), 'Port id must be an integer from 0 to 2^53 - 1, or a BigInt up to 2^64 - 1'],
    ['a port creation of NaN', () => new Port('n', 0, NaN), 'Port creation must be an integer from 0 to 4294967295'],
    ['a reference of six words', () => new Reference('n', 0, [1, 2, 3, 4, 5, 6]), 'Reference id must be a number or an array of 0 to 5 numbers'],
    ['a reference word of 2^32', () => new Reference('n', 0, [1, 2 ** 32]), 'Reference id word must be an integer from 0 to 4294967295'],
    ['a reference node that is an object', () => new Reference({}, 0, 1), 'Reference node must be a string or an Atom of at most 255 characters'],
    ['an export fun arity of 256', () => new ExportFun('m', 'f', 256), 'ExportFun arity must be an integer from 0 to 255'],
    ['an export fun module that is a tuple', () => new ExportFun(tuple(), 'f', 0), 'ExportFun mod must be a string or an Atom of at most 255 characters'],
    ['improper list elements replaced by an object', () => Object.assign(new ImproperList([], 1), { elements: {} }), 'ImproperList elements must be an array'],
    ['a fun uniq of 15 bytes', () => new Fun('m', 0, Buffer.alloc(15), 0, 0, 0, null, []), 'Fun uniq must be a Uint8Array of 16 bytes'],
    ['a fun old index of 2^31', () => new Fun('m', 0, Buffer.alloc(16), 0, 2 ** 31, 0, null, []), 'Fun oldIndex must be an integer from -2147483648 to 2147483647'],
    ['a bit binary of 9 bits', () => new BitBinary(Buffer.alloc(1), 9), 'BitBinary bits must be an integer from 1 to 8'],
  ];
  // format prints the term encode writes, and refuses the same fields with
  // the same messages; its errors carry the code as their own property.
  for (const [name, make, message] of cases) {
    test(name, () => {
      assert.throws(() => encode([1, make()]), refusal(message));
      assert.throws(() => format([1, make()]), (err) => err.message === message && err.code === errorInfo(err).code);
    });
  }
});

describe('byte arrays and Maps', () => {
  class Bytes extends Uint8Array {}
  const detached = new Uint8Array(new ArrayBuffer(4));
  structuredClone(detached.buffer, { transfer: [detached.buffer] });
  const cases = [
    ['a Buffer', Buffer.from([1, 2, 3]), [109, ...be32(3), 1, 2, 3]],
    ['a Uint8Array view into a larger buffer', new Uint8Array(new Uint8Array([9, 1, 2, 9]).buffer, 1, 2), [109, ...be32(2), 1, 2]],
    ['a subclass of Uint8Array', new Bytes([5]), [109, ...be32(1), 5]],
    ['an empty Buffer', Buffer.alloc(0), [109, ...be32(0)]],
    ['a detached Uint8Array: no bytes', detached, [109, ...be32(0)]],
    ['a Buffer made in another context', vm.runInNewContext('new Uint8Array([7, 8])'), [109, ...be32(2), 7, 8]],
    ['a Uint8ClampedArray: a map of its indexes', new Uint8ClampedArray([7]), map([int(0), int(7)])],
    ['a Proxy of a Buffer: a map of its own properties', new Proxy(Buffer.from([4]), {}), map([int(0), int(4)])],
    ['an empty Map', new Map(), map()],
    ['a Map of atom keys', new Map([[atom('name'), 'Ada'], [atom('age'), 36]]),
      map([atomBytes('name'), bin('Ada')], [atomBytes('age'), int(36)])],
    ['a Map of any keys, in insertion order', new Map([[1, 'a'], ['1', 'b'], [tuple(1), [2]], [null, new Map([[true, 0]])]]),
      map([int(1), bin('a')], [bin('1'), bin('b')], [[104, 1, 97, 1], list(int(2))], [NIL, map([TRUE, int(0)])])],
    ['a Map made in another context', vm.runInNewContext('new Map([["k", 1]])'), map([bin('k'), int(1)])],
    ['a Proxy of a Map: a map of its own properties', new Proxy(new Map([[1, 2]]), {}), map()],
    ['own properties of a Map are not written', Object.assign(new Map([[1, 2]]), { extra: 3 }), map([int(1), int(2)])],
  ];
  for (const [name, value, expected] of cases) {
    test(name, () => {
      assert.deepEqual(bytes(value), expected);
      assert.deepEqual([...encode(value)], [...referenceEncode(value)]);
    });
  }

  test('a Uint8Array that a later getter detaches or resizes is refused, not written short', () => {
    const refused = { message: 'A Uint8Array changed length while it was encoded' };
    const detachedLater = new Uint8Array([1, 2, 3]);
    assert.throws(() => encode({
      a: detachedLater,
      get b() { structuredClone(detachedLater.buffer, { transfer: [detachedLater.buffer] }); return 1; },
    }), refused);
    const memory = new ArrayBuffer(4, { maxByteLength: 8 });
    const tracking = new Uint8Array(memory);
    assert.throws(() => encode([tracking, { get b() { memory.resize(2); return 1; } }]), refused);
    // Bytes changed in place are written as they are when the writer reads them.
    const rewritten = new Uint8Array([1, 2]);
    assert.deepEqual([...encode([rewritten, { get b() { rewritten[0] = 9; return 1; } }])].slice(1, 13),
      [108, ...be32(2), 109, ...be32(2), 9, 2]);
  });

  test('a Map is read as it is when reached: a getter that changes it later changes nothing', () => {
    const m = new Map([['a', 1], ['b', 2]]);
    const value = [m, { get g() { m.set('c', 3); m.delete('a'); return 0; } }];
    const once = encode(value);
    assert.deepEqual([...once].slice(1), list(map([bin('a'), int(1)], [bin('b'), int(2)]), map([bin('g'), int(0)])));
    // The second encode sees the Map as the getter left it.
    assert.deepEqual([...encode(m)].slice(1), map([bin('b'), int(2)], [bin('c'), int(3)]));
  });

  test('values in a Map run their getters in entry order', () => {
    const seen = [];
    const m = new Map([[1, { get x() { seen.push('x'); return 1; } }], [2, { get y() { seen.push('y'); return 2; } }]]);
    encode(m);
    assert.deepEqual(seen, ['x', 'y']);
  });

  test('nesting: a Map at the deepest level with an entry fails, an empty one encodes', () => {
    for (const [levels, options] of [[254, undefined], [1000, { maxDepth: 1000 }]]) {
      let empty = new Map();
      let full = new Map([[1, 1]]);
      for (let i = 0; i < levels; i++) {
        empty = [empty];
        full = [full];
      }
      assert.doesNotThrow(() => encode(empty, options));
      assert.throws(() => encode(full, options), refusal('Reached nesting limit'));
    }
  });
});
