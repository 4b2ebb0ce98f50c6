'use strict';

// Decoding of compressed terms (tag 80): a 4-byte uncompressed size and a zlib
// stream holding the term.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { deflateSync, deflateRawSync, gzipSync } = require('node:zlib');
const { decode, encode } = require('../');
const {
  term, bytes, u32, small, bin, atom, tuple, list, map, compressed, throwsExactly, show,
} = require('./helpers/bytes');

// [80, size, stream] around raw content that need not be a term.
const wrap = (content, declared, stream = deflateSync(bytes(content))) =>
  [80, ...u32(declared === undefined ? bytes(content).length : declared), ...stream];

test('compressed terms decode to the term inside', async (t) => {
  const big = 'x'.repeat(500);
  const cases = [
    [term(compressed(small(1))), 1],
    [term(compressed(tuple(atom('a'), atom('b')))), ['a', 'b']],
    [term(compressed(map([bin('k'), list(bin(big), small(2))]))), { k: [big, 2] }],
    [term(compressed([106])), []],
    // Written by Erlang: term_to_binary(lists:duplicate(20, hello), [compressed]).
    [bytes(131, 80, 0, 0, 0, 166, 120, 156, 203, 97, 96, 96, 16, 73, 97, 96, 205, 72, 205, 201, 201, 31, 172, 116, 22, 0, 8, 136, 50, 175),
      new Array(20).fill('hello')],
    // Bytes after the end of the stream are never looked at.
    [term(compressed(small(1)), 0), 1],
    [term(compressed(tuple(small(1), small(2))), 1, 2, 3, 255), [1, 2]],
    // Other compression levels give other streams for the same content.
    [term(wrap(small(9), 2, deflateSync(bytes(small(9)), { level: 0 }))), 9],
    [term(wrap(small(9), 2, deflateSync(bytes(small(9)), { level: 9 }))), 9],
  ];
  for (const [buf, expected] of cases) {
    await t.test(show(buf), () => assert.deepStrictEqual(decode(buf), expected));
  }
  await t.test('what encode writes with compress decodes like the plain form', () => {
    for (const value of [{ a: [1, 2, 'x'.repeat(100)] }, 'y'.repeat(1000), [[], {}, 1.5, -7]]) {
      const packed = encode(value, { compress: true });
      assert.equal(packed[1], 80);
      assert.deepStrictEqual(decode(packed), decode(encode(value)));
    }
  });
  await t.test('big integers inside follow bigintsAsStrings', () => {
    const buf = term(compressed([110, 1, 1, 5]));
    assert.equal(decode(buf), -5n);
    assert.equal(decode(buf, { bigintsAsStrings: true }), '-5');
  });
});

test('broken compressed terms', async (t) => {
  const good = deflateSync(bytes(tuple(small(1), small(2))));
  const badCheck = Buffer.from(good);
  badCheck[badCheck.length - 1] ^= 1; // Adler-32 altered
  assert.deepStrictEqual(decode(term(wrap(tuple(small(1), small(2)), 6, good))), [1, 2]); // the control
  const cases = [
    [term(80), 'BufferSizeMismatch'],
    [term(80, 0, 0, 0), 'BufferSizeMismatch'],
    [term(80, u32(5)), 'Failed to uncompress'], // no stream at all
    [term(80, u32(5), 1, 2, 3, 4, 5, 6, 7, 8), 'Failed to uncompress'], // not zlib
    [term(wrap(tuple(small(1), small(2)), 6, badCheck)), 'Failed to uncompress'],
    [term(wrap(tuple(small(1), small(2)), 6, good.subarray(0, good.length - 1))), 'Failed to uncompress'],
    [term(wrap(tuple(small(1), small(2)), 6, good.subarray(0, 4))), 'Failed to uncompress'],
    [term(wrap(tuple(small(1), small(2)), 6, deflateRawSync(bytes(tuple(small(1), small(2)))))), 'Failed to uncompress'],
    [term(wrap(tuple(small(1), small(2)), 6, gzipSync(bytes(tuple(small(1), small(2)))))), 'Failed to uncompress'],
    [term(wrap(tuple(small(1), small(2)), 5)), 'Failed to uncompress'], // content one byte longer than declared
    [term(wrap(small(1), 0)), 'Failed to uncompress'],
    [term(wrap([], 0)), 'BufferSizeMismatch'], // empty content: no tag to read
    [term(wrap([97, 1, 0])), 'BufferSizeMismatch: Items leftover.'], // complete term plus one byte
    [term(wrap([104, 2, 97, 1])), 'BufferSizeMismatch'], // incomplete term
    [term(wrap([109, 0, 0, 0, 9, 97])), 'BufferSizeMismatch'],
    [term(wrap([131, 97, 1])), 'Unknown tag'], // a version byte inside
    [term(wrap([121])), 'Unknown tag'],
  ];
  for (const [buf, message] of cases) {
    await t.test(show(buf), () => throwsExactly(() => decode(buf), message));
  }
});

