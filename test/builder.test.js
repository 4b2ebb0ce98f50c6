'use strict';

// The decoder's builder (src/decoder/builder.js) on its own, driven with
// hand-written tapes: both walks must give the same values.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadAddonJs, protocol } = require('./helpers/addon-js');

const terms = loadAddonJs('src/napi/terms.js')(protocol, loadAddonJs('src/napi/faults.js')());
const builder = loadAddonJs('src/decoder/builder.js')(protocol, terms);
const { atom, tuple, float, Pid, Port, Reference, ExportFun, ImproperList } = terms;

const { KEPT, LEAF, NUMBER, TRUE, FALSE, NULL, ARRAY, NUMBERS, MAP, KEY, LEAVES, BIG, BIG_TEXT,
  MIXED, MIXED_TEXT, ATOM, TUPLE, JS_MAP, FLOAT, PID, PORT, REFERENCE, EXPORT, IMPROPER,
  BYTES } = protocol.op;
const { DEEP, EXACT } = protocol.buildFlag;
const { ID_FIRST } = protocol.referenceForm;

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
  ['a cached text as a value, then again', [ARRAY, 2, KEY, 0, KEY, 0], [], ['ok'], ['ok', 'ok']],
  ['big integers alone and in a run of numbers',
    [ARRAY, 3, BIG, MIXED, 3, 1, 1, BIG_TEXT], [1, 0, 2.5], [], [-5n, [1, 2n ** 63n - 1n, 2.5], '-9'],
    [-5n, 2n ** 63n - 1n, -9n]],
  ['a run with the big integers as texts', [MIXED_TEXT, 2, 1, 0], [0, NaN], [],
    ['-9223372036854775808', NaN],
    [-(2n ** 63n)]],
  ['an atom made once and used again', [ARRAY, 3, ATOM, 0, ATOM, 0, ATOM, 1], [], ['ok', 'null'],
    [atom('ok'), atom('ok'), atom('null')]],
  ['tuples of each kind of array',
    [ARRAY, 5, TUPLE, ARRAY, 2, TRUE, TUPLE, ARRAY, 0, TUPLE, ARRAY, 0, TUPLE, NUMBERS, 2,
      TUPLE, LEAVES, 1,
      TUPLE, MIXED, 1, 1, 0],
    [1, 2, 0], ['a'], [tuple(true, tuple()), tuple(), tuple(1, 2), tuple('a'), tuple(3n)], [3n]],
  ['a Map keeps its keys as they are, a later pair replacing the value',
    [JS_MAP, 3, ATOM, 0, NUMBER, NUMBER, KEY, 1, ATOM, 0, NUMBER], [1, 2, 3], ['a', 'b'],
    new Map([[atom('a'), 3], [2, 'b']])],
  ['floats, pids, ports, references and export funs',
    [ARRAY, 5, FLOAT, PID, PORT, 0, REFERENCE, 2, EXPORT],
    [-0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10], ['n@h', 'p@h', 'r@h', 'lists', 'map'],
    [float(-0), new Pid('n@h', 1, 2, 3), new Port('p@h', 4, 5), new Reference('r@h', 6, [7, 8]),
      new ExportFun('lists', 'map', 9)], [], EXACT],
  ['pids, ports, references and export funs of the plain mapping, plain objects',
    [ARRAY, 5, PID, PORT, 0, REFERENCE, 2, REFERENCE, 1 | ID_FIRST, EXPORT],
    [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11], ['n@h', 'p@h', 'r@h', 'o@h', 'lists', 'map'],
    [{ node: 'n@h', id: 1, serial: 2, creation: 3 }, { node: 'p@h', id: 4, creation: 5 },
      { node: 'r@h', creation: 6, id: [7, 8] }, { node: 'o@h', id: [10], creation: 9 },
      { mod: 'lists', fun: 'map', arity: 11 }]],
  ['ports whose ids are BigInts, their 64 bits unsigned',
    [ARRAY, 2, PORT, 1, PORT, 1], [5, 6], ['p@h', 'q@h'],
    [new Port('p@h', 2n ** 53n, 5), new Port('q@h', 2n ** 64n - 1n, 6)], [2n ** 53n, -1n], EXACT],
  ['improper lists, nested', [IMPROPER, ARRAY, 1, IMPROPER, NUMBERS, 1, NULL, LEAF], [1], ['t'],
    new ImproperList([new ImproperList([1], null)], 't')],
  ['binaries as Buffers, short and long, their bytes packed among the numbers',
    [ARRAY, 5, BYTES, 2, NUMBER, BYTES, 0, BYTES, 40, NUMBER],
    numbersAndBytes([97, 98], 1.5, [], Array(40).fill(7), -2), [],
    [Buffer.from('ab'), 1.5, Buffer.alloc(0), Buffer.alloc(40, 7), -2]],
];

