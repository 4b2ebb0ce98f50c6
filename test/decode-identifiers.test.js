'use strict';

// Decoding of pids, ports, references and export funs: plain objects whose
// fields are range-checked against the widths the format gives them.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { decode } = require('../');
const {
  term, bytes, u16, u32, small, bin, atom, tuple, list, throwsExactly, show,
} = require('./helpers/bytes');

const N = atom('n'); // a one-letter node atom
const MAX = 0xffffffff;
const pid = (node, id, serial, creation) => [103, node, u32(id), u32(serial), creation];
const newPid = (node, id, serial, creation) => [88, node, u32(id), u32(serial), u32(creation)];
const port = (node, id, creation) => [102, node, u32(id), creation];
const newPort = (node, id, creation) => [89, node, u32(id), u32(creation)];
const ref = (node, id, creation) => [101, node, u32(id), creation];
const newRef = (node, creation, ids) => [114, u16(ids.length), node, creation, ids.map(u32)];
const newerRef = (node, creation, ids) => [90, u16(ids.length), node, u32(creation), ids.map(u32)];
const fun = (mod, f, arity) => [113, mod, f, arity];

const nonode = [100, 0, 13, ...Buffer.from('nonode@nohost')];

test('identifiers decode to plain objects with their fields in wire order', async (t) => {
  const cases = [
    // Written by Erlang/OTP 25: self(), make_ref(), hd(erlang:ports()), fun lists:map/2.
    [bytes(131, 88, nonode, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0),
      { node: 'nonode@nohost', id: 9, serial: 0, creation: 0 }],
    [bytes(131, 90, 0, 3, nonode, 0, 0, 0, 0, 0, 0, 36, 40, 164, 148, 0, 2, 209, 137, 36, 0),
      { node: 'nonode@nohost', creation: 0, id: [9256, 2761162754, 3515425792] }],
    [bytes(131, 89, nonode, 0, 0, 0, 0, 0, 0, 0, 0), { node: 'nonode@nohost', id: 0, creation: 0 }],
    [bytes(131, 113, 100, 0, 5, 'lists', 100, 0, 3, 'map', 97, 2), { mod: 'lists', fun: 'map', arity: 2 }],
    // Largest accepted values; Erlang accepts these too.
    [term(pid(N, 32767, 8191, 3)), { node: 'n', id: 32767, serial: 8191, creation: 3 }],
    [term(newPid(N, 32767, 8191, MAX)), { node: 'n', id: 32767, serial: 8191, creation: MAX }],
    [term(port(N, 268435455, 3)), { node: 'n', id: 268435455, creation: 3 }],
    [term(newPort(N, 268435455, MAX)), { node: 'n', id: 268435455, creation: MAX }],
    [term(ref(N, 262143, 3)), { node: 'n', id: [262143], creation: 3 }],
    [term(newRef(N, 3, [])), { node: 'n', creation: 3, id: [] }],
    [term(newRef(N, 0, [262143, MAX, MAX])), { node: 'n', creation: 0, id: [262143, MAX, MAX] }],
    [term(newerRef(N, MAX, [])), { node: 'n', creation: MAX, id: [] }],
    [term(newerRef(N, 7, [MAX, 0, MAX])), { node: 'n', creation: 7, id: [MAX, 0, MAX] }],
    [term(fun(atom('m'), atom('f'), small(0))), { mod: 'm', fun: 'f', arity: 0 }],
    [term(fun(atom('m'), atom('f'), small(255))), { mod: 'm', fun: 'f', arity: 255 }],
    // The node, module and function are atoms of any form, decoded as atoms are.
    [term(pid([100, 0, 3, 'nil'], 1, 2, 0)), { node: null, id: 1, serial: 2, creation: 0 }],
    [term(pid([115, 4, 'true'], 1, 2, 0)), { node: true, id: 1, serial: 2, creation: 0 }],
    [term(port([118, 0, 5, 'false'], 1, 0)), { node: false, id: 1, creation: 0 }],
    [term(ref([119, 4, 'null'], 1, 0)), { node: null, id: [1], creation: 0 }],
    [term(pid([100, 0, 5, 'n', 0xe9, 'e@h'], 1, 2, 0)), { node: 'née@h', id: 1, serial: 2, creation: 0 }], // Latin-1
    [term(pid([119, 0], 0, 0, 0)), { node: '', id: 0, serial: 0, creation: 0 }],
    [term(fun([115, 3, 'nil'], [118, 0, 4, 'true'], small(1))), { mod: null, fun: true, arity: 1 }],
  ];
  for (const [buf, expected] of cases) {
    await t.test(show(buf), () => {
      const got = decode(buf);
      assert.deepStrictEqual(got, expected);
      assert.deepStrictEqual(Object.keys(got), Object.keys(expected));
      assert.equal(Object.getPrototypeOf(got), Object.prototype);
    });
  }
});

