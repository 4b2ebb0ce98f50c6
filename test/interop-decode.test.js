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
const { TERMS, seq, power } = require('./helpers/interop-terms');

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

describe('atoms', () => {
  table(TERMS.atoms);

  it('Latin-1 atoms are written as ATOM_EXT by OTP 25 and read as Latin-1', async () => {
    const bytes = await erl.termToBinary("'café'");
    assert.deepStrictEqual([...bytes], [131, 100, 0, 4, 99, 97, 102, 233]);
    assert.equal(decode(bytes), 'café');
  });
});

describe('integers', () => {
  table(TERMS.integers);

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
  table(TERMS.floats);

  it('minor version 0 writes FLOAT_EXT text, read with correct rounding', async () => {
    const bytes = await erl.termToBinary('5.0e-324', '[{minor_version, 0}]');
    assert.equal(bytes[1], 99, `expected FLOAT_EXT, got ${show(bytes)}`);
    assert.equal(bytes.subarray(2, 2 + 27).toString('latin1'), '4.94065645841246544177e-324');
    assert.equal(decode(bytes), 5e-324);
  });
});

describe('binaries', () => {
  table(TERMS.binaries);
});

describe('byte lists and other lists', () => {
  table(TERMS.lists);
});

describe('tuples', () => {
  table(TERMS.tuples);
});

describe('maps', () => {
  table(TERMS.maps);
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

  table(TERMS.funs);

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
