'use strict';

// A short pass of the fuzzer (test/fuzz) on the normal build, with a fixed
// seed, and the hostile encode values. `npm run fuzz` runs the long form
// against the sanitizer build.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { runFuzz } = require('./fuzz/runner');
const { HOSTILE_VALUES, checkHostile } = require('./fuzz/hostile-encode');
const codec = require('../');

test('hostile values give a Buffer or an Error', async (t) => {
  for (const entry of HOSTILE_VALUES) {
    await t.test(entry.name, () => assert.equal(checkHostile(codec, entry), null));
  }
});

test('20,000 mutated inputs decode to a value or a thrown Error', async () => {
  const total = await runFuzz({ seed: 1, count: 20000, seconds: 120, jobs: 2, hostile: false });
  assert.deepStrictEqual(total.failures, []);
  assert.equal(total.inputs, 20000);
  // The mutations reach past the first checks: some inputs decode, and
  // inputs fail in many different ways.
  assert.ok(total.values > 1000);
  assert.ok(Object.keys(total.errors).length >= 12, Object.keys(total.errors).join(', '));
});
