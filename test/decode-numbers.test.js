'use strict';

// Decoding of the number terms: SMALL_INTEGER_EXT, INTEGER_EXT, NEW_FLOAT_EXT,
// FLOAT_EXT (the old text form) and the two big-integer forms.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { decode } = require('../');
const { term, bytes, u32, floatField, throwsExactly, show } = require('./helpers/bytes');

test('integers', async (t) => {
  const cases = [
    [term(97, 0), 0],
    [term(97, 1), 1],
    [term(97, 255), 255], // unsigned: not -1
    [term(98, 0, 0, 0, 0), 0],
    [term(98, 0, 0, 1, 0), 256],
    [term(98, 255, 255, 255, 255), -1],
    [term(98, 128, 0, 0, 0), -2147483648],
    [term(98, 127, 255, 255, 255), 2147483647],
    [term(98, 255, 255, 255, 0), -256],
  ];
  for (const [buf, expected] of cases) {
    await t.test(show(buf), () => {
      const got = decode(buf);
      assert.equal(typeof got, 'number');
      assert.ok(Object.is(got, expected), `got ${got}`);
    });
  }
});

test('NEW_FLOAT_EXT passes the bit pattern through', async (t) => {
  const cases = [
    [[63, 248, 0, 0, 0, 0, 0, 0], 1.5],
    [[0, 0, 0, 0, 0, 0, 0, 0], 0],
    [[128, 0, 0, 0, 0, 0, 0, 0], -0],
    [[127, 240, 0, 0, 0, 0, 0, 0], Infinity],
    [[255, 240, 0, 0, 0, 0, 0, 0], -Infinity],
    [[127, 248, 0, 0, 0, 0, 0, 0], NaN], // quiet NaN
    [[127, 240, 0, 0, 0, 0, 0, 1], NaN], // signalling NaN
    [[255, 255, 255, 255, 255, 255, 255, 255], NaN], // negative NaN
    [[0, 0, 0, 0, 0, 0, 0, 1], Number.MIN_VALUE], // smallest subnormal
    [[127, 239, 255, 255, 255, 255, 255, 255], Number.MAX_VALUE],
    [[191, 185, 153, 153, 153, 153, 153, 154], -0.1],
  ];
  for (const [pattern, expected] of cases) {
    const buf = term(70, pattern);
    await t.test(show(buf), () => {
      assert.ok(Object.is(decode(buf), expected), `got ${decode(buf)}, want ${expected}`);
    });
  }
});

// Texts of the FLOAT_EXT field that parse, with the double they must give.
// Decimal expectations that depend on rounding are also checked against
// JavaScript's own (correctly rounding) Number() below; hexadecimal ones were
// worked out by hand and are explained next to the case.
const floatTexts = [
  // What Erlang writes (float_to_list, 20 digits, exponent): 26 characters.
  ['1.50000000000000000000e+00', 1.5],
  ['-0.00000000000000000000e+00', -0],
  ['0', 0],
  ['-0', -0],
  ['+1', 1],
  ['00012', 12],
  ['.5', 0.5],
  ['5.', 5],
  ['-.5', -0.5],
  ['1e5', 100000],
  ['1E+5', 100000],
  ['1e-2', 0.01],
  ['1e05', 100000],
  ['0.1', 0.1],
  ['1e23', 1e23],
  ['0.0000000000000000000001e22', 1],
  ['100000000000000000000000e-23', 1],
  ['123456789012345678901234567890', 1.2345678901234568e29],
  // Ties and near-ties around 2^53: the exact decimal value decides.
  ['9007199254740993', 9007199254740992], // halfway, to even
  ['9007199254740995', 9007199254740996], // halfway, to even
  ['9007199254740993.0000000000001', 9007199254740994], // just above halfway
  ['2.2250738585072011e-308', 2.225073858507201e-308],
  ['2.2250738585072012e-308', 2.2250738585072014e-308],
  ['1.7976931348623157e308', Number.MAX_VALUE],
  ['1.7976931348623158079e308', Number.MAX_VALUE], // just below halfway to 2^1024
  ['1.797693134862315808e308', Infinity], // just above it
  ['4.9406564584124654e-324', Number.MIN_VALUE],
  ['2.4703282292062327e-324', 0], // just below half the smallest subnormal
  ['2.4703282292062328e-324', Number.MIN_VALUE], // just above it
  // Out of range, and exponents too large for 32 bits.
  ['1e400', Infinity],
  ['-1e400', -Infinity],
  ['1e-400', 0],
  ['-1e-400', -0],
  ['1e4294967296', Infinity],
  ['1e4294967297', Infinity],
  ['1e-4294967296', 0],
  ['0e4294967296', 0],
  ['1e99999999999999999999', Infinity],
  // Underscores between digits carry no value.
  ['1_000.5', 1000.5],
  ['1_0e1_0', 1e11],
  ['0.0_1', 0.01],
  ['-1.5e+1_0', -1.5e10],
  // Hexadecimal.
  ['0x1.8p1', 3],
  ['0X10', 16],
  ['0x1e5', 485], // e is a digit here, not an exponent
  ['0x1e', 30],
  ['0xA.8P-1', 5.25],
  ['-0x10', -16],
  ['+0x.8', 0.5],
  ['0x1.', 1],
  ['0x0p0', 0],
  ['-0x0', -0],
  ['0x1_0p1_0', 16384],
  ['0x1000000000000000000000p-88', 0.0625], // 2^84 * 2^-88: more digits than 64 bits
  ['0x100000000000000000000001p0', 2 ** 92], // 2^92 + 1: far below halfway
  ['0x20000000000001p0', 9007199254740992], // 2^53 + 1: halfway, to even
  ['0x20000000000001000000001p-36', 9007199254740994], // 2^53 + 1 + 2^-36: just above halfway
  ['0x1.00000000000008p0', 1], // 1 + 2^-53: halfway, to even
  ['0x1.00000000000018p0', 1 + 2 * Number.EPSILON], // 1 + 3 * 2^-53: halfway, to even
  ['0x1.000000000000081p0', 1 + Number.EPSILON], // just above halfway
  ['0x1.fffffffffffffp1023', Number.MAX_VALUE],
  ['0x1.fffffffffffff7ffp1023', Number.MAX_VALUE],
  ['0x1.fffffffffffff8p1023', Infinity], // halfway to 2^1024, to even
  ['0x1p1024', Infinity],
  ['-0x1p1024', -Infinity],
  ['0x1p4294967296', Infinity],
  ['0x1p-4294967296', 0],
  ['0x1p-1074', Number.MIN_VALUE],
  ['0x0.0000000000001p-1022', Number.MIN_VALUE],
  ['0x1p-1075', 0], // half the smallest subnormal: to even, which is 0
  ['-0x1p-1075', -0],
  ['0x1.8p-1075', Number.MIN_VALUE], // three quarters of it: up
  ['0x1p-1076', 0],
  ['0x3p-1075', 2 * Number.MIN_VALUE], // one and a half: to even
  // Infinity and NaN, any case; NaN ignores the sign.
  ['inf', Infinity],
  ['INF', Infinity],
  ['+Inf', Infinity],
  ['-inf', -Infinity],
  ['infinity', Infinity],
  ['Infinity', Infinity],
  ['iNfInItY', Infinity],
  ['-infinity', -Infinity],
  ['nan', NaN],
  ['NaN', NaN],
  ['-nan', NaN],
  ['+NAN', NaN],
];

