'use strict';

// Erlang's own options, checked against a real Erlang node: encode's
// deterministic and minorVersion byte for byte against term_to_binary/2,
// compress levels as {compressed, Level}, atomKeys as the maps Elixir
// writes, safeIntegers as the integers Erlang holds, and decode's used and
// numbersWhenSafe on bytes Erlang wrote.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { encode, decode } = require('..');
const { atom, tuple, float, Pid, Port, Reference, ExportFun, Fun, ImproperList, format } = require('../lib/terms.js');
const fc = require('fast-check');
const { deflateSync, inflateSync } = require('node:zlib');
const { startPeer } = require('./helpers/erlang-peer');

let erl;
// Whether Erlang's zlib deflates as the one this process (and so the add-on)
// uses: then compressed output is compared byte for byte too.
let ZLIB_ALIKE = false;
before(async () => {
  erl = startPeer();
  const probe = Buffer.from('the quick brown fox jumps over the lazy dog '.repeat(40));
  const reply = await erl.eval('zlib:compress(Bin)', probe);
  ZLIB_ALIKE = reply.type === 'binary' && Buffer.from(reply.bytes).equals(deflateSync(probe));
});
after(() => erl && erl.stop());

const show = (bytes) => `<<${[...bytes].join(',')}>>`;

// 40 pairs: more than 32, so Erlang keeps them in a hash map, which only
// `deterministic` writes in key order.
const manyKeys = Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`k${(i * 7) % 40}`, i]));
const manyKeysErl = `maps:from_list([{<<"k", (integer_to_binary((I * 7) rem 40))/binary>>, I} || I <- lists:seq(0, 39)])`;
const mixedMap = new Map([
  [atom('b'), 1], [2, 'two'], [1.5, 'float'], [-1n << 70n, 'big'], [tuple(1, 2), 't'],
  [[1, 'x'], 'list'], ['bin', 'b'], [atom('a'), 2], [float(2), 'f2'], [new Map([[1, 2]]), 'map'],
  [null, 'nil'], [[], 'empty'], [Buffer.from([1, 2]), 'bytes'], [-5, 'neg'], [atom('é'), 'e'],
]);
const mixedMapErl = `#{b => 1, 2 => <<"two">>, 1.5 => <<"float">>, -(1 bsl 70) => <<"big">>,
  {1, 2} => <<"t">>, [1, <<"x">>] => <<"list">>, <<"bin">> => <<"b">>, a => 2, 2.0 => <<"f2">>,
  #{1 => 2} => <<"map">>, nil => <<"nil">>, [] => <<"empty">>, <<1, 2>> => <<"bytes">>,
  -5 => <<"neg">>, 'é' => <<"e">>}`;
const bigMixed = new Map(Array.from({ length: 36 }, (_, i) => [i % 3 === 0 ? i : i % 3 === 1 ? atom(`a${i}`) : `s${i}`, i]));
const bigMixedErl = `maps:from_list([{case I rem 3 of 0 -> I; 1 -> list_to_atom("a" ++ integer_to_list(I)); 2 -> <<"s", (integer_to_binary(I))/binary>> end, I} || I <- lists:seq(0, 35)])`;

