'use strict';

// A small, slow encoder written straight from the format rules, one ordinary
// property read per value, in the order of the plain walk: the length (or the
// own names) of a container first, then for every entry its key, the read of
// its value, and the value itself. Tests compare the add-on's bytes, and the
// order in which getters and proxy traps ran, with what this walk gives.
//
// It only uses intrinsics captured when it is loaded and writes into typed
// arrays, so that tests which replace prototype methods or put accessors on
// Array.prototype do not change what it does.

const { isProxy, isMap, isUint8Array } = require('node:util').types;
const terms = require('../../lib/terms.js');
const { kindOf, isTuple } = require('../../lib/binding.js').terms;

const ownKeys = Reflect.ownKeys;
const get = Reflect.get;
const isArray = Array.isArray;
const bufferFrom = Buffer.from;
const apply = Reflect.apply;
const utf8 = (s) => apply(bufferFrom, Buffer, [s, 'utf8']); // lone surrogates become U+FFFD
const NativeError = Error;

class Writer {
  constructor() {
    this.bytes = new Uint8Array(256);
    this.length = 0;
  }

  room(n) {
    if (this.length + n <= this.bytes.length) return;
    let size = this.bytes.length * 2;
    while (size < this.length + n) size *= 2;
    const larger = new Uint8Array(size);
    larger.set(this.bytes.subarray(0, this.length));
    this.bytes = larger;
  }

  byte(b) {
    this.room(1);
    this.bytes[this.length++] = b;
  }

  u32(n) {
    this.room(4);
    const b = this.bytes;
    b[this.length++] = (n >>> 24) & 255;
    b[this.length++] = (n >>> 16) & 255;
    b[this.length++] = (n >>> 8) & 255;
    b[this.length++] = n & 255;
  }

  raw(src) {
    this.room(src.length);
    this.bytes.set(src, this.length);
    this.length += src.length;
  }

  result() {
    return apply(bufferFrom, Buffer, [this.bytes.buffer, 0, this.length]);
  }
}

// Keys that the engine lists as numbers: canonical array indices.
function asKey(name) {
  const n = +name;
  return n >>> 0 === n && n !== 4294967295 && `${n}` === name ? n : name;
}

function number(w, d) {
  if (d >= -2147483648 && d <= 4294967295 && d === Math.ceil(d)) {
    if (d <= 2147483647) {
      const v = d | 0;
      if (v >= 0 && v <= 255) {
        w.byte(97);
        w.byte(v);
      } else {
        w.byte(98);
        w.u32(v >>> 0);
      }
      return;
    }
    const v = d >>> 0;
    w.raw([110, 4, 0, v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255]);
    return;
  }
  const f = new DataView(new ArrayBuffer(8));
  f.setFloat64(0, d);
  w.byte(70);
  w.raw(new Uint8Array(f.buffer));
}

function bigint(w, b) {
  const negative = b < 0n;
  let m = negative ? -b : b;
  const magnitude = new Uint8Array(m.toString(16).length);
  let k = 0;
  while (m > 0n) {
    magnitude[k++] = Number(m & 255n);
    m >>= 8n;
  }
  if (k <= 255) {
    w.byte(110);
    w.byte(k);
  } else {
    w.byte(111);
    w.u32(k);
  }
  w.byte(negative ? 1 : 0);
  w.raw(magnitude.subarray(0, k));
}

