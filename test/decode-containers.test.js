'use strict';

// Decoding of tuples, lists and maps, the tag dispatch around them, the
// nesting limit and the count checks made before anything is built.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { decode } = require('../');
const {
  term, bytes, u32, small, bin, atom, tuple, list, map, floatField, throwsExactly, show,
} = require('./helpers/bytes');

test('tag dispatch: unknown and unsupported tags', async (t) => {
  const cases = [
    [term(), 'BufferSizeMismatch'], // no tag byte at all
    [term(131), 'Unknown tag'],
    [term(0), 'Unknown tag'],
    [term(1, 2, 3), 'Unknown tag'],
    [term(112, 0, 0, 0, 0), 'Unknown tag'], // NEW_FUN_EXT
    [term(117), 'Unknown tag'], // FUN_EXT
    [term(120, 0), 'Unknown tag'], // V4_PORT_EXT: the exact mode's only
    [term(120, 119, 1, 97, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0), 'Unknown tag'],
    [term(121), 'Unknown tag'], // LOCAL_EXT
    [term(200), 'Unknown tag'],
    [term(255), 'Unknown tag'],
    [term(68), 'Distribution header is not supported'],
    [term(68, 1, 2, 3, 4), 'Distribution header is not supported'],
    [term(69), 'Distribution header is not supported'],
    [term(69, 0, 0), 'Distribution header is not supported'],
    [term(77), 'Bit binary is not supported'],
    [term(77, 0, 0, 0, 1, 4, 255), 'Bit binary is not supported'], // a partial last byte
    [term(82), 'Atom cache ref is not supported'],
    [term(82, 0), 'Atom cache ref is not supported'],
    // Deep inside: the first failure ends the whole decode.
    [term(map([bin('k'), list(small(1), [121])])), 'Unknown tag'],
    [term(tuple(small(1), [77, 0, 0, 0, 1, 4, 1])), 'Bit binary is not supported'],
    [term(list(floatField('x'))), 'Failed to parse old float'],
    [term(tuple([103, 97, 1])), 'WrongTag'], // a pid whose node is not an atom
    [term(97, 1, 0), 'BufferSizeMismatch: Items leftover.'],
    [term(tuple(), 106), 'BufferSizeMismatch: Items leftover.'],
  ];
  for (const [buf, message] of cases) {
    await t.test(show(buf), () => throwsExactly(() => decode(buf), message));
  }
});

test('tuples and lists give arrays', async (t) => {
  const elems = [small(1), bin('two'), atom('three'), [106], tuple(small(4))];
  const expectedElems = [1, 'two', 'three', [], [4]];
  const cases = [
    [term(104, 0), []],
    [term(105, u32(0)), []],
    [term(106), []],
    [term(108, u32(0), 106), []],
    [term(tuple(...elems)), expectedElems],
    [term(105, u32(5), elems.flat()), expectedElems],
    [term(list(...elems)), expectedElems],
    [term(104, 255, new Array(255).fill(small(9)).flat()), new Array(255).fill(9)],
    [term(105, u32(300), new Array(300).fill(small(9)).flat()), new Array(300).fill(9)],
    [term(108, u32(300), new Array(300).fill([106]).flat(), 106), new Array(300).fill([])],
    [term(list(list(list()), tuple(tuple()))), [[[]], [[]]]],
    // Erlang: {a, b} and [1, 2] as term_to_binary writes them.
    [bytes(131, 104, 2, 100, 0, 1, 97, 100, 0, 1, 98), ['a', 'b']],
    [bytes(131, 107, 0, 2, 1, 2), [1, 2]],
  ];
  for (const [buf, expected] of cases) {
    await t.test(show(buf), () => {
      const got = decode(buf);
      assert.ok(Array.isArray(got));
      assert.deepStrictEqual(got, expected);
    });
  }
});

test('maps give objects', async (t) => {
  const cases = [
    [term(map()), {}],
    [term(map([bin('a'), small(1)])), { a: 1 }], // the example of the format's overview
    // What Erlang writes for #{<<"a">> => 1, b => [1, 2]}.
    [bytes(131, 116, 0, 0, 0, 2, 100, 0, 1, 98, 107, 0, 2, 1, 2, 109, 0, 0, 0, 1, 97, 97, 1), { b: [1, 2], a: 1 }],
    [term(map([atom('list'), list(tuple(small(1), bin('x')), tuple())])), { list: [[1, 'x'], []] }],
    [term(map([bin('m'), map([bin('n'), map()])])), { m: { n: {} } }],
  ];
  for (const [buf, expected] of cases) {
    await t.test(show(buf), () => assert.deepStrictEqual(decode(buf), expected));
  }
});