test('FLOAT_EXT text grammar: accepted texts', async (t) => {
  for (const [text, expected] of floatTexts) {
    await t.test(JSON.stringify(text), () => {
      if (!/x|_|inf|nan/i.test(text)) {
        // The fixture itself must agree with a correctly rounding parser.
        assert.ok(Object.is(Number(text), expected), `fixture: Number(${text}) is ${Number(text)}`);
      }
      const got = decode(term(floatField(text)));
      assert.ok(Object.is(got, expected), `got ${got}, want ${expected}`);
    });
  }
});

test('FLOAT_EXT text grammar: rejected texts', async (t) => {
  const texts = [
    '', '+', '-', '.', '+.', '-.', '.e1',
    ' 1', '1 ', ' ', '\t1', '1\n',
    '1e', 'e5', 'E5', '1e+', '1e-', '1e+-5', '1ee5', '1e5e5', '1e5.5', '1e1.0',
    '--1', '+-1', '-+1', '++1', '1.2.3', '1,5', 'abc', '1a', '1d5', '1p1', '0b1', 'x10', '1x10', '00x10',
    '1__0', '_1', '1_', '_', '1_.5', '1._5', '1_e5', '1e_5', '1e+_5', '1e5_', '-_1', '+_1', '._5',
    '0x', '0X', '+0x', '0x.', '0xp1', '0x1p', '0x1p+', '0x1p-', '0x1pa', '0xg', '0x1g', '0x1.8q1',
    '0x1e+5', '0x-1', '-0x-1', '0x1.8.1', '0x1p1.5', '0xx1',
    '0x_1', '0_x1', '0x1_', '0x1_p1', '0x1p_1', '0x1p1_', '0x1__0',
    'in', 'infin', 'infinit', 'infinityy', 'infx', 'inf inity', 'na', 'nana', 'nan(1)', '-+inf', 'Infinity1',
  ];
  for (const text of texts) {
    await t.test(JSON.stringify(text), () => {
      throwsExactly(() => decode(term(floatField(text))), 'Failed to parse old float');
    });
  }
});

