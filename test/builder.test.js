'use strict';

// The decoder's builder (src/decoder/builder.js) on its own, driven with
// hand-written tapes: both walks must give the same values.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadAddonJs } = require('./helpers/addon-js');

const builder = loadAddonJs('src/decoder/builder.js')();

const LEAF = 0, NUMBER = 1, TRUE = 2, FALSE = 3, NULL = 4, ARRAY = 5, NUMBERS = 6, MAP = 7,
  KEY = 8, LEAVES = 10;

const cases = [
  ['a lone number', [NUMBER], [1.5], [], 1.5],
  ['atoms', [ARRAY, 3, TRUE, FALSE, NULL], [], [], [true, false, null]],
  ['numbers in a run', [NUMBERS, 3], [1, 2, 3], [], [1, 2, 3]],
  ['leaves in a run', [LEAVES, 2], [], ['a', 'b'], ['a', 'b']],
  ['an empty array and map', [ARRAY, 2, ARRAY, 0, MAP, 0], [], [], [[], {}]],
  ['a map with a cached key used twice',
    [ARRAY, 2, MAP, 1, KEY, 0, NUMBER, MAP, 1, KEY, 0, LEAF], [7], ['k', 'v'],
    [{ k: 7 }, { k: 'v' }]],
  ['a map key that is not a string', [MAP, 1, NUMBER, LEAF], [1], ['one'], { 1: 'one' }],
  ['an array key names "1,2"', [MAP, 1, ARRAY, 2, NUMBER, NUMBER, TRUE], [1, 2], [],
    { '1,2': true }],
  ['a later pair of the same name replaces the value in place',
    [MAP, 3, KEY, 0, NUMBER, KEY, 1, NUMBER, KEY, 0, NUMBER], [1, 2, 3], ['a', 'b'],
    { a: 3, b: 2 }],
];

for (const deep of [false, true]) {
  test(`${deep ? 'deep' : 'shallow'} walk builds each tape`, () => {
    for (const [name, ops, nums, vals, expected] of cases) {
      const value = builder.build(new Uint32Array(ops), new Float64Array(nums), vals, deep);
      assert.deepEqual(value, expected, name);
      const fromArgs = builder.buildFromArgs(new Uint32Array(ops), new Float64Array(nums), deep,
        ...vals);
      assert.deepEqual(fromArgs, expected, name);
    }
  });

  test(`${deep ? 'deep' : 'shallow'} walk defines "__proto__" as an own key`, () => {
    const o = builder.build(new Uint32Array([MAP, 1, KEY, 0, NUMBER]), new Float64Array([1]),
      ['__proto__'], deep);
    assert.equal(Object.getPrototypeOf(o), Object.prototype);
    assert.deepEqual(Object.getOwnPropertyDescriptor(o, '__proto__'),
      { value: 1, writable: true, enumerable: true, configurable: true });
  });
}

test('the deep walk needs no stack for 100,000 nested arrays', () => {
  const depth = 100000;
  const ops = new Uint32Array(depth * 2 + 1);
  for (let i = 0; i < depth; i++) {
    ops[2 * i] = ARRAY;
    ops[2 * i + 1] = 1;
  }
  ops[depth * 2] = NULL;
  let v = builder.build(ops, new Float64Array(0), [], true);
  for (let i = 0; i < depth; i++) v = v[0];
  assert.equal(v, null);
});
