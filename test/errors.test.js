'use strict';

// The errors a program can act on. decode and encode throw plain Errors,
// with a message and a stack of their own and nothing else; errorInfo
// (etf-napi/errors) gives each refusal's stable `code`, for decode's
// refusals of the input the `offset` of the byte where the fault was found,
// and for refused options the option's name.

const test = require('node:test');
const assert = require('node:assert/strict');
const zlib = require('node:zlib');
const { decode, encode } = require('..');
const { atom, float, ImproperList, Pid } = require('../lib/terms.js');
const { codeOf } = require('./helpers/error-codes');
const { errorInfo } = require('../lib/errors.js');

// A plain Error of the four functions: Error.prototype, and no property of
// its own but its message and stack, none inherited from a class of ours.
function assertPlain(err) {
  assert.equal(Object.getPrototypeOf(err), Error.prototype);
  assert.deepEqual(Object.getOwnPropertyNames(err).sort(), ['message', 'stack']);
  for (const key of ['code', 'offset', 'option']) assert.equal(key in err, false, key);
}

const b = (...bytes) => Buffer.from(bytes);
const thrown = (fn) => {
  try {
    fn();
  } catch (err) {
    return err;
  }
  assert.fail('nothing was thrown');
};
// A compressed term holding these bytes after the version byte.
const compressed = (...inner) =>
  Buffer.concat([b(131, 80, 0, 0, 0, inner.length), zlib.deflateSync(Buffer.from(inner))]);

test('decode: the code and the offset of the byte at fault', async (t) => {
  const cases = [
    [b(), 'Buffer is empty', 0],
    [b(130, 97, 1), 'WrongFormatVersion', 0],
    [b(131, 200), 'Unknown tag', 1],
    [b(131, 104, 2, 97, 1, 77, 0, 0, 0, 1, 4, 1), 'Bit binary is not supported', 5],
    [b(131, 116, 0, 0, 0, 1, 100, 0, 1, 107, 68), 'Distribution header is not supported', 10],
    [b(131, 108, 0, 0, 0, 2, 97, 1), 'BufferSizeMismatch', 8],
    [b(131, 109, 0, 0, 0, 9, 1, 2), 'BufferSizeMismatch', 6],
    [b(131, 97, 1, 5, 6), 'BufferSizeMismatch: Items leftover.', 3],
    [b(131, 108, 0, 0, 0, 1, 97, 1, 97, 2), 'Invalid tail', 8],
    [b(131, 88, 97, 1), 'WrongTag', 2],
    [b(131, 103, 100, 0, 1, 110, 0, 1, 0, 0, 0, 0, 0, 0, 4), 'SignificantBitError', 14],
    [b(131, 99, ...Buffer.from('nope'.padEnd(31, '\0'))), 'Failed to parse old float', 2],
    [b(131, 104, 1, 80, 0, 0, 0, 1), 'Nested compressed term is not supported', 4],
    // Inside a compressed term, the offset counts in its uncompressed form.
    [compressed(108, 0, 0, 0, 1, 200), 'Unknown tag', 6],
    [compressed(97, 1, 97), 'BufferSizeMismatch: Items leftover.', 3],
    [compressed(108, 0, 0, 0, 1), 'BufferSizeMismatch', 6],
  ];
  for (const [bytes, message, offset] of cases) {
    await t.test(`${[...bytes].join(',')}: ${message} at ${offset}`, () => {
      const err = thrown(() => decode(bytes));
      assert.equal(err.message, message);
      assertPlain(err);
      assert.deepEqual(errorInfo(err), { code: codeOf(message), offset });
      assert.ok(Object.isFrozen(errorInfo(err)));
    });
  }

  await t.test('the offset is the same with used, in the exact mode and with Buffers', () => {
    for (const options of [{ used: true }, { terms: true }, { binaries: 'buffer', terms: true }]) {
      assert.equal(errorInfo(thrown(() => decode(b(131, 104, 1, 200), options))).offset, 3);
    }
  });
});

