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
  it('reads references of up to 5 words as objects, whole-byte bit binaries as binaries', async () => {
    assert.deepEqual(decode(await erl.termToBinary(sources[13])), { node: 'a@b', creation: 9, id: [1, 2, 3, 4, 5] });
    assert.deepEqual(decode(Buffer.from([131, 77, 0, 0, 0, 2, 8, 104, 105])), 'hi');
    assert.deepEqual(decode(Buffer.from([131, 77, 0, 0, 0, 0, 0])), '');
  });

  it('keeps refusing local funs, V4 ports and bit binaries of a partial last byte', async () => {
    throwsFault(() => decode(Buffer.from([131, 120, 119, 1, 97, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 7])), 'Unknown tag', { code: 'ERR_ETF_UNKNOWN_TAG', offset: 1 });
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
    [[131, 90, 0, 6, 119, 1, 97, 0, 0, 0, 0], 'Invalid length for newer_reference id', 4],
    [[131, 104, 2, 97, 1, 119, 2, 0xc3, 0x28], 'Invalid UTF-8 in atom', 7],
  ];
  for (const [bytes, message, offset] of cases) {
    it(`${bytes.join(',')}: ${message}`, () => {
      throwsFault(() => decode(Buffer.from(bytes), { terms: true }), message, { code: codeOf(message), offset });
    });
  }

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
      [new BitBinary(Buffer.alloc(0), 3), 'BitBinary bytes must be a Uint8Array of at least one byte'],
      [new BitBinary(Buffer.alloc(1), 9), 'BitBinary bits must be an integer from 1 to 8'],
    ];
    for (const [value, message] of cases) {
      throwsFault(() => encode(value), message, { code: 'ERR_ETF_INVALID_FIELD' });
    }
  });
});