function walk(w, value, depth) {
  if (--depth === 0) throw new NativeError('Reached nesting limit');
  switch (typeof value) {
    case 'undefined':
      return w.raw([119, 3, 110, 105, 108]);
    case 'boolean':
      return w.raw(value ? [119, 4, 116, 114, 117, 101] : [119, 5, 102, 97, 108, 115, 101]);
    case 'number':
      return number(w, value);
    case 'string': {
      const b = utf8(value);
      w.byte(109);
      w.u32(b.length);
      return w.raw(b);
    }
    case 'bigint':
      return bigint(w, value);
    case 'symbol':
      throw new NativeError('Symbols are not supported');
    case 'function':
      throw new NativeError('Functions are not supported');
    default:
      break;
  }
  if (value === null) return w.raw([119, 3, 110, 105, 108]);
  const kind = kindOf(value);
  if (kind !== 0) return termClass(w, value, kind, depth);
  // The engine's own array test: a Proxy is never an array here.
  if (!isProxy(value) && isArray(value)) {
    const n = value.length;
    if (isTuple(value)) {
      if (n <= 255) w.raw([104, n]);
      else { w.byte(105); w.u32(n); }
      for (let i = 0; i < n; i++) walk(w, get(value, i), depth);
      return undefined;
    }
    w.byte(108);
    w.u32(n);
    for (let i = 0; i < n; i++) walk(w, get(value, i), depth);
    return w.byte(106);
  }
  if (isUint8Array(value)) {
    // A detached one has no bytes.
    w.byte(109);
    w.u32(value.length);
    return value.length === 0 ? undefined : w.raw(value);
  }
  if (isMap(value)) {
    const entries = [...Map.prototype.entries.call(value)];
    w.byte(116);
    w.u32(entries.length);
    for (const [k, v] of entries) {
      walk(w, k, depth);
      walk(w, v, depth);
    }
    return undefined;
  }
  const names = ownKeys(value);
  let count = 0;
  for (let i = 0; i < names.length; i++) if (typeof names[i] !== 'symbol') count++;
  w.byte(116);
  w.u32(count);
  for (let i = 0; i < names.length; i++) {
    if (typeof names[i] === 'symbol') continue;
    const key = asKey(names[i]);
    walk(w, key, depth);
    walk(w, get(value, key), depth);
  }
  return undefined;
}

function atomTerm(w, name) {
  const b = utf8(name);
  if (b.length <= 255) w.raw([119, b.length]);
  else w.raw([118, b.length >> 8, b.length & 255]);
  w.raw(b);
}
const atomName = (v) => (typeof v === 'string' ? v : v.name);

// The term classes, written straight from the format: NEW_PID_EXT,
// NEW_PORT_EXT (V4_PORT_EXT from 2^28 on, as OTP 25), NEWER_REFERENCE_EXT,
// EXPORT_EXT, LIST_EXT with a tail, NEW_FLOAT_EXT.
function termClass(w, v, kind, depth) {
  switch (kind) {
    case 1:
      return atomTerm(w, v.name);
    case 2:
      w.byte(88);
      atomTerm(w, atomName(v.node));
      w.u32(v.id);
      w.u32(v.serial);
      return w.u32(v.creation);
    case 3: {
      const id = BigInt(v.id);
      if (id >= 2n ** 28n) {
        w.byte(120);
        atomTerm(w, atomName(v.node));
        w.u32(Number(id >> 32n));
        w.u32(Number(id & 0xffffffffn));
      } else {
        w.byte(89);
        atomTerm(w, atomName(v.node));
        w.u32(Number(id));
      }
      return w.u32(v.creation);
    }
    case 4: {
      const words = typeof v.id === 'number' ? [v.id] : v.id;
      w.raw([90, 0, words.length]);
      atomTerm(w, atomName(v.node));
      w.u32(v.creation);
      for (const word of words) w.u32(word);
      return undefined;
    }
    case 5:
      w.byte(113);
      atomTerm(w, atomName(v.mod));
      atomTerm(w, atomName(v.fun));
      return w.raw([97, v.arity]);
    case 6: {
      if (--depth === 0) throw new NativeError('Reached nesting limit');
      const { elements, tail } = v;
      if (elements.length !== 0) {
        w.byte(108);
        w.u32(elements.length);
        for (let i = 0; i < elements.length; i++) walk(w, elements[i], depth + 1);
      }
      return walk(w, tail, depth + 1);
    }
    case 7: {
      const f = new DataView(new ArrayBuffer(8));
      f.setFloat64(0, v.value);
      w.byte(70);
      return w.raw(new Uint8Array(f.buffer));
    }
    default:
      throw new NativeError('unknown term kind');
  }
}

// The whole output of encode(value), or of encode(value, { maxDepth:
// levels }): version byte, then the term.
function referenceEncode(value, levels = 254) {
  const w = new Writer();
  w.byte(131);
  walk(w, value, levels + 2);
  return w.result();
}

module.exports = { referenceEncode, terms };
