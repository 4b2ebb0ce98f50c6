'use strict';

// The Erlang terms of the decode interop suite, each with the value that the
// plain mapping gives for it: [Erlang source text, expected value]. The
// round-trip suite sends the same terms through the exact mode and back.

const seq = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

// Erlang source text for base^exp (Erlang has no integer power operator).
const power = (base, exp) => `lists:foldl(fun(_, A) -> A * ${base} end, 1, lists:seq(1, ${exp}))`;

const numbered = (n) => Object.fromEntries(seq(1, n).map((i) => [`k${i}`, i]));

const TERMS = {
  atoms: [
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
  ],
  integers: [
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
  ],
  floats: [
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
  ],
  binaries: [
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
  ],
  lists: [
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
  ],
  tuples: [
      ['{}', []],
      ['{1}', [1]],
      ['{ok, [1,2,3], #{a => 1}}', ['ok', [1, 2, 3], { a: 1 }]],
      ['{error, {badarg, <<"why">>}}', ['error', ['badarg', 'why']]],
      ['{{}, {{}}, {[], {[[]]}}}', [[], [[]], [[], [[[]]]]]],
      // 255 is the largest SMALL_TUPLE_EXT; 256 and more are LARGE_TUPLE_EXT.
      ['list_to_tuple(lists:seq(1, 255))', seq(1, 255)],
      ['list_to_tuple(lists:seq(1, 256))', seq(1, 256)],
      ['list_to_tuple(lists:seq(1, 70000))', seq(1, 70000)],
  ],
  maps: [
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
  ],
  funs: [
      ['fun lists:map/2', { mod: 'lists', fun: 'map', arity: 2 }],
      ['fun erlang:node/0', { mod: 'erlang', fun: 'node', arity: 0 }],
      ["fun 'café':'日本'/255", { mod: 'café', fun: '日本', arity: 255 }],
      ['[fun lists:seq/2, {fun erlang:self/0}]', [{ mod: 'lists', fun: 'seq', arity: 2 }, [{ mod: 'erlang', fun: 'self', arity: 0 }]]],
  ],
};

// Terms of the exact mode's round trip beyond the decode table: the atoms
// the plain mapping makes constants, floats a plain number would not bring
// back, identifiers, improper lists, maps with keys of every kind.
const EXACT_TERMS = [
  // Atoms the plain mapping makes constants or strings.
  'null', 'undefined', "[nil, null, true, false, 'Null']",
  // Floats whose value is integral, and -0.0.
  '1.0', '0.0', '-0.0', '-2147483648.0', '4294967295.0', '4294967296.0', '[1.0, 2.5, -3.0]',
  '#{1.0 => 1, 1 => 1.0}',
  // Identifiers.
  'self()', 'spawn(fun() -> ok end)', 'list_to_pid("<0.32767.8191>")', 'Port',
  'list_to_port("#Port<0.268435455>")', 'make_ref()', 'alias()',
  'list_to_ref("#Ref<0.4294967295.2.262143>")',
  'binary_to_term(<<131,88,100,0,3,"a@b",0,0,0,1,0,0,0,2,255,255,255,255>>)',
  'fun lists:map/2', "fun 'café':'日本'/255",
  // Improper lists.
  '[1 | 2]', '[a, b | <<"c">>]', '{[x | y], [[1 | 2] | 3]}', '[1, 2 | #{a => [3 | 4]}]',
  // Maps with keys of every kind.
  '#{a => 1, <<"a">> => 2, "a" => 3, {a} => 4, [a] => 5, 1 => 6, 1 bsl 64 => 7, self() => 8}',
  // Binaries that are not UTF-8, big integers near 64 bits.
  '<<255, 0, 128>>', '[1 bsl 63, (1 bsl 63) - 1, -(1 bsl 63), -(1 bsl 63) - 1, 1 bsl 64]',
];

module.exports = { TERMS, EXACT_TERMS, seq, power };
