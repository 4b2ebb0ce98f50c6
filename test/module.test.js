'use strict';

// The module's shape, the option and input checks of both entry points, the
// tags the decoder refuses, the shape of thrown errors, and workers.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const etf = require('..');
const { decode, unpack, encode, pack } = etf;

const b = (...bytes) => Buffer.from(bytes);
const bigTerm = b(131, 110, 1, 0, 5); // SMALL_BIG_EXT 5

// Runs fn and returns the thrown error, failing when nothing is thrown.
function thrown(fn) {
  try {
    fn();
  } catch (error) {
    return error;
  }
  assert.fail('expected a throw');
}

test('exports exactly decode, unpack, encode, pack: four distinct functions with empty names', async () => {
  assert.deepEqual(Object.keys(etf), ['decode', 'unpack', 'encode', 'pack']);
  const fns = [decode, unpack, encode, pack];
  assert.equal(new Set(fns).size, 4);
  for (const fn of fns) {
    assert.equal(typeof fn, 'function');
    assert.equal(fn.name, '');
  }
  // A stack trace still names the frame.
  assert.match(thrown(() => decode(b(131))).stack, /at decode /);
  // The package entry hands out the add-on's own exports object.
  assert.equal(etf, require(path.join(__dirname, '..', 'index.js')));
  const esm = await import('etf-napi');
  assert.equal(esm.default, etf);
  assert.deepEqual([esm.decode, esm.unpack, esm.encode, esm.pack], fns);
});

test('the alias pairs behave identically', () => {
  assert.deepEqual(unpack(b(131, 97, 7)), decode(b(131, 97, 7)));
  assert.deepEqual(pack({ a: [1] }), encode({ a: [1] }));
});

test('decode options: bigintsAsStrings', async (t) => {
  const cases = [
    ['no options', [], 5n],
    ['undefined options', [undefined], 5n],
    ['empty object', [{}], 5n],
    ['undefined property', [{ bigintsAsStrings: undefined }], 5n],
    ['true', [{ bigintsAsStrings: true }], '5'],
    ['false', [{ bigintsAsStrings: false }], 5n],
    ['a number as options', [42], 5n],
    ['a string as options', ['text'], 5n],
    ['inherited true', [Object.create({ bigintsAsStrings: true })], '5'],
  ];
  for (const [name, options, expected] of cases) {
    await t.test(name, () => assert.equal(decode(bigTerm, ...options), expected));
  }
  const refused = [
    ['null', { bigintsAsStrings: null }, { message: 'boolean_expected' }],
    ['1', { bigintsAsStrings: 1 }, { message: 'boolean_expected' }],
    ['a string', { bigintsAsStrings: 'yes' }, { message: 'boolean_expected' }],
    // The engine's own TypeError for null as an object comes first.
    ['null as options', null, { name: 'TypeError', message: 'Cannot convert undefined or null to object' }],
  ];
  for (const [name, options, expected] of refused) {
    await t.test(`${name} is refused, before the input is looked at`, () => {
      assert.throws(() => decode(bigTerm, options), expected);
      assert.throws(() => decode(Buffer.alloc(0), options), expected);
    });
  }
});

test('a throwing getter on the options reaches the caller unchanged', () => {
  const failure = new TypeError('from the getter');
  const options = {
    get bigintsAsStrings() {
      throw failure;
    },
  };
  assert.equal(thrown(() => decode(bigTerm, options)), failure);
  const compressGetter = {
    get compress() {
      throw failure;
    },
  };
  assert.equal(thrown(() => encode(1, compressGetter)), failure);
});

test('decode input checks, in their order', async (t) => {
  const cases = [
    ['no arguments', [], 'invalid_arg'],
    ['a string', ['131,97,1'], 'invalid_arg'],
    ['an array', [[131, 97, 1]], 'invalid_arg'],
    ['an ArrayBuffer', [new ArrayBuffer(3)], 'invalid_arg'],
    ['an empty buffer', [Buffer.alloc(0)], 'Buffer is empty'],
    ['a lone version byte', [b(131)], 'BufferSizeMismatch'],
    ['a wrong version byte', [b(130, 97, 1)], 'WrongFormatVersion'],
    ['a leftover byte', [b(131, 97, 1, 0)], 'BufferSizeMismatch: Items leftover.'],
  ];
  for (const [name, args, message] of cases) {
    await t.test(name, () => assert.throws(() => decode(...args), { message }));
  }
  await t.test('a complete term', () => assert.equal(decode(b(131, 97, 1)), 1));
  await t.test('any Uint8Array view is read in place', () => {
    const backing = new Uint8Array([0, 131, 97, 9, 0]);
    assert.equal(decode(backing.subarray(1, 4)), 9);
  });
});

test('tags the decoder refuses', async (t) => {
  const cases = [
    [[68], 'Distribution header is not supported'],
    [[68, 1, 2, 3], 'Distribution header is not supported'],
    [[69], 'Distribution header is not supported'],
    [[77, 0, 0, 0, 1, 4, 255], 'Bit binary is not supported'],
    [[82, 0], 'Atom cache ref is not supported'],
    ...[0, 112, 117, 121, 131, 255].map((tag) => [[tag], 'Unknown tag']),
    // deep inside a map holding a list
    [[116, 0, 0, 0, 1, 97, 1, 108, 0, 0, 0, 1, 255, 106], 'Unknown tag'],
  ];
  for (const [bytes, message] of cases) {
    await t.test(`${bytes.join(',')}: ${message}`, () => {
      assert.throws(() => decode(b(131, ...bytes)), { message });
    });
  }
});

test('thrown errors are plain Errors whose message is the sentence or code name, without a code', () => {
  const { errorInfo } = require('../lib/errors.js');
  for (const [fn, code] of [
    [() => decode(b(131, 0)), 'ERR_ETF_UNKNOWN_TAG'], // a sentence
    [() => decode(b(130)), 'ERR_ETF_WRONG_VERSION'], // a code without a sentence
    [() => decode('x'), 'ERR_ETF_INVALID_INPUT'], // a Node-API status
    [() => encode(Symbol('s')), 'ERR_ETF_UNSUPPORTED_VALUE'],
  ]) {
    const error = thrown(fn);
    assert.equal(Object.getPrototypeOf(error), Error.prototype);
    assert.equal('code' in error, false);
    assert.equal(errorInfo(error).code, code);
    assert.equal(typeof error.message, 'string');
  }
});

test('each worker loads its own instance and decodes and encodes alongside the others', async () => {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const etf = require(workerData.root);
    let sum = 0;
    for (let i = 0; i < 20000; i++) {
      const bytes = etf.encode({ i, list: [i, 'x'.repeat(i % 50), BigInt(i) << 70n] });
      const value = etf.decode(bytes);
      if (value.i !== i || value.list[2] !== BigInt(i) << 70n) throw new Error('mismatch at ' + i);
      sum += value.i;
    }
    parentPort.postMessage({ keys: Object.keys(etf), sum });
  `;
  const root = path.join(__dirname, '..');
  const run = () =>
    new Promise((resolve, reject) => {
      const worker = new Worker(source, { eval: true, workerData: { root } });
      worker.once('message', resolve);
      worker.once('error', reject);
    });
  const results = await Promise.all([run(), run()]);
  for (const result of results) {
    assert.deepEqual(result.keys, ['decode', 'unpack', 'encode', 'pack']);
    assert.equal(result.sum, (19999 * 20000) / 2);
  }
  // The main thread's instance still works after the workers have gone.
  assert.equal(decode(encode(7)), 7);
});
