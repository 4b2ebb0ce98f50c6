'use strict';

// The old text float (FLOAT_EXT) is read by the add-on's own exact
// conversion, on every platform, whatever the C library does. Random texts
// near the edges (halfway points, subnormals, overflow) against two
// references: for decimal text the engine's own Number(), which rounds
// correctly; for hexadecimal text the doubles that glibc's strtod gave them
// (test/helpers/hex-float-texts.json: text, the double's bits in hex).
// The hand-picked cases are in decode-numbers.test.js.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { decode } = require('..');
const hexTexts = require('./helpers/hex-float-texts.json');

const field = (text) => {
  const b = Buffer.alloc(33);
  b[0] = 131;
  b[1] = 99;
  b.write(text, 2, 'latin1');
  return b;
};
const bits = (d) => {
  const b = Buffer.alloc(8);
  b.writeDoubleBE(d);
  return b.toString('hex');
};

// A small seeded generator, so that a failure names a text that comes back.
function generator(seed) {
  return (n) => {
    seed = (seed + 0x6d2b79f5) >>> 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) % n;
  };
}

test('hexadecimal texts give the doubles glibc gave', () => {
  const wrong = hexTexts.filter(([text, want]) => bits(decode(field(text))) !== want);
  assert.deepEqual(wrong, []);
});

test('decimal texts give what Number() gives', () => {
  const rnd = generator(99);
  const wrong = [];
  for (let k = 0; k < 20000; k++) {
    let digits = '';
    for (let i = 1 + rnd(20); i > 0; i--) digits += rnd(10);
    // A 5 followed by zeros puts the value at or next to a halfway point.
    if (rnd(3) === 0) digits = `${digits.slice(0, 1 + rnd(15))}5${'0'.repeat(rnd(10))}${rnd(2)}`;
    digits = digits.slice(0, 24);
    const point = rnd(digits.length + 1);
    // Exponents around the subnormals, the ordinary range and overflow.
    const exponent = [-345, -320, -40, 280, 300][rnd(5)] + rnd(30);
    const text = `${rnd(4) === 0 ? '-' : ''}${digits.slice(0, point)}.${digits.slice(point)}e${exponent}`;
    if (text.length > 31) continue;
    const got = decode(field(text));
    if (!Object.is(got, Number(text))) wrong.push([text, got, Number(text)]);
  }
  assert.deepEqual(wrong, []);
});
