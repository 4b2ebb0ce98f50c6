'use strict';

// What Erlang/OTP writes, the add-on reads. Every Erlang term below is
// written by a real Erlang node with term_to_binary, under each of the
// option sets in WRITERS, and decode must give the JavaScript value that the
// mapping predicts: atoms are strings (true/false/nil/null are constants),
// integers that fit 32 bits numbers and bigger ones BigInts, floats numbers,
// binaries UTF-8 strings, tuples and lists arrays, maps objects, and pids,
// ports, references and export funs plain objects.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { decode, encode } = require('..');
const { startPeer } = require('./helpers/erlang-peer');

// term_to_binary option sets. OTP 25 writes minor version 1 by default (ATOM_EXT
// for Latin-1 atoms, NEW_FLOAT_EXT); minor version 0 writes floats as FLOAT_EXT
// text; minor version 2 (the default from OTP 26) writes every atom as UTF-8;
// compressed writes tag 80 when that makes the term smaller.
const WRITERS = ['[]', '[{minor_version, 0}]', '[{minor_version, 1}]', '[{minor_version, 2}]', '[compressed]'];

let erl;
before(() => {
  erl = startPeer();
});
after(() => erl && erl.stop());

const seq = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

function show(bytes) {
  const head = Array.from(bytes.subarray(0, 48)).join(',');
  return bytes.length > 48 ? `<<${head},...>> (${bytes.length} bytes)` : `<<${head}>>`;
}

// decode(bytes) must equal `expected`; a failure names the Erlang term, the
// writer options and the bytes.
function assertDecodes(bytes, expected, what, options) {
  let actual;
  try {
    actual = decode(bytes, options);
  } catch (err) {
    assert.fail(`${what}\nbytes: ${show(bytes)}\ndecode threw: ${err.message}`);
  }
  try {
    assert.deepStrictEqual(actual, expected);
  } catch (err) {
    err.message = `${what}\nbytes: ${show(bytes)}\n${err.message}`;
    throw err;
  }
}

async function checkTerm(term, expected) {
  for (const writer of WRITERS) {
    const bytes = await erl.termToBinary(term, writer);
    assertDecodes(bytes, expected, `Erlang ${term} written with ${writer}`);
  }
}

function table(cases) {
  for (const [term, expected] of cases) {
    it(term.length > 70 ? `${term.slice(0, 67)}...` : term, () => checkTerm(term, expected));
  }
}

// Erlang source text for base^exp (Erlang has no integer power operator).
const power = (base, exp) => `lists:foldl(fun(_, A) -> A * ${base} end, 1, lists:seq(1, ${exp}))`;

describe('atoms', () => {
  table([
    ['ok', 'ok'],
    ["'hello world'", 'hello world'],
    ["''", ''],
    ['true', true],
    ['false', false],
    ['nil', null],
    ['null', null],
    ['undefined', 'undefined'],
    ["'True'", 'True'],
    ["'NULL'", 'NULL'],
    // Latin-1: ATOM_EXT with the byte 233 below minor version 2, UTF-8 with it.
    ["'café'", 'café'],
    ['list_to_atom(lists:seq(128, 255))', String.fromCharCode(...seq(128, 255))],
    ['list_to_atom(lists:duplicate(255, 255))', 'ÿ'.repeat(255)],
    ['list_to_atom(lists:duplicate(255, $a))', 'a'.repeat(255)],
    // Beyond Latin-1: always ATOM_UTF8_EXT / SMALL_ATOM_UTF8_EXT.
    ["'日本'", '日本'],
    ['list_to_atom([16#1F600])', '😀'],
    ['list_to_atom(lists:duplicate(255, 16#65E5))', '日'.repeat(255)],
    ["{'café', [ok, 'über'], #{'ñ' => 'ø'}}", ['café', ['ok', 'über'], { ñ: 'ø' }]],
  ]);

  it('Latin-1 atoms are written as ATOM_EXT by OTP 25 and read as Latin-1', async () => {
    const bytes = await erl.termToBinary("'café'");
    assert.deepStrictEqual([...bytes], [131, 100, 0, 4, 99, 97, 102, 233]);
    assert.equal(decode(bytes), 'café');
  });
});

