'use strict';

// What the add-on writes, Erlang/OTP reads as the term the mapping predicts.
// For each JavaScript value below, a real Erlang node runs binary_to_term on
// encode(value), plain and compressed, and compares the result with =:= to
// the Erlang term given as source text: undefined and null are nil, booleans
// atoms, integral numbers integers (0 to 4294967295 upwards, -2147483648
// downwards), other numbers floats, BigInts integers, strings UTF-8 binaries,
// arrays proper lists, other objects maps of their own properties with
// binary keys (integer-index keys as integers).

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { inspect } = require('node:util');
const { encode } = require('..');
const {
  atom, tuple, float, Pid, Port, Reference, ExportFun, ImproperList,
} = require('../lib/terms.js');
const { startPeer } = require('./helpers/erlang-peer');

let erl;
before(() => {
  erl = startPeer();
});
after(() => erl && erl.stop());

const seq = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

function label(value) {
  const text = inspect(value, { depth: 3, maxArrayLength: 4, maxStringLength: 20, breakLength: Infinity });
  const line = text.replace(/\s*\n\s*/g, ' ');
  return line.length > 70 ? `${line.slice(0, 67)}...` : line;
}

function show(bytes) {
  const head = Array.from(bytes.subarray(0, 48)).join(',');
  return bytes.length > 48 ? `<<${head},...>> (${bytes.length} bytes)` : `<<${head}>>`;
}

async function assertErlangReads(value, expected) {
  for (const options of [undefined, { compress: true }]) {
    const bytes = encode(value, options);
    const { verdict, printed } = await erl.matches(bytes, expected);
    assert.equal(
      verdict,
      'equal',
      `encode(${label(value)}${options ? ', {compress: true}' : ''}) = ${show(bytes)}\n` +
        `Erlang expected: ${expected}\nErlang ${verdict === 'refused' ? 'refused it: ' : 'read: '}${printed}`,
    );
  }
}

function table(cases) {
  for (const [value, expected] of cases) {
    it(`${label(value)} is ${expected.length > 60 ? `${expected.slice(0, 57)}...` : expected}`, () =>
      assertErlangReads(value, expected));
  }
}

describe('constants', () => {
  table([
    [true, 'true'],
    [false, 'false'],
    [null, 'nil'],
    [undefined, 'nil'],
  ]);
});

describe('numbers', () => {
  table([
    [0, '0'],
    [1, '1'],
    [255, '255'],
    [256, '256'],
    [-1, '-1'],
    [-255, '-255'],
    [2147483647, '2147483647'],
    [-2147483648, '-2147483648'],
    // Written as 4-byte big integers, still integers in Erlang.
    [2147483648, '2147483648'],
    [3000000000, '3000000000'],
    [4294967295, '4294967295'],
    // Past the integer range every number is a float.
    [4294967296, '4294967296.0'],
    [-2147483649, '-2147483649.0'],
    [Number.MAX_SAFE_INTEGER, '9007199254740991.0'],
    [2 ** 53, '9007199254740992.0'],
    [1e21, '1.0e21'],
    [-0, '0'],
    [1.5, '1.5'],
    [-1.5, '-1.5'],
    [0.1, '0.1'],
    [255.5, '255.5'],
    [1e-300, '1.0e-300'],
    [Number.MAX_VALUE, '1.7976931348623157e308'],
    [-Number.MAX_VALUE, '-1.7976931348623157e308'],
    [2.2250738585072014e-308, '2.2250738585072014e-308'],
    [2.225073858507201e-308, '2.225073858507201e-308'],
    [5e-324, '5.0e-324'],
    [-5e-324, '-5.0e-324'],
    [[0, 255, 256, 4294967295, 4294967296, 0.5], '[0, 255, 256, 4294967295, 4294967296.0, 0.5]'],
  ]);

  // The encoder writes these as NEW_FLOAT_EXT with their bit patterns, but an
  // Erlang float cannot be infinite or NaN, so binary_to_term refuses them.
  for (const value of [Infinity, -Infinity, NaN]) {
    it(`${value} is written as a float that Erlang refuses`, async () => {
      for (const options of [undefined, { compress: true }]) {
        const { verdict, printed } = await erl.matches(encode(value, options), '0.0');
        assert.equal(verdict, 'refused', printed);
        assert.match(printed, /badarg/);
      }
    });
  }
});

describe('BigInts', () => {
  table([
    [0n, '0'],
    [1n, '1'],
    [-1n, '-1'],
    [255n, '255'],
    [2n ** 31n, '2147483648'],
    [-(2n ** 31n) - 1n, '-2147483649'],
    [2n ** 64n - 1n, '(1 bsl 64) - 1'],
    [2n ** 64n, '1 bsl 64'],
    [-(2n ** 64n), '-(1 bsl 64)'],
    // 255 magnitude bytes still SMALL_BIG_EXT, 256 LARGE_BIG_EXT.
    [2n ** 2039n, '1 bsl 2039'],
    [2n ** 2040n - 1n, '(1 bsl 2040) - 1'],
    [2n ** 2040n, '1 bsl 2040'],
    [-(2n ** 2040n), '-(1 bsl 2040)'],
    [2n ** 5000n, '1 bsl 5000'],
    [3n ** 2000n, 'lists:foldl(fun(_, A) -> A * 3 end, 1, lists:seq(1, 2000))'],
    [-(7n ** 3001n), '-lists:foldl(fun(_, A) -> A * 7 end, 1, lists:seq(1, 3001))'],
  ]);
});

