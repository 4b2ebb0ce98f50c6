'use strict';

// The etf-napi/node entry point: import gives what require gives, and the
// options of startNode are checked before anything is opened.

const { it } = require('node:test');
const assert = require('node:assert/strict');

it('etf-napi/node: import gives what require gives', async () => {
  const cjs = require('etf-napi/node');
  const esm = await import('etf-napi/node');
  assert.equal(esm.default, cjs);
  const named = Object.keys(esm).filter((k) => k !== 'default');
  assert.deepEqual(named.sort(), Object.keys(cjs).sort());
  for (const key of named) assert.equal(esm[key], cjs[key], key);
});

it('startNode refuses bad options with EINVAL', async () => {
  const { startNode } = require('etf-napi/node');
  const cases = [
    [undefined, /options object/],
    [{ cookie: 'c' }, /name/],
    [{ name: 'js' }, /cookie/],
    [{ name: '@host', cookie: 'c' }, /name or name@host/],
    [{ name: 'js@', cookie: 'c' }, /name or name@host/],
    [{ name: 'js@a@b', cookie: 'c' }, /name or name@host/],
    [{ name: 'js', cookie: 'c', hidden: false }, /hidden/],
    [{ name: 'js', cookie: 'c', netTicktime: 0 }, /netTicktime/],
    [{ name: 'js', cookie: 'c', decode: { binaries: 'bytes' } }, /decode/],
  ];
  for (const [options, message] of cases) {
    await assert.rejects(startNode(options), (err) => err.code === 'EINVAL' && message.test(err.message));
  }
});
