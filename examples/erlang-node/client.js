#!/usr/bin/env node
'use strict';

// A JavaScript client of an Erlang node: an rpc, and calls to the
// gen_server of counter.erl, registered there as `counter`.
//
//   node client.js erl@host [cookie]      (default cookie: demo)

const { startNode } = require('etf-napi/node');
const { atom, tuple, format } = require('etf-napi/terms');

const [peer, cookie = 'demo'] = process.argv.slice(2);

async function main() {
  if (!peer || !peer.includes('@')) throw new Error('usage: node client.js erl@host [cookie]');
  // A node on the same host as the peer (short or long names alike).
  const node = await startNode({ name: `client_${process.pid}@${peer.split('@')[1]}`, cookie });
  try {
    console.log('rpc erlang:node() ->', format(await node.rpc(peer, 'erlang', 'node', [])));
    console.log('rpc lists:seq(1, 5) ->', format(await node.rpc(peer, 'lists', 'seq', [1, 5])));
    const counter = tuple(atom('counter'), atom(peer));
    console.log('call {add, 5} ->', format(await node.call(counter, tuple(atom('add'), 5))));
    console.log('call {add, 37} ->', format(await node.call(counter, tuple(atom('add'), 37))));
    console.log('call get ->', format(await node.call(counter, atom('get'))));
  } finally {
    await node.close();
  }
}

main().catch((err) => {
  console.error(`${err.code || 'error'}: ${err.message}`);
  process.exitCode = 1;
});
