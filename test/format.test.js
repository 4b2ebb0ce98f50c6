'use strict';

// format(value) prints what Erlang's io_lib:format("~tp", [Term]) prints for
// the term, lines broken as ~tp breaks them. Checked against a real Erlang
// node: for plain values through the bytes that encode writes, for the term
// classes against the same term written as Erlang source, and for random
// values at several line widths.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fc = require('fast-check');
const { encode, decode } = require('etf-napi');
const {
  format,
  Atom,
  atom,
  tuple,
  float,
  Pid,
  Port,
  Reference,
  ExportFun,
  ImproperList,
} = require('etf-napi/terms');
const { startPeer } = require('./helpers/erlang-peer');

let erl;
before(() => {
  erl = startPeer();
});
after(() => erl && erl.stop());

// Erlang's printouts of the terms of a list, with ~Ntp for lines of N
// characters (a width nothing reaches for Infinity).
async function printed(listExpression, payload, width = 80) {
  const n = width === Infinity ? 1000000 : width;
  const print = `fun(T) -> unicode:characters_to_binary(io_lib:format("~${n}tp", [T])) end`;
  const bytes = await erl.bytes(
    `P = ${print}, iolist_to_binary(lists:join(<<0>>, [P(T) || T <- ${listExpression}]))`,
    payload,
  );
  return bytes.toString('utf8').split('\0');
}

const seq = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

// Values that encode writes the same on every build: Erlang prints the term
// it reads from encode(value).
const PLAIN = [
  0, 1, -1, 255, 2 ** 31 - 1, -(2 ** 31), 2 ** 32 - 1, -0, 1.5, -2.25, 0.1, 1e-5, 1.2e-4, 0.0001,
  2 ** 32, 2 ** 53, 1e15, 12345.678, 5e-324, Number.MAX_VALUE, 10n ** 30n, -(2n ** 64n),
  true, false, null, undefined,
  '', 'Ada', 'café', 'é', 'ā', '日本', 'a\n"\\', 'tab\there', '\u0000', '\u007f', '\u00a0', '\ud800', '\ufeffé',
  [], [104, 105], [233], [256], [104, 105, -1], [7], [8, 9, 10, 11, 12, 13, 27], [[104, 105]], [1.5, 'x', [null]],
  [undefined, , 3], // eslint-disable-line no-sparse-arrays
  {}, { name: 'Ada' }, { b: 1, a: 2, 10: 'x', 2: 'y', é: 0, Z: 1 },
  { nested: { list: [1, { deep: [] }] } },
  seq(1, 40), [seq(1, 30), 'x'.repeat(100), { a: seq(1, 25), b: 1, c: [1, 2], d: 'd' }],
];

describe('plain values, through the bytes encode writes', () => {
  it('prints as Erlang prints them', async () => {
    const expected = await printed('binary_to_term(Bin)', encode(PLAIN));
    assert.deepStrictEqual(PLAIN.map(format), expected);
  });

  it('prints what encode writes under atomKeys and safeIntegers', async () => {
    const values = [
      { a: 2 ** 40, 3: -(2 ** 53 - 1), 'Elixir.X': [2 ** 53, 2 ** 31], 'hello world': { 'é': 1 }, '\ud800x': 0 },
      new Map([['k', 2 ** 33]]),
    ];
    for (const options of [{ atomKeys: true }, { safeIntegers: true }, { atomKeys: true, safeIntegers: true }]) {
      const expected = await printed('binary_to_term(Bin)', encode(values, options));
      assert.deepStrictEqual(values.map((v) => format(v, options)), expected, JSON.stringify(options));
    }
    assert.throws(() => format({ ['é'.repeat(256)]: 1 }, { atomKeys: true }), { message: 'An atom name is at most 255 characters' });
    assert.throws(() => format(1, { safeIntegers: 1 }), { message: 'safeIntegers must be a boolean, not 1' });
  });

  it('prints floats as Erlang does, shortest digits and its choice of notation', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(fc.double({ noNaN: true, noDefaultInfinity: true }), { maxLength: 50 }), async (xs) => {
        const values = xs.map(float);
        // Floats written by hand (NEW_FLOAT_EXT), so that integral ones stay
        // floats whatever this build's encode does with a Float.
        const list = Buffer.alloc(6 + 9 * xs.length + 1);
        list.set([131, 108]);
        list.writeUInt32BE(xs.length, 2);
        xs.forEach((x, i) => {
          list[6 + 9 * i] = 70;
          list.writeDoubleBE(x, 7 + 9 * i);
        });
        list[list.length - 1] = 106;
        const expected = xs.length ? await printed('binary_to_term(Bin)', list) : [];
        assert.deepStrictEqual(values.map(format), expected);
      }),
      { numRuns: 20 },
    );
  });
});

