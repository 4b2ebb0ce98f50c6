'use strict';

// Values that fight back while `encode` walks them: Proxies whose traps lie
// or throw, revoked Proxies, getters that call encode or decode again, and
// getters that detach, shrink or grow what is being read. Each must give a
// Buffer or a thrown Error, never a crash; where the outcome is well-defined,
// `decodes` is what the Buffer decodes to, and `throws` what must be thrown.
// These check behaviour only, not bytes.
//
// Run by test/fuzz-smoke.test.js and, under the sanitizers, by the fuzz runner.

const { isDeepStrictEqual } = require('node:util');

// A fresh ArrayBuffer detached by transferring it away.
function detach(memory) {
  structuredClone(memory, { transfer: [memory] });
}

const HOSTILE_VALUES = [
  // Proxies with lying traps.
  { name: 'ownKeys with duplicate keys', make: () => new Proxy({ a: 1 }, { ownKeys: () => ['a', 'a'] }), throws: TypeError },
  { name: 'ownKeys naming absent keys', make: () => new Proxy({ a: 1 }, { ownKeys: () => ['a', 'ghost', '7'] }) },
  { name: 'ownKeys returning symbols and strings', make: () => new Proxy({ a: 1 }, { ownKeys: () => [Symbol('s'), 'a'] }) },
  { name: 'ownKeys throwing', make: () => new Proxy({}, { ownKeys() { throw new RangeError('no keys'); } }), throws: RangeError },
  { name: 'ownKeys throwing a non-Error', make: () => new Proxy({}, { ownKeys() { throw 42; } }), throwsValue: 42 },
  {
    name: 'getOwnPropertyDescriptor inventing a property',
    make: () => new Proxy({}, {
      ownKeys: () => ['x'],
      getOwnPropertyDescriptor: () => ({ value: 5, enumerable: true, configurable: true, writable: true }),
    }),
  },
  {
    name: 'getOwnPropertyDescriptor hiding a property',
    make: () => new Proxy({ a: 1, b: 2 }, { getOwnPropertyDescriptor: () => undefined }),
  },
  {
    name: 'get trap returning a new value each time',
    make: () => { let n = 0; return new Proxy({ a: 0, b: 0 }, { get: () => ++n }); },
  },
  {
    name: 'get trap returning itself (a cycle)',
    make: () => { const p = new Proxy({ a: 0 }, { get: () => p }); return p; },
    throws: Error,
  },
  { name: 'Proxy of an array with a lying length', make: () => new Proxy([1, 2], { get: (t, k) => (k === 'length' ? 1e6 : t[k]) }) },
  { name: 'Proxy of an array with a negative length', make: () => new Proxy([1, 2], { get: (t, k) => (k === 'length' ? -5 : t[k]) }) },
  { name: 'Proxy of an array with a length that is not a number', make: () => new Proxy([1], { get: (t, k) => (k === 'length' ? {} : t[k]) }) },
  { name: 'Proxy of an array whose get throws', make: () => new Proxy([1, 2], { get() { throw new Error('trap'); } }), throws: Error },
  { name: 'Proxy claiming Array.prototype', make: () => new Proxy({ 0: 'a' }, { getPrototypeOf: () => Array.prototype }) },
  { name: 'Proxy of a Proxy of a Proxy', make: () => new Proxy(new Proxy(new Proxy({ k: [1] }, {}), {}), {}), decodes: { k: [1] } },

  // Revoked Proxies.
  { name: 'revoked Proxy', make: () => { const r = Proxy.revocable({}, {}); r.revoke(); return r.proxy; }, throws: TypeError },
  { name: 'revoked Proxy inside an array', make: () => { const r = Proxy.revocable([], {}); r.revoke(); return [1, r.proxy]; }, throws: TypeError },
  {
    name: 'Proxy revoking itself in its get trap',
    make: () => { const r = Proxy.revocable({ a: 1, b: 2 }, { get(t, k) { r.revoke(); return t[k]; } }); return r.proxy; },
  },

  // Re-entrant getters.
  {
    name: 'getter calling encode',
    make: (codec) => ({ get a() { return codec.decode(codec.encode([1, { b: 'x' }])); }, c: 2 }),
    decodes: { a: [1, { b: 'x' }], c: 2 },
  },
  {
    name: 'getter calling decode',
    make: (codec) => ({ get a() { return codec.decode(Buffer.from([131, 97, 7])); } }),
    decodes: { a: 7 },
  },
  {
    name: 'getter encoding the object that holds it',
    make: (codec) => { const o = { get a() { return codec.encode(o).length; } }; return o; },
    throws: Error,
  },
  {
    name: 'array element getter calling encode of a long array',
    make: (codec) => { const a = [1, 2, 3]; Object.defineProperty(a, 1, { get: () => codec.encode(new Array(5000).fill('s')).length, enumerable: true }); return a; },
  },
  {
    name: 'getter throwing in a nested re-entrant encode',
    make: (codec) => ({ get a() { return codec.encode({ get b() { throw new TypeError('inner'); } }); } }),
    throws: TypeError,
  },

  // Getters that change what is being read.
  {
    name: 'getter emptying the array being read',
    make: () => { const a = [1, 2, 3, 4]; Object.defineProperty(a, 0, { get() { a.length = 0; return 1; } }); return a; },
  },
  {
    name: 'getter growing the array being read',
    make: () => { const a = [1, 2]; Object.defineProperty(a, 0, { get() { for (let i = 0; i < 1000; i++) a.push(i); return 1; } }); return a; },
  },
  {
    name: 'getter deleting the keys after it',
    make: () => { const o = { get a() { delete o.b; delete o.c; return 1; }, b: 2, c: 3 }; return o; },
  },
  {
    name: 'getter adding keys',
    make: () => { const o = { get a() { for (let i = 0; i < 100; i++) o[`k${i}`] = i; return 1; } }; return o; },
  },
  {
    name: 'getter detaching a typed array read after it',
    make: () => { const memory = new ArrayBuffer(64); return { get a() { detach(memory); return 1; }, b: new Uint8Array(memory) }; },
  },
  {
    name: 'getter detaching a typed array read before it',
    make: () => { const memory = new ArrayBuffer(64); return { b: new Float64Array(memory), get a() { detach(memory); return 1; } }; },
  },
  {
    name: 'getter shrinking a resizable buffer under a typed array',
    make: () => { const memory = new ArrayBuffer(64, { maxByteLength: 128 }); return { get a() { memory.resize(0); return 1; }, b: new Uint8Array(memory) }; },
  },
  {
    name: 'getter growing a resizable buffer under a typed array',
    make: () => { const memory = new ArrayBuffer(8, { maxByteLength: 4096 }); return { get a() { memory.resize(4096); return 1; }, b: new Uint32Array(memory) }; },
  },
  {
    name: 'string element replaced by a getter with a long string',
    make: () => { const a = ['x', 'y']; Object.defineProperty(a, 0, { get() { a[1] = 'z'.repeat(100000); return 'x'; } }); return a; },
  },

  // Typed arrays and buffers in odd states.
  { name: 'typed array over a detached buffer', make: () => { const memory = new ArrayBuffer(16); const u = new Uint8Array(memory); detach(memory); return u; } },
  { name: 'DataView over a detached buffer', make: () => { const memory = new ArrayBuffer(16); const v = new DataView(memory); detach(memory); return [v]; } },
  { name: 'detached ArrayBuffer', make: () => { const memory = new ArrayBuffer(16); detach(memory); return { memory }; } },
  { name: 'length-tracking typed array over a shrunk buffer', make: () => { const memory = new ArrayBuffer(16, { maxByteLength: 32 }); const u = new Uint16Array(memory, 8); memory.resize(4); return u; } },
  { name: 'typed array over shared memory', make: () => new Int32Array(new SharedArrayBuffer(16)) },
  { name: 'Buffer over shared memory', make: () => Buffer.from(new SharedArrayBuffer(5)) },

  // Arrays with odd lengths and holes.
  { name: 'sparse array of 100000 holes', make: () => { const a = []; a.length = 100000; return a; } },
  { name: 'sparse array with a far element', make: () => { const a = [1]; a[70000] = 2; return a; } },
  { name: 'array with an inherited element', make: () => { const p = [9, 9, 9]; const a = [1, , 3]; Object.setPrototypeOf(a, p); return a; } }, // eslint-disable-line no-sparse-arrays
  { name: 'array with extra named properties', make: () => Object.assign([1, 2], { extra: true, '-1': 'x', 4294967295: 'y' }) },
  { name: 'array with a length getter on the prototype chain', make: () => Object.setPrototypeOf([1, 2], new Proxy([], {})) },
  { name: 'frozen array with accessors', make: () => Object.freeze(Object.defineProperty([1, 2], 0, { get: () => 5 })) },

  // Cycles, depth and other shapes.
  { name: 'cyclic object', make: () => { const o = {}; o.o = o; return o; }, throws: Error },
  { name: 'cyclic array', make: () => { const a = []; a.push(a); return a; }, throws: Error },
  { name: 'object nested a million levels', make: () => { let v = 1; for (let i = 0; i < 1e6; i++) v = { v }; return v; }, throws: Error },
  { name: 'array nested a million levels', make: () => { let v = 1; for (let i = 0; i < 1e6; i++) v = [v]; return v; }, throws: Error },
  { name: 'object with 100000 keys', make: () => { const o = {}; for (let i = 0; i < 100000; i++) o[`k${i}`] = i; return o; } },
  { name: 'object without a prototype', make: () => Object.assign(Object.create(null), { a: 1 }), decodes: { a: 1 } },
  { name: 'key "__proto__"', make: () => JSON.parse('{"__proto__": [1]}'), decodes: JSON.parse('{"__proto__": [1]}') },
  { name: 'symbol inside a getter result', make: () => ({ get a() { return Symbol('s'); } }), throws: Error },
  { name: 'function value', make: () => [() => 1], throws: Error },
  { name: 'BigInt of 2^20 bits', make: () => 1n << (1n << 20n) },
  { name: 'lone surrogates', make: () => ['\ud800', 'a\udfffb', '\udc00\ud800'], decodes: ['\ufffd', 'a\ufffdb', '\ufffd\ufffd'] },
  { name: 'Date, RegExp, Map, Set, Error', make: () => [new Date(0), /x/g, new Map([[1, 2]]), new Set([1]), new Error('e')] },
  { name: 'boxed primitives', make: () => [new Number(1), new String('ab'), new Boolean(false), Object(1n)] }, // eslint-disable-line no-new-wrappers
  { name: 'arguments object', make: () => (function () { return arguments; })(1, 2) },
  { name: 'WeakRef and Promise', make: () => [new WeakRef({}), Promise.resolve(1)] },
];

// The problem with one entry's outcome, or null when it behaved.
function checkHostile(codec, entry) {
  let value;
  try {
    value = entry.make(codec);
  } catch (e) {
    return `making the value threw ${e}`;
  }
  let out;
  try {
    out = codec.encode(value);
  } catch (e) {
    if ('throwsValue' in entry) return e === entry.throwsValue ? null : `threw ${String(e)} instead of ${entry.throwsValue}`;
    if (!(e instanceof Error)) return `threw a non-Error: ${typeof e} ${String(e)}`;
    if (entry.throws && !(e instanceof entry.throws)) return `threw ${e.name}: ${e.message}, not a ${entry.throws.name}`;
    return null;
  }
  if (!Buffer.isBuffer(out)) return `returned ${typeof out}, not a Buffer`;
  if (entry.throws || 'throwsValue' in entry) return 'returned a Buffer instead of throwing';
  if ('decodes' in entry) {
    let back;
    try {
      back = codec.decode(out);
    } catch (e) {
      return `its output does not decode: ${e.message}`;
    }
    if (!isDeepStrictEqual(back, entry.decodes)) return `decodes to ${JSON.stringify(back)}`;
  }
  return null;
}

module.exports = { HOSTILE_VALUES, checkHostile };