describe('integers', () => {
  table([
    ['0', 0],
    ['255', 255],
    ['256', 256],
    ['-1', -1],
    ['-256', -256],
    ['2147483647', 2147483647],
    ['-2147483648', -2147483648],
    // Past 32 bits Erlang writes SMALL_BIG_EXT, which always gives a BigInt.
    ['2147483648', 2147483648n],
    ['-2147483649', -2147483649n],
    ['4294967295', 4294967295n],
    ['4294967296', 4294967296n],
    ['-4294967296', -4294967296n],
    ['9007199254740993', 9007199254740993n],
    ['(1 bsl 63) - 1', 2n ** 63n - 1n],
    ['1 bsl 63', 2n ** 63n],
    ['-(1 bsl 63)', -(2n ** 63n)],
    ['(1 bsl 64) - 1', 2n ** 64n - 1n],
    ['1 bsl 64', 2n ** 64n],
    ['-(1 bsl 64)', -(2n ** 64n)],
    // 255 magnitude bytes: the largest SMALL_BIG_EXT; 256: LARGE_BIG_EXT.
    ['1 bsl 2039', 2n ** 2039n],
    ['(1 bsl 2040) - 1', 2n ** 2040n - 1n],
    ['1 bsl 2040', 2n ** 2040n],
    ['-(1 bsl 2040)', -(2n ** 2040n)],
    ['1 bsl 5000', 2n ** 5000n],
    ['-((1 bsl 10000) - 1)', -(2n ** 10000n - 1n)],
    [power(3, 2000), 3n ** 2000n],
    [`-${power(7, 3001)}`, -(7n ** 3001n)],
    ['[0, 255, 256, -1, 2147483647, 2147483648, 1 bsl 64]', [0, 255, 256, -1, 2147483647, 2147483648n, 2n ** 64n]],
  ]);

  it('big integers come as decimal strings under bigintsAsStrings, small ones stay numbers', async () => {
    const cases = [
      ['{7, -7}', [7, -7]],
      ['2147483648', '2147483648'],
      ['-(1 bsl 64)', '-18446744073709551616'],
      [power(3, 2000), (3n ** 2000n).toString()],
    ];
    for (const [term, expected] of cases) {
      const bytes = await erl.termToBinary(term);
      assertDecodes(bytes, expected, `Erlang ${term} with bigintsAsStrings`, { bigintsAsStrings: true });
    }
  });
});

describe('floats', () => {
  table([
    ['1.5', 1.5],
    ['-1.5', -1.5],
    ['0.1', 0.1],
    ['1.0', 1],
    ['0.0', 0],
    ['-0.0', -0],
    ['3.141592653589793', 3.141592653589793],
    ['123456789.12345679', 123456789.12345679],
    ['4294967296.0', 4294967296],
    ['9007199254740993.0', 9007199254740992],
    ['1.0e300', 1e300],
    ['-1.0e-300', -1e-300],
    ['1.7976931348623157e308', 1.7976931348623157e308],
    ['-1.7976931348623157e308', -1.7976931348623157e308],
    // Smallest normal, largest subnormal, smallest subnormal.
    ['2.2250738585072014e-308', 2.2250738585072014e-308],
    ['2.225073858507201e-308', 2.225073858507201e-308],
    ['5.0e-324', 5e-324],
    ['-5.0e-324', -5e-324],
    ['[0.5, -0.0, 1.0e-10]', [0.5, -0, 1e-10]],
  ]);

  it('minor version 0 writes FLOAT_EXT text, read with correct rounding', async () => {
    const bytes = await erl.termToBinary('5.0e-324', '[{minor_version, 0}]');
    assert.equal(bytes[1], 99, `expected FLOAT_EXT, got ${show(bytes)}`);
    assert.equal(bytes.subarray(2, 2 + 27).toString('latin1'), '4.94065645841246544177e-324');
    assert.equal(decode(bytes), 5e-324);
  });
});

