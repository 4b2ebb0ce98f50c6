'use strict';

// The exact mode round trip against Erlang/OTP itself: for every term that
// Erlang writes, binary_to_term(encode(decode(B, { terms: true, binaries:
// 'buffer' }))) must be =:= to binary_to_term(B). The terms are the whole
// table of the decode interop suite, the identifiers, improper lists and the
// floats that a plain number would not bring back, each written plainly,
// with minor version 0 and compressed; then random terms that Erlang makes
// from a seed (ETF_SEED=... reproduces a run).
//
// The round trip needs an encode that writes the term classes (Atom, Tuple,
// Pid, Float...) as their terms, and Maps and Buffers as maps and binaries;
// until it does, the suite is skipped.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { decode, encode } = require('..');
const T = require('../lib/terms.js');
const { startPeer } = require('./helpers/erlang-peer');
const { TERMS, EXACT_TERMS } = require('./helpers/interop-terms');

const EXACT = { terms: true, binaries: 'buffer' };
const WRITERS = ['[]', '[{minor_version, 0}]', '[{compressed, 9}]'];

// Whether encode writes the classes: an atom as an atom, a tuple as a
// tuple, a Float as a float, a Buffer as a binary, a Map as a map.
function encodeWritesTerms() {
  try {
    const bytes = encode([T.atom('a'), T.tuple(), T.float(1), Buffer.from('b'), new Map([[1, 2]])]);
    return Buffer.from(bytes).equals(Buffer.from([131, 108, 0, 0, 0, 5, 119, 1, 97, 104, 0,
      70, 63, 240, 0, 0, 0, 0, 0, 0, 109, 0, 0, 0, 1, 98, 116, 0, 0, 0, 1, 97, 1, 97, 2, 106]));
  } catch {
    return false;
  }
}
const skip = encodeWritesTerms() ? false : 'encode does not write the term classes yet';

let erl;
before(() => {
  if (!skip) erl = startPeer();
});
after(() => erl && erl.stop());

// Erlang keeps the term under `key`, writes it with `writer`, and compares
// what comes back with =:=.
async function roundTrip(expr, writer, key = 'roundtrip') {
  await erl.eval(`put(${key}, begin ${expr} end), ok`);
  const bytes = await erl.termToBinary(`get(${key})`, writer);
  let back;
  try {
    back = encode(decode(bytes, EXACT));
  } catch (err) {
    assert.fail(`Erlang ${expr} written with ${writer}: ${err.message}`);
  }
  const { verdict, printed } = await erl.matches(back, `get(${key})`);
  // binary_to_term(_, [safe]) refuses some terms whoever wrote them (a fun
  // of a module that is not loaded): then it must refuse Erlang's own bytes.
  const expected = verdict === 'unsafe' ? (await erl.matches(bytes, `get(${key})`)).verdict : 'equal';
  assert.equal(verdict, expected, `Erlang ${expr} written with ${writer} came back as ${printed}`);
}

// Terms that decode but that encode does not write: it nests at most 254
// levels (docs/limits.md).
const TOO_DEEP = new Set(['lists:foldl(fun(_, A) -> [A] end, x, lists:seq(1, 300))']);

describe('Erlang terms come back =:= through the exact mode', { skip }, () => {
  for (const [group, cases] of Object.entries(TERMS)) {
    it(`the ${group} of the decode interop table`, async () => {
      for (const [expr] of cases) {
        if (TOO_DEEP.has(expr)) continue;
        for (const writer of WRITERS) await roundTrip(expr, writer);
      }
    });
  }
  it('constants, floats, identifiers, improper lists and other terms', async () => {
    for (const expr of EXACT_TERMS) {
      for (const writer of WRITERS) await roundTrip(expr, writer);
    }
  });
});

// Random terms of every kind the add-on reads, nested a few levels, made by
// Erlang from a seed.
const GENERATOR = `
  Pick = fun(L) -> lists:nth(rand:uniform(length(L)), L) end,
  Name = fun() -> list_to_atom([Pick("abcé日z_") || _ <- lists:seq(1, rand:uniform(5))]) end,
  Leaf = fun() ->
    case rand:uniform(12) of
      1 -> rand:uniform(512) - 256;
      2 -> rand:uniform(1 bsl 70) - (1 bsl 69);
      3 -> rand:uniform(1 bsl 40) - (1 bsl 39);
      4 -> (rand:uniform() - 0.5) * math:pow(10, rand:uniform(40) - 20);
      5 -> float(rand:uniform(1 bsl 33) - (1 bsl 32));
      6 -> Pick([true, false, nil, null, undefined, 0.0, 1.0]);
      7 -> Name();
      8 -> list_to_binary([rand:uniform(256) - 1 || _ <- lists:seq(1, rand:uniform(8) - 1)]);
      9 -> [rand:uniform(255) || _ <- lists:seq(1, rand:uniform(4))];
      10 -> Pick([self(), make_ref(), fun lists:map/2, hd(erlang:ports())]);
      11 -> [];
      12 -> rand:uniform(1 bsl 31) + (1 bsl 31)
    end
  end,
  Gen = fun G(0) -> Leaf();
            G(D) ->
              Items = fun() -> [G(D - 1) || _ <- lists:seq(1, rand:uniform(4) - 1)] end,
              case rand:uniform(6) of
                1 -> list_to_tuple(Items());
                2 -> Items();
                3 -> maps:from_list([{G(D - 1), G(D - 1)} || _ <- lists:seq(1, rand:uniform(4) - 1)]);
                4 -> [G(D - 1) | Pick([Name(), <<"t">>, 7, {}])];
                _ -> Leaf()
              end
        end`;

describe('random Erlang terms come back =:= through the exact mode', { skip }, () => {
  const seed = process.env.ETF_SEED ? Number(process.env.ETF_SEED) : Math.floor(Math.random() * 2 ** 31);
  it(`200 terms (ETF_SEED=${seed})`, async () => {
    await erl.eval(`rand:seed(exsss, ${seed}), ${GENERATOR},
      put(generated, list_to_tuple([Gen(4) || _ <- lists:seq(1, 200)])), ok`);
    for (let i = 1; i <= 200; i++) {
      for (const writer of WRITERS) {
        await roundTrip(`element(${i}, get(generated))`, writer, 'one');
      }
    }
  });
});