test('map keys become property names as JavaScript converts them', async (t) => {
  const cases = [
    // [pairs, own keys in order, value of the object]
    [[[bin('b'), small(1)], [bin('a'), small(2)], [bin('b'), small(3)]], ['b', 'a'], { b: 3, a: 2 }],
    [[[small(1), bin('int')], [bin('1'), bin('bin')]], ['1'], { 1: 'bin' }],
    [[[bin('z'), small(1)], [small(2), small(2)], [small(1), small(3)]], ['1', '2', 'z'], { 1: 3, 2: 2, z: 1 }],
    [[[atom('nil'), small(1)]], ['null'], { null: 1 }],
    [[[atom('true'), small(1)], [atom('false'), small(0)]], ['true', 'false'], { true: 1, false: 0 }],
    [[[tuple(small(1), small(2)), small(1)]], ['1,2'], { '1,2': 1 }],
    [[[[106], small(1)]], [''], { '': 1 }],
    [[[[107, 0, 2, 97, 98], small(1)]], ['97,98'], { '97,98': 1 }],
    [[[map(), small(1)]], ['[object Object]'], { '[object Object]': 1 }],
    [[[floatField('1.5'), small(1)]], ['1.5'], { 1.5: 1 }],
    [[[[70, 128, 0, 0, 0, 0, 0, 0, 0], small(1)]], ['0'], { 0: 1 }], // -0 names the property 0
    [[[[110, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1], small(1)]], ['18446744073709551616'], { '18446744073709551616': 1 }],
    [[[[98, 255, 255, 255, 255], small(1)]], ['-1'], { '-1': 1 }],
  ];
  for (const [pairs, keys, expected] of cases) {
    const buf = term(map(...pairs));
    await t.test(show(buf), () => {
      const got = decode(buf);
      assert.deepStrictEqual(Object.keys(got), keys);
      assert.deepStrictEqual(got, expected);
    });
  }
});

// Pairs are defined as own data properties, as JSON.parse does: neither the
// "__proto__" setter of Object.prototype nor any other inherited accessor runs.
test('map pairs are own data properties', async (t) => {
  const protoKeys = {
    BINARY_EXT: bin('__proto__'),
    ATOM_EXT: [100, 0, 9, ...Buffer.from('__proto__')],
    SMALL_ATOM_EXT: [115, 9, ...Buffer.from('__proto__')],
    ATOM_UTF8_EXT: [118, 0, 9, ...Buffer.from('__proto__')],
    SMALL_ATOM_UTF8_EXT: atom('__proto__'),
  };
  for (const [form, key] of Object.entries(protoKeys)) {
    for (const [valueBytes, value] of [[map([bin('polluted'), small(1)]), { polluted: 1 }], [small(5), 5], [[106], []]]) {
      const buf = term(map([bin('a'), small(1)], [key, valueBytes]));
      await t.test(`"__proto__" as ${form} ${show(buf)}`, () => {
        const got = decode(buf);
        assert.equal(Object.getPrototypeOf(got), Object.prototype);
        assert.deepStrictEqual(Object.keys(got), ['a', '__proto__']);
        assert.deepStrictEqual(Object.getOwnPropertyDescriptor(got, '__proto__'),
          { value, writable: true, enumerable: true, configurable: true });
        assert.equal(got.polluted, undefined);
        assert.equal({}.polluted, undefined);
      });
    }
  }

  await t.test('inherited setters and read-only properties on Object.prototype', () => {
    // Built before the hooks go in: filling arrays would run the '7' setter.
    const buf = term(map(
      [bin('hook'), small(1)],
      [small(7), small(2)],
      [atom('readOnly'), small(3)],
      [bin('__proto__'), map([bin('hook'), small(4)])],
    ));
    const ran = [];
    const names = ['hook', '7', 'readOnly'];
    try {
      Object.defineProperty(Object.prototype, 'hook', {
        configurable: true, set(v) { ran.push(['hook', v]); }, get() { return 'inherited'; },
      });
      Object.defineProperty(Object.prototype, '7', {
        configurable: true, set(v) { ran.push(['7', v]); }, get() { return 'inherited'; },
      });
      Object.defineProperty(Object.prototype, 'readOnly', { configurable: true, writable: false, value: 'inherited' });
      const got = decode(buf);
      assert.deepStrictEqual(ran, []);
      assert.equal(Object.getPrototypeOf(got), Object.prototype);
      for (const [name, value] of [['hook', 1], ['7', 2], ['readOnly', 3]]) {
        assert.deepStrictEqual(Object.getOwnPropertyDescriptor(got, name),
          { value, writable: true, enumerable: true, configurable: true }, name);
      }
      assert.deepStrictEqual(Object.getOwnPropertyDescriptor(got.__proto__, 'hook'),
        { value: 4, writable: true, enumerable: true, configurable: true });
    } finally {
      for (const name of names) delete Object.prototype[name];
    }
    assert.deepStrictEqual(names.filter((n) => n in {}), []);
  });
});