describe('binaries', () => {
  table([
    ['<<>>', ''],
    ['<<"abc">>', 'abc'],
    ['<<0>>', '\0'],
    ['<<"a", 0, "b">>', 'a\0b'],
    ['<<"é"/utf8>>', 'é'],
    ['<<"日本"/utf8>>', '日本'],
    ['<<"😀"/utf8>>', '😀'],
    ['binary:copy(<<"xyz">>, 100000)', 'xyz'.repeat(100000)],
    ['binary:part(<<"hello world">>, 6, 5)', 'world'],
    ['[<<"a">>, <<>>, {<<"ü"/utf8>>}]', ['a', '', ['ü']]],
    // Bytes that are not UTF-8 are taken as UTF-8 all the same: each bad
    // sequence becomes U+FFFD. Binaries are always strings, never Buffers.
    ['<<255, 97>>', '\ufffda'],
    ['<<"café">>', 'caf\ufffd'],
  ]);
});

describe('byte lists and other lists', () => {
  table([
    ['[]', []],
    // Lists of bytes are STRING_EXT on the wire and still arrays of numbers.
    ['"abc"', [97, 98, 99]],
    ['[1, 2, 3]', [1, 2, 3]],
    ['[0, 255]', [0, 255]],
    ['"é"', [233]],
    ['lists:seq(0, 255)', seq(0, 255)],
    ['lists:duplicate(65535, $x)', new Array(65535).fill(120)],
    // Too long for STRING_EXT, or not all bytes: LIST_EXT.
    ['lists:duplicate(65536, $x)', new Array(65536).fill(120)],
    ['"日本"', [0x65e5, 0x672c]],
    ['[256]', [256]],
    ['[a, <<"b">>, 3.5, [c, {d}], #{}]', ['a', 'b', 3.5, ['c', ['d']], {}]],
    ['[1 bsl 64, -1, 1000, "ab"]', [2n ** 64n, -1, 1000, [97, 98]]],
    ['lists:seq(1, 100000)', seq(1, 100000)],
    [
      'lists:foldl(fun(_, A) -> [A] end, x, lists:seq(1, 300))',
      seq(1, 300).reduce((a) => [a], 'x'),
    ],
  ]);
});

describe('tuples', () => {
  table([
    ['{}', []],
    ['{1}', [1]],
    ['{ok, [1,2,3], #{a => 1}}', ['ok', [1, 2, 3], { a: 1 }]],
    ['{error, {badarg, <<"why">>}}', ['error', ['badarg', 'why']]],
    ['{{}, {{}}, {[], {[[]]}}}', [[], [[]], [[], [[[]]]]]],
    // 255 is the largest SMALL_TUPLE_EXT; 256 and more are LARGE_TUPLE_EXT.
    ['list_to_tuple(lists:seq(1, 255))', seq(1, 255)],
    ['list_to_tuple(lists:seq(1, 256))', seq(1, 256)],
    ['list_to_tuple(lists:seq(1, 70000))', seq(1, 70000)],
  ]);
});

