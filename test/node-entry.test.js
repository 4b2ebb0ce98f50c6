'use strict';

// The etf-napi/node entry point: import gives what require gives, the
// options of startNode are checked before anything is opened, and an EPMD
// that is not there is reported as such.

const { it } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { once } = require('node:events');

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

it('reports EEPMD when no EPMD listens on the port; requests reject bad arguments', async () => {
  const { startNode } = require('etf-napi/node');
  // A port that was free a moment ago: nothing listens on it.
  const server = net.createServer().listen(0, '127.0.0.1');
  await once(server, 'listening', { signal: AbortSignal.timeout(5000) });
  const { port } = server.address();
  server.close();
  await once(server, 'close', { signal: AbortSignal.timeout(5000) });
  await assert.rejects(startNode({ name: 'js@127.0.0.1', cookie: 'c', epmdPort: port, listen: { host: '127.0.0.1' } }), (err) => {
    assert.equal(err.code, 'EEPMD');
    assert.match(err.message, new RegExp(`EPMD at 127.0.0.1:${port} could not be reached for js@127.0.0.1`));
    return true;
  });
  const node = await startNode({ name: 'js@127.0.0.1', cookie: 'c', epmdPort: port });
  await assert.rejects(node.connect('erl@127.0.0.1'), { code: 'EEPMD' });
  // Bad arguments of the requests reject too.
  await assert.rejects(node.call(['a', 'erl@127.0.0.1'], 1, { timeout: -1 }), { code: 'EINVAL' });
  await assert.rejects(node.call(42, 1), { code: 'EINVAL' });
  await assert.rejects(node.rpc('erl@127.0.0.1', 'm', 'f', 'not a list'), { code: 'EINVAL' });
  await assert.rejects(node.connect('no-at-sign'), { code: 'EINVAL' });
  assert.equal(await node.ping('erl@127.0.0.1'), 'pang');
  await node.close();
});
