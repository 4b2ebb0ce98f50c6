'use strict';

// parse(text) against Erlang's own reading of the same text
// (erl_scan:string, erl_parse:parse_term): what it gives is what the exact
// mode decodes from Erlang's bytes of the term; encode writes it back as a
// term =:= to Erlang's, byte for byte Erlang's under deterministic; and
// parse(format(v)) is v. The texts are a table of the syntax, and every
// term of the interop suites as Erlang prints it (~tp and ~w).

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { decode, encode } = require('etf-napi');
const { parse, format, atom, tuple, float, ImproperList, BitBinary, ExportFun } = require('etf-napi/terms');
const { errorInfo } = require('etf-napi/errors');
const { startPeer } = require('./helpers/erlang-peer');
const { TERMS, EXACT_TERMS } = require('./helpers/interop-terms');

const EXACT = { terms: true, binaries: 'buffer' };
const DEEP = { maxDepth: 1000 };

// The syntax Erlang reads and the shell writes.
const SYNTAX = [
  // Atoms: bare, quoted, escaped, Latin-1 and beyond, reserved words quoted.
  'ok', "'hello world'", "''", "'a\\'b\\\\c'", "'\\x{65E5}\\n'", 'café', "'日本'", "'end'", 'a@b_C9',
  'true', 'false', 'nil', 'null', 'undefined', "'true'",
  // Integers: signs, bases, characters, separators, sizes of every tag.
  '0', '-1', '+7', '- 5', '255', '256', '2147483647', '-2147483648', '2147483648', '-2147483649',
  '4294967295', '12345678901234567890', '-12345678901234567890', '16#FF', '2#1010', '36#zz', '-16#10',
  '$a', '$\\n', '$\\x{1F600}', '$ ', '1_000_000', '16#ff_ff',
  // Floats: integral ones, -0.0, exponents, the extremes.
  '1.5', '-1.5', '1.0', '-0.0', '0.0', '4294967295.0', '4294967296.0', '1.0e10', '1.5E-7', '2.0e+3',
  '1.7976931348623157e308', '5.0e-324', '1_0.2_5',
  // Strings: lists of character codes, side by side, escapes.
  '"abc"', '""', '"ab" "cd"', '"日本"', '"a\\tb\\"c\\\\"', '"\\101\\x42\\^A\\e\\s\\d"', '"é"',
  // Lists, improper lists, tuples.
  '[]', '[1, 2, 3]', '[a | b]', '[1, 2 | [3]]', '[1 | [2 | []]]', '[[1 | 2] | 3]', '[1, 2 | "ab"]',
  '{}', '{a}', '{ok, [1, <<"x">>]}', '{{}, {{}}, [{}]}',
  // Binaries and bit strings.
  '<<>>', '<<"abc">>', '<<1, 2, 3>>', '<<"é"/utf8>>', '<<"é">>', '<<255, 97>>', '<<"a", 0, "b">>',
  '<<1, 2, 3:4>>', '<<1:1>>', '<<1:16, 5:3>>', '<<-1:8, -2:16>>', '<<"ab":3>>', '<<256>>', '<<1:100>>', '<<-1:70, 1:1, 12345678901234567890:64>>',
  '<<"日本"/utf8, 1>>', '<<"x"/utf16>>', '<<"😀"/utf32>>', '<<"x" "y">>', '<<7/integer>>',
  // Maps, a repeated key's later value kept.
  '#{}', '#{a => 1}', '#{a => 1, a => 2}', '#{[x] => 1, [x] => 2, {y} => 3}', '#{1 => a, 1.0 => b}',
  '#{<<"k">> => #{nested => [#{}]}}',
  // Export funs.
  'fun lists:map/2', "fun 'a b':'c d'/0", 'fun erlang:self/0', "fun 'café':'日本'/255",
  // Comments, lines, a full stop.
  '{a, % a comment\n b}.', '\n  [1,\n   2]  .  ',
];