describe('maps', () => {
  const numbered = (n) => Object.fromEntries(seq(1, n).map((i) => [`k${i}`, i]));
  table([
    ['#{}', {}],
    ['#{a => 1}', { a: 1 }],
    ['#{<<"a">> => 1, <<"b">> => [1, 2]}', { a: 1, b: [1, 2] }],
    ['#{x => #{y => #{z => [#{}]}}}', { x: { y: { z: [{}] } } }],
    ['#{<<"é"/utf8>> => <<"ü"/utf8>>, \'日本\' => 1}', { é: 'ü', 日本: 1 }],
    // Over 32 keys Erlang keeps a hash map and writes its pairs in hash order.
    ['maps:from_list([{list_to_atom("k" ++ integer_to_list(I)), I} || I <- lists:seq(1, 32)])', numbered(32)],
    ['maps:from_list([{list_to_binary("k" ++ integer_to_list(I)), I} || I <- lists:seq(1, 33)])', numbered(33)],
    ['maps:from_list([{list_to_atom("k" ++ integer_to_list(I)), I} || I <- lists:seq(1, 1000)])', numbered(1000)],
    [
      '#{outer => maps:from_list([{integer_to_binary(I), #{I => [I]}} || I <- lists:seq(1, 40)])}',
      { outer: Object.fromEntries(seq(1, 40).map((i) => [String(i), { [i]: [i] }])) },
    ],
    // Keys that are not binaries go through JavaScript's property-key conversion.
    ['#{1 => a}', { 1: 'a' }],
    ['#{-1 => a, 1 bsl 64 => b}', { '-1': 'a', '18446744073709551616': 'b' }],
    ['#{1.5 => x}', { 1.5: 'x' }],
    ['#{{1, 2} => x}', { '1,2': 'x' }],
    ['#{[1, [2, 3]] => x}', { '1,2,3': 'x' }],
    ['#{"ab" => x}', { '97,98': 'x' }],
    ['#{[] => x, <<>> => y}', { '': 'y' }],
    ['#{#{} => x}', { '[object Object]': 'x' }],
    // Atoms order false < nil < null < true, so null's pair is stored after nil's.
    ['#{nil => 1, true => 2, false => 3, null => 4}', { false: 3, null: 4, true: 2 }],
    // Integers order before binaries: the binary key's value is stored last.
    ['#{1 => a, <<"1">> => b}', { 1: 'b' }],
    // A key named __proto__ is an own property like any other.
    ['#{<<"__proto__">> => #{<<"x">> => 1}}', JSON.parse('{"__proto__": {"x": 1}}')],
  ]);
});

describe('pids, ports, references and export funs', () => {
  // Each case asks Erlang for a term and its printout; the expected object
  // is built from the printout (<0.ID.SERIAL>, #Port<0.ID>, #Ref<0.W2.W1.W0>)
  // and from node() and erlang:system_info(creation).
  async function local() {
    const node = (await erl.bytes('atom_to_binary(node())')).toString();
    const creation = Number((await erl.bytes('integer_to_binary(erlang:system_info(creation))')).toString());
    return { node, creation };
  }
  const printed = (expr, toList) => erl.bytes(`list_to_binary(${toList}(begin ${expr} end))`).then(String);
  const numbers = (text) => text.match(/\d+/g).map(Number);

  const KINDS = {
    pid: ['pid_to_list', ([, id, serial], { node, creation }) => ({ node, id, serial, creation })],
    port: ['port_to_list', ([, id], { node, creation }) => ({ node, id, creation })],
    // Erlang prints the id words of a reference last word first.
    ref: ['ref_to_list', ([, ...words], { node, creation }) => ({ node, creation, id: words.reverse() })],
  };
  const identifiers = [
    ['self()', 'pid'],
    ['spawn(fun() -> ok end)', 'pid'],
    ['list_to_pid("<0.32767.8191>")', 'pid'],
    ['Port', 'port'],
    ['open_port({spawn, "true"}, [])', 'port'],
    ['list_to_port("#Port<0.268435455>")', 'port'],
    ['make_ref()', 'ref'],
    ['alias()', 'ref'],
    ['list_to_ref("#Ref<0.4294967295.2.262143>")', 'ref'],
  ];

  for (const [expr, kind] of identifiers) {
    it(expr, async () => {
      const here = await local();
      const [toList, build] = KINDS[kind];
      // Evaluated once and kept, so that the printout and the bytes are of the same term.
      await erl.eval(`put(identifier, begin ${expr} end)`);
      const text = await printed('get(identifier)', toList);
      const expected = build(numbers(text), here);
      for (const writer of WRITERS) {
        const bytes = await erl.termToBinary('get(identifier)', writer);
        assertDecodes(bytes, expected, `Erlang ${expr} (${text}) written with ${writer}`);
      }
    });
  }

  it('identifiers of another node keep its name and its 32-bit creation', async () => {
    // Erlang reads these (as it would from a remote node) and writes them back.
    const node = '100,0,3,"a@b"';
    const cases = [
      [`<<131,88,${node},0,0,0,1,0,0,0,2,255,255,255,255>>`, { node: 'a@b', id: 1, serial: 2, creation: 4294967295 }],
      [`<<131,89,${node},0,0,0,9,18,52,86,120>>`, { node: 'a@b', id: 9, creation: 0x12345678 }],
      [`<<131,90,0,3,${node},0,0,0,7,0,0,0,1,0,0,0,2,255,255,255,255>>`, { node: 'a@b', creation: 7, id: [1, 2, 4294967295] }],
    ];
    for (const [wire, expected] of cases) {
      for (const writer of WRITERS) {
        const bytes = await erl.termToBinary(`binary_to_term(${wire})`, writer);
        assertDecodes(bytes, expected, `Erlang binary_to_term(${wire}) written with ${writer}`);
      }
    }
  });

  table([
    ['fun lists:map/2', { mod: 'lists', fun: 'map', arity: 2 }],
    ['fun erlang:node/0', { mod: 'erlang', fun: 'node', arity: 0 }],
    ["fun 'café':'日本'/255", { mod: 'café', fun: '日本', arity: 255 }],
    ['[fun lists:seq/2, {fun erlang:self/0}]', [{ mod: 'lists', fun: 'seq', arity: 2 }, [{ mod: 'erlang', fun: 'self', arity: 0 }]]],
  ]);

  it('a decoded pid goes back to Erlang as a map, not as a pid', async () => {
    const pid = decode(await erl.termToBinary('self()'));
    const { verdict, printed: got } = await erl.matches(
      encode(pid),
      `#{<<"node">> => atom_to_binary(node()), <<"id">> => ${pid.id}, <<"serial">> => ${pid.serial}, <<"creation">> => ${pid.creation}}`,
    );
    assert.equal(verdict, 'equal', got);
  });
});