// [JavaScript value, the Erlang term it encodes to]. Lists hold other
// things than bytes only: Erlang writes a list of bytes as STRING_EXT.
const terms = [
  [{ b: 1, a: 2, 10: 'ten', 2: 'two' }, '#{<<"b">> => 1, <<"a">> => 2, 10 => <<"ten">>, 2 => <<"two">>}'],
  [manyKeys, manyKeysErl],
  [{ outer: manyKeys, list: [manyKeys, { z: 1, y: 2 }] }, `#{<<"outer">> => ${manyKeysErl}, <<"list">> => [${manyKeysErl}, #{<<"z">> => 1, <<"y">> => 2}]}`],
  [mixedMap, mixedMapErl],
  [bigMixed, bigMixedErl],
  [new Map([[new Map([[2, 1], [1, 2]]), 1], [new Map([[1, 1], [0, 2]]), 2]]), '#{#{2 => 1, 1 => 2} => 1, #{1 => 1, 0 => 2} => 2}'],
  [new Map([[[1, 2], 'a'], [[1], 'b'], [new ImproperList([1], 2), 'c'], [[1, 'z'], 'd']]), "#{[1, 2] => <<\"a\">>, [1] => <<\"b\">>, [1 | 2] => <<\"c\">>, [1, <<\"z\">>] => <<\"d\">>}"],
  [new Map([[tuple(1, 2, 3), 1], [tuple(2), 2], [tuple(), 3], [tuple(1, atom('b')), 4], [tuple(1, atom('a')), 5]]), '#{{1, 2, 3} => 1, {2} => 2, {} => 3, {1, b} => 4, {1, a} => 5}'],
  [new Map([[atom('zz'), 1], [atom('z'), 2], [atom('Z'), 3], [atom('ü'), 4], [atom('日本'), 5], [atom(''), 6]]), "#{zz => 1, z => 2, 'Z' => 3, 'ü' => 4, '日本' => 5, '' => 6}"],
  [new Map([['b', 1], ['a', 2], ['ab', 3], ['', 4], ['é', 5], ['z', 6]]), '#{<<"b">> => 1, <<"a">> => 2, <<"ab">> => 3, <<>> => 4, <<"é"/utf8>> => 5, <<"z">> => 6}'],
  [new Map([[2 ** 40, 1], [-(2 ** 40), 2], [2 ** 31, 3], [-1, 4], [0.5, 5], [-0.5, 6], [1n << 64n, 7], [-(1n << 64n), 8], [300, 9]]),
    '#{1099511627776.0 => 1, -1099511627776.0 => 2, 2147483648 => 3, -1 => 4, 0.5 => 5, -0.5 => 6, 18446744073709551616 => 7, -18446744073709551616 => 8, 300 => 9}'],
  [new Map([[new ExportFun('lists', 'map', 2), 1], [new ExportFun('erlang', 'abs', 1), 2], [new ExportFun('lists', 'map', 1), 3]]), '#{fun lists:map/2 => 1, fun erlang:abs/1 => 2, fun lists:map/1 => 3}'],
  [new Map([[new Pid('a@b', 5, 0, 1), 1], [new Pid('a@b', 3, 1, 1), 2], [new Reference('a@b', 1, [9, 1, 2]), 3]]),
    '#{binary_to_term(<<131,88,119,3,"a@b",5:32,0:32,1:32>>) => 1, binary_to_term(<<131,88,119,3,"a@b",3:32,1:32,1:32>>) => 2, binary_to_term(<<131,90,0,3,119,3,"a@b",1:32,9:32,1:32,2:32>>) => 3}'],
  [[1.5, -0.1, 1e300, 5e-324, 0.1 + 0.2, float(1), float(-0), 123456789.125, -2.5e-300], '[1.5, -0.1, 1.0e300, 5.0e-324, 0.30000000000000004, 1.0, -0.0, 123456789.125, -2.5e-300]'],
  [[atom('ok'), atom('café'), atom('ĉ'), atom('a'.repeat(255)), atom('é'.repeat(200)), atom('日'.repeat(100)), null, true, false],
    `[ok, 'café', 'ĉ', list_to_atom(lists:duplicate(255, $a)), list_to_atom(lists:duplicate(200, $é)), list_to_atom(lists:duplicate(100, 26085)), nil, true, false]`],
  [tuple(new Pid('node@host', 85, 0, 1), new ExportFun('m', 'f', 0), { nested: [atom('x'), 1.25] }),
    '{binary_to_term(<<131,88,119,9,"node@host",85:32,0:32,1:32>>), fun m:f/0, #{<<"nested">> => [x, 1.25]}}'],
];

