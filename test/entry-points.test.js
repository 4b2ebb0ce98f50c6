'use strict';

// The etf-napi/terms and etf-napi/packet entry points: the ESM wrappers give
// the same objects as the CommonJS files, every export of them by name, and
// the term classes are those the add-on itself tells apart.

const { it } = require('node:test');
const assert = require('node:assert/strict');

for (const name of ['etf-napi/terms', 'etf-napi/packet']) {
  it(`${name}: import gives what require gives`, async () => {
    const cjs = require(name);
    const esm = await import(name);
    assert.equal(esm.default, cjs);
    const named = Object.keys(esm).filter((k) => k !== 'default');
    assert.deepEqual(named.sort(), Object.keys(cjs).sort());
    for (const key of named) assert.equal(esm[key], cjs[key], key);
  });
}

it("etf-napi/terms hands out the add-on's own classes", () => {
  const terms = require('etf-napi/terms');
  const { kindOf } = require('../lib/binding.js').terms;
  const made = [terms.atom('a'), new terms.Pid('n@h', 1, 0, 0), new terms.Port('n@h', 1, 0),
    new terms.Reference('n@h', 0, [1]), new terms.ExportFun('m', 'f', 0), new terms.ImproperList([], 1), terms.float(1)];
  assert.deepEqual(made.map(kindOf), [1, 2, 3, 4, 5, 6, 7]);
  assert.ok(terms.Tuple.isTuple(terms.tuple(1)));
});