// Whether this build's encode writes the term classes as their terms, and
// whether its decode has the exact mode that gives them.
const encodesAtoms = encode(atom('ok')).equals(Buffer.from([131, 119, 2, 111, 107]));
const exactMode = decode(Buffer.from([131, 100, 0, 2, 111, 107]), { terms: true }) instanceof Atom;

// Term classes against the same terms in Erlang source.
const TERMS = [
  [tuple(atom('ok'), new Map([[atom('name'), 'Ada']])), '{ok, #{name => <<"Ada">>}}'],
  [tuple(), '{}'],
  [atom('hello'), 'hello'],
  [atom('hello_World@9'), 'hello_World@9'],
  [atom('Ok'), "'Ok'"],
  [atom('hello world'), "'hello world'"],
  [atom(''), "''"],
  [atom('_x'), "'_x'"],
  [atom('1a'), "'1a'"],
  [atom('end'), "'end'"],
  [atom('maybe'), 'maybe'],
  [atom("it's \\ \n \u0001 \u007f \u009c"), "list_to_atom(\"it's \\\\ \\n \\001 \\177 \\234\")"],
  [atom('été'), 'list_to_atom([233, $t, 233])'],
  [atom('aÀ×'), 'list_to_atom([$a, 192, 215])'],
  [atom('日本'), 'list_to_atom([16#65E5, 16#672C])'],
  [atom('undefined'), 'undefined'],
  [float(1), '1.0'],
  [float(-0), '-0.0'],
  [float(4294967296), '4294967296.0'],
  [new ImproperList([1, 2], atom('tail')), '[1, 2 | tail]'],
  [new ImproperList([104, 105], atom('x')), '[104, 105 | x]'],
  [new ImproperList([104], [105]), '"hi"'],
  [new ImproperList([1], new ImproperList([2], 3)), '[1, 2 | 3]'],
  [new ImproperList([], 5), '5'],
  [new ExportFun('lists', 'map', 2), 'fun lists:map/2'],
  [new ExportFun(atom('Mod'), 'f g', 0), "fun 'Mod':'f g'/0"],
  [Buffer.from([1, 2, 3]), '<<1, 2, 3>>'],
  [Buffer.from('abc'), '<<"abc">>'],
  [new Uint8Array([200, 97]), '<<200, $a>>'],
  [new Uint8Array([195, 169]), '<<"é"/utf8>>'],
  [Buffer.alloc(0), '<<>>'],
  [
    new Map([
      [atom('b'), 1], [atom('a'), 2], [1.0, 'int'], [float(1), 'float'], ['s', 3], [[], 4],
      [tuple(atom('a')), 5], [tuple(1, 2), 6], [[1], 7], [new Map(), 8], [0.5, 9], [-7, 10],
    ]),
    '#{b => 1, a => 2, 1 => <<"int">>, 1.0 => <<"float">>, <<"s">> => 3, [] => 4, ' +
      '{a} => 5, {1, 2} => 6, [1] => 7, #{} => 8, 0.5 => 9, -7 => 10}',
  ],
  [new Map([[tuple(atom('k'), 1), [atom('v')]]]), '#{{k, 1} => [v]}'],
  // Lines broken as ~tp breaks them: tagged tuples, map values, filled lists.
  [tuple(atom('ok'), seq(1, 40)), '{ok, lists:seq(1, 40)}'],
  [
    tuple(atom('a_very_long_tag_name_here'), seq(1, 40), tuple(atom('x'), seq(1, 30))),
    '{a_very_long_tag_name_here, lists:seq(1, 40), {x, lists:seq(1, 30)}}',
  ],
  [
    tuple(atom('a_tag_longer_than_half_of_the_line_is_wide_xxxxxxxxxx'), seq(1, 20), atom('end_of_it')),
    "{a_tag_longer_than_half_of_the_line_is_wide_xxxxxxxxxx, lists:seq(1, 20), end_of_it}",
  ],
  [
    new Map([[atom('a'), seq(1, 30)], [atom('b'), 1], [atom('c'), tuple(atom('x'), atom('y'))], [atom('d'), seq(1, 40)]]),
    '#{a => lists:seq(1, 30), b => 1, c => {x, y}, d => lists:seq(1, 40)}',
  ],
  [new ImproperList(seq(1, 30), tuple(atom('tail'), seq(1, 20))), 'lists:seq(1, 30) ++ {tail, lists:seq(1, 20)}'],
  [Buffer.from(seq(0, 60)), 'list_to_binary(lists:seq(0, 60))'],
  [
    [Buffer.from([1, 2, 3, 4, 5, 6, 7, 8]), Buffer.from([3, 4]), Buffer.from(seq(0, 30)), Buffer.from(seq(0, 30))],
    '[<<1, 2, 3, 4, 5, 6, 7, 8>>, <<3, 4>>, list_to_binary(lists:seq(0, 30)), list_to_binary(lists:seq(0, 30))]',
  ],
];