// A numbers lane holding numbers and, for arrays of bytes, those bytes
// packed into as few numbers as hold them.
function numbersAndBytes(...items) {
  const bytes = [];
  for (const item of items) {
    if (typeof item === 'number') bytes.push(...new Uint8Array(new Float64Array([item]).buffer));
    else bytes.push(...item, ...Array(-item.length & 7).fill(0xEE));
  }
  return new Float64Array(new Uint8Array(bytes).buffer);
}

for (const deep of [false, true]) {
  test(`${deep ? 'deep' : 'shallow'} walk builds each tape`, () => {
    for (const [name, ops, nums, vals, expected, bigs = [], flags = 0] of cases) {
      const lanes = () => [new Uint32Array(ops), nums instanceof Float64Array ? nums.slice() : new Float64Array(nums),
        (deep ? DEEP : 0) | flags, new BigInt64Array(bigs)];
      const value = builder.build(...lanes(), [...vals]);
      assert.deepStrictEqual(value, expected, name);
      // The plain objects' fields in the order the bytes give them.
      if (flags === 0 && Array.isArray(expected)) {
        assert.deepEqual(value.map((v) => v !== null && typeof v === 'object' ? Object.keys(v) : v),
          expected.map((v) => v !== null && typeof v === 'object' ? Object.keys(v) : v), name);
      }
      const fromArgs = builder.buildFromArgs(...lanes(), ...vals);
      assert.deepStrictEqual(fromArgs, expected, name);
    }
  });

  test(`${deep ? 'deep' : 'shallow'} walk defines "__proto__" as an own key`, () => {
    const o = builder.build(new Uint32Array([MAP, 1, KEY, 0, NUMBER]), new Float64Array([1]),
      deep ? DEEP : 0, undefined, ['__proto__']);
    assert.equal(Object.getPrototypeOf(o), Object.prototype);
    assert.deepEqual(Object.getOwnPropertyDescriptor(o, '__proto__'),
      { value: 1, writable: true, enumerable: true, configurable: true });
  });
}

test('KEPT keys are the kept property keys, as map keys and as values', () => {
  builder.keptKeys[0] = 'id';
  builder.keptKeys[1] = 'name';
  const ops = [ARRAY, 2, MAP, 2, KEPT, 0, NUMBER, KEPT, 1, KEPT, 1, MAP, 1, KEPT, 0, LEAF];
  for (const flags of [0, DEEP]) {
    const value = builder.build(new Uint32Array(ops), new Float64Array([7]), flags, undefined, ['x']);
    assert.deepStrictEqual(value, [{ id: 7, name: 'name' }, { id: 'x' }]);
  }
});

test('the deep walk needs no stack for 100,000 nested arrays', () => {
  const depth = 100000;
  const ops = new Uint32Array(depth * 2 + 1);
  for (let i = 0; i < depth; i++) {
    ops[2 * i] = ARRAY;
    ops[2 * i + 1] = 1;
  }
  ops[depth * 2] = NULL;
  let v = builder.build(ops, new Float64Array(0), DEEP, undefined, []);
  for (let i = 0; i < depth; i++) v = v[0];
  assert.equal(v, null);
});