// Terms Erlang prints but cannot read back: refused, with the reason.
const REFUSED = [
  ['<0.1.0>', /a pid at line 1, column 1: a pid cannot be read from text/],
  ['[#Ref<0.1.2.3>]', /a reference at line 1, column 2/],
  ['{#Port<0.5>}', /a port at line 1, column 2/],
  ['#Fun<erl_eval.6.1>', /a local fun at line 1, column 1/],
  ['fun() -> ok end', /a local fun at line 1, column 4: only fun Module:Function\/Arity can be read from text/],
  ['X', /the variable X at line 1, column 1: a term holds no variables/],
  ['{a,', /the end of the text at line 1, column 4, where a term was expected/],
  ['[1 2]', /'2' at line 1, column 4, where ',', '\|' or '\]' was expected/],
  ['{a}\n b', /'b' at line 2, column 2, where the end of the term was expected/],
  ["'abc", /the closing ' was expected at line 1, column 5/],
  ['"\\x{D800}"', /a Unicode character in \\x\{...\} was expected/],
  ['1.0e999', /a float within the range of a double was expected/],
  ['<<1.5>>', /where an integer or a string in a binary was expected/],
  ['<<1/float>>', /where integer, utf8, utf16 or utf32 was expected/],
  ['#{a}', /'}' at line 1, column 4, where '=>' was expected/],
  ['begin', /'begin' at line 1, column 1, where a term was expected/],
  ['1 + 2', /'\+' at line 1, column 3, where the end of the term was expected/],
  ['~', /the character "~" at line 1, column 1 is no part of a term/],
  [`'${'a'.repeat(256)}'`, /an atom of 256 characters: an atom is at most 255/],
  ['<<1:99999999999>>', /a segment of 99999999999 bits at line 1, column 5: a segment is at most 67108864 bits here/],
];

describe('parse reads terms as Erlang does', () => {
  let erl;
  before(() => {
    erl = startPeer();
  });
  after(() => erl.stop());

  // Erlang's reading of the text: =:= to binary_to_term of our bytes, its
  // term_to_binary plain and deterministic.
  async function erlangReading(text, ours) {
    const source = Buffer.from(text, 'utf8');
    const head = Buffer.alloc(4);
    head.writeUInt32BE(source.length);
    const reply = await erl.bytes(`<<N:32, Text:N/binary, Ours/binary>> = Bin,
      {ok, Tokens, _} = erl_scan:string(unicode:characters_to_list(Text)),
      {ok, T} = erl_parse:parse_term(case lists:last(Tokens) of {dot, _} -> Tokens; _ -> Tokens ++ [{dot, 1}] end),
      term_to_binary({T =:= binary_to_term(Ours), term_to_binary(T), [term_to_binary(T, [deterministic, {minor_version, 2}]), term_to_binary(T, [deterministic])]})`,
    Buffer.concat([head, source, ours]));
    const [equal, plain, deterministic] = decode(reply, EXACT);
    return { equal, plain, deterministic };
  }

  function parsed(text, options) {
    try {
      return parse(text, options);
    } catch (err) {
      err.message += ` (in ${JSON.stringify(text.slice(0, 200))})`;
      throw err;
    }
  }

  // The values of the text against Erlang's bytes of its term, plain and
  // deterministic: of minor version 2, encode's default, and of OTP 25's
  // default, 1 (atoms as ATOM_EXT), which minorVersion: 1 writes.
  function compare(text, plain, [deterministic, deterministicOtp25]) {
    const buffers = parsed(text, { binaries: 'buffer' });
    const exact = decode(plain, EXACT);
    assert.deepStrictEqual(buffers, exact, text);
    assert.deepStrictEqual(encode(buffers, { ...DEEP, deterministic: true }), deterministic, text);
    assert.deepStrictEqual(encode(parsed(text), { ...DEEP, deterministic: true }), deterministic, text);
    assert.deepStrictEqual(encode(buffers, { ...DEEP, deterministic: true, minorVersion: 1 }), deterministicOtp25, text);
    // Printed and read again, the values are the same.
    assert.deepStrictEqual(parse(format(exact), { binaries: 'buffer' }), exact, text);
    const strings = decode(plain, { terms: true });
    assert.deepStrictEqual(parse(format(strings)), strings, text);
  }

  async function check(text) {
    const value = parsed(text);
    const { equal, plain, deterministic } = await erlangReading(text, encode(value, DEEP));
    assert.equal(equal, true, `Erlang reads ${JSON.stringify(text)} as another term than ${format(value)}`);
    compare(text, plain, deterministic);
  }

  it('the syntax of terms', async () => {
    for (const text of SYNTAX) await check(text);
  });

  it('every term of the interop suites, as Erlang prints it with ~tp and ~w', async (t) => {
    const sources = [...Object.values(TERMS).flatMap((cases) => cases.map(([source]) => source)), ...EXACT_TERMS];
    for (const source of sources) {
      for (const control of ['~tp', '~tw']) {
        // The printed text, and whether Erlang reads it back as the term.
        // The printed text, whether Erlang reads it back as the term, and
        // the term's bytes. Large terms are printed with ~tw alone (~tp lays
        // them out slowly) and their text not read back by Erlang (its
        // scanner takes a second for 300 KB): their syntax is that of the
        // smaller ones, and their values are checked against the term's bytes.
        const reply = await erl.bytes(`T = begin ${source} end,
          Large = erlang:external_size(T) > 20000,
          P = case {"${control}", Large} of {"~tp", true} -> ""; _ -> io_lib:format("${control}", [T]) end,
          Back = Large orelse
                 try {ok, Ts, _} = erl_scan:string(lists:flatten(P) ++ "."), {ok, R} = erl_parse:parse_term(Ts), R =:= T
                 catch _:_ -> false end,
          term_to_binary({unicode:characters_to_binary(P), Back, Large,
                          term_to_binary(T), [term_to_binary(T, [deterministic, {minor_version, 2}]), term_to_binary(T, [deterministic])]})`);
        const [printed, readsBack, large, plain, deterministic] = decode(reply, EXACT);
        const text = printed.toString('utf8');
        if (text === '') continue;
        // Identifiers and local funs print as Erlang cannot read them back.
        if (/<\d+\.\d+\.\d+>|#Port<|#Ref<|#Fun</.test(text)) {
          assert.throws(() => parse(text), /cannot be read from text/, source);
        } else if (large) {
          compare(text, plain, deterministic);
        } else if (readsBack) {
          await check(text);
        } else {
          t.diagnostic(`Erlang does not read back its own ${control} of ${source}: ${text.slice(0, 80)}`);
        }
      }
    }
  });
});

describe('parse', () => {
  it('gives the values of the exact mode', () => {
    const cases = [
      ['{ok, [1, <<"x">>]}', tuple(atom('ok'), [1, 'x'])],
      ['[a, b | c]', new ImproperList([atom('a'), atom('b')], atom('c'))],
      ['[1, 2 | [3]]', [1, 2, 3]],
      ['"hi"', [104, 105]],
      ['<<255, 97>>', Buffer.from([255, 97])],
      ['<<1, 2, 3:4>>', new BitBinary(Buffer.from([1, 2, 0x30]), 4)],
      ['#{a => 1, a => 2}', new Map([[atom('a'), 2]])],
      ['fun lists:map/2', new ExportFun('lists', 'map', 2)],
      ['[1.0, -0.0, 1.5, 4294967296.0]', [float(1), float(-0), 1.5, 4294967296]],
      ['[2147483647, 2147483648, -2147483649]', [2147483647, 2147483648n, -2147483649n]],
      ['[true, false, nil, null]', [true, false, null, atom('null')]],
    ];
    for (const [text, expected] of cases) assert.deepStrictEqual(parse(text), expected, text);
    assert.deepStrictEqual(parse('<<"x">>', { binaries: 'buffer' }), Buffer.from('x'));
  });

  it('refuses what is no term with a SyntaxError that says where', () => {
    for (const [text, message] of REFUSED) {
      assert.throws(() => parse(text), (err) => err instanceof SyntaxError && message.test(err.message) &&
        err.message.startsWith('Cannot read the term: ') && errorInfo(err).code === 'ERR_ETF_SYNTAX', text);
    }
  });

  it('reads long tuples and strings without growing the stack', () => {
    const n = 300000;
    assert.equal(parse(`{${Array(n).fill(1).join(',')}}`).length, n);
    assert.equal(parse(`"${'x'.repeat(n)}" "y"`).length, n + 1);
    assert.equal(parse(`<<"${'x'.repeat(n)}" "y">>`).length, n + 1);
  });

  it('nests as deep as decode, and refuses bad arguments', () => {
    assert.equal(format(parse(`${'['.repeat(1001)}${']'.repeat(1001)}`), { width: Infinity }).length, 2002);
    assert.throws(() => parse(`${'{'.repeat(1002)}${'}'.repeat(1002)}`), { message: 'Reached nesting limit' });
    assert.throws(() => parse(42), { name: 'TypeError', message: 'parse takes the text of a term, a string' });
    assert.throws(() => parse('a', null), { message: 'parse options must be an object' });
    assert.throws(() => parse('a', { binaries: 'string' }), (err) => err.message === "The binaries option of parse must be 'auto' or 'buffer'" &&
      errorInfo(err).option === 'binaries');
  });
});