test('refused options name the option', async (t) => {
  const cases = [
    [() => decode(b(131, 97, 1), { bigintsAsStrings: 1 }), 'bigintsAsStrings', 'boolean_expected'],
    [() => decode(b(131, 97, 1), { terms: 1 }), 'terms', 'boolean_expected'],
    [() => decode(b(131, 97, 1), { binaries: 'x' }), 'binaries', "The binaries option must be 'string' or 'buffer'"],
    [() => decode(b(131, 97, 1), { numbersWhenSafe: 'x' }), 'numbersWhenSafe', 'boolean_expected'],
    [() => decode(b(131, 97, 1), { used: 0 }), 'used', 'boolean_expected'],
    [() => decode(b(131, 97, 1), { maxInflated: -1 }), 'maxInflated', 'The maxInflated option must be a whole number of bytes'],
    [() => encode(1, { compress: 'x' }), 'compress', 'boolean_expected'],
    [() => encode(1, { compress: 1 }), 'compress', 'boolean_expected'],
    [() => encode(1, { compress: 0 }), 'compress', 'boolean_expected'],
    [() => encode(1, { compress: null }), 'compress', 'boolean_expected'],
    [() => encode(1, { compressionLevel: 10 }), 'compressionLevel', 'The compressionLevel option must be a whole number from 0 to 9'],
    [() => encode(1, { compressionLevel: 1.5 }), 'compressionLevel', 'The compressionLevel option must be a whole number from 0 to 9'],
    [() => encode(1, { compressionLevel: true }), 'compressionLevel', 'The compressionLevel option must be a whole number from 0 to 9'],
    [() => encode(1, { maxDepth: 1001 }), 'maxDepth', 'The maxDepth option must be a whole number from 0 to 1000'],
    [() => encode(1, { maxDepth: -1 }), 'maxDepth', 'The maxDepth option must be a whole number from 0 to 1000'],
    [() => encode(1, { maxDepth: '3' }), 'maxDepth', 'The maxDepth option must be a whole number from 0 to 1000'],
    [() => encode(1, { deterministic: 'x' }), 'deterministic', 'boolean_expected'],
    [() => encode(1, { minorVersion: 7 }), 'minorVersion', 'The minorVersion option must be 0, 1 or 2'],
    [() => encode(1, { atomKeys: 1 }), 'atomKeys', 'boolean_expected'],
    [() => encode(1, { pooled: 'yes' }), 'pooled', 'boolean_expected'],
  ];
  for (const [call, option, message] of cases) {
    await t.test(`${option}: ${message}`, () => {
      const err = thrown(call);
      assert.equal(err.message, message);
      assertPlain(err);
      assert.deepEqual(errorInfo(err), { code: 'ERR_ETF_INVALID_OPTION', option });
    });
  }
});

test('encode and the term classes: a code for each refusal', async (t) => {
  const { Atom } = require('../lib/terms.js');
  const fn = () => 1;
  const deep = [];
  let inner = deep;
  for (let i = 0; i < 1100; i++) inner = inner[0] = [];
  const cases = [
    [() => encode(Symbol('s')), 'ERR_ETF_UNSUPPORTED_VALUE'],
    [() => encode({ fn }), 'ERR_ETF_UNSUPPORTED_VALUE'],
    [() => encode(deep), 'ERR_ETF_TOO_DEEP'],
    [() => encode(new Pid('n@h', -1, 0, 0)), 'ERR_ETF_INVALID_FIELD'],
    [() => encode({ ['k'.repeat(300)]: 1 }, { atomKeys: true }), 'ERR_ETF_ATOM_TOO_LONG'],
    [() => atom(1), 'ERR_ETF_INVALID_FIELD'],
    [() => atom('x'.repeat(256)), 'ERR_ETF_ATOM_TOO_LONG'],
    [() => float('1'), 'ERR_ETF_INVALID_FIELD'],
    [() => new ImproperList(1, 2), 'ERR_ETF_INVALID_FIELD'],
  ];
  for (const [call, code] of cases) {
    await t.test(`${call.toString().slice(6, 60)}: ${code}`, () => {
      const err = thrown(call);
      assert.deepEqual(errorInfo(err), { code: codeOf(err.message) });
      assert.equal(errorInfo(err).code, code);
      // The term classes' constructors keep their own code; encode's errors
      // are plain.
      if (/encode/.test(call.toString())) assertPlain(err);
      else assert.equal(err.code, code);
    });
  }

  await t.test("a getter's own exception reaches the caller as it was, and errorInfo knows nothing of it", () => {
    const own = new Error('mine');
    assert.equal(thrown(() => encode({ get a() { throw own; } })), own);
    assert.equal(own.code, undefined);
    assert.equal(errorInfo(own), undefined);
    assert.equal(errorInfo(thrown(() => decode(b(131, 97, 1), null))), undefined);
  });

  await t.test("a setter on Object.prototype neither sees nor takes a record's fields", () => {
    const seen = [];
    for (const key of ['code', 'offset', 'option']) {
      Object.defineProperty(Object.prototype, key, { set(v) { seen.push(v); }, configurable: true });
    }
    try {
      assert.deepEqual({ ...errorInfo(thrown(() => decode(b(131)))) }, { code: 'ERR_ETF_TRUNCATED', offset: 1 });
      assert.deepEqual({ ...errorInfo(thrown(() => encode(1, { maxDepth: -1 }))) }, { code: 'ERR_ETF_INVALID_OPTION', option: 'maxDepth' });
    } finally {
      for (const key of ['code', 'offset', 'option']) delete Object.prototype[key];
    }
    assert.deepEqual(seen, []);
  });

  await t.test('errorInfo of values that are no error of ours', () => {
    for (const value of [undefined, null, 1, 'ERR_ETF_TRUNCATED', {}, new Error('BufferSizeMismatch'), Atom, () => 1]) {
      assert.equal(errorInfo(value), undefined);
    }
  });
});

