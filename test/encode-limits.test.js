'use strict';

// Output that cannot fit the largest Buffer Node.js makes, and output beyond
// 2 GiB. A count that alone shows the output cannot fit fails at once; the
// large cases run in a child process, so that the suite stays quick and its
// own memory small, and are skipped, saying so, where the machine has too
// little memory free.

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { constants } = require('node:buffer');
const { encode } = require('..');
const { tuple, ImproperList } = require('../lib/terms.js');
const { refusal } = require('./helpers/encode-cases');

const TOO_LARGE = `The encoded term would be larger than the largest Buffer (${constants.MAX_LENGTH} bytes)`;

describe('counts that cannot fit', () => {
  const longest = () => {
    const a = [];
    a.length = 2 ** 32 - 1;
    return a;
  };
  const cases = [
    ['an array of 2^32 - 1 holes', longest],
    ['the same array inside others', () => [1, { a: [longest()] }]],
    ['a tuple of 2^32 - 1 elements', () => {
      const t = tuple();
      t.length = 2 ** 32 - 1;
      return t;
    }],
    ['an improper list of 2^32 - 1 elements', () => new ImproperList(longest(), 1)],
  ];
  for (const [name, make] of cases) {
    test(name, () => assert.throws(() => encode(make()), refusal(TOO_LARGE)));
  }
});

const GiB = 2 ** 30;
const addon = JSON.stringify(path.resolve(__dirname, '..'));

// Runs `script` in a fresh process; gives its last line of output, parsed.
function child(script) {
  const r = spawnSync(process.execPath, ['-e', `const { encode } = require(${addon});\n${script}`], {
    encoding: 'utf8',
    maxBuffer: 1 << 20,
  });
  assert.equal(r.status, 0, `child failed: ${r.stderr}`);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

describe('large output, in a child process', () => {
  test('two strings of 1.6 GB of UTF-8 are written in full, the second one too', {
    skip: os.freemem() < 6 * GiB && 'needs 6 GiB of free memory',
  }, () => {
    // 131, the list header, two binaries of 2^29 - 24 euro signs, nil.
    const got = child(`
      const s = '\\u20ac'.repeat(2 ** 29 - 24);
      const b = encode([s, s]);
      const second = 1 + 5 + 5 + 3 * (2 ** 29 - 24);
      console.log(JSON.stringify([b.length, b.readUInt32BE(7), b[second], b.readUInt32BE(second + 1),
        b[b.length - 2], b[b.length - 1]]));
    `);
    const bytes = 3 * (2 ** 29 - 24);
    assert.deepEqual(got, [1 + 5 + 2 * (5 + bytes) + 1, bytes, 109, bytes, 0xac, 106]);
  });

  test('strings whose UTF-8 cannot fit are refused before anything is written', {
    skip: os.freemem() < 2 * GiB && 'needs 2 GiB of free memory',
  }, () => {
    // Three strings of 2^29 - 24 euro signs: 1.6 GB of UTF-8 each.
    const got = child(`
      const s = '\\u20ac'.repeat(2 ** 29 - 24);
      let r; try { r = encode([s, s, s]).length; } catch (e) { r = e.message; }
      console.log(JSON.stringify(r));
    `);
    assert.equal(got, TOO_LARGE);
  });

  test('a refused encode keeps none of the values it read', {
    skip: os.freemem() < 2 * GiB && 'needs 2 GiB of free memory',
  }, () => {
    // 4.5 GiB of UTF-8 from one string, and a byte array that nothing else
    // holds: once the call has thrown, the byte array can be collected.
    const got = child(`
      require('node:v8').setFlagsFromString('--expose-gc');
      const gc = require('node:vm').runInNewContext('gc');
      const s = '\\u00e9'.repeat(2 ** 27);
      let collected = false;
      const registry = new FinalizationRegistry(() => { collected = true; });
      let message;
      (() => {
        const bytes = new Uint8Array(8);
        registry.register(bytes, '');
        try { encode([bytes, ...new Array(18).fill(s)]); } catch (e) { message = e.message; }
      })();
      (async () => {
        for (let i = 0; i < 20 && !collected; i++) {
          gc();
          await new Promise((resolve) => setTimeout(resolve, 10));
        }
        console.log(JSON.stringify({ message, collected }));
      })();
    `);
    assert.deepEqual(got, { message: TOO_LARGE, collected: true });
  });

  test('strings past 2 GiB of output are written in full', {
    skip: os.freemem() < 4 * GiB && 'needs 4 GiB of free memory',
  }, () => {
    // 40,000 strings of 65,537 bytes: 2,621,680,007 bytes, the string that
    // crosses 2^31 among them.
    const got = child(`
      const s = 'x'.repeat(65537);
      const b = encode(new Array(40000).fill(s));
      const each = 5 + 65537;
      const at = (i) => 6 + i * each;
      const crossing = Math.floor((2 ** 31 - 6) / each);
      const headerOk = (i) => b[at(i)] === 109 && b.readUInt32BE(at(i) + 1) === 65537
        && b[at(i) + 5] === 120 && b[at(i) + each - 1] === 120;
      console.log(JSON.stringify({
        length: b.length,
        crossing: headerOk(crossing) && headerOk(crossing + 1),
        last: headerOk(39999) && b[b.length - 1] === 106,
      }));
    `);
    assert.deepEqual(got, { length: 1 + 5 + 40000 * (5 + 65537) + 1, crossing: true, last: true });
  });
});
