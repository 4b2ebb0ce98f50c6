'use strict';

// The terms that only the exact mode reads, checked against a real Erlang
// node: local funs, bit binaries, V4 ports and references of 4 and 5 words,
// as Erlang writes them, decode to their term classes and encode back to
// terms =:= to the originals; format prints them as Erlang prints them.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { decode, encode } = require('..');
const { Fun, BitBinary, Port, Reference, Pid, format } = require('../lib/terms.js');
const { startPeer } = require('./helpers/erlang-peer');
const { codeOf, throwsFault } = require('./helpers/error-codes');

const show = (bytes) => `<<${[...bytes].join(',')}>>`;

let erl;
before(() => {
  erl = startPeer();
});
after(() => erl && erl.stop());

// Whether Erlang finds the term of `ours` =:= to the one of `original`.
async function sameTerm(original, ours) {
  const reply = await erl.eval(
    `{A, N} = binary_to_term(Bin, [used]), <<_:N/binary, Rest/binary>> = Bin,
     case binary_to_term(Rest) =:= A of true -> <<"equal">>; false -> <<"differs">> end`,
    Buffer.concat([original, ours]),
  );
  return reply.type === 'binary' ? reply.bytes.toString() : reply.text;
}

// Erlang source of terms, each given to term_to_binary on the peer.
const sources = [
  'fun() -> ok end',
  'begin X = 5, fun(Y) -> X + Y end end',
  'begin L = [1, <<"two">>, #{k => v}], fun(A, B) -> {A, B, L} end end',
  'begin F = fun() -> inner end, fun() -> F end end',
  '[fun erlang:abs/1, fun() -> 1 end]',
  '<<1, 2, 3:4>>',
  '<<1:1>>',
  '<<"abc", 5:3>>',
  '<<255, 127:7>>',
  '{<<>>, <<1, 2>>, <<0:7>>}',
  '#{<<1:2>> => fun() -> k end}',
  // A port of another node with an id beyond 32 bits (V4_PORT_EXT), and
  // references of 4 and 5 words.
  'binary_to_term(<<131, 120, 119, 3, "a@b", 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 7>>)',
  'binary_to_term(<<131, 90, 0, 4, 119, 3, "a@b", 0, 0, 0, 9, 1:32, 2:32, 3:32, 4:32>>)',
  'binary_to_term(<<131, 90, 0, 5, 119, 3, "a@b", 0, 0, 0, 9, 1:32, 2:32, 3:32, 4:32, 5:32>>)',
  '[make_ref(), self(), hd(erlang:ports())]',
];