test('identifiers consume exactly their bytes inside containers', async (t) => {
  const cases = [
    [term(tuple(newerRef(N, 1, [MAX, 2, 3]), small(9))), [{ node: 'n', creation: 1, id: [MAX, 2, 3] }, 9]],
    [term(list(newRef(N, 1, [4, 5]), pid(N, 1, 2, 3), small(9))),
      [{ node: 'n', creation: 1, id: [4, 5] }, { node: 'n', id: 1, serial: 2, creation: 3 }, 9]],
    [term(tuple(fun(atom('m'), atom('f'), small(2)), newPort(N, 5, 6), ref(N, 7, 1), bin('end'))),
      [{ mod: 'm', fun: 'f', arity: 2 }, { node: 'n', id: 5, creation: 6 }, { node: 'n', id: [7], creation: 1 }, 'end']],
  ];
  for (const [buf, expected] of cases) {
    await t.test(show(buf), () => assert.deepStrictEqual(decode(buf), expected));
  }
});

test('fields outside their width give SignificantBitError', async (t) => {
  const cases = [
    term(pid(N, 0, 0, 4)),
    term(pid(N, 0, 0, 255)),
    term(port(N, 0, 4)),
    term(ref(N, 262144, 0)),
    term(ref(N, 0, 4)),
    term(newRef(N, 4, [1])),
    term(newRef(N, 0, [262144])),
    term(newRef(N, 0, [262144, 1, 1])),
    term(newRef(N, 255, [])),
    // The range check comes right after the field, before the rest is read.
    term(103, N, u32(0), u32(0), 4),
    term(114, u16(3), N, 0, u32(262144)),
  ];
  for (const buf of cases) {
    await t.test(show(buf), () => throwsExactly(() => decode(buf), 'SignificantBitError'));
  }
});

// OTP 25 reads a pid's id and serial and a port's id as any 32-bit value,
// in the old forms too, and writes them back in the new forms: they decode,
// and what the exact mode gives encodes to a term Erlang finds =:= to the
// one it read.
test('pid and port fields of the widths OTP 25 reads decode, and round-trip', async () => {
  const { encode } = require('../');
  const { startPeer } = require('./helpers/erlang-peer');
  const erl = startPeer();
  try {
    const cases = [
      [term(newPid(N, 32768, 0, 1)), { node: 'n', id: 32768, serial: 0, creation: 1 }],
      [term(newPid(N, 0, 8192, 1)), { node: 'n', id: 0, serial: 8192, creation: 1 }],
      [term(newPid(N, MAX, MAX, MAX)), { node: 'n', id: MAX, serial: MAX, creation: MAX }],
      [term(pid(N, 32768, 8192, 3)), { node: 'n', id: 32768, serial: 8192, creation: 3 }],
      [term(pid(N, MAX, MAX, 0)), { node: 'n', id: MAX, serial: MAX, creation: 0 }],
      [term(port(N, 268435456, 1)), { node: 'n', id: 268435456, creation: 1 }],
      [term(newPort(N, MAX, 1)), { node: 'n', id: MAX, creation: 1 }],
    ];
    for (const [bytes, expected] of cases) {
      assert.deepStrictEqual(decode(bytes), expected, show(bytes));
      const written = encode(decode(bytes, { terms: true }));
      const { verdict } = await erl.matches(written, `binary_to_term(<<${[...bytes].join(',')}>>)`);
      assert.equal(verdict, 'equal', show(bytes));
    }
  } finally {
    await erl.stop();
  }
});