test('list tails other than NIL_EXT, and containers cut short', async (t) => {
  const cases = [
    [term(108, u32(2), small(1), small(2), 100, 0, 1, 97), 'Invalid tail'], // [1, 2 | a]
    [bytes(131, 108, 0, 0, 0, 1, 97, 1, 100, 0, 1, 97), 'Invalid tail'], // Erlang's [1 | a]
    [term(108, u32(2), small(1), small(2), 107, 0, 1, 5), 'Invalid tail'],
    [term(108, u32(2), small(1), small(2), list(small(3))), 'Invalid tail'],
    [term(108, u32(1), small(1), 97, 2), 'Invalid tail'],
    [term(108, u32(0), 104, 0), 'Invalid tail'],
    [term(108, u32(1), small(1), 100), 'Invalid tail'], // the tail is not decoded
    [term(108, u32(1), small(1), 255), 'Invalid tail'],
    [term(108, u32(2), small(1), small(2)), 'BufferSizeMismatch'], // no tail byte
    [term(108, u32(0)), 'BufferSizeMismatch'],
    [term(108, 0, 0, 0), 'BufferSizeMismatch'],
    [term(108), 'BufferSizeMismatch'],
    [term(104), 'BufferSizeMismatch'],
    [term(104, 2, small(1)), 'BufferSizeMismatch'],
    [term(104, 255, small(1), small(2)), 'BufferSizeMismatch'],
    [term(104, 1, 97), 'BufferSizeMismatch'],
    [term(105, 0, 0), 'BufferSizeMismatch'],
    [term(105, u32(2), small(1)), 'BufferSizeMismatch'],
    [term(105, 255, 255, 255, 255, small(1), small(2)), 'BufferSizeMismatch'],
    [term(108, 255, 255, 255, 255, small(1), small(2), 106), 'BufferSizeMismatch'],
    [term(116), 'BufferSizeMismatch'],
    [term(116, 0, 0, 0), 'BufferSizeMismatch'],
    [term(116, u32(1), small(1)), 'BufferSizeMismatch'], // key without value
    [term(116, u32(2), small(1), small(2)), 'BufferSizeMismatch'],
    [term(116, 255, 255, 255, 255, small(1), small(2)), 'BufferSizeMismatch'],
  ];
  for (const [buf, message] of cases) {
    await t.test(show(buf), () => throwsExactly(() => decode(buf), message));
  }
});

// A count that the rest of the input cannot hold fails before the array is
// made: every tuple or list element takes at least one byte, every map pair
// two. Each case is a 10-byte input; making an array of that length first
// would take gigabytes.
test('counts larger than the input can hold give BufferSizeMismatch', async (t) => {
  for (const count of [1e8, 134217725, 134217726, 4e8, 2 ** 31, 0xffffffff]) {
    for (const tag of [105, 108, 116]) {
      const buf = term(tag, u32(count), small(1), small(2));
      await t.test(show(buf), () => {
        assert.equal(buf.length, 10);
        throwsExactly(() => decode(buf), 'BufferSizeMismatch');
      });
    }
  }
  const exact = [
    // Counts that exactly fill the rest are accepted.
    [term(105, u32(3), 106, 106, 106), [[], [], []]],
    [term(108, u32(2), 106, 106, 106), [[], []]],
    [term(116, u32(2), 106, 106, 106, 106), { '': [] }],
  ];
  for (const [buf, expected] of exact) {
    await t.test(`fits: ${show(buf)}`, () => assert.deepStrictEqual(decode(buf), expected));
  }
  for (const buf of [term(105, u32(4), 106, 106, 106), term(108, u32(3), 106, 106, 106), term(116, u32(3), 106, 106, 106, 106, 106)]) {
    await t.test(`one too many: ${show(buf)}`, () => throwsExactly(() => decode(buf), 'BufferSizeMismatch'));
  }
});

test('a count above the largest array length throws "Array is too large"', () => {
  // 134217726 NIL_EXT elements fit the input, but no array can have that many.
  const count = 134217726;
  const buf = Buffer.alloc(6 + count + 1, 106);
  buf[0] = 131;
  buf.writeUInt32BE(count, 2);
  for (const tag of [105, 108]) {
    buf[1] = tag;
    throwsExactly(() => decode(buf), 'Array is too large');
  }
});