describe('deterministic: map pairs in key order, as term_to_binary(T, [deterministic])', () => {
  for (const [value, source] of terms) {
    it(source.length > 70 ? `${source.slice(0, 67)}...` : source, async () => {
      const expected = await erl.termToBinary(source, '[deterministic, {minor_version, 2}]');
      const actual = encode(value, { deterministic: true });
      assert.equal(show(actual), show(expected));
    });
  }

  // Random values with maps of every kind of key: Erlang, reading what
  // encode wrote and writing it again deterministically, gives the same
  // bytes. (Left out: BigInts that Erlang writes as small integers, and
  // tails that are lists, which Erlang joins to the list.)
  it('random values: Erlang writes back the same bytes', async () => {
    const text = fc.oneof(fc.string(), fc.string({ unit: 'grapheme', maxLength: 4 }));
    const leaf = fc.oneof(
      fc.constantFrom(null, true, false, 0, -1, 255, 256, 2 ** 31, 2 ** 32 - 1, 2 ** 40, 0.5, -2.5e-300),
      fc.integer(),
      fc.double({ noNaN: true, noDefaultInfinity: true }).filter((d) => !Object.is(d, -0)),
      fc.bigInt({ min: -(2n ** 80n), max: 2n ** 80n }).filter((b) => b < -(2n ** 31n) || b >= 2n ** 31n),
      text,
      text.map((t) => atom(t.slice(0, 100))),
      fc.uint8Array({ maxLength: 5 }).map((a) => Buffer.from(a)),
    );
    const { term } = fc.letrec((tie) => ({
      term: fc.oneof({ depthSize: 'small' }, leaf, leaf,
        fc.array(tie('term'), { maxLength: 4 }),
        fc.array(tie('term'), { maxLength: 3 }).map((a) => tuple(...a)),
        fc.dictionary(fc.oneof(text, fc.nat(20).map(String)), tie('term'), { maxKeys: 5 }),
        fc.uniqueArray(fc.tuple(tie('term'), tie('term')), {
          maxLength: 5, selector: ([k]) => encode(k, { deterministic: true }).toString('hex'),
        }).map((pairs) => new Map(pairs)),
        fc.tuple(fc.array(leaf, { minLength: 1, maxLength: 2 }), leaf).map(([e, t]) => new ImproperList(e, t))),
    }));
    await fc.assert(fc.asyncProperty(term, async (value) => {
      const ours = encode(value, { deterministic: true });
      const theirs = await erl.bytes('term_to_binary(binary_to_term(Bin), [deterministic, {minor_version, 2}])', ours);
      assert.equal(show(ours), show(theirs));
    }), { numRuns: 150 });
  });

  it('equal values give equal bytes whatever their insertion order', () => {
    const a = encode({ x: 1, y: { p: 1, q: 2 } }, { deterministic: true });
    const b = encode({ y: { q: 2, p: 1 }, x: 1 }, { deterministic: true });
    assert.ok(a.equals(b));
  });
});