// Erlang refuses an atom whose bytes are not UTF-8 (badarg); so does the
// exact mode, wherever the atom stands. The plain mapping makes a string of
// them exactly as of a binary holding the same bytes (each ill-formed
// sequence a U+FFFD), through every road a text takes: short and long
// atoms, short and long map keys, the node of a pid.
test('atoms that are not UTF-8: strings as of a binary, refused by the exact mode', async (t) => {
  const message = 'Invalid UTF-8 in atom';
  const bad = [[0xc3, 0x28], [0xff], [0xed, 0xa0, 0x80], [0xf4, 0x90, 0x80, 0x80], [0xc0, 0x80], [0xe2, 0x82], [0x80]];
  const padded = (b) => [...Buffer.alloc(70, 'k'), ...b]; // longer than the keys made once per call
  const smallAtom = (text) => [119, text.length, ...text];
  const atom16 = (text) => [118, u16(text.length), ...text];
  const binary = (text) => [109, u32(text.length), ...text];
  // Each place: the term holding a text term, and what the plain mapping
  // gives for it given the string that the binary of the text decodes to.
  const places = [
    ['small atom', (x) => x, (s) => s],
    ['map key', (x) => [116, u32(1), x, small(1)], (s) => ({ [s]: 1 })],
    ['list element', (x) => [108, u32(1), x, 106], (s) => [s]],
    ['pid node', (x) => newPid(x, 1, 1, 1), (s) => ({ node: s, id: 1, serial: 1, creation: 1 })],
  ];
  for (const b of bad) {
    for (const [length, textOf] of [['', (x) => x], ['long ', padded]]) {
      const text = textOf(b);
      const string = decode(term(binary(text)));
      assert.ok(string.includes('\ufffd'));
      for (const [name, place, expected] of places) {
        for (const form of [smallAtom, atom16]) {
          if (form === smallAtom && text.length > 255) continue;
          const atomTerm = term(place(form(text)));
          await t.test(`${length}${name} ${form === smallAtom ? 119 : 118} ${show(Buffer.from(b))}`, () => {
            assert.deepStrictEqual(decode(atomTerm), expected(string));
            throwsExactly(() => decode(atomTerm, { terms: true }), message);
          });
        }
      }
    }
  }
  // Well-formed ones still decode: é, U+10FFFF, a Latin-1 atom's byte 0xff.
  assert.equal(decode(term(smallAtom([0xc3, 0xa9]))), 'é');
  assert.equal(decode(term(smallAtom([0xf4, 0x8f, 0xbf, 0xbf]))), '\u{10ffff}');
  assert.equal(decode(term(115, 1, 0xff)), 'ÿ');
  assert.equal(decode(term(smallAtom([0xc3, 0x28]))), '\ufffd(');
});