// Nesting: the top-level term is level 0, each term inside a container one
// level deeper than the container. Level 1000 is the deepest that decodes.
const nestKinds = {
  SMALL_TUPLE_EXT: { open: [104, 1], close: [], down: (v) => v[0] },
  LARGE_TUPLE_EXT: { open: [105, 0, 0, 0, 1], close: [], down: (v) => v[0] },
  LIST_EXT: { open: [108, 0, 0, 0, 1], close: [106], down: (v) => v[0] },
  'MAP_EXT value': { open: [116, 0, 0, 0, 1, 97, 0], close: [], down: (v) => v['0'] },
};

// `depth` containers of one kind around the small integer 7, which then
// stands at level `depth`.
function nested(kind, depth) {
  const { open, close } = nestKinds[kind];
  const buf = Buffer.alloc(1 + depth * (open.length + close.length) + 2);
  buf[0] = 131;
  let at = 1;
  for (let i = 0; i < depth; i++, at += open.length) buf.set(open, at);
  buf[at++] = 97;
  buf[at++] = 7;
  for (let i = 0; i < depth; i++, at += close.length) buf.set(close, at);
  return buf;
}

test('nesting limit', async (t) => {
  for (const kind of Object.keys(nestKinds)) {
    await t.test(`${kind}: a term at level 1000 decodes`, () => {
      let v = decode(nested(kind, 1000));
      for (let i = 0; i < 1000; i++) v = nestKinds[kind].down(v);
      assert.equal(v, 7);
    });
    for (const depth of [1001, 1002, 1000000]) {
      await t.test(`${kind}: nested ${depth} deep`, () => {
        throwsExactly(() => decode(nested(kind, depth)), 'Reached nesting limit');
      });
    }
  }
  await t.test('mixed containers: every kind counts one level', () => {
    const levels = (n) => Array.from({ length: n }, (_, i) => Object.values(nestKinds)[i % 4]);
    const build = (n) => term(levels(n).map((k) => k.open), 97, 7, levels(n).reverse().map((k) => k.close));
    let v = decode(build(1000));
    for (const k of levels(1000)) v = k.down(v);
    assert.equal(v, 7);
    throwsExactly(() => decode(build(1001)), 'Reached nesting limit');
  });
  await t.test('the empty containers count as terms too', () => {
    const open = new Array(1000).fill([104, 1]);
    assert.ok(Array.isArray(decode(term(open, 106))));
    assert.ok(Array.isArray(decode(term(open, 104, 0))));
    throwsExactly(() => decode(term(open, [104, 1], 106)), 'Reached nesting limit');
    throwsExactly(() => decode(term(open, [104, 1], 116, 0, 0, 0, 0)), 'Reached nesting limit');
  });
  await t.test('the node atom of a pid is a term one level below the pid', () => {
    const pid = [103, 119, 1, 110, 0, 0, 0, 1, 0, 0, 0, 2, 0];
    const open = (n) => new Array(n).fill([104, 1]);
    let v = decode(term(open(999), pid));
    for (let i = 0; i < 999; i++) v = v[0];
    assert.deepStrictEqual(v, { node: 'n', id: 1, serial: 2, creation: 0 });
    throwsExactly(() => decode(term(open(1000), pid)), 'Reached nesting limit');
  });
  await t.test('a map key counts as a level', () => {
    const open = new Array(999).fill([104, 1]);
    assert.ok(Array.isArray(decode(term(open, map([bin('k'), small(1)])))));
    throwsExactly(() => decode(term(open, [104, 1], map([bin('k'), small(1)]))), 'Reached nesting limit');
  });
});

test('nesting limit inside a worker thread with default resource limits', async () => {
  const addon = path.resolve(__dirname, '..');
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const { decode } = require(workerData.addon);
    const out = [];
    for (const buf of workerData.inputs) {
      try { decode(Buffer.from(buf.buffer, buf.byteOffset, buf.byteLength)); out.push('decoded'); }
      catch (err) { out.push(err.message); }
    }
    parentPort.postMessage(out);
  `;
  const kinds = Object.keys(nestKinds);
  const inputs = [...kinds.map((k) => nested(k, 1000000)), ...kinds.map((k) => nested(k, 1000))];
  const expected = [...kinds.map(() => 'Reached nesting limit'), ...kinds.map(() => 'decoded')];
  const got = await new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData: { addon, inputs } });
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', (code) => reject(new Error(`worker exited with code ${code} before answering`)));
  });
  assert.deepStrictEqual(got, expected);
});