test('FLOAT_EXT field layout', async (t) => {
  const cases = [
    // 31 characters and no zero byte: the whole field is the text.
    ['31 characters, no terminator', term(99, '1.' + '0'.repeat(26) + 'e+0'), 1],
    ['31 digits', term(99, '0'.repeat(29) + '42'), 42],
    ['text, a zero byte, then junk', term(99, '2.5', 0, 'xx 1e9 junk!', new Array(15).fill(255)), 2.5],
    ['bytes written by Erlang for 1.5', bytes(131, 99, 49, 46, 53, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 101, 43, 48, 48, 0, 0, 0, 0, 0), 1.5],
    ['bytes written by Erlang for -0.0', bytes(131, 99, 45, 48, 46, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 48, 101, 43, 48, 48, 0, 0, 0, 0), -0],
  ];
  for (const [name, buf, expected] of cases) {
    await t.test(name, () => {
      assert.equal(buf.length, 33);
      assert.ok(Object.is(decode(buf), expected), `got ${decode(buf)}`);
    });
  }
  await t.test('first byte zero, digits after it', () => {
    throwsExactly(() => decode(term(99, 0, '1.5', new Array(27).fill(0))), 'Failed to parse old float');
  });
  await t.test('the whole field is consumed, whatever the text length', () => {
    // A list of two floats: the second starts 31 bytes after the first tag.
    assert.deepEqual(decode(term(108, u32(2), floatField('1'), floatField('2'), 106)), [1, 2]);
  });
});

// Big integers: bytes after the tag, the BigInt, and its text.
const bigCases = [
  [[110, 0, 0], 0n],
  [[110, 0, 1], 0n], // negative sign, no digits
  [[110, 1, 0, 0], 0n],
  [[110, 1, 1, 0], 0n], // no negative zero
  [[110, 1, 0, 1], 1n],
  [[110, 1, 0, 255], 255n],
  [[110, 1, 1, 255], -255n],
  [[110, 1, 2, 5], -5n], // any non-zero sign byte is negative
  [[110, 1, 255, 5], -5n],
  [[110, 2, 0, 0, 1], 256n], // least significant digit first
  [[110, 4, 0, 0, 0, 0, 128], 2147483648n], // what the encoder writes for 2147483648
  [[110, 4, 1, 1, 0, 0, 128], -2147483649n], // what Erlang writes for -2147483649
  [[110, 7, 0, 1, 2, 3, 4, 5, 6, 7], 0x07060504030201n],
  [[110, 8, 0, ...new Array(8).fill(255)], 18446744073709551615n],
  [[110, 8, 1, ...new Array(8).fill(255)], -18446744073709551615n],
  [[110, 9, 0, ...new Array(8).fill(0), 1], 18446744073709551616n], // what Erlang writes for 2^64
  [[110, 9, 1, ...new Array(8).fill(0), 1], -18446744073709551616n],
  [[110, 16, 0, ...new Array(16).fill(255)], 2n ** 128n - 1n],
  [[110, 17, 0, 1, ...new Array(15).fill(0), 1], 2n ** 128n + 1n],
  [[110, 255, 0, ...new Array(254).fill(0), 1], 2n ** 2032n],
  [[111, 0, 0, 0, 1, 0, 7], 7n],
  [[111, 0, 0, 0, 0, 0], 0n],
  [[111, 0, 0, 0, 0, 1], 0n],
  [[111, 0, 0, 1, 0, 1, ...new Array(255).fill(0), 128], -(2n ** 2047n)], // what Erlang writes
  [[111, 0, 0, 1, 1, 0, ...new Array(256).fill(0), 1], 2n ** 2048n],
];

test('big integers give BigInt values, or decimal strings with bigintsAsStrings', async (t) => {
  for (const [fields, expected] of bigCases) {
    const buf = term(fields);
    await t.test(show(buf), () => {
      for (const options of [undefined, {}, { bigintsAsStrings: false }, { bigintsAsStrings: undefined }]) {
        const got = decode(buf, options);
        assert.equal(typeof got, 'bigint', `options ${JSON.stringify(options)}`);
        assert.equal(got, expected);
      }
      assert.equal(decode(buf, { bigintsAsStrings: true }), expected.toString());
    });
  }
  await t.test('the option reaches big integers inside containers, and leaves small ones alone', () => {
    const buf = term(108, u32(3), 110, 1, 1, 5, 97, 5, 98, 255, 255, 255, 251, 106);
    assert.deepStrictEqual(decode(buf, { bigintsAsStrings: true }), ['-5', 5, -5]);
    assert.deepStrictEqual(decode(buf), [-5n, 5, -5]);
  });
});

test('numbers cut short give BufferSizeMismatch', async (t) => {
  const cases = [
    term(97),
    term(98),
    term(98, 0, 0, 0),
    term(70, 63, 248, 0, 0, 0, 0, 0), // seven bytes
    term(99, new Array(30).fill(48)), // 30 bytes
    term(99),
    term(110), // no count
    term(110, 1), // no sign
    term(110, 2, 0, 1), // one digit of two
    term(110, 255, 0, new Array(254).fill(0)),
    term(111, 0, 0, 0), // count cut short
    term(111, 0, 0, 0, 1), // no sign
    term(111, 0, 0, 0, 2, 0, 1),
    term(111, 255, 255, 255, 255, 0, 1, 2, 3), // huge count in a short input
    term(111, 255, 255, 255, 255),
  ];
  for (const buf of cases) {
    await t.test(show(buf), () => throwsExactly(() => decode(buf), 'BufferSizeMismatch'));
  }
});
