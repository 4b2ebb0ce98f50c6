'use strict';

// Output that cannot fit the largest Buffer Node.js makes, and output beyond
// 2 GiB. The largest Buffer is 2^32 bytes on Node.js 20 and 2^53 - 1 from 22
// on, so the same value may be refused on one and written on another: each
// case expects what this runtime does. A count that alone shows the term
// cannot be encoded fails at once, on every runtime; the large cases run in
// a child process, so that the suite stays quick and its own memory small,
// and are skipped, saying so, where the machine has too little memory free.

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
const TOO_MANY = 'The term has more values than one encode takes (4294967295)';
// Whether output of `bytes` fits the largest Buffer of this runtime.
const fits = (bytes) => bytes <= constants.MAX_LENGTH;

const holes = (n) => {
  const a = [];
  a.length = n;
  return a;
};

describe('counts that cannot fit', () => {
  // An array of 2^32 - 1 elements is 2^32 - 1 values and its list's end:
  // more than a tape holds, on every runtime.
  const longest = () => holes(2 ** 32 - 1);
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
    test(name, () => assert.throws(() => encode(make()), refusal(TOO_MANY)));
  }

  // 2^31 holes are at least 2^32 + 7 bytes of output: beyond Node.js 20's
  // largest Buffer, refused at once there. Later runtimes would write them,
  // given the memory.
  test('an array of 2^31 holes, where the largest Buffer is 4 GiB', {
    skip: fits(2 ** 32 + 7) && `the largest Buffer here is ${constants.MAX_LENGTH} bytes`,
  }, () => assert.throws(() => encode(holes(2 ** 31)), refusal(TOO_LARGE)));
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

test('a tape grown past what the environment keeps lets go of the caller\'s strings after the call', () => {
  // Its strings are joined into segments, in the environment's list of
  // them, which must be emptied after the write as for any other tape.
  const got = child(`
    const v8 = require('node:v8');
    v8.setFlagsFromString('--expose-gc');
    const gc = require('node:vm').runInNewContext('gc');
    (() => {
      const strings = Array.from({ length: 3000 }, (_, i) => 'QQMARK' + i + 'x'.repeat(20));
      encode([new Array(1.2e6).fill(0), strings]);
    })();
    gc();
    let text = '';
    const snapshot = v8.getHeapSnapshot();
    snapshot.setEncoding('utf8');
    snapshot.on('data', (chunk) => { text += chunk; });
    snapshot.on('end', () => console.log(JSON.stringify((text.match(/QQMARK[0-9]+x{20}/g) || []).length)));
  `);
  assert.equal(got, 0);
});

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

  // Three strings of 2^29 - 24 euro signs: 1.6 GB of UTF-8 each, 4.8 GB in
  // all: refused before anything is written where that is beyond the
  // largest Buffer, written in full where it is not.
  const threeBytes = 1 + 5 + 3 * (5 + 3 * (2 ** 29 - 24)) + 1;
  test('strings whose UTF-8 cannot fit are refused before anything is written, else written', {
    skip: os.freemem() < (fits(threeBytes) ? 8 : 2) * GiB
      && `needs ${fits(threeBytes) ? 8 : 2} GiB of free memory`,
  }, () => {
    const got = child(`
      const s = '\\u20ac'.repeat(2 ** 29 - 24);
      let r; try { const b = encode([s, s, s]); r = [b.length, b[b.length - 2], b[b.length - 1]]; }
      catch (e) { r = e.message; }
      console.log(JSON.stringify(r));
    `);
    assert.deepEqual(got, fits(threeBytes) ? [threeBytes, 0xac, 106] : TOO_LARGE);
  });

  // The writer refuses after the walk, with every value the walk read in
  // its tape: 4.5 GiB of UTF-8 from one string where that cannot fit, and
  // on every runtime a Uint8Array that a later getter detaches. Once the
  // call has thrown, a byte array that nothing else holds can be collected.
  const refusedAfterWalk = [
    ['output beyond the largest Buffer', TOO_LARGE, !fits(18 * 2 ** 28), `
      const s = '\\u00e9'.repeat(2 ** 27);
      const value = (bytes) => [bytes, ...new Array(18).fill(s)];`],
    ['a Uint8Array changed while it was encoded', 'A Uint8Array changed length while it was encoded', true, `
      const value = (bytes) => {
        const later = new Uint8Array(4);
        return [bytes, later, { get b() { structuredClone(later.buffer, { transfer: [later.buffer] }); return 1; } }];
      };`],
  ];
  for (const [name, message, refusedHere, make] of refusedAfterWalk) {
    test(`a refused encode keeps none of the values it read: ${name}`, {
      skip: (!refusedHere && `the largest Buffer here is ${constants.MAX_LENGTH} bytes`)
        || (os.freemem() < 2 * GiB && 'needs 2 GiB of free memory'),
    }, () => {
      const got = child(`
        require('node:v8').setFlagsFromString('--expose-gc');
        const gc = require('node:vm').runInNewContext('gc');
        ${make}
        let collected = false;
        const registry = new FinalizationRegistry(() => { collected = true; });
        let message;
        (() => {
          const bytes = new Uint8Array(8);
          registry.register(bytes, '');
          try { encode(value(bytes)); } catch (e) { message = e.message; }
        })();
        (async () => {
          for (let i = 0; i < 20 && !collected; i++) {
            gc();
            await new Promise((resolve) => setTimeout(resolve, 10));
          }
          console.log(JSON.stringify({ message, collected }));
        })();
      `);
      assert.deepEqual(got, { message, collected: true });
    });
  }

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