// Maps keyed by identifiers and funs, in Erlang's order of each kind: pids
// by serial, id, node, creation; ports by node, creation, id; references
// by node, creation, then words from the last; local funs before export
// funs, by module, index, old uniq, free values (not arity, uniq, old
// index or pid). Erlang keeps one fun entry per module, index and old
// uniq, so keys sharing those share the rest too; modules are this file's
// own. Index and old uniq compare by their wrapped 32-bit difference.
const uniq = Buffer.alloc(16, 7);
const funPid = new Pid('a@b', 0, 0, 1);
const localFun = (mod, arity, index, oldIndex, oldUniq, free = []) => new Fun(mod, arity, uniq, index, oldIndex, oldUniq, funPid, free);
const identifierKeys = [
  ['pids', [new Pid('a@b', 1, 0, 1), new Pid('a@b', 0, 1, 1), new Pid('b@b', 0, 0, 1), new Pid('a@b', 0, 0, 2),
    new Pid('b@b', 1, 0, 1), new Pid('a@b', 2 ** 32 - 1, 0, 1), new Pid('a@b', 0, 0, 1), new Pid('aa', 0, 0, 3)]],
  ['ports', [new Port('b@b', 1, 1), new Port('a@b', 2, 1), new Port('a@b', 1, 2), new Port('a@b', 2 ** 40, 1),
    new Port('a@b', 3, 1), new Port('a@b', 0, 2 ** 32 - 1)]],
  ['references', [new Reference('a@b', 1, [1, 0]), new Reference('a@b', 1, [9]), new Reference('a@b', 2, [0]),
    new Reference('b@b', 1, [1]), new Reference('a@b', 1, [0, 1]), new Reference('a@b', 1, [5, 1, 1]),
    new Reference('a@b', 1, [2, 3, 4, 5, 6]), new Reference('a@b', 1, [2 ** 32 - 1])]],
  ['funs', [new ExportFun('a', 'b', 0), localFun('ord_z', 0, 1, 1, 1), localFun('ord_m', 1, 42, 0, 7),
    localFun('ord_m', 0, 43, 0, 7), localFun('ord_m', 0, 41, 50, 9), localFun('ord_m', 0, 42, 0, 6),
    localFun('ord_n', 0, 1, 1, 5, [9]), localFun('ord_n', 0, 1, 1, 5, [1]), localFun('ord_n', 0, 1, 1, 5, [0, 0]),
    localFun('ord_w', 0, 2 ** 31 + 5, 0, 1), localFun('ord_w', 0, 5, 0, 1), localFun('ord_u', 0, 1, 0, -1),
    localFun('ord_u', 0, 1, 0, 0), new ExportFun('a', 'a', 1)]],
];

describe("deterministic and format: identifiers and funs as map keys, in Erlang's order", () => {
  for (const [name, keys] of identifierKeys) {
    const map = new Map(keys.map((k, i) => [k, i]));
    const source = `maps:from_list([${keys.map((k, i) => `{binary_to_term(${show(encode(k))}), ${i}}`).join(', ')}])`;
    it(`${name}: the bytes of term_to_binary(M, [deterministic])`, async () => {
      const expected = await erl.termToBinary(source, '[deterministic, {minor_version, 2}]');
      assert.equal(show(encode(map, { deterministic: true })), show(expected));
    });
    it(`${name}: format prints the keys in the order of ~tp`, async () => {
      const printed = await erl.eval(`iolist_to_binary(io_lib:format("~tp", [${source}]))`);
      const order = (text) => [...text.matchAll(/=> (\d+)/g)].map((m) => Number(m[1]));
      assert.deepEqual(order(format(map, { width: Infinity })), order(printed.bytes.toString()));
    });
  }
});

describe('minorVersion: as term_to_binary(T, [{minor_version, N}])', () => {
  for (const minor of [0, 1, 2]) {
    for (const [value, source] of terms) {
      it(`${minor}: ${source.length > 64 ? `${source.slice(0, 61)}...` : source}`, async () => {
        const expected = await erl.termToBinary(source, `[deterministic, {minor_version, ${minor}}]`);
        const actual = encode(value, { deterministic: true, minorVersion: minor });
        assert.equal(show(actual), show(expected));
      });
    }
  }

  it('2 is the default output', () => {
    for (const [value] of terms) assert.ok(encode(value, { minorVersion: 2 }).equals(encode(value)));
  });
});

