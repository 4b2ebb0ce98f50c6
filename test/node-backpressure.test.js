'use strict';

// Back-pressure both ways against a real Erlang node: a mailbox that does
// not receive stops its connection from reading, so that Erlang's sender is
// suspended (busy distribution port) instead of the node's memory growing,
// without a false nodedown meanwhile; a connection to a node that has
// stopped reading makes send() return false, then 'drain'.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { once } = require('node:events');

const { atom, tuple } = require('../lib/terms.js');
const { Cluster, missingErlang } = require('./helpers/erlang-cluster.js');

const skip = missingErlang();
const COOKIE = `cookie_${process.pid}`;
const TICK_TIME = 2;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('etf-napi/node back-pressure', { skip: skip ?? false, timeout: 120000 }, () => {
  let cluster;
  let erl;

  before(async () => {
    cluster = await Cluster.start({ cookie: COOKIE, netTicktime: TICK_TIME });
    ({ erl } = cluster);
  });

  after(async () => {
    await cluster?.stop();
  });

  it('holds a mailbox that does not receive to its limit while Erlang sends 2M messages of 1 KB', async () => {
    const limit = 1024 * 1024;
    const js = await cluster.jsNode({ netTicktime: TICK_TIME });
    const box = js.createMailbox(null, { maxBytes: limit });
    const downs = [];
    js.on('nodedown', (node, reason) => downs.push(reason));
    // The sender counts what it has sent in a counter kept in a
    // persistent term, read while it is suspended.
    const sender = await erl.eval(
      `C = counters:new(1, []), persistent_term:put(bp_sent, C), B = binary:copy(<<7>>, 1024),
       spawn(fun() -> lists:foreach(fun(I) -> P ! {seq, I, B}, counters:add(C, 1, 1) end, lists:seq(1, 2000000)) end).`,
      { P: box.pid },
    );
    const sent = () => erl.eval('counters:get(persistent_term:get(bp_sent), 1).');
    await js.connect(erl.name);
    // Paused for longer than a tick time: Erlang's sender stays suspended
    // and neither side takes the other for gone.
    await sleep(TICK_TIME * 1000 * 1.5);
    const first = await sent();
    await sleep(500);
    const second = await sent();
    assert.ok(second < 100000, `Erlang sent ${second} messages in two seconds to a mailbox that does not receive`);
    assert.ok(second - first < 2000, `the sender went on (${first}, then ${second})`);
    const message = 1 + 1024 + 16;
    assert.ok(box.bytes > limit - message && box.bytes <= limit + 2 * message, `the mailbox holds ${box.bytes} bytes`);
    assert.deepEqual(downs, []);
    assert.deepEqual(js.nodes(), [atom(erl.name)]);

    // Receiving lets the sender go on, in order.
    const count = box.size + 20000;
    for (let i = 1; i <= count; i++) {
      const got = await box.receive({ timeout: 10000 });
      if (got[1] !== i) assert.fail(`message ${i} came as ${got[1]}`);
    }
    assert.ok((await sent()) > second + 10000);
    assert.ok(box.bytes <= limit + 2 * message);
    await erl.eval('exit(P, kill).', { P: sender });
    assert.deepEqual(downs, []);
  });

  it('returns false from send to a stopped Erlang node, and emits drain once it runs again', async () => {
    const highWaterMark = 256 * 1024;
    const js = await cluster.jsNode({ highWaterMark });
    const stopped = await cluster.erlangNode();
    try {
      await stopped.eval('register(bp_sink, spawn(fun F() -> receive _ -> F() end end)), ok.');
      await js.connect(stopped.name);
      // The Erlang node stops reading: its socket's buffers fill.
      process.kill(stopped.child.pid, 'SIGSTOP');
      const chunk = Buffer.alloc(64 * 1024, 1);
      const to = tuple(atom('bp_sink'), atom(stopped.name));
      let sent = 0;
      while (js.send(to, chunk) && sent < 100000) {
        sent++;
        if (sent % 16 === 0) await new Promise(setImmediate);
      }
      assert.ok(sent < 100000, 'send never returned false');
      assert.ok((sent + 1) * chunk.length >= highWaterMark, `false after ${sent + 1} sends`);
      // Still sent, as Erlang's ! is: more sends are queued, not refused.
      assert.equal(js.send(to, chunk), false);
      const drained = once(js, 'drain', { signal: AbortSignal.timeout(10000) });
      process.kill(stopped.child.pid, 'SIGCONT');
      assert.deepEqual((await drained)[0], atom(stopped.name));
      assert.equal(js.send(to, 'small'), true);
      assert.deepEqual(js.nodes(), [atom(stopped.name)]);
    } finally {
      try {
        process.kill(stopped.child.pid, 'SIGCONT');
      } catch {
        // Gone already.
      }
      await stopped.kill();
    }
  });
});
