'use strict';

// Random JavaScript values go to Erlang and back: encode, then binary_to_term
// and term_to_binary on a real Erlang node (under a random choice of writer
// options), then decode. What comes back must be what the mapping predicts
// for the value (predict below).
//
// Reproduce a failure with the seed (and path) that fast-check prints:
//   FC_SEED=<seed> FC_PATH=<path> node --test test/property.test.js

const { it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fc = require('fast-check');
const { encode, decode } = require('..');
const { startPeer } = require('./helpers/erlang-peer');

let erl;
before(() => {
  erl = startPeer();
});
after(() => erl && erl.stop());

const INT32_MIN = -(2 ** 31);
const INT32_MAX = 2 ** 31 - 1;
const UINT32_MAX = 2 ** 32 - 1;

// The value that decode gives after the value has been through Erlang.
// Erlang keeps one kind of integer, and writes those that fit 32 signed bits
// as INTEGER_EXT or SMALL_INTEGER_EXT (numbers) and the others as big
// integers (BigInts), whether they left JavaScript as numbers or as BigInts.
function predict(value) {
  switch (typeof value) {
    case 'undefined':
      return null;
    case 'number':
      if (Object.is(value, -0)) return 0;
      // Integral numbers up to 4294967295 (down to -2147483648) are written
      // as integers; everything else is a float and stays one.
      if (Number.isInteger(value) && value >= INT32_MIN && value <= UINT32_MAX) {
        return value <= INT32_MAX ? value : BigInt(value);
      }
      return value;
    case 'bigint':
      return value >= BigInt(INT32_MIN) && value <= BigInt(INT32_MAX) ? Number(value) : value;
    case 'object':
      if (value === null) return null;
      if (Array.isArray(value)) return Array.from(value, predict);
      // A plain object, whatever its prototype was, with the own enumerable
      // string keys (these values have no other kind of key).
      return Object.fromEntries(Object.keys(value).map((k) => [k, predict(value[k])]));
    default:
      return value;
  }
}

const text = fc.oneof(fc.string({ unit: 'binary' }), fc.string({ unit: 'grapheme' }), fc.string());

const number = fc.oneof(
  fc.integer(),
  fc.integer({ min: INT32_MIN - 2, max: INT32_MIN + 2 }),
  fc.integer({ min: 0, max: 300 }),
  fc.integer({ min: INT32_MAX - 2, max: UINT32_MAX + 2 }),
  fc.maxSafeInteger(),
  fc.double({ noNaN: true, noDefaultInfinity: true }),
  fc.constantFrom(-0, 0.1, 5e-324, Number.MAX_VALUE, 2 ** 53, 4294967295.5),
);

const bigint = fc.oneof(
  fc.bigInt(),
  fc.bigInt({ min: -(2n ** 64n), max: 2n ** 64n }),
  fc.bigInt({ min: -(2n ** 3000n), max: 2n ** 3000n }),
);

const key = fc.oneof(text, fc.nat().map(String), fc.constantFrom('__proto__', 'constructor', '4294967295', '-1'));

const { value } = fc.letrec((tie) => ({
  value: fc.oneof(
    { depthSize: 'small', withCrossShrink: true },
    fc.constantFrom(null, undefined, true, false),
    number,
    bigint,
    text,
    tie('array'),
    tie('object'),
  ),
  array: fc.array(tie('value'), { maxLength: 6 }),
  object: fc.dictionary(key, tie('value'), { maxKeys: 6 }),
}));

// What Erlang writes the term back with.
const writer = fc.constantFrom('[]', '[{minor_version, 0}]', '[{minor_version, 2}]', '[compressed]');

function parameters() {
  const params = { numRuns: 200 };
  if (process.env.FC_SEED) params.seed = Number(process.env.FC_SEED);
  if (process.env.FC_PATH) params.path = process.env.FC_PATH;
  return params;
}

it('values come back from Erlang as the mapping predicts', async () => {
  await fc.assert(
    fc.asyncProperty(value, fc.boolean(), writer, async (v, compress, options) => {
      const sent = encode(v, compress ? { compress: true } : undefined);
      const back = await erl.roundTrip(sent, options);
      assert.deepStrictEqual(decode(back), predict(v));
    }),
    parameters(),
  );
});