describe('compressionLevel: as {compressed, Level}', () => {
  const values = [
    [1, '1'],
    [atom('abc'), 'abc'],
    ['x'.repeat(1000), 'list_to_binary(lists:duplicate(1000, $x))'],
    [Array.from({ length: 200 }, (_, i) => i % 7), '[I rem 7 || I <- lists:seq(0, 199)]'],
  ];
  for (const [value, source] of values) {
    it(`${source}: read back equal at every level, plain where Erlang writes it plain`, async () => {
      // Erlang writes a list of small integers as a string: its bytes are
      // compared where it writes the term as encode does.
      const sameTerm = encode(value).equals(await erl.termToBinary(source, '[{minor_version, 2}]'));
      for (let level = 0; level <= 9; level++) {
        const bytes = encode(value, { compressionLevel: level });
        const { verdict, printed } = await erl.matches(bytes, source);
        assert.equal(verdict, 'equal', `level ${level}: ${printed}`);
        const erlang = await erl.termToBinary(source, `[{compressed, ${level}}, {minor_version, 2}]`);
        assert.equal(bytes[1] === 80, erlang[1] === 80, `level ${level}: ${show(bytes)} vs ${show(erlang)}`);
        if (bytes[1] !== 80) assert.ok(bytes.equals(encode(value)));
        if (!sameTerm) continue;
        if (ZLIB_ALIKE) {
          assert.equal(show(bytes), show(erlang), `level ${level}`);
        } else if (bytes[1] === 80) {
          // Other zlib builds deflate differently: the header and what the
          // stream inflates to are the same.
          assert.equal(show(bytes.subarray(0, 6)), show(erlang.subarray(0, 6)), `level ${level}`);
          assert.ok(inflateSync(bytes.subarray(6)).equals(inflateSync(erlang.subarray(6))), `level ${level}`);
        }
      }
    });
  }

  it('compress: true compresses whatever the size, at compressionLevel where it is given', async () => {
    assert.equal(encode(1, { compress: true })[1], 80);
    assert.equal(encode(1, { compressionLevel: 6 })[1], 97);
    const always = encode(1, { compress: true, compressionLevel: 9 });
    assert.equal(always[1], 80);
    assert.equal(decode(always), 1);
    assert.ok(encode('x'.repeat(1000), { compress: false, compressionLevel: 9 }).equals(encode('x'.repeat(1000))));
    if (ZLIB_ALIKE) {
      const source = 'list_to_binary(lists:duplicate(1000, $x))';
      assert.equal(show(encode('x'.repeat(1000), { compress: true, compressionLevel: 1 })),
        show(await erl.termToBinary(source, '[{compressed, 1}, {minor_version, 2}]')));
    }
  });
});

describe('atomKeys: string keys of objects as atoms', () => {
  const cases = [
    [{ __struct__: atom('Elixir.User'), name: 'Ada' }, "#{'__struct__' => 'Elixir.User', name => <<\"Ada\">>}"],
    [{ a: { b: [{ c: 1 }] }, 7: 'seven', 'é': 1 }, "#{a => #{b => [#{c => 1}]}, 7 => <<\"seven\">>, 'é' => 1}"],
    [new Map([['k', { v: 1 }]]), '#{<<"k">> => #{v => 1}}'],
  ];
  for (const [value, source] of cases) {
    it(source, async () => {
      const { verdict, printed } = await erl.matches(encode(value, { atomKeys: true }), source);
      assert.equal(verdict, 'equal', printed);
    });
  }

  it("is Elixir's struct %User{name: \"Ada\"}: Erlang reads it as a record-like map", async () => {
    const bytes = encode({ __struct__: atom('Elixir.User'), name: 'Ada' }, { atomKeys: true });
    const reply = await erl.eval("case binary_to_term(Bin) of #{'__struct__' := 'Elixir.User', name := N} -> N end", bytes);
    assert.deepEqual(reply, { type: 'binary', bytes: Buffer.from('Ada') });
  });

  it('a key longer than an atom can be is refused', () => {
    assert.throws(() => encode({ ['x'.repeat(256)]: 1 }, { atomKeys: true }), /An atom name is at most 255 characters/);
    assert.doesNotThrow(() => encode({ ['x'.repeat(256)]: 1 }));
  });
});

