'use strict';

// Decoding of the four atom forms, STRING_EXT and BINARY_EXT.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { decode } = require('../');
const { term, bytes, u16, u32, utf8, throwsExactly, show } = require('./helpers/bytes');

// Builds an atom term of the given form around raw text bytes.
const atomForms = {
  ATOM_EXT: (b) => [100, ...u16(b.length), ...b],
  SMALL_ATOM_EXT: (b) => [115, b.length, ...b],
  ATOM_UTF8_EXT: (b) => [118, ...u16(b.length), ...b],
  SMALL_ATOM_UTF8_EXT: (b) => [119, b.length, ...b],
};

test('atom texts, in every atom form', async (t) => {
  const cases = [
    ['', ''],
    ['true', true],
    ['false', false],
    ['nil', null],
    ['null', null],
    ['True', 'True'],
    ['FALSE', 'FALSE'],
    ['Nil', 'Nil'],
    ['NULL', 'NULL'],
    ['undefined', 'undefined'],
    ['tru', 'tru'],
    ['truex', 'truex'],
    ['nul', 'nul'],
    ['nill', 'nill'],
    ['falsey', 'falsey'],
    ['hello', 'hello'],
    ['a\0b', 'a\0b'], // a zero byte stays in the string
    ['nil\0', 'nil\0'],
  ];
  for (const [form, build] of Object.entries(atomForms)) {
    for (const [text, expected] of cases) {
      const buf = term(build(Buffer.from(text, 'latin1')));
      await t.test(`${form} ${JSON.stringify(text)}`, () => assert.strictEqual(decode(buf), expected));
    }
  }
  for (const form of ['ATOM_EXT', 'ATOM_UTF8_EXT']) {
    await t.test(`${form} with a 300-byte text`, () => {
      const text = 'abcdefghij'.repeat(30);
      assert.equal(decode(term(atomForms[form](Buffer.from(text)))), text);
    });
    await t.test(`${form} with a 65535-byte text`, () => {
      const text = 'z'.repeat(65535);
      assert.equal(decode(term(atomForms[form](Buffer.from(text)))), text);
    });
  }
});

// ATOM_EXT and SMALL_ATOM_EXT are Latin-1: each byte is one code point. The
// UTF-8 forms take their bytes as UTF-8.
test('ATOM_EXT and SMALL_ATOM_EXT are Latin-1, the UTF-8 forms UTF-8', async (t) => {
  const latin1 = [
    [[99, 97, 102, 233], 'café'],
    [[233], 'é'],
    [[0x80, 0x9f, 0xa0, 0xff], '\u0080\u009f\u00a0\u00ff'],
    [[0xc3, 0xa9], '\u00c3\u00a9'], // UTF-8 bytes of é read as two Latin-1 characters
    [[0xe2, 0x82, 0xac], '\u00e2\u0082\u00ac'],
    [new Array(300).fill(0xe9), 'é'.repeat(300)],
    [[...Buffer.from('true')], true],
    [[...Buffer.from('nil')], null],
  ];
  for (const form of ['ATOM_EXT', 'SMALL_ATOM_EXT']) {
    for (const [raw, expected] of latin1) {
      if (form === 'SMALL_ATOM_EXT' && raw.length > 255) continue;
      const buf = term(atomForms[form](raw));
      await t.test(`${form} ${show(buf)}`, () => assert.strictEqual(decode(buf), expected));
    }
  }
  const utf8Cases = [
    [utf8('café'), 'café'],
    [utf8('α'), 'α'],
    [utf8('€'), '€'],
    [utf8('😀'), '😀'],
    [utf8('é'.repeat(100)), 'é'.repeat(100)],
  ];
  for (const form of ['ATOM_UTF8_EXT', 'SMALL_ATOM_UTF8_EXT']) {
    for (const [raw, expected] of utf8Cases) {
      const buf = term(atomForms[form](raw));
      await t.test(`${form} ${show(buf)}`, () => assert.strictEqual(decode(buf), expected));
    }
  }
  await t.test('bytes written by Erlang', () => {
    assert.equal(decode(bytes(131, 100, 0, 4, 99, 97, 102, 233)), 'café'); // list_to_atom([99,97,102,233])
    assert.equal(decode(bytes(131, 119, 2, 206, 177)), 'α'); // list_to_atom([16#3b1])
  });
});

test('STRING_EXT gives an array of byte values', async (t) => {
  const cases = [
    [term(107, 0, 0), []],
    [term(107, 0, 3, 97, 98, 99), [97, 98, 99]], // what Erlang writes for "abc"
    [term(107, 0, 4, 0, 1, 128, 255), [0, 1, 128, 255]],
    [term(107, u16(1000), new Array(1000).fill(7)), new Array(1000).fill(7)],
  ];
  for (const [buf, expected] of cases) {
    await t.test(show(buf), () => assert.deepStrictEqual(decode(buf), expected));
  }
});

test('BINARY_EXT gives a string of the bytes taken as UTF-8', async (t) => {
  const cases = [
    [[], ''],
    [utf8('a'), 'a'],
    [[97, 0, 98], 'a\u0000b'],
    [[0], '\u0000'],
    [utf8('true'), 'true'], // not the boolean
    [utf8('nil'), 'nil'], // not null
    [utf8('null'), 'null'],
    [utf8('é€😀'), 'é€😀'],
    [[233], '\ufffd'], // a lone Latin-1 byte is not UTF-8
    [[97, 0xff, 98], 'a\ufffdb'],
    [utf8('x'.repeat(70000)), 'x'.repeat(70000)],
  ];
  for (const [raw, expected] of cases) {
    const buf = term(109, u32(raw.length), raw);
    await t.test(show(buf), () => {
      const got = decode(buf);
      assert.equal(typeof got, 'string');
      assert.equal(got, expected);
    });
  }
});

test('atoms, strings and binaries cut short give BufferSizeMismatch', async (t) => {
  const cases = [
    term(100),
    term(100, 0),
    term(100, 0, 3, 97, 98), // text one byte short
    term(115), // no length byte
    term(115, 3, 97, 98),
    term(118, 0),
    term(118, 0, 1),
    term(118, 255, 255, 97),
    term(119), // no length byte
    term(119, 1),
    term(119, 4, 't', 'r', 'u'),
    term(107),
    term(107, 0),
    term(107, 0, 3, 97, 98),
    term(107, 255, 255),
    term(109),
    term(109, 0, 0, 0),
    term(109, 0, 0, 0, 2, 97), // length exceeds the rest by one
    term(109, 255, 255, 255, 255, 97),
  ];
  for (const buf of cases) {
    await t.test(show(buf), () => throwsExactly(() => decode(buf), 'BufferSizeMismatch'));
  }
});

test('short ASCII binaries, made from one text, among other strings and values', () => {
  const { bin, small, list, tuple, map } = require('./helpers/bytes');
  const texts = ['a', '', 'twelve chars', 'thirteen char', 'é', 'ab\u0000', 'x'.repeat(70), 'ok'];
  const cases = [
    [list(...texts.map(bin)), texts],
    [list(...texts.map(bin), small(1)), [...texts, 1]],
    [tuple(bin('a'), list(bin('b'), bin('é')), map([bin('k'), bin('v')])), ['a', ['b', 'é'], { k: 'v' }]],
    [map(...texts.map((t, i) => [bin(`k${i}`), bin(t)])),
      Object.fromEntries(texts.map((t, i) => [`k${i}`, t]))],
  ];
  for (const [wire, expected] of cases) {
    const input = term(wire);
    assert.deepStrictEqual(decode(input), expected, show(input));
  }
});