describe('strings', () => {
  table([
    ['', '<<>>'],
    ['abc', '<<"abc">>'],
    ['a\0b', '<<"a", 0, "b">>'],
    ['é', '<<"é"/utf8>>'],
    ['café', '<<99, 97, 102, 195, 169>>'],
    ['日本', '<<"日本"/utf8>>'],
    ['😀', '<<240, 159, 152, 128>>'],
    ['x'.repeat(100000), 'binary:copy(<<"x">>, 100000)'],
    ['true', '<<"true">>'],
    // A lone surrogate has no UTF-8 form; the host writes U+FFFD in its place.
    ['\ud800', '<<"\\x{FFFD}"/utf8>>'],
  ]);
});

describe('arrays', () => {
  // eslint-disable-next-line no-sparse-arrays
  const holey = [, 1];
  table([
    [[], '[]'],
    [[1, 'a'], '[1, <<"a">>]'],
    [[[]], '[[]]'],
    [[1, [2, [3, []]]], '[1, [2, [3, []]]]'],
    [holey, '[nil, 1]'],
    [[true, false, null, undefined], '[true, false, nil, nil]'],
    [seq(1, 10000), 'lists:seq(1, 10000)'],
    [seq(1, 300).map(String), '[integer_to_binary(I) || I <- lists:seq(1, 300)]'],
    [seq(1, 254).reduce((a) => [a], 7), 'lists:foldl(fun(_, A) -> [A] end, 7, lists:seq(1, 254))'],
  ]);
});

describe('objects', () => {
  const many = (n) => Object.fromEntries(seq(1, n).map((i) => [`k${i}`, i]));
  const instance = Object.create({ inherited: 1 }, { own: { value: 2, enumerable: false } });
  instance[Symbol('hidden')] = 3;
  table([
    [{}, '#{}'],
    [{ a: 1 }, '#{<<"a">> => 1}'],
    [{ a: { b: { c: [] } } }, '#{<<"a">> => #{<<"b">> => #{<<"c">> => []}}}'],
    [{ é: 'ü', 日本: '😀' }, '#{<<"é"/utf8>> => <<"ü"/utf8>>, <<"日本"/utf8>> => <<"😀"/utf8>>}'],
    [{ '': 0 }, '#{<<>> => 0}'],
    // Integer-index keys become integer keys; other numeric-looking keys stay binaries.
    [{ 1: true }, '#{1 => true}'],
    [{ 0: 'a', 1: 'b', x: null }, '#{0 => <<"a">>, 1 => <<"b">>, <<"x">> => nil}'],
    [{ 4294967294: 1 }, '#{4294967294 => 1}'],
    [{ 4294967295: 1 }, '#{<<"4294967295">> => 1}'],
    [{ '-1': 1, '01': 2, 1.5: 3 }, '#{<<"-1">> => 1, <<"01">> => 2, <<"1.5">> => 3}'],
    [many(32), 'maps:from_list([{list_to_binary("k" ++ integer_to_list(I)), I} || I <- lists:seq(1, 32)])'],
    [many(33), 'maps:from_list([{list_to_binary("k" ++ integer_to_list(I)), I} || I <- lists:seq(1, 33)])'],
    [many(1000), 'maps:from_list([{list_to_binary("k" ++ integer_to_list(I)), I} || I <- lists:seq(1, 1000)])'],
    [
      { ok: [1, 2.5, 'x', null, true, { k: [2n ** 70n, -3] }] },
      '#{<<"ok">> => [1, 2.5, <<"x">>, nil, true, #{<<"k">> => [1 bsl 70, -3]}]}',
    ],
    [[{ a: [{}] }, { b: [] }], '[#{<<"a">> => [#{}]}, #{<<"b">> => []}]'],
    // Own properties only, non-enumerable ones included, symbols left out.
    [instance, '#{<<"own">> => 2}'],
    // A Buffer is a binary and a Map a map of its entries; other objects that
    // are not arrays are maps of their own properties: a Date is empty.
    [Buffer.from([1, 2]), '<<1, 2>>'],
    [new Map([['a', 1]]), '#{<<"a">> => 1}'],
    [new Date(0), '#{}'],
  ]);
});

describe('term classes, byte arrays and Maps', () => {
  table([
    [atom('hello'), 'hello'],
    [atom('日本'), "list_to_atom([26085, 26412])"],
    [atom('é'.repeat(255)), 'list_to_atom(lists:duplicate(255, 233))'],
    [[atom('true'), atom('nil')], '[true, nil]'],
    [tuple(), '{}'],
    [tuple(1, 'a', tuple(atom('x'))), '{1, <<"a">>, {x}}'],
    [tuple(...seq(1, 300)), 'list_to_tuple(lists:seq(1, 300))'],
    [new Pid('nonode@nohost', 1, 2, 0), 'list_to_pid("<0.1.2>")'],
    [new Port('nonode@nohost', 5, 0), 'list_to_port("#Port<0.5>")'],
    [new Reference('nonode@nohost', 0, [1, 2, 3]), 'list_to_ref("#Ref<0.3.2.1>")'],
    [new ExportFun('lists', 'map', 2), 'fun lists:map/2'],
    [new ImproperList([1, 2], 3), '[1, 2 | 3]'],
    [new ImproperList([], atom('t')), 't'],
    [float(1), '1.0'],
    [[float(2), 2], '[2.0, 2]'],
    [Buffer.from([1, 2]), '<<1, 2>>'],
    [new Uint8Array([255]), '<<255>>'],
    [new Map([[atom('name'), 'Ada'], [tuple(1, 2), [3]]]), '#{name => <<"Ada">>, {1, 2} => [3]}'],
  ]);
});