describe('decode used: the term and the bytes it took, as binary_to_term(B, [used])', () => {
  const sources = ['a', '{1, <<"two">>}', 'lists:seq(1, 300)', '#{k => [1.5]}'];
  it('a file of concatenated terms reads term by term', async () => {
    const parts = await Promise.all(sources.map((s) => erl.termToBinary(s)));
    const compressedPart = await erl.termToBinary('lists:duplicate(100, hello)', '[compressed]');
    const all = Buffer.concat([...parts, compressedPart, parts[0]]);
    const seen = [];
    for (let at = 0; at < all.length;) {
      const { value, used } = decode(all.subarray(at), { used: true, terms: true });
      const reply = await erl.eval('{_, U} = binary_to_term(Bin, [used]), U', all.subarray(at));
      assert.equal(`${used}`, reply.text);
      seen.push(value);
      at += used;
    }
    assert.equal(seen.length, sources.length + 2);
    assert.deepEqual(seen[4], Array(100).fill(atom('hello')));
  });

  it('takes every other option too, and gives own data properties', () => {
    const bytes = Buffer.concat([encode([1n << 40n, 'x']), Buffer.from([1, 2])]);
    const result = decode(bytes, { used: true, bigintsAsStrings: true, binaries: 'buffer' });
    assert.deepEqual(Object.keys(result), ['value', 'used']);
    assert.deepEqual(result, { value: ['1099511627776', Buffer.from('x')], used: bytes.length - 2 });
    assert.deepEqual(decode(encode(1), { used: true }), { value: 1, used: 3 });
  });

  it('a term cut short is still refused', () => {
    assert.throws(() => decode(encode([1, 2]).subarray(0, 5), { used: true }), /^Error: BufferSizeMismatch$/);
  });
});

describe('decode numbersWhenSafe: big integers of safe values as numbers', () => {
  it('on what Erlang writes, in lists of numbers and alone', async () => {
    const source = '[1 bsl 31, (1 bsl 53) - 1, -((1 bsl 53) - 1), 1 bsl 53, -(1 bsl 53), 1 bsl 64, 5, 1.5]';
    const bytes = await erl.termToBinary(source);
    const expected = [2 ** 31, 2 ** 53 - 1, -(2 ** 53 - 1), 2n ** 53n, -(2n ** 53n), 2n ** 64n, 5, 1.5];
    assert.deepEqual(decode(bytes, { numbersWhenSafe: true }), expected);
    assert.deepEqual(decode(bytes, { numbersWhenSafe: true, bigintsAsStrings: true }),
      expected.map((v) => (typeof v === 'bigint' ? `${v}` : v)));
    assert.deepEqual(decode(bytes, { numbersWhenSafe: true, terms: true }), expected);
    const millis = await erl.termToBinary('{1734567890123, [a]}');
    assert.deepEqual(decode(millis, { numbersWhenSafe: true }), [1734567890123, ['a']]);
    assert.equal(decode(await erl.termToBinary('1 bsl 40'), { numbersWhenSafe: true }), 2 ** 40);
    assert.equal(decode(await erl.termToBinary('1 bsl 40')), 2n ** 40n);
  });
});