// A complete zlib stream that inflates to fewer bytes than declared is refused
// at once; the bytes of the buffer past the inflated ones are never read.
test('content shorter than the declared size gives "Failed to uncompress"', async (t) => {
  const cases = [
    wrap(small(1), 3),
    wrap(small(1), 1000),
    wrap(tuple(small(1), small(2)), 7),
    wrap([106], 2),
    wrap([], 1),
    wrap(list(), 7), // 108,0,0,0,0,106 is six bytes
    wrap(bin('abc'), 9), // a term that the missing bytes could not change
  ];
  for (const fields of cases) {
    const buf = term(fields);
    await t.test(show(buf), () => throwsExactly(() => decode(buf), 'Failed to uncompress'));
  }
  await t.test('a declared size of 4294967295 for a two-byte term', () => {
    // Either the heap refuses the 4 GiB buffer, or zlib fills two bytes of it.
    const buf = term(wrap(small(1), 0xffffffff));
    assert.throws(() => decode(buf), (err) => ['Out of memory', 'Failed to uncompress'].includes(err.message));
  });
});

test('a compressed term inside a tuple, list or map is refused', async (t) => {
  const inner = compressed(small(1));
  const msg = 'Nested compressed term is not supported';
  const cases = [
    [term(tuple(inner, small(2))), msg],
    [term(tuple(small(2), inner)), msg], // last member: nothing read after it, still refused
    [term(tuple(inner)), msg],
    [term(105, u32(1), inner), msg],
    [term(list(inner)), msg],
    [term(list(small(2), inner)), msg],
    [term(map([inner, small(2)])), msg],
    [term(map([bin('k'), inner])), msg],
    [term(map([bin('a'), small(1)], [bin('k'), inner])), msg],
    [term(tuple(list(map([bin('k'), inner])))), msg],
    // Inside the content of a compressed term, the same rule holds, and a
    // compressed term as the whole content is refused too: layers would
    // multiply the output of a few input bytes.
    [term(compressed(compressed(bin('deep')))), msg],
    [term(compressed(compressed(compressed(list(small(3)))))), msg],
    [term(compressed(compressed(small(1), 3))), msg], // the inner one broken too
    [term(wrap([80], 1)), msg], // the tag alone
    // Written by Erlang, which refuses them with badarg: 97,1 compressed,
    // compressed again.
    [bytes(131, 80, 0, 0, 0, 15, 120, 156, 11, 96, 96, 96, 96, 170, 152, 227, 157, 194, 194, 192,
      112, 148, 33, 25, 0, 22, 223, 3, 66), msg],
    [term(compressed(tuple(inner))), msg],
    [term(compressed(list(compressed(small(1))))), msg],
    [term(compressed(map([bin('k'), compressed(small(1))]))), msg],
    // Where only an atom may stand, tag 80 is simply the wrong tag.
    [term(103, inner, u32(1), u32(2), 0), 'WrongTag'],
    [term(113, inner, atom('f'), small(1)), 'WrongTag'],
  ];
  for (const [buf, message] of cases) {
    await t.test(show(buf), () => throwsExactly(() => decode(buf), message));
  }
});

// The compressed term itself is a level, and the term inside it is one level
// deeper: so a compressed term at the top leaves room for 999 containers.
test('nesting through compressed terms', async (t) => {
  const open = (n) => new Array(n).fill([104, 1]);
  await t.test('999 tuples inside a compressed term decode', () => {
    let v = decode(term(compressed([open(999), small(7)])));
    for (let i = 0; i < 999; i++) v = v[0];
    assert.equal(v, 7);
  });
  await t.test('1000 tuples inside a compressed term reach the limit', () => {
    throwsExactly(() => decode(term(compressed([open(1000), small(7)]))), 'Reached nesting limit');
  });
  await t.test('a million levels inside a compressed term', () => {
    const content = Buffer.alloc(2000002, 1);
    for (let i = 0; i < 2000000; i += 2) content[i] = 104;
    content[2000000] = 97;
    throwsExactly(() => decode(term(80, u32(content.length), deflateSync(content))), 'Reached nesting limit');
  });
});