describe('term classes, against Erlang source', () => {
  it('prints as Erlang prints the same terms', async () => {
    const expected = await printed(`[${TERMS.map(([, source]) => source).join(', ')}]`);
    assert.deepStrictEqual(
      TERMS.map(([value]) => format(value)),
      expected,
    );
  });

  it('prints what Erlang reads from encode of them', { skip: !encodesAtoms && 'encode does not write the term classes in this build' }, async () => {
    // And values that only look like terms, lists or Maps to a prototype
    // check: encode goes by brands, and so must format.
    class OddMap extends Map {
      *[Symbol.iterator]() {
        yield ['not', 'an entry'];
      }
    }
    const lookalikes = [new Proxy([1, 2], {}), new Proxy(atom('a'), {}), new Proxy(new Map([[1, 2]]), {}), new OddMap([[atom('k'), 2]])];
    const values = [...TERMS.map(([value]) => value), ...lookalikes];
    assert.deepStrictEqual(values.map(format), await printed('binary_to_term(Bin)', encode(values)));
  });

  it('prints what the exact decode mode gives for the same terms written by Erlang', { skip: !exactMode && 'decode has no exact mode in this build' }, async () => {
    const sources = TERMS.map(([, source]) => source);
    const bytes = await erl.bytes(`term_to_binary([${sources.join(', ')}])`);
    const decoded = decode(bytes, { terms: true, binaries: 'buffer' });
    assert.deepStrictEqual(decoded.map(format), await printed('binary_to_term(Bin)', bytes));
  });

  // Erlang prints the node of a pid, port or reference as 0 on its own node
  // and as a table index elsewhere; format prints the node's name there.
  it("prints a pid, port and reference with the node's name where Erlang prints 0", async () => {
    const bytes = await erl.bytes('term_to_binary([self(), hd(erlang:ports()), make_ref()])');
    const [pid, port, ref] = decode(bytes);
    const values = [
      new Pid(pid.node, pid.id, pid.serial, pid.creation),
      new Port(port.node, port.id, port.creation),
      new Reference(ref.node, ref.creation, ref.id),
    ];
    const local = values.map((v) => format(v).replace('<nonode@nohost.', '<0.'));
    assert.deepStrictEqual(local, await printed('binary_to_term(Bin)', bytes));
    assert.equal(format(new Pid('a@b.c', 85, 1, 2)), "<'a@b.c'.85.1>");
    assert.equal(format(new Reference(true, 0, [1, 2, 3])), '#Ref<true.3.2.1>');
  });
});

describe('long terms', () => {
  // Laid out element by element over many lines: no call nests per element.
  it('prints long lists, tuples and maps as Erlang does', async () => {
    const values = [
      seq(1000, 4999),
      tuple(...seq(1, 5000)),
      seq(1, 5000).map((i) => [i]),
      new ImproperList(seq(1, 5000), atom('t')),
    ];
    const expected = await printed(
      '[lists:seq(1000, 4999), list_to_tuple(lists:seq(1, 5000)), [[I] || I <- lists:seq(1, 5000)], lists:seq(1, 5000) ++ t]',
    );
    assert.deepStrictEqual(values.map((v) => format(v)), expected);
    // Erlang 25 prints a map of more than 32 keys in the order of its hash
    // trie; format keeps term order, laid out as the small maps are.
    const lines = format(new Map(seq(1, 5000).map((i) => [i, i]))).split('\n');
    assert.equal(lines[0], '#{1 => 1,2 => 2,3 => 3,4 => 4,5 => 5,6 => 6,7 => 7,8 => 8,9 => 9,10 => 10,');
    assert.equal(lines.at(-1), '  5000 => 5000}');
  });
});

