'use strict';

// The capability flags that etf-napi/node sends in its handshake, pinned to
// what an OTP 26 node requires. This machine's Erlang may be older and
// accept fewer flags, so the set is checked here on its own, on the wire.

const { it } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { once } = require('node:events');

const handshake = require('../lib/node/handshake.js');
const { OWN_FLAGS } = require('../lib/node/flags.js');

// The values of the distribution guide (erl_dist_protocol).
const OTP26_MANDATORY = {
  EXTENDED_REFERENCES: 0x4n,
  FUN_TAGS: 0x10n,
  NEW_FUN_TAGS: 0x80n,
  EXTENDED_PIDS_PORTS: 0x100n,
  EXPORT_PTR_TAG: 0x200n,
  BIT_BINARIES: 0x400n,
  NEW_FLOATS: 0x800n,
  UTF8_ATOMS: 0x10000n,
  MAP_TAG: 0x20000n,
  BIG_CREATION: 0x40000n,
  HANDSHAKE_23: 0x1000000n,
  UNLINK_ID: 0x2000000n,
  V4_NC: 1n << 34n,
};
const LEFT_OUT = {
  PUBLISHED: 0x1n,
  ATOM_CACHE: 0x2n,
  HIDDEN_ATOM_CACHE: 0x40n,
  DIST_HDR_ATOM_CACHE: 0x2000n,
  FRAGMENTS: 0x800000n,
  NAME_ME: 1n << 33n,
};
// Erlang's rpc, erpc and spawn into this node are spawn requests.
const TAKEN = { SPAWN: 1n << 32n };

// The flags in the name message of a handshake, as a peer receives them.
async function flagsOnTheWire() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening', { signal: AbortSignal.timeout(5000) });
  const accepted = once(server, 'connection', { signal: AbortSignal.timeout(5000) });
  const socket = net.connect({ host: '127.0.0.1', port: server.address().port });
  socket.on('error', () => {});
  const attempt = handshake
    .initiate({ socket, name: 'js@host', cookie: 'c', flags: OWN_FLAGS, creation: 7, peer: 'erl@host', timeout: 2000 })
    .catch((err) => err);
  const [peer] = await accepted;
  const [chunk] = await once(peer, 'data', { signal: AbortSignal.timeout(5000) });
  peer.destroy();
  server.close();
  await attempt;
  assert.equal(chunk.readUInt16BE(0), chunk.length - 2, 'one 2-byte framed message');
  assert.equal(String.fromCharCode(chunk[2]), 'N', 'the version-6 name message');
  assert.equal(chunk.readUInt32BE(11), 7, 'the creation');
  assert.equal(chunk.readUInt16BE(15), 7, 'the length of the name');
  assert.equal(chunk.subarray(17).toString(), 'js@host');
  return chunk.readBigUInt64BE(3);
}

it('sends every flag an OTP 26 node requires and SPAWN, and none of the atom cache, published or fragment flags', async () => {
  const flags = await flagsOnTheWire();
  for (const [name, bit] of Object.entries({ ...OTP26_MANDATORY, ...TAKEN })) assert.equal(flags & bit, bit, `${name} is set`);
  for (const [name, bit] of Object.entries(LEFT_OUT)) assert.equal(flags & bit, 0n, `${name} is not set`);
});