test('identifier errors', async (t) => {
  const cases = [
    // Not an atom where an atom must stand; the pid tag as last byte is short input.
    [term(103), 'BufferSizeMismatch'],
    [term(pid(small(1), 1, 2, 0)), 'WrongTag'],
    [term(pid(bin('n'), 1, 2, 0)), 'WrongTag'],
    [term(pid([107, 0, 1, 110], 1, 2, 0)), 'WrongTag'],
    [term(pid(tuple(), 1, 2, 0)), 'WrongTag'],
    [term(pid([82, 0], 1, 2, 0)), 'Atom cache ref is not supported'], // passes the atom check
    [term(newPid(small(1), 1, 2, 0)), 'WrongTag'],
    [term(port(small(1), 1, 0)), 'WrongTag'],
    [term(newPort([106], 1, 0)), 'WrongTag'],
    [term(ref(small(1), 1, 0)), 'WrongTag'],
    [term(newRef(small(1), 0, [1])), 'WrongTag'],
    [term(newerRef(small(1), 0, [1])), 'WrongTag'],
    [term(fun(small(1), atom('f'), small(1))), 'WrongTag'],
    [term(fun(atom('m'), bin('f'), small(1))), 'WrongTag'],
    [term(fun([82, 0], atom('f'), small(1))), 'Atom cache ref is not supported'],
    [term(fun(atom('m'), atom('f'), [98, ...u32(2)])), 'WrongTag'], // arity must be SMALL_INTEGER_EXT
    [term(fun(atom('m'), atom('f'), [110, 1, 0, 2])), 'WrongTag'],
    [term(fun(atom('m'), atom('f'), atom('two'))), 'WrongTag'],
    // The length of a reference's id is checked first, before the node.
    [term(newRef(N, 0, [1, 2, 3, 4, 5, 6])), 'Invalid length for new_reference id'],
    [term(114, u16(6)), 'Invalid length for new_reference id'],
    [term(114, u16(6), small(1)), 'Invalid length for new_reference id'],
    [term(114, u16(65535), N, 0), 'Invalid length for new_reference id'],
    [term(newerRef(N, 0, [1, 2, 3, 4, 5, 6])), 'Invalid length for newer_reference id'],
    [term(90, u16(6), small(1)), 'Invalid length for newer_reference id'],
    [term(90, u16(65535)), 'Invalid length for newer_reference id'],
    // Cut short anywhere.
    [term(103, N), 'BufferSizeMismatch'],
    [term(103, 119, 2, 110), 'BufferSizeMismatch'], // inside the node atom
    [term(103, N, 0, 0), 'BufferSizeMismatch'],
    [term(103, N, u32(1), 0, 0, 0), 'BufferSizeMismatch'],
    [term(103, N, u32(1), u32(2)), 'BufferSizeMismatch'], // no creation byte
    [term(88), 'BufferSizeMismatch'],
    [term(88, N, u32(1), u32(2), 0, 0, 0), 'BufferSizeMismatch'],
    [term(102, N, u32(1)), 'BufferSizeMismatch'],
    [term(89, N, u32(1), 0), 'BufferSizeMismatch'],
    [term(101, N, u32(1)), 'BufferSizeMismatch'],
    [term(101), 'BufferSizeMismatch'],
    [term(114), 'BufferSizeMismatch'],
    [term(114, 0), 'BufferSizeMismatch'],
    [term(114, u16(1)), 'BufferSizeMismatch'],
    [term(114, u16(1), N), 'BufferSizeMismatch'],
    [term(114, u16(2), N, 0, u32(1)), 'BufferSizeMismatch'],
    [term(114, u16(1), N, 0, 0, 0, 0), 'BufferSizeMismatch'],
    [term(90, u16(1), N, u32(0)), 'BufferSizeMismatch'],
    [term(90, u16(3), N, 0, 0, 0), 'BufferSizeMismatch'],
    [term(113), 'BufferSizeMismatch'],
    [term(113, atom('m')), 'BufferSizeMismatch'],
    [term(113, atom('m'), atom('f')), 'BufferSizeMismatch'],
    [term(113, atom('m'), atom('f'), 97), 'BufferSizeMismatch'],
  ];
  for (const [buf, message] of cases) {
    await t.test(show(buf), () => throwsExactly(() => decode(buf), message));
  }
});

test('identifier fields are own data properties; no inherited setter runs', () => {
  const names = ['node', 'id', 'serial', 'creation', 'mod', 'fun', 'arity'];
  const calls = [];
  for (const name of names) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true,
      set() {
        calls.push(name);
      },
    });
  }
  try {
    const values = [
      decode(term(newPid(N, 1, 2, 3))),
      decode(term(newPort(N, 1, 2))),
      decode(term(newerRef(N, 1, [1, 2]))),
      decode(term(fun(atom('m'), atom('f'), small(2)))),
    ];
    assert.deepEqual(calls, []);
    for (const value of values) {
      for (const key of Object.keys(value)) {
        assert.deepEqual(Object.getOwnPropertyDescriptor(value, key), {
          value: value[key], writable: true, enumerable: true, configurable: true,
        });
      }
    }
    assert.equal(values[0].id, 1);
  } finally {
    for (const name of names) delete Object.prototype[name];
  }
});

test('no setter on Array.prototype runs while the input is read', () => {
  // A setter that ran mid-decode could detach or rewrite the input.
  const input = term(newerRef(N, 1, [7, 8]));
  let calls = 0;
  Object.defineProperty(Array.prototype, 0, {
    configurable: true,
    set() {
      calls += 1;
    },
  });
  try {
    const value = decode(input);
    assert.equal(calls, 0);
    assert.deepEqual(Object.getOwnPropertyDescriptor(value.id, 0), {
      value: 7, writable: true, enumerable: true, configurable: true,
    });
    assert.equal(value.id.length, 2);
  } finally {
    delete Array.prototype[0];
  }
});