// What OTP 25 reads and how it writes it, case by case: each input is
// given to binary_to_term on the peer and to decode with `terms`. Erlang
// and decode refuse the same inputs; of the others, encode writes back a
// term Erlang finds =:= to the input's, and where Erlang can write the term
// itself, the very bytes it writes, with and without `deterministic`.
describe('the exact mode reads what OTP 25 reads, and writes identifiers as it does', () => {
  const u32 = (n) => [n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
  const u64 = (n) => [...u32(Number(BigInt(n) >> 32n)), ...u32(Number(BigInt(n) & 0xffffffffn))];
  const AB = [119, 3, 97, 64, 98]; // 'a@b'
  const readBy = async (bytes) => {
    const reply = await erl.eval(
      "case catch binary_to_term(Bin) of {'EXIT', _} -> <<\"refused\">>; _ -> <<\"read\">> end", bytes);
    return reply.bytes.toString();
  };
  // As encode writes atoms: in their UTF-8 forms (minor version 2).
  const erlangWrites = async (bytes, options) =>
    show(await erl.bytes(`term_to_binary(binary_to_term(Bin), [{minor_version, 2} | ${options}])`, bytes));
  // A local fun of a module compiled on the peer: no free values, so that
  // encode can write Erlang's own bytes for it.
  const compiledFun = () => erl.bytes(`
    Forms = [begin {ok, T, _} = erl_scan:string(S), {ok, F} = erl_parse:parse_form(T), F end
             || S <- ["-module(etf_fun_probe).", "-export([f/0]).", "f() -> fun() -> ok end."]],
    {ok, M, B} = compile:forms(Forms), {module, M} = code:load_binary(M, "etf_fun_probe.erl", B),
    term_to_binary(M:f(), [{minor_version, 2}])`);
  const written = async (bytes) => {
    const value = decode(bytes, { terms: true, binaries: 'buffer' });
    assert.equal(await sameTerm(bytes, encode(value)), 'equal');
    return value;
  };

  it('ports: ids of 64 bits, a BigInt beyond 2^53 - 1, written as OTP 25 writes them', async () => {
    const cases = [
      [[120, ...AB, ...u64(5), ...u32(7)], 5],
      [[120, ...AB, ...u64(2 ** 28 - 1), ...u32(7)], 2 ** 28 - 1],
      [[120, ...AB, ...u64(2 ** 28), ...u32(7)], 2 ** 28],
      [[120, ...AB, ...u64(2 ** 32 - 1), ...u32(7)], 2 ** 32 - 1],
      [[120, ...AB, ...u64(2 ** 32), ...u32(7)], 2 ** 32],
      [[120, ...AB, ...u64(2 ** 53 - 1), ...u32(7)], 2 ** 53 - 1],
      [[120, ...AB, ...u64(2n ** 53n), ...u32(7)], 2n ** 53n],
      [[120, ...AB, ...u64(2n ** 64n - 1n), ...u32(7)], 2n ** 64n - 1n],
      [[89, ...AB, ...u32(2 ** 28), ...u32(7)], 2 ** 28],
      [[89, ...AB, ...u32(2 ** 32 - 1), ...u32(7)], 2 ** 32 - 1],
      [[102, ...AB, ...u32(2 ** 28), 3], 2 ** 28],
    ];
    for (const [input, id] of cases) {
      const bytes = Buffer.from([131, ...input]);
      const port = await written(bytes);
      assert.ok(port instanceof Port);
      assert.equal(port.id, id, show(bytes));
      for (const [options, ours] of [['[]', undefined], ['[deterministic]', { deterministic: true }]]) {
        assert.equal(show(encode(port, ours)), await erlangWrites(bytes, options), show(bytes));
      }
      const printed = await erl.eval('iolist_to_binary(io_lib:format("~tp", [binary_to_term(Bin)]))', bytes);
      assert.equal(format(port), printed.bytes.toString().replace(/#Port<\d+\./, '#Port<a@b.'));
    }
    // The keys of a map in Erlang's order of ports, whatever tag each is written with.
    const map = Buffer.from([131, 116, ...u32(3), ...cases[6][0], 97, 1, ...cases[0][0], 97, 2, ...cases[2][0], 97, 3]);
    const value = await written(map);
    assert.equal(show(encode(value, { deterministic: true })), await erlangWrites(map, '[deterministic]'));
  });

  // A local fun as the peer writes it, cut into its parts: the fields up to
  // the module atom, the old index, the old uniq, the pid, the free values.
  const funParts = (bytes) => {
    const atomEnd = (i) => (bytes[i] === 100 || bytes[i] === 118 ? i + 3 + bytes.readUInt16BE(i + 1) : i + 2 + bytes[i + 1]);
    const integerEnd = (i) => (bytes[i] === 97 ? i + 2 : i + 5);
    const moduleEnd = atomEnd(2 + 4 + 1 + 16 + 4 + 4);
    const oldIndexEnd = integerEnd(moduleEnd);
    const oldUniqEnd = integerEnd(oldIndexEnd);
    assert.equal(bytes[oldUniqEnd], 88);
    const pidEnd = atomEnd(oldUniqEnd + 1) + 12;
    const part = (from, to) => [...bytes.subarray(from, to)];
    return { head: part(0, moduleEnd), oldIndex: part(moduleEnd, oldIndexEnd),
      oldUniq: part(oldIndexEnd, oldUniqEnd), pid: part(oldUniqEnd, pidEnd), free: part(pidEnd) };
  };
  // The parts as one fun, its size field the true one unless given.
  const funOf = ({ head, oldIndex, oldUniq, pid, free }, size) => {
    const bytes = Buffer.from([...head, ...oldIndex, ...oldUniq, ...pid, ...free]);
    bytes.writeUInt32BE(size ?? bytes.length - 2, 2);
    return bytes;
  };
  const big = (n) => {
    const negative = n < 0n;
    const digits = [];
    for (let m = negative ? -n : n; m > 0n; m >>= 8n) digits.push(Number(m & 255n));
    return [110, digits.length, negative ? 1 : 0, ...digits];
  };

  it('local funs: any size field, old index and old uniq of any small integer form, any term as pid', async () => {
    const parts = funParts(await compiledFun());
    const otherPid = [103, ...AB, ...u32(1), ...u32(2), 3];
    // [changed parts, size field, the old index and old uniq the Fun holds (32 bits, signed)]
    const cases = [
      [{}, 0],
      [{}, 1],
      [{}, 0xffffffff],
      [{ oldIndex: big(2n ** 40n + 3n) }, undefined, [3]],
      [{ oldIndex: [111, 0, 0, 0, 12, 0, 44, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0] }, undefined, [300]], // LARGE_BIG, zero top digits
      [{ oldIndex: [98, 255, 255, 255, 251] }, undefined, [-5]],
      [{ oldIndex: big(-(2n ** 59n)) }, undefined, [0]],
      [{ oldUniq: big(2n ** 32n - 1n) }, undefined, [undefined, -1]],
      [{ oldUniq: big(2n ** 31n) }, undefined, [undefined, -(2 ** 31)]],
      [{ oldUniq: big(2n ** 59n - 1n) }, undefined, [undefined, -1]],
      [{ oldUniq: [110, 0, 1] }, undefined, [undefined, 0]],
      [{ pid: otherPid }],
      [{ pid: [106] }],
      [{ pid: [97, 1] }],
      [{ pid: [109, 0, 0, 0, 1, 120] }],
      [{ pid: [104, 2, 97, 1, 106] }],
      [{ pid: [90, 0, 1, ...AB, ...u32(0), ...u32(9)] }],
    ];
    for (const [changed, size, [oldIndex, oldUniq] = []] of cases) {
      const bytes = funOf({ ...parts, ...changed }, size);
      assert.equal(await readBy(bytes), 'read', show(bytes));
      const fun = await written(bytes);
      assert.ok(fun instanceof Fun);
      if (oldIndex !== undefined) assert.equal(fun.oldIndex, oldIndex);
      if (oldUniq !== undefined) assert.equal(fun.oldUniq, oldUniq);
      const printed = await erl.eval('iolist_to_binary(io_lib:format("~tp", [binary_to_term(Bin)]))', bytes);
      assert.equal(format(fun), printed.bytes.toString());
      // Erlang writes a fun whose pid is a pid (one of any other term
      // brings OTP 25 down as it writes it): the same bytes as encode.
      if (changed.pid === undefined || changed.pid === otherPid) {
        for (const [options, ours] of [['[]', undefined], ['[deterministic]', { deterministic: true }]]) {
          assert.equal(show(encode(fun, ours)), await erlangWrites(bytes, options), show(bytes));
        }
      }
    }
    const refused = [
      [{ oldIndex: big(2n ** 59n) }, 'SignificantBitError'],
      [{ oldUniq: big(-(2n ** 59n) - 1n) }, 'SignificantBitError'],
      [{ oldUniq: [110, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1] }, 'SignificantBitError'],
      [{ oldIndex: [70, 0, 0, 0, 0, 0, 0, 0, 0] }, 'WrongTag'],
      [{ oldUniq: [106] }, 'WrongTag'],
      [{ pid: [80, 0, 0, 0, 2, 120, 156, 75, 100, 0, 0, 0, 200, 0, 99] }, 'Nested compressed term is not supported'],
      [{ pid: [82, 0] }, 'Atom cache ref is not supported'],
    ];
    for (const [changed, message] of refused) {
      const bytes = funOf({ ...parts, ...changed });
      assert.equal(await readBy(bytes), 'refused', show(bytes));
      assert.throws(() => decode(bytes, { terms: true }), { message }, show(bytes));
    }
  });

  it('atoms of more than 255 characters in identifiers are refused, of 255 read', async () => {
    const fun = funParts(await compiledFun());
    const funHead = fun.head.slice(0, 2 + 4 + 1 + 16 + 4 + 4);
    const inputs = (n) => {
      const name = [118, 0, n, ...Buffer.alloc(n, 97)];
      name[1] = n >> 8;
      name[2] = n & 255;
      return [
        [88, ...name, ...u32(1), ...u32(2), ...u32(3)],
        [103, ...name, ...u32(1), ...u32(2), 3],
        [89, ...name, ...u32(1), ...u32(2)],
        [120, ...name, ...u64(1), ...u32(2)],
        [90, 0, 1, ...name, ...u32(1), ...u32(2)],
        [113, ...name, 119, 1, 102, 97, 1],
        [113, 119, 1, 109, ...name, 97, 1],
      ].map((input) => Buffer.from([131, ...input])).concat([funOf({ ...fun, head: [...funHead, ...name] })]);
    };
    for (const bytes of inputs(256)) {
      assert.equal(await readBy(bytes), 'refused', show(bytes));
      assert.throws(() => decode(bytes, { terms: true }), { message: 'Atom is too long' }, show(bytes));
    }
    for (const bytes of inputs(255)) {
      assert.equal(await readBy(bytes), 'read', show(bytes));
      await written(bytes);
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
