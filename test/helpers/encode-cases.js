'use strict';

const { errorInfo } = require('../../lib/errors.js');

const { codeOf } = require('./error-codes');

// Byte builders for the encoder tests. Every builder returns a plain array of
// byte values for one term, without the version byte 131, so that expected
// encodings can be written as short compositions: list(int(1), bin('a')).

const zlib = require('node:zlib');
const assert = require('node:assert/strict');

const NIL = [119, 3, 110, 105, 108];
const TRUE = [119, 4, 116, 114, 117, 101];
const FALSE = [119, 5, 102, 97, 108, 115, 101];

function be32(n) {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(n >>> 0);
  return [...b];
}

// An integral number as the encoder writes it: 0..255 small, the rest of the
// signed 32-bit range as INTEGER_EXT, 2^31..2^32-1 as a 4-byte SMALL_BIG_EXT.
function int(n) {
  if (n >= 0 && n <= 255) return [97, n];
  if (n >= -2147483648 && n <= 2147483647) return [98, ...be32(n)];
  const b = Buffer.alloc(4);
  b.writeUInt32LE(n);
  return [110, 4, 0, ...b];
}

function f64(d) {
  const b = Buffer.alloc(8);
  b.writeDoubleBE(d);
  return [70, ...b];
}

function bin(s) {
  const b = Buffer.from(s, 'utf8');
  return [109, ...be32(b.length), ...b];
}

// A big integer from its sign and magnitude bytes, least significant first.
function big(negative, magnitude) {
  const k = magnitude.length;
  const head = k <= 255 ? [110, k] : [111, ...be32(k)];
  return [...head, negative ? 1 : 0, ...magnitude];
}

const list = (...items) => [108, ...be32(items.length), ...items.flat(), 106];
// map([k, v], ...) with k and v already encoded.
const map = (...pairs) => [116, ...be32(pairs.length), ...pairs.flat(2)];

// The full output of a plain encode: version byte first.
const plain = (term) => Buffer.from([131, ...term]);

// Deep structures, built iteratively: n arrays (or n one-key objects under
// the key a) around inner, with their exact encoding around innerBytes.
function nestArrays(n, inner) {
  let v = inner;
  for (let i = 0; i < n; i++) v = [v];
  return v;
}
function nestObjects(n, inner) {
  let v = inner;
  for (let i = 0; i < n; i++) v = { a: v };
  return v;
}
function nestedArrayBytes(n, innerBytes) {
  const head = Buffer.from([108, 0, 0, 0, 1]);
  return Buffer.concat([
    Buffer.from([131]),
    ...Array(n).fill(head),
    Buffer.from(innerBytes),
    Buffer.alloc(n, 106),
  ]);
}
function nestedObjectBytes(n, innerBytes) {
  const head = Buffer.from(map([bin('a'), []]));
  return Buffer.concat([Buffer.from([131]), ...Array(n).fill(head), Buffer.from(innerBytes)]);
}

function adler32(buf) {
  let a = 1;
  let b = 0;
  for (let i = 0; i < buf.length; i++) {
    a = (a + buf[i]) % 65521;
    b = (b + a) % 65521;
  }
  return ((b << 16) | a) >>> 0;
}

// Checks that packed is the compressed form of the plain output: 131, 80, the
// size of the term after the version byte, then one zlib stream that inflates
// to exactly that term and ends the buffer (its Adler-32 trailer is last).
function assertCompressedForm(packed, plainOut) {
  assert.ok(Buffer.isBuffer(packed));
  assert.equal(packed[0], 131);
  assert.equal(packed[1], 80);
  assert.equal(packed.readUInt32BE(2), plainOut.length - 1);
  const stream = packed.subarray(6);
  assert.equal((stream[0] & 0x0f), 8, 'deflate method in the zlib header');
  assert.equal(((stream[0] << 8) | stream[1]) % 31, 0, 'zlib header check bits');
  const term = plainOut.subarray(1);
  assert.ok(zlib.inflateSync(stream).equals(term), 'stream inflates to the plain term');
  assert.equal(stream.readUInt32BE(stream.length - 4), adler32(term), 'nothing after the stream');
}

// An assert.throws validator for the add-on's own refusals: a plain Error with
// exactly that message and its code.
function refusal(message) {
  return (err) => {
    assert.ok(err instanceof Error);
    assert.equal(err.message, message);
    assert.equal('code' in err, false, 'a plain Error has no code');
    assert.equal(errorInfo(err)?.code, codeOf(message));
    return true;
  };
}

module.exports = {
  NIL, TRUE, FALSE, be32, int, f64, bin, big, list, map, plain,
  nestArrays, nestObjects, nestedArrayBytes, nestedObjectBytes,
  assertCompressedForm, refusal,
};
