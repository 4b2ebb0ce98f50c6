#!/usr/bin/env node
'use strict';

// A JavaScript module that Erlang and Elixir call with rpc and erpc, and a
// pg group shared with them. It starts the hidden node js@<host> and serves
// `Elixir.Greeter` (Elixir's Greeter module):
//
//   rpc:call('js@host', 'Elixir.Greeter', hello, [<<"Ada">>])     -> <<"Hello, Ada!">>
//   :rpc.call(:"js@host", Greeter, :hello, ["Ada"])                  (the same, in Elixir)
//   erpc:multicall(['js@host', node()], 'Elixir.Greeter', hello, [<<"Bo">>])
//   rpc:call('js@host', 'Elixir.Greeter', slow, [100], 50)          -> {badrpc, timeout}
//   rpc:call('js@host', 'Elixir.Greeter', stop, [])                 -> ok, and the node stops
//
// A mailbox of the node is a member of the pg group `greeters` (the
// default scope, pg:start_link() on the Erlang side): pg:get_members(greeters)
// lists it, and what is sent to the members is printed here.
//
//   node elixir-service.js [name] [cookie]       (defaults: js, demo)

const { startNode, ErlangThrow } = require('etf-napi/node');
const { atom } = require('etf-napi/terms');

const [name = 'js', cookie = 'demo'] = process.argv.slice(2);
const sleep = (ms, signal) =>
  new Promise((resolve, reject) => {
    const timer = setTimeout(resolve, ms);
    signal.addEventListener('abort', () => {
      clearTimeout(timer);
      reject(signal.reason);
    });
  });

async function main() {
  const node = await startNode({ name, cookie, listen: true });
  let stop;
  const stopped = new Promise((resolve) => {
    stop = resolve;
  });

  node.serve('Elixir.Greeter', {
    hello: (who) => `Hello, ${who}!`,
    // The context, after the arguments, says when the caller gives up.
    slow: async (ms, { signal }) => {
      await sleep(ms, signal);
      return 'done';
    },
    // rpc:call(..., fetch, [missing]) returns missing, as an Erlang throw would.
    fetch: (key) => {
      throw new ErlangThrow(key);
    },
    stop: () => {
      setImmediate(stop);
      return atom('ok');
    },
  });

  // A member of the group `greeters`, from the first node that connects.
  const member = node.createMailbox();
  const greeters = node.pg();
  greeters.join('greeters', member);
  node.on('nodeup', (peer) => console.log(`nodeup ${peer}`));
  (async () => {
    for await (const message of member) console.log('to greeters:', message);
  })();

  console.log(`${node.name} is up; from the Erlang shell:`);
  console.log(`  rpc:call('${node.name}', 'Elixir.Greeter', hello, [<<"Ada">>]).`);
  await stopped;
  await node.close();
  console.log('stopped');
}

main().catch((err) => {
  console.error(`${err.code || 'error'}: ${err.message}`);
  process.exitCode = 1;
});