describe('safeIntegers: integral numbers beyond 32 bits as the integers they are', () => {
  // [number, Erlang's integer]: the edges of 32 bits and of safe integers,
  // either sign, a millisecond timestamp, a file size.
  const wide = [
    [2 ** 32, '1 bsl 32'], [-(2 ** 31) - 1, '-(1 bsl 31) - 1'], [2 ** 53 - 1, '(1 bsl 53) - 1'],
    [-(2 ** 53 - 1), '-((1 bsl 53) - 1)'], [2 ** 40, '1 bsl 40'], [-(2 ** 40), '-(1 bsl 40)'],
    [1767484800000, '1767484800000'], [-1767484800000, '-1767484800000'], [2 ** 48 + 1, '(1 bsl 48) + 1'],
  ];
  // Numbers the option leaves alone: 32-bit integers, floats, numbers past
  // 2^53 (which a double cannot tell from their neighbours).
  const others = [[1, '1'], [-1, '-1'], [2 ** 32 - 1, '(1 bsl 32) - 1'], [-(2 ** 31), '-(1 bsl 31)'], [1.5, '1.5'],
    [2 ** 53, '9007199254740992.0'], [-(2 ** 60), '-1152921504606846976.0'], [1e300, '1.0e300'], [-0, '0']];

  it('writes them as term_to_binary writes the integer, alone, in lists and maps, deterministic too', async () => {
    for (const [value, source] of [...wide, ...others]) {
      const expected = await erl.termToBinary(source, '[{minor_version, 2}]');
      assert.deepStrictEqual(encode(value, { safeIntegers: true }), expected, source);
    }
    const list = wide.map(([v]) => v).concat(others.map(([v]) => v));
    const listErl = `[${wide.map(([, s]) => s).concat(others.map(([, s]) => s)).join(', ')}]`;
    assert.deepStrictEqual(encode(list, { safeIntegers: true }), await erl.termToBinary(listErl, '[{minor_version, 2}]'));
    const map = new Map(wide.map(([v], i) => [v, i]));
    const mapErl = `#{${wide.map(([, s], i) => `${s} => ${i}`).join(', ')}}`;
    assert.deepStrictEqual(encode(map, { safeIntegers: true, deterministic: true }),
      await erl.termToBinary(mapErl, '[deterministic, {minor_version, 2}]'));
    assert.deepStrictEqual(encode({ at: 1767484800000 }, { safeIntegers: true, minorVersion: 0 }),
      await erl.termToBinary('#{<<"at">> => 1767484800000}', '[{minor_version, 0}]'));
  });

  it('with numbersWhenSafe on decode, the round trip of timestamps and sizes is exact', async () => {
    const values = [...wide, ...others].map(([v]) => v);
    assert.deepStrictEqual(decode(encode(values, { safeIntegers: true }), { numbersWhenSafe: true }), values.map((v) => (Object.is(v, -0) ? 0 : v)));
    const { verdict } = await erl.matches(encode(values, { safeIntegers: true }), `[${[...wide, ...others].map(([, s]) => s).join(', ')}]`);
    assert.equal(verdict, 'equal');
    // By default they stay floats.
    assert.deepStrictEqual(encode(2 ** 40), await erl.termToBinary('1099511627776.0'));
  });
});

describe('option values that are refused', () => {
  const cases = [
    [() => encode(1, { compressionLevel: 10 }), 'The compressionLevel option must be a whole number from 0 to 9'],
    [() => encode(1, { compressionLevel: -1 }), 'The compressionLevel option must be a whole number from 0 to 9'],
    [() => encode(1, { compressionLevel: 1.5 }), 'The compressionLevel option must be a whole number from 0 to 9'],
    [() => encode(1, { compressionLevel: NaN }), 'The compressionLevel option must be a whole number from 0 to 9'],
    [() => encode(1, { compress: 'x' }), 'boolean_expected'],
    [() => encode(1, { compress: 6 }), 'boolean_expected'],
    [() => encode(1, { minorVersion: 3 }), 'The minorVersion option must be 0, 1 or 2'],
    [() => encode(1, { minorVersion: '1' }), 'The minorVersion option must be 0, 1 or 2'],
    [() => encode(1, { minorVersion: null }), 'The minorVersion option must be 0, 1 or 2'],
    [() => encode(1, { deterministic: 1 }), 'boolean_expected'],
    [() => encode(1, { atomKeys: 'yes' }), 'boolean_expected'],
    [() => encode(1, { safeIntegers: 1 }), 'boolean_expected'],
    [() => decode(encode(1), { used: 1 }), 'boolean_expected'],
    [() => decode(encode(1), { numbersWhenSafe: null }), 'boolean_expected'],
  ];
  for (const [call, message] of cases) {
    it(`${call.toString().slice(6)}: ${message}`, () => {
      assert.throws(call, (err) => err instanceof Error && err.message === message);
    });
  }
});
