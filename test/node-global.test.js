'use strict';

// Global names with Erlang's global: a send, call or cast to { global: Name }
// (or the Tuple {global, Name}) reaches the process that a connected
// Erlang node knows under that name, and a mailbox registered with
// registerGlobal is reached by Erlang through global.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { atom, tuple, Pid } = require('../lib/terms.js');
const { Cluster, missingErlang } = require('./helpers/erlang-cluster.js');

const skip = missingErlang();
const COOKIE = `cookie_${process.pid}`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('etf-napi/node global names with Erlang', { skip: skip ?? false, timeout: 60000 }, () => {
  let cluster;
  let erl;

  before(async () => {
    cluster = await Cluster.start({ cookie: COOKIE });
    ({ erl } = cluster);
  });

  after(async () => {
    await cluster?.stop();
  });

  it('sends, calls and casts to a name registered in global, until its process ends', async () => {
    const js = await cluster.jsNode();
    await js.connect(erl.name);
    const name = `gsrv_${process.pid}`;
    await erl.eval(`node_peer:start_server(${name}), yes = global:register_name(${name}, whereis(${name})), ok.`);
    const box = js.createMailbox();
    const server = tuple(atom(name), atom(erl.name));
    // A cast that stores, then a call that answers: both by the global name.
    assert.equal(js.cast({ global: name }, tuple(atom('store'), box.pid, 1)), true);
    assert.deepEqual(await box.receive({ timeout: 5000 }), tuple(atom('stored'), 1));
    assert.deepEqual(await js.call(tuple(atom('global'), atom(name)), tuple(atom('echo'), 'g')), tuple(atom('reply'), 'g'));
    const pid = await js.whereisGlobal(name);
    assert.ok(pid instanceof Pid);
    box.send({ global: name }, tuple(atom('$gen_cast'), tuple(atom('store'), box.pid, 2)));
    assert.deepEqual(await box.receive({ timeout: 5000 }), tuple(atom('stored'), 2));

    // The process ends: the name is looked up again, and no one has it.
    await assert.rejects(js.call(server, tuple(atom('stop'), atom('normal'))), { code: 'EEXIT' });
    await sleep(100);
    assert.equal(await js.whereisGlobal(name), null);
    await assert.rejects(js.call({ global: name }, 1), (err) => err.code === 'EEXIT' && /no process is registered under that global name/.test(err.message));
    assert.equal(js.send({ global: `nobody_${process.pid}` }, 'lost'), true);
  });

  it('registers a mailbox in global for Erlang to reach, and says why it cannot when not listening', async () => {
    const quiet = await cluster.jsNode();
    await quiet.connect(erl.name);
    await assert.rejects(quiet.registerGlobal('quiet', quiet.createMailbox()), (err) => err.code === 'EINVAL' && /does not listen/.test(err.message));

    const js = await cluster.jsNode({ listen: { host: '127.0.0.1' } });
    await js.connect(erl.name);
    const name = `jsname_${process.pid}`;
    const box = js.createMailbox();
    assert.equal(await js.registerGlobal(name, box), true);
    await assert.rejects(js.registerGlobal(name, js.createMailbox()), { code: 'EEXIST' });
    assert.deepEqual(await erl.eval(`global:whereis_name(${name}).`), box.pid);
    await erl.eval(`global:send(${name}, {via, global}), ok.`);
    assert.deepEqual(await box.receive({ timeout: 5000 }), tuple(atom('via'), atom('global')));
    await js.unregisterGlobal(name);
    assert.deepEqual(await erl.eval(`global:whereis_name(${name}).`), atom('undefined'));
  });
});