test("decode's options: each read once, in the table's order, before the input; an option getter may decode", () => {
  const seen = [];
  const options = new Proxy({}, {
    get(target, key) {
      seen.push(key);
      if (key === 'terms') return decode(encode(1)) === 1;
      return undefined;
    },
  });
  assert.deepEqual(decode(encode([1, 2n]), options), [1, 2n]);
  assert.deepEqual(seen, ['bigintsAsStrings', 'terms', 'binaries', 'maxInflated', 'maxBigIntBytes', 'numbersWhenSafe', 'used']);
  const inner = { get used() { return decode(encode(7), { used: true }).used === 3; } };
  assert.deepEqual(decode(Buffer.from([131, 97, 7, 9]), inner), { value: 7, used: 3 });
});

test("encode's options: each read once, in the table's order, before the value", () => {
  const seen = [];
  const options = new Proxy({}, {
    get(target, key) {
      seen.push(key);
      return key === 'atomKeys' ? encode(1).length === 3 : undefined;
    },
  });
  let touched = false;
  const value = { get a() { seen.push('value'); touched = true; return 1; } };
  assert.deepEqual([...encode(value, options)], [131, 116, 0, 0, 0, 1, 119, 1, 97, 97, 1]);
  assert.ok(touched);
  assert.deepEqual(seen, ['compress', 'compressionLevel', 'deterministic', 'minorVersion', 'atomKeys', 'maxDepth', 'pooled', 'safeIntegers', 'value']);
});

test('format and the packet streams: codes, and the option at fault', () => {
  const { format } = require('../lib/terms.js');
  const { packetDecoder, packetEncoder } = require('../lib/packet.js');
  const cases = [
    [() => format(Symbol('s')), 'ERR_ETF_UNSUPPORTED_VALUE'],
    [() => format(new Pid(1, 0, 0, 0)), 'ERR_ETF_INVALID_FIELD'],
    [() => format(1, null), 'ERR_ETF_INVALID_OPTION'],
    [() => format(1, { width: 0 }), 'ERR_ETF_INVALID_OPTION', 'width'],
    [() => packetDecoder({ packet: 3 }), 'ERR_ETF_INVALID_OPTION', 'packet'],
    [() => packetDecoder({ maxFrame: -1 }), 'ERR_ETF_INVALID_OPTION', 'maxFrame'],
    [() => packetEncoder(5), 'ERR_ETF_INVALID_OPTION'],
    [() => packetDecoder({ terms: 'yes' }), 'ERR_ETF_INVALID_OPTION', 'terms'],
    // The formatted text of 300 MiB of bytes is longer than a string holds.
    [() => format(Buffer.alloc(300 * 1024 * 1024)), 'ERR_ETF_STRING_TOO_LONG'],
  ];
  for (const [call, code, option] of cases) {
    const err = thrown(call);
    // The subpaths' own errors keep their code; a decode option refused
    // for a packet stream is decode's own plain error.
    if (Object.hasOwn(err, 'code')) {
      assert.equal(err.code, code, err.message);
      assert.equal(err.option, option, err.message);
    } else {
      assertPlain(err);
    }
    const info = { code };
    if (option !== undefined) info.option = option;
    assert.deepEqual(errorInfo(err), info, err.message);
  }
});
