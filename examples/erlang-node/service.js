#!/usr/bin/env node
'use strict';

// A JavaScript service that Erlang calls. It starts the hidden node
// js@<host> (listening, registered with EPMD) and a mailbox registered as
// `greeter`, which answers gen_server:call and takes gen_server:cast:
//
//   gen_server:call({greeter, 'js@host'}, {hello, <<"Ada">>})  -> {ok, <<"Hello, Ada!">>}
//   gen_server:call({greeter, 'js@host'}, count)               -> {count, N}
//   gen_server:cast({greeter, 'js@host'}, {shout, <<"hi">>})   -> printed here
//   gen_server:call({greeter, 'js@host'}, stop)                -> ok, and the node stops
//
//   node service.js [name] [cookie]       (defaults: js, demo)

const { startNode, Call } = require('etf-napi/node');
const { atom, tuple, Atom, Tuple } = require('etf-napi/terms');

const [name = 'js', cookie = 'demo'] = process.argv.slice(2);

// Whether a term is the atom `name`, or a tuple whose first element is.
const is = (term, name) => (term instanceof Atom ? term.name === name : Tuple.isTuple(term) && is(term[0], name));

async function main() {
  const node = await startNode({ name, cookie, listen: true });
  node.on('nodeup', (peer) => console.log(`nodeup ${peer}`));
  node.on('nodedown', (peer, reason) => console.log(`nodedown ${peer}: ${reason.message}`));
  const greeter = node.createMailbox('greeter');
  console.log(`${node.name} is up; from the Erlang shell:`);
  console.log(`  gen_server:call({greeter, '${node.name}'}, {hello, <<"Ada">>}).`);

  let calls = 0;
  for await (const message of greeter) {
    if (message instanceof Call) {
      calls += 1;
      const { request } = message;
      if (is(request, 'hello')) {
        message.reply(tuple(atom('ok'), `Hello, ${request[1]}!`));
      } else if (is(request, 'count')) {
        message.reply(tuple(atom('count'), calls));
      } else if (is(request, 'stop')) {
        message.reply(atom('ok'));
        break;
      } else {
        message.reply(tuple(atom('error'), atom('unknown_request')));
      }
    } else if (is(message, '$gen_cast')) {
      console.log('cast:', message[1]);
    } else {
      console.log('message:', message);
    }
  }
  await node.close();
  console.log('stopped');
}

main().catch((err) => {
  console.error(`${err.code || 'error'}: ${err.message}`);
  process.exitCode = 1;
});