describe('compressed terms', () => {
  const cases = [
    ['lists:duplicate(1000, <<"abc">>)', new Array(1000).fill('abc')],
    ['binary:copy(<<"é"/utf8>>, 5000)', 'é'.repeat(5000)],
    ['{maps:from_list([{I, lists:seq(1, I)} || I <- lists:seq(1, 50)]), 1 bsl 4000}', [
      Object.fromEntries(seq(1, 50).map((i) => [i, seq(1, i)])),
      2n ** 4000n,
    ]],
  ];
  for (const level of ['[compressed]', '[{compressed, 1}]', '[{compressed, 9}]', '[compressed, {minor_version, 0}]']) {
    it(`large terms written with ${level} are really compressed, and decode`, async () => {
      for (const [term, expected] of cases) {
        const bytes = await erl.termToBinary(term, level);
        assert.equal(bytes[1], 80, `Erlang did not compress ${term}: ${show(bytes)}`);
        assertDecodes(bytes, expected, `Erlang ${term} written with ${level}`);
      }
    });
  }
});

describe('Erlang terms outside the mapping are refused with their message', () => {
  const cases = [
    ['[1 | 2]', 'Invalid tail'],
    ['[a, b | <<"c">>]', 'Invalid tail'],
    ['<<1:3>>', 'Bit binary is not supported'],
    ['<<"ab", 1:1>>', 'Bit binary is not supported'],
    ['fun() -> ok end', 'Unknown tag'],
    ['{ok, [fun(X) -> X end]}', 'Unknown tag'],
  ];
  for (const [term, message] of cases) {
    it(`${term} gives "${message}"`, async () => {
      for (const writer of WRITERS) {
        const bytes = await erl.termToBinary(term, writer);
        assert.throws(() => decode(bytes), { message }, `Erlang ${term} written with ${writer}: ${show(bytes)}`);
      }
    });
  }
});
