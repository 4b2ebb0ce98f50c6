'use strict';

const { codeOf } = require('./error-codes');
const { errorInfo } = require('../../lib/errors.js');

// Small builders for hand-written term bytes, shared by the decoder tests.

const assert = require('node:assert/strict');
const { deflateSync } = require('node:zlib');

// Flattens numbers, arrays, Buffers and strings (taken as Latin-1, one byte per
// character) into one Buffer. Strings with characters above U+00FF are refused
// so that a fixture never silently changes its bytes.
function bytes(...parts) {
  const out = [];
  const add = (p) => {
    if (typeof p === 'number') {
      if (!Number.isInteger(p) || p < 0 || p > 255) throw new RangeError(`not a byte: ${p}`);
      out.push(p);
    } else if (typeof p === 'string') {
      for (const ch of p) {
        const c = ch.codePointAt(0);
        if (c > 255) throw new RangeError(`not a Latin-1 character: ${ch}`);
        out.push(c);
      }
    } else if (p instanceof Uint8Array) {
      for (const b of p) out.push(b);
    } else if (Array.isArray(p)) {
      p.forEach(add);
    } else {
      throw new TypeError(`cannot turn ${typeof p} into bytes`);
    }
  };
  parts.forEach(add);
  return Buffer.from(out);
}

// A whole input: the version byte 131 and then the parts.
const term = (...parts) => bytes(131, ...parts);

const u16 = (n) => [(n >>> 8) & 255, n & 255];
const u32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const utf8 = (s) => Buffer.from(s, 'utf8');

// Term fragments (no version byte).
const small = (n) => [97, n];
const int = (n) => [98, ...u32(n >>> 0)];
const bin = (s) => { const b = utf8(s); return [109, ...u32(b.length), ...b]; };
const atom = (s) => { const b = utf8(s); return [119, b.length, ...b]; };
const tuple = (...items) => [104, items.length, ...items.flat()];
const list = (...items) => [108, ...u32(items.length), ...items.flat(), 106];
const map = (...pairs) => [116, ...u32(pairs.length), ...pairs.flat(2)];

// The 31-byte FLOAT_EXT field: the text, then zero bytes up to 31.
function floatField(text) {
  const b = Buffer.from(text, 'latin1');
  if (b.length > 31) throw new RangeError(`float text longer than 31 bytes: ${text}`);
  return [99, ...b, ...new Array(31 - b.length).fill(0)];
}

// A compressed term around `inner` (a term without version byte), declaring
// `declared` bytes (the true length unless given).
function compressed(inner, declared) {
  const raw = bytes(inner);
  return [80, ...u32(declared === undefined ? raw.length : declared), ...deflateSync(raw)];
}

// Checks that `fn` throws a plain Error with exactly `message` and no code.
function throwsExactly(fn, message) {
  let caught = null;
  let threw = false;
  try {
    fn();
  } catch (err) {
    threw = true;
    caught = err;
  }
  assert.ok(threw, `expected the error "${message}", but nothing was thrown`);
  assert.ok(caught instanceof Error, `expected an Error, got ${String(caught)}`);
  assert.equal(Object.getPrototypeOf(caught), Error.prototype, 'expected a plain Error');
  assert.equal(caught.message, message);
  assert.equal('code' in caught, false, 'a plain Error has no code');
  assert.equal(errorInfo(caught)?.code, codeOf(message), 'the code of the message');
}

// Human-readable name for a test case: its bytes.
const show = (buf) => (buf.length > 40 ? `[${[...buf.subarray(0, 40)].join(',')},… ${buf.length} bytes]` : `[${[...buf].join(',')}]`);

module.exports = {
  bytes, term, u16, u32, utf8,
  small, int, bin, atom, tuple, list, map, floatField, compressed,
  throwsExactly, show,
};