describe('values format refuses', () => {
  // The refusals encode makes before it writes anything, made before
  // format builds anything, with the same messages.
  it('refuses impossible lengths and fields as encode does', () => {
    const longTuple = tuple();
    longTuple.length = 2 ** 32 - 1;
    const notAList = new ImproperList([], 1);
    notAList.elements = 'not an array';
    const cases = [
      new Array(2 ** 32 - 1),
      longTuple,
      new Reference('n@h', 0, { length: 2 ** 31 }),
      new Map([[new Reference('n@h', 0, [1.5]), 1]]),
      new Reference('n@h', 2 ** 32, [1]),
      new Pid('n@h', -1, 0, 0),
      new Port('n@h', 2 ** 53, 0),
      new ExportFun('m', 'f', 256),
      notAList,
    ];
    for (const value of cases) {
      let message;
      try {
        encode(value);
      } catch (e) {
        message = e.message;
      }
      assert.ok(message !== undefined);
      assert.throws(() => format(value), { message });
    }
  });

  it('prints a reference whose id is one number with that word', () => {
    assert.equal(format(new Reference('n@h', 0, 5)), '#Ref<n@h.5>');
    assert.equal(format(new Reference('n@h', 0, 5)), format(new Reference('n@h', 0, [5])));
  });


  it('refuses what encode refuses, and values nested too deep', () => {
    const deep = [];
    let at = deep;
    for (let i = 0; i < 1001; i++) at = at[0] = [];
    const cyclic = {};
    cyclic.self = cyclic;
    for (const [value, message] of [
      [Symbol('s'), 'Symbols are not supported'],
      [[() => 1], 'Functions are not supported'],
      [deep, 'Reached nesting limit'],
      [cyclic, 'Reached nesting limit'],
      [new Pid(42, 1, 0, 0), 'Pid node must be a string or an Atom of at most 255 characters'],
    ]) {
      assert.throws(() => format(value), { message });
    }
  });
});

// Random values: format agrees with Erlang's printout of what encode
// wrote, at several line widths. Atoms, tuples, Maps, improper lists and
// Floats among them only where this build's encode writes them.
const atoms = fc.constantFrom(atom('ok'), atom('error'), atom('a_rather_long_tag_name'), atom('Hello world'), atom('é'));
const { value } = fc.letrec((tie) => {
  const plain = [
    fc.constantFrom(null, undefined, true, false),
    fc.integer(),
    fc.integer({ min: 0, max: 260 }),
    fc.double({ noNaN: true, noDefaultInfinity: true }),
    fc.bigInt(),
    fc.string({ unit: 'binary', maxLength: 30 }),
    fc.string({ unit: fc.constantFrom('a', '\n', 'é', '"', '\u0001', '\\'), maxLength: 30 }),
    fc.array(fc.integer({ min: 90, max: 130 }), { maxLength: 50 }),
    tie('array'),
    tie('object'),
  ];
  const terms = [
    atoms,
    fc.double({ noNaN: true, noDefaultInfinity: true }).map(float),
    fc.uint8Array({ maxLength: 40 }).map((bytes) => Buffer.from(bytes)),
    tie('tuple'),
    tie('tagged'),
    tie('map'),
    tie('improper'),
  ];
  return {
    value: fc.oneof({ depthSize: 'small', withCrossShrink: true }, ...plain, ...(encodesAtoms ? terms : [])),
    array: fc.array(tie('value'), { maxLength: 20 }),
    object: fc.dictionary(fc.oneof(fc.string(), fc.nat().map(String)), tie('value'), { maxKeys: 6 }),
    tuple: fc.array(tie('value'), { maxLength: 6 }).map((xs) => tuple(...xs)),
    tagged: fc.tuple(atoms, fc.array(tie('value'), { minLength: 1, maxLength: 4 })).map(([tag, xs]) => tuple(tag, ...xs)),
    map: fc.array(fc.tuple(fc.oneof(atoms, fc.integer(), fc.string({ maxLength: 8 })), tie('value')), { maxLength: 6 })
      .map((entries) => new Map(entries)),
    improper: fc.tuple(fc.array(tie('value'), { minLength: 1, maxLength: 8 }), fc.oneof(atoms, fc.integer(), tie('tuple')))
      .map(([elements, tail]) => new ImproperList(elements, tail)),
  };
});

it('random values print as Erlang prints what encode wrote, at several line widths', async () => {
  const params = { numRuns: 100 };
  if (process.env.FC_SEED) params.seed = Number(process.env.FC_SEED);
  await fc.assert(
    fc.asyncProperty(fc.array(value, { minLength: 1, maxLength: 6 }), fc.constantFrom(80, 40, 20, Infinity), async (vs, width) => {
      const expected = await printed('binary_to_term(Bin)', encode(vs), width);
      assert.deepStrictEqual(vs.map((v) => format(v, width === 80 ? undefined : { width })), expected);
    }),
    params,
  );
});

it('refuses a bad width', () => {
  for (const options of [{ width: 0 }, { width: 1.5 }, { width: '80' }]) {
    assert.throws(() => format(1, options), { message: `width must be a whole number of characters above 0, or Infinity, not ${options.width}` });
  }
  assert.throws(() => format(1, null), { message: 'format options must be an object' });
});