describe('the exact round trip of every term OTP writes', () => {
  for (const source of sources) {
    it(source, async () => {
      const original = await erl.termToBinary(source);
      for (const options of [{ terms: true, binaries: 'buffer' }, { terms: true }]) {
        const value = decode(original, options);
        if (options.binaries === undefined && /<<"|L =/.test(source)) continue; // binaries as strings: exact for UTF-8 only
        for (const encodeOptions of [undefined, { deterministic: true }, { minorVersion: 1 }]) {
          const ours = encode(value, encodeOptions);
          assert.equal(await sameTerm(original, ours), 'equal', `${JSON.stringify(encodeOptions)}: ${[...ours]}`);
        }
      }
    });
  }

  it('the classes hold what is needed to write them back', async () => {
    const original = await erl.termToBinary('begin X = 5, fun(Y) -> X + Y end end');
    const fun = decode(original, { terms: true, binaries: 'buffer' });
    assert.ok(fun instanceof Fun);
    assert.equal(fun.module, 'erl_eval');
    assert.equal(fun.arity, 1);
    assert.equal(fun.uniq.length, 16);
    assert.ok(fun.pid instanceof Pid);
    assert.equal(typeof fun.oldUniq, 'number');
    assert.ok(Array.isArray(fun.free));
    const bits = decode(await erl.termToBinary('<<1, 2, 3:4>>'), { terms: true });
    assert.ok(bits instanceof BitBinary);
    assert.deepEqual([...bits.bytes, bits.bits], [1, 2, 0x30, 4]);
    const port = decode(await erl.termToBinary(sources[11]), { terms: true });
    assert.ok(port instanceof Port);
    assert.equal(port.id, 2 ** 32 + 5);
    const ref = decode(await erl.termToBinary(sources[13]), { terms: true });
    assert.ok(ref instanceof Reference);
    assert.deepEqual(ref.id, [1, 2, 3, 4, 5]);
  });
});

describe('the plain mapping', () => {
  it('reads V4 ports and references of up to 5 words as objects, whole-byte bit binaries as binaries', async () => {
    assert.deepEqual(decode(await erl.termToBinary(sources[11])), { node: 'a@b', id: 2 ** 32 + 5, creation: 7 });
    assert.deepEqual(decode(await erl.termToBinary(sources[13])), { node: 'a@b', creation: 9, id: [1, 2, 3, 4, 5] });
    assert.deepEqual(decode(Buffer.from([131, 77, 0, 0, 0, 2, 8, 104, 105])), 'hi');
    assert.deepEqual(decode(Buffer.from([131, 77, 0, 0, 0, 0, 0])), '');
  });

  it('keeps refusing local funs and bit binaries of a partial last byte', async () => {
    throwsFault(() => decode(Buffer.from([131, 77, 0, 0, 0, 1, 4, 0x30])), 'Bit binary is not supported', { code: 'ERR_ETF_UNSUPPORTED_TAG', offset: 1 });
    const fun = await erl.termToBinary('fun() -> ok end');
    throwsFault(() => decode(fun), 'Unknown tag', { code: 'ERR_ETF_UNKNOWN_TAG', offset: 1 });
  });
});

describe('refusals of broken input', () => {
  const cases = [
    [[131, 77, 0, 0, 0, 1, 0, 1], 'Invalid bit count of a bit binary', 6],
    [[131, 77, 0, 0, 0, 1, 9, 1], 'Invalid bit count of a bit binary', 6],
    [[131, 77, 0, 0, 0, 0, 3], 'Invalid bit count of a bit binary', 6],
    [[131, 77, 0, 0, 0, 2, 3, 1], 'BufferSizeMismatch', 7],
    [[131, 120, 119, 1, 97, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], 'SignificantBitError', 5],
    [[131, 90, 0, 6, 119, 1, 97, 0, 0, 0, 0], 'Invalid length for newer_reference id', 4],
  ];
  for (const [bytes, message, offset] of cases) {
    it(`${bytes.join(',')}: ${message}`, () => {
      throwsFault(() => decode(Buffer.from(bytes), { terms: true }), message, { code: codeOf(message), offset });
    });
  }

  it('a local fun whose size is not its length', async () => {
    const fun = Buffer.from(await erl.termToBinary('fun() -> ok end'));
    fun.writeUInt32BE(fun.readUInt32BE(2) + 1, 2);
    throwsFault(() => decode(fun, { terms: true }), 'The size of a local fun is not its length', { code: 'ERR_ETF_BAD_FUN', offset: 2 });
  });

  it('encode checks the fields of Fun and BitBinary', () => {
    const pid = new Pid('a@b', 1, 0, 0);
    const uniq = Buffer.alloc(16);
    const cases = [
      [new Fun('m', 256, uniq, 0, 0, 0, pid, []), 'Fun arity must be an integer from 0 to 255'],
      [new Fun('m', 0, Buffer.alloc(15), 0, 0, 0, pid, []), 'Fun uniq must be a Uint8Array of 16 bytes'],
      [new Fun('m', 0, uniq, -1, 0, 0, pid, []), 'Fun index must be an integer from 0 to 4294967295'],
      [new Fun('m', 0, uniq, 0, 0, 0, pid, {}), 'Fun free must be an array'],
      [new Fun(1, 0, uniq, 0, 0, 0, pid, []), 'Fun module must be a string or an Atom of at most 255 characters'],
      [new Fun('m', 0, uniq, 0, 2 ** 31, 0, pid, []), 'Fun oldIndex must be an integer from -2147483648 to 2147483647'],
      [new Fun('m', 0, uniq, 0, 0, 0.5, pid, []), 'Fun oldUniq must be an integer from -2147483648 to 2147483647'],
      [new Fun('m', 0, uniq, 0, 0, 0, { node: 'a@b' }, []), 'Fun pid must be a Pid'],
      [new BitBinary(Buffer.alloc(0), 3), 'BitBinary bytes must be a Uint8Array of at least one byte'],
      [new BitBinary(Buffer.alloc(1), 9), 'BitBinary bits must be an integer from 1 to 8'],
    ];
    for (const [value, message] of cases) {
      throwsFault(() => encode(value), message, { code: 'ERR_ETF_INVALID_FIELD' });
    }
  });
});

// The bits of a bit binary's last byte past its count are no part of the
// term: Erlang clears them when it reads BIT_BINARY_EXT and writes them as
// zeros. decode and encode do the same, each on its own copy.
describe("a bit binary's unused bits are cleared, as Erlang clears them", () => {
  const inputs = [
    [131, 77, 0, 0, 0, 1, 3, 255], // <<7:3>>
    [131, 77, 0, 0, 0, 1, 1, 0x7f], // <<0:1>>
    [131, 77, 0, 0, 0, 1, 7, 0xab],
    [131, 77, 0, 0, 0, 3, 4, 1, 2, 0x3f], // <<1, 2, 3:4>>
  ];
  for (const input of inputs) {
    it(show(input), async () => {
      const bytes = Buffer.from(input);
      const theirs = await erl.bytes('term_to_binary(binary_to_term(Bin))', bytes);
      const value = decode(bytes, { terms: true });
      assert.deepEqual([...bytes], input, 'decode leaves its input alone');
      assert.deepEqual([...value.bytes], [...theirs.subarray(7)]);
      assert.equal(show(encode(value)), show(theirs));
      // The same bytes with the unused bits set, given to encode directly.
      const dirty = new BitBinary(Buffer.from(input.slice(7)), input[6]);
      for (const options of [undefined, { deterministic: true }]) {
        assert.equal(show(encode(dirty, options)), show(theirs));
      }
      assert.deepEqual([...dirty.bytes], input.slice(7), 'encode leaves the BitBinary alone');
    });
  }
});

describe('format prints them as Erlang prints them', () => {
  for (const source of ['fun() -> ok end', '<<1, 2, 3:4>>', '<<"abc", 5:3>>', '[<<1:1>>, fun lists:map/2]',
    'binary_to_term(<<131, 90, 0, 5, 119, 3, "a@b", 0, 0, 0, 9, 1:32, 2:32, 3:32, 4:32, 5:32>>)']) {
    it(source, async () => {
      const bytes = await erl.termToBinary(source);
      const printed = await erl.eval('iolist_to_binary(io_lib:format("~tp", [binary_to_term(Bin)]))', bytes);
      const expected = printed.bytes.toString().replace(/#Ref<\d+\./, '#Ref<a@b.');
      assert.equal(format(decode(bytes, { terms: true, binaries: 'buffer' })), expected);
    });
  }
});
