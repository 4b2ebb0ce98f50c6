'use strict';

// A binary longer than the engine's longest string cannot become a string:
// decode says so instead of passing on the engine's bare failure. The inputs
// are half a gigabyte, so they are decoded in a child process, and skipped
// where the machine has too little memory free.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { constants } = require('node:buffer');

const NEEDED = 3 * 2 ** 30;
const skip = os.freemem() < NEEDED &&
  `needs ${NEEDED / 2 ** 30} GiB of free memory, ${(os.freemem() / 2 ** 30).toFixed(1)} GiB free`;

// The child decodes BINARY_EXT terms of the given lengths, filled with `fill`
// (one or two bytes repeated), and prints for each the length of the string
// or the message of the Error.
const child = `
  const { decode } = require(${JSON.stringify(path.join(__dirname, '..'))});
  const out = [];
  for (const [length, fill] of JSON.parse(process.argv[1])) {
    const buf = Buffer.allocUnsafeSlow(6 + length);
    buf.set([131, 109]); buf.writeUInt32BE(length, 2);
    buf.fill(Buffer.from(fill), 6);
    try { out.push(decode(buf).length); } catch (e) { out.push(e.message); }
  }
  console.log(JSON.stringify(out));
`;

test('binaries beyond the longest string', { skip }, () => {
  const max = constants.MAX_STRING_LENGTH;
  const message = 'Binary is too long for a JavaScript string';
  const cases = [
    [max, 'a', max], // the longest string still decodes
    [max + 1, 'a', message],
    [max + 2, 'é', message], // its (max + 2) / 2 characters would fit, the text does not
    [600 * 2 ** 20, 'a', message],
  ];
  const stdout = execFileSync(process.execPath, ['-e', child, JSON.stringify(cases.map(([n, f]) => [n, f]))],
    { encoding: 'utf8', maxBuffer: 1 << 20 });
  assert.deepStrictEqual(JSON.parse(stdout), cases.map((c) => c[2]));
});

// The engine's largest BigInt is 2^30 bits: 134,217,728 magnitude bytes of
// LARGE_BIG_EXT decode, one more does not.
test('big integers up to the engine\'s largest BigInt', { skip }, () => {
  const script = `
    const { decode } = require(${JSON.stringify(path.join(__dirname, '..'))});
    const out = [];
    for (const n of [2 ** 27, 2 ** 27 + 1]) {
      const buf = Buffer.alloc(7 + n);
      buf.set([131, 111]); buf.writeUInt32BE(n, 2); buf[6 + n] = 1;
      try { out.push(decode(buf) === 1n << BigInt(8 * (n - 1))); } catch (e) { out.push(e.name); }
    }
    console.log(JSON.stringify(out));
  `;
  const stdout = execFileSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.deepStrictEqual(JSON.parse(stdout), [true, 'RangeError']);
});

// Limits a server sets on what a few bytes may cost: the bytes a compressed
// term inflates to, and the magnitude of a big integer (whose decimal text
// takes time growing faster than its length). Each is checked before
// anything is inflated or converted, and the refusal names the limit.
test('maxInflated and maxBigIntBytes', () => {
  const { decode, encode } = require('..');
  const zlib = require('node:zlib');
  const big = (n) => {
    const b = Buffer.alloc(7 + n, 0xff);
    b.set([131, 111]);
    b.writeUInt32BE(n, 2);
    b[6] = 0;
    return b;
  };
  // 4 GiB of zeros declared in a few bytes: refused before any inflation
  // (the stream itself would not even inflate that far).
  const bomb = Buffer.concat([Buffer.from([131, 80, 0xff, 0xff, 0xff, 0xff]), zlib.deflateSync(Buffer.from([109]))]);
  const packed = encode('x'.repeat(1000), { compress: true }); // inflates to 1,005 bytes
  const bigInside = encode([1, 2n ** 800n], { compress: true });
  const refusedBig = (n, limit) => `A big integer of ${n} bytes is more than maxBigIntBytes (${limit})`;
  for (const [input, options, expected] of [
    [bomb, { maxInflated: 2 ** 20 }, 'The compressed term inflates to 4294967295 bytes, more than maxInflated (1048576)'],
    [packed, { maxInflated: 1004 }, 'The compressed term inflates to 1005 bytes, more than maxInflated (1004)'],
    [packed, { maxInflated: 1005 }, 'x'.repeat(1000)],
    [packed, { maxInflated: Infinity }, 'x'.repeat(1000)],
    [big(100), { maxBigIntBytes: 99 }, refusedBig(100, 99)],
    [big(100), { maxBigIntBytes: 100, bigintsAsStrings: true }, String(2n ** 800n - 1n)],
    [bigInside, { maxBigIntBytes: 100 }, refusedBig(101, 100)],
    [encode([1, 2n ** 60n]), { maxBigIntBytes: 7 }, refusedBig(8, 7)], // a run of numbers too
    [encode([1, 2n ** 60n]), { maxBigIntBytes: 8 }, [1, 2n ** 60n]],
    [encode(0n), { maxBigIntBytes: 0 }, 0n], // no magnitude bytes
    [encode(2n ** 40n), { maxBigIntBytes: 0 }, refusedBig(6, 0)],
  ]) {
    let got;
    try {
      got = decode(input, options);
    } catch (e) {
      got = e.message;
    }
    assert.deepStrictEqual(got, expected, JSON.stringify(options));
  }
  for (const name of ['maxInflated', 'maxBigIntBytes']) {
    for (const bad of [-1, 1.5, NaN, '10', 10n, null, 2 ** 53]) {
      assert.throws(() => decode(encode(1), { [name]: bad }), { message: `The ${name} option must be a whole number of bytes` });
    }
  }
});
