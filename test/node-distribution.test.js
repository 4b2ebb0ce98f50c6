'use strict';

// etf-napi/node against real Erlang nodes: a private EPMD and `erl -sname`
// nodes started here (test/helpers/erlang-cluster.js), driven over their
// standard input apart from distribution. Ticks are made short (a tick time
// of two seconds) so that idle connections are tested in seconds.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { once } = require('node:events');
const { isDeepStrictEqual, inspect } = require('node:util');

const { Call } = require('../lib/node.js');
const { atom, tuple, Atom, Tuple, Pid, Port, Reference, ExportFun, Fun, BitBinary, ImproperList, Float } = require('../lib/terms.js');
const epmd = require('../lib/node/epmd.js');
const handshake = require('../lib/node/handshake.js');
const { OWN_FLAGS } = require('../lib/node/flags.js');
const { encode } = require('../index.js');
const { Cluster, missingErlang, uniqueName } = require('./helpers/erlang-cluster.js');

const skip = missingErlang();
const COOKIE = `cookie_${process.pid}`;
const TICK_TIME = 2;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves with the arguments of the next `event` of `emitter`, or rejects
// after `timeout` ms.
function nextEvent(emitter, event, timeout = 10000) {
  return once(emitter, event, { signal: AbortSignal.timeout(timeout) });
}

describe('etf-napi/node with Erlang nodes', { skip: skip ?? false, timeout: 120000 }, () => {
  let cluster;
  let erl;
  let js;

  before(async () => {
    cluster = await Cluster.start({ cookie: COOKIE, netTicktime: TICK_TIME });
    ({ erl } = cluster);
    js = await cluster.jsNode({ listen: { host: '127.0.0.1' } });
  });

  after(async () => {
    await cluster?.stop();
  });

  describe('finding and connecting', () => {
    it('looks the Erlang node up in EPMD, and registers there when listening', async () => {
      const [alive, host] = erl.name.split('@');
      const { port } = await epmd.lookupPort({ host, port: cluster.port, alive, node: erl.name, timeout: 5000 });
      const portOf = (name) =>
        erl.eval('{ok, Names} = net_adm:names(), {_, P} = lists:keyfind(binary_to_list(A), 1, Names), P.', { A: name });
      assert.equal(port, await portOf(alive));
      assert.equal(await portOf(js.name.name.split('@')[0]), js.port);
    });

    it('connects to Erlang, which lists it among its hidden nodes', async () => {
      const node = await cluster.jsNode();
      const up = nextEvent(node, 'nodeup');
      assert.deepEqual(await node.rpc(erl.name, 'erlang', 'node', []), atom(erl.name));
      assert.deepEqual((await up)[0], atom(erl.name));
      assert.deepEqual(node.nodes(), [atom(erl.name)]);
      const hidden = await erl.eval('nodes(hidden).');
      assert.ok(hidden.includes(node.name));
      assert.deepEqual(await erl.eval('nodes().'), [], 'a hidden node is not among the visible ones');
    });

    it('accepts a connection from Erlang: net_adm:ping answers pong', async () => {
      const node = await cluster.jsNode({ listen: { host: '127.0.0.1' } });
      const up = nextEvent(node, 'nodeup');
      assert.deepEqual(await erl.eval('net_adm:ping(N).', { N: node.name }), atom('pong'));
      assert.deepEqual((await up)[0], atom(erl.name));
      assert.equal(await node.ping(erl.name), 'pong');
    });

    it('replaces an earlier incarnation of its name that Erlang still holds (alive)', async () => {
      const name = uniqueName('again');
      const first = await cluster.jsNode({ name });
      assert.equal(await first.ping(erl.name), 'pong');
      const dropped = nextEvent(first, 'nodedown');
      const second = await cluster.jsNode({ name });
      assert.equal(await second.ping(erl.name), 'pong');
      const [, reason] = await dropped;
      assert.equal(reason.code, 'ENODEDOWN');
      assert.deepEqual(await second.rpc(erl.name, 'erlang', 'node', []), atom(erl.name));
    });

    it('gives pang and ENOTFOUND for a node that is not registered', async () => {
      const missing = `${uniqueName('nobody')}@${erl.name.split('@')[1]}`;
      assert.equal(await js.ping(missing), 'pang');
      await assert.rejects(js.connect(missing), (err) => err.code === 'ENOTFOUND' && err.message.includes(missing));
      await assert.rejects(js.rpc(missing, 'erlang', 'node', []), { code: 'ENOTFOUND' });
    });

    it('refuses a wrong cookie both ways with ECOOKIE', async () => {
      const wrong = await cluster.jsNode({ cookie: 'not-the-cookie', listen: { host: '127.0.0.1' } });
      await assert.rejects(wrong.connect(erl.name), (err) => err.code === 'ECOOKIE' && err.message.includes(erl.name));
      assert.equal(await wrong.ping(erl.name), 'pang');

      const refused = nextEvent(wrong, 'handshakeError');
      assert.deepEqual(await erl.eval('net_adm:ping(N).', { N: wrong.name }), atom('pang'));
      assert.equal((await refused)[0].code, 'ECOOKIE');
      assert.deepEqual(wrong.nodes(), []);
    });
  });

  describe('refused handshakes', () => {
    const WITHOUT_UTF8_ATOMS = OWN_FLAGS & ~0x10000n;

    async function shakeHands(port, flags, peer) {
      const socket = net.connect({ host: '127.0.0.1', port });
      await once(socket, 'connect', { signal: AbortSignal.timeout(5000) });
      socket.on('error', () => {});
      try {
        return await handshake.initiate({ socket, name: `${uniqueName('old')}@${erl.name.split('@')[1]}`, cookie: COOKIE, flags, creation: 1, peer, timeout: 5000 });
      } finally {
        socket.destroy();
      }
    }

    it('Erlang answers not_allowed to a node without a mandatory flag', async () => {
      const [alive, host] = erl.name.split('@');
      const { port } = await epmd.lookupPort({ host, port: cluster.port, alive, node: erl.name, timeout: 5000 });
      await assert.rejects(shakeHands(port, WITHOUT_UTF8_ATOMS, erl.name), (err) => {
        assert.equal(err.code, 'EREFUSED');
        assert.equal(err.status, 'not_allowed');
        assert.match(err.message, new RegExp(`${erl.name} refused the connection \\(not_allowed`));
        return true;
      });
    });

    it('a listening node answers not_allowed to a peer without a mandatory flag', async () => {
      const refused = nextEvent(js, 'handshakeError');
      await assert.rejects(shakeHands(js.port, WITHOUT_UTF8_ATOMS, js.name.name), { code: 'EREFUSED', status: 'not_allowed' });
      const [err] = await refused;
      assert.equal(err.code, 'EREFUSED');
      assert.match(err.message, /lacks the mandatory distribution flags UTF8_ATOMS/);
    });
  });

  describe('messages', () => {
    it('sends to registered names and pids both ways', async () => {
      const echo = `echo_${process.pid}`;
      const echoPid = await erl.eval(`P = spawn(node_peer, echo, []), register(${echo}, P), P.`);
      assert.ok(echoPid instanceof Pid);
      const box = js.createMailbox();

      // JavaScript to a registered name, and Erlang to the sender's pid.
      box.send(tuple(atom(echo), atom(erl.name)), tuple(box.pid, 'by name'));
      assert.deepEqual(await box.receive({ timeout: 5000 }), tuple(atom('echo'), 'by name'));
      // JavaScript to a pid; the [name, node] pair as a plain array.
      box.send(echoPid, tuple(box.pid, 'by pid'));
      box.send([echo, erl.name], tuple(box.pid, 'by array'));
      assert.deepEqual(await box.receive({ timeout: 5000 }), tuple(atom('echo'), 'by pid'));
      assert.deepEqual(await box.receive({ timeout: 5000 }), tuple(atom('echo'), 'by array'));

      // Erlang to a name registered on the JavaScript node.
      const named = js.createMailbox(`inbox_${process.pid}`);
      await erl.eval(`{inbox_${process.pid}, N} ! {hello, self(), [1, 2.5, <<"x">>]}.`, { N: js.name });
      const message = await named.receive({ timeout: 5000 });
      assert.deepEqual(message[0], atom('hello'));
      assert.ok(message[1] instanceof Pid);
      assert.deepEqual(message[2], [1, 2.5, 'x']);

      // One Erlang process to two mailboxes in turn, and two mailboxes to
      // one Erlang process: each message goes where it was sent.
      await erl.eval('lists:foreach(fun(I) -> P ! {p, I}, Q ! {q, I} end, [1, 2, 3]).', { P: box.pid, Q: named.pid });
      for (const i of [1, 2, 3]) {
        assert.deepEqual(await box.receive({ timeout: 5000 }), tuple(atom('p'), i));
        assert.deepEqual(await named.receive({ timeout: 5000 }), tuple(atom('q'), i));
      }
      for (const i of [1, 2]) {
        box.send(echoPid, tuple(box.pid, i));
        named.send(echoPid, tuple(named.pid, i));
      }
      for (const i of [1, 2]) {
        assert.deepEqual(await box.receive({ timeout: 5000 }), tuple(atom('echo'), i));
        assert.deepEqual(await named.receive({ timeout: 5000 }), tuple(atom('echo'), i));
      }

      // A message carrying a sequential trace token (SEND_SENDER_TT, REG_SEND_TT).
      await erl.eval(
        `seq_trace:set_token(label, {any, term}), P ! traced, {inbox_${process.pid}, N} ! traced_by_name, seq_trace:set_token([]), ok.`,
        { P: box.pid, N: js.name },
      );
      assert.deepEqual(await box.receive({ timeout: 5000 }), atom('traced'));
      assert.deepEqual(await named.receive({ timeout: 5000 }), atom('traced_by_name'));

      // Between mailboxes of the JavaScript node.
      js.send(named.name, 'local');
      box.send([named.name, js.name], 'local pair');
      assert.equal(await named.receive({ timeout: 1000 }), 'local');
      assert.equal(await named.receive({ timeout: 1000 }), 'local pair');
    });

    it('carries every kind of term through rpc and back', async () => {
      const terms = await js.rpc(erl.name, 'node_peer', 'all_terms', []);
      const kinds = [Atom, Pid, Port, Reference, ExportFun, Fun, BitBinary, ImproperList, Float, Tuple, Map];
      for (const kind of kinds) assert.ok(terms.some((term) => term instanceof kind), kind.name);
      assert.ok(terms.some((term) => typeof term === 'bigint'));
      assert.ok(terms.includes('ünïcödé'), 'binaries are strings by default');
      assert.ok(terms.some((term) => term instanceof Atom && term.name === 'ünïcödé'));
      // Binaries as Buffers keep bytes that are not UTF-8: then every term
      // comes back to Erlang exactly as it left.
      const exact = await cluster.jsNode({ decode: { binaries: 'buffer' } });
      const same = await exact.rpc(erl.name, 'node_peer', 'all_terms', []);
      assert.ok(same.some((term) => Buffer.isBuffer(term) && term.equals(Buffer.from([0, 255, 1]))));
      assert.equal(await exact.rpc(erl.name, 'node_peer', 'same_terms', [same]), true);
    });

    it('delivers 10,000 messages each way, none lost or out of order', async () => {
      const count = 10000;
      const box = js.createMailbox();
      const sink = `sink_${process.pid}`;
      await erl.eval(`register(${sink}, spawn(node_peer, sink, [R])), ok.`, { R: box.pid });
      for (let i = 1; i <= count; i++) box.send([sink, erl.name], tuple(atom('seq'), i));
      box.send([sink, erl.name], tuple(atom('done'), count));
      assert.deepEqual(await box.receive({ timeout: 20000 }), tuple(atom('sink_done'), count, count, atom('none')));

      assert.equal(await erl.eval(`node_peer:flood(P, ${count}).`, { P: box.pid }), count);
      for (let i = 1; i <= count; i++) {
        const message = await box.receive({ timeout: 10000 });
        if (message[1] !== i) assert.fail(`message ${i} came as ${message[1]}`);
      }
      assert.equal(box.size, 0);
    });
  });

  describe('gen_server calls', () => {
    let server;
    before(async () => {
      server = `server_${process.pid}`;
      await erl.eval(`node_peer:start_server(${server}).`);
    });

    it('calls an Erlang gen_server and casts to it', async () => {
      const to = tuple(atom(server), atom(erl.name));
      assert.deepEqual(await js.call(to, tuple(atom('echo'), [1, 'two'])), tuple(atom('reply'), [1, 'two']));
      const caller = await js.call(to, atom('whoami'));
      assert.ok(caller instanceof Pid && String(caller.node) === js.name.name);

      const box = js.createMailbox();
      js.cast(to, tuple(atom('store'), box.pid, 7));
      assert.deepEqual(await box.receive({ timeout: 5000 }), tuple(atom('stored'), 7));
    });

    it('rejects a call that times out or whose server is gone or exits', async () => {
      const to = tuple(atom(server), atom(erl.name));
      await assert.rejects(js.call(to, tuple(atom('sleep'), 1000), { timeout: 100 }), { code: 'ETIMEDOUT' });
      const closing = await cluster.jsNode();
      const pending = assert.rejects(closing.call(to, tuple(atom('sleep'), 1000), { timeout: Infinity }), { code: 'ECLOSED' });
      await sleep(50);
      await closing.close();
      await pending;
      await assert.rejects(closing.call(to, 1), { code: 'ECLOSED' });
      await assert.rejects(js.call(tuple(atom('no_such_server'), atom(erl.name)), 1), (err) => {
        assert.equal(err.code, 'EEXIT');
        assert.deepEqual(err.reason, atom('noproc'));
        return true;
      });
      const doomed = `doomed_${process.pid}`;
      await erl.eval(`node_peer:start_server(${doomed}).`);
      await assert.rejects(js.call(tuple(atom(doomed), atom(erl.name)), tuple(atom('stop'), tuple(atom('shutdown'), 'why'))), (err) => {
        assert.equal(err.code, 'EEXIT');
        assert.deepEqual(err.reason, tuple(atom('shutdown'), 'why'));
        return true;
      });
    });

    it('serves gen_server:call from Erlang in a JavaScript mailbox', async () => {
      const name = `service_${process.pid}`;
      const service = js.createMailbox(name);
      const answered = erl.eval(`gen_server:call({${name}, N}, {add, 2, 3}).`, { N: js.name });
      const call = await service.receive({ timeout: 5000 });
      assert.ok(call instanceof Call);
      assert.deepEqual(call.request, tuple(atom('add'), 2, 3));
      assert.ok(call.from[0] instanceof Pid);
      call.reply(tuple(atom('sum'), call.request[1] + call.request[2]));
      assert.throws(() => call.reply(0), { code: 'EINVAL' });
      assert.deepEqual(await answered, tuple(atom('sum'), 5));

      // A cast is a plain message.
      await erl.eval(`gen_server:cast({${name}, N}, ping).`, { N: js.name });
      assert.deepEqual(await service.receive({ timeout: 5000 }), tuple(atom('$gen_cast'), atom('ping')));
    });

    it('gives Calls and answers in the decode options of the node', async () => {
      const plain = await cluster.jsNode({ listen: { host: '127.0.0.1' }, decode: { terms: false } });
      const service = plain.createMailbox('plain_service');
      const answered = erl.eval('gen_server:call({plain_service, N}, {add, [1, 2]}).', { N: plain.name });
      const call = await service.receive({ timeout: 5000 });
      assert.ok(call instanceof Call);
      assert.deepEqual(call.request, ['add', [1, 2]]);
      call.reply(tuple(atom('sum'), 3));
      assert.deepEqual(await answered, tuple(atom('sum'), 3));
      assert.deepEqual(await plain.rpc(erl.name, 'erlang', 'list_to_tuple', [[atom('a'), 1]]), ['a', 1]);
      await assert.rejects(plain.rpc(erl.name, 'erlang', 'binary_to_term', [encode(new ImproperList([1], 2))]), {
        code: 'EINVAL',
        message: /decode options/,
      });
      assert.deepEqual(plain.nodes(), [atom(erl.name)], 'the connection stays');
      // Between its own mailboxes, the sender hears of it.
      assert.throws(() => plain.send('plain_service', new ImproperList([1], 2)), /Invalid tail/);
      const box = plain.createMailbox();
      box.monitor([`nobody_${process.pid}`, erl.name]);
      const down = await box.receive({ timeout: 5000 });
      assert.deepEqual([down[0], down[2], down[3], down[4]], ['DOWN', 'process', [`nobody_${process.pid}`, erl.name], 'noproc']);
    });
  });

  describe('links and monitors', () => {
    it('gets the exit reason of a linked and of a monitored Erlang process', async () => {
      const box = js.createMailbox();
      const linked = await erl.eval('spawn(fun() -> receive R -> exit(R) end end).');
      const watched = await erl.eval('spawn(fun() -> receive R -> exit(R) end end).');
      box.link(linked);
      const ref = box.monitor(watched);
      assert.ok(ref instanceof Reference);
      await sleep(50);
      await erl.eval('P ! {went, away}, Q ! because, ok.', { P: linked, Q: watched });
      const got = [await box.receive({ timeout: 5000 }), await box.receive({ timeout: 5000 })];
      assert.deepEqual(
        got.find((m) => m[0].name === 'EXIT'),
        tuple(atom('EXIT'), linked, tuple(atom('went'), atom('away'))),
      );
      assert.deepEqual(
        got.find((m) => m[0].name === 'DOWN'),
        tuple(atom('DOWN'), ref, atom('process'), watched, atom('because')),
      );
    });

    it('answers noproc for a process that is gone, and unlink and demonitor stop the signals', async () => {
      const box = js.createMailbox();
      const dead = await erl.eval('P = spawn(fun() -> ok end), timer:sleep(20), P.');
      box.link(dead);
      assert.deepEqual(await box.receive({ timeout: 5000 }), tuple(atom('EXIT'), dead, atom('noproc')));
      const ref = box.monitor(dead);
      assert.deepEqual(await box.receive({ timeout: 5000 }), tuple(atom('DOWN'), ref, atom('process'), dead, atom('noproc')));
      const byName = box.monitor([`nobody_${process.pid}`, erl.name]);
      const down = await box.receive({ timeout: 5000 });
      assert.deepEqual(down, tuple(atom('DOWN'), byName, atom('process'), tuple(atom(`nobody_${process.pid}`), atom(erl.name)), atom('noproc')));

      const alive = await erl.eval('spawn(fun() -> receive R -> exit(R) end end).');
      box.link(alive);
      const ref2 = box.monitor(alive);
      box.unlink(alive);
      box.demonitor(ref2);
      await erl.eval('P ! bye, ok.', { P: alive });
      await assert.rejects(box.receive({ timeout: 300 }), { code: 'ETIMEDOUT' });
    });

    it('takes exit/2 from Erlang as a message, but kill closes the mailbox', async () => {
      const box = js.createMailbox();
      const watcher = await erl.eval('node_peer:watch(P, link).', { P: box.pid });
      await sleep(100);
      const sender = await erl.eval('exit(P, because), self().', { P: box.pid });
      assert.deepEqual(await box.receive({ timeout: 5000 }), tuple(atom('EXIT'), sender, atom('because')));
      await erl.eval('exit(P, kill).', { P: box.pid });
      await assert.rejects(box.receive({ timeout: 5000 }), { code: 'ECLOSED' });
      assert.deepEqual(await erl.eval('node_peer:events(W, 1, 0).', { W: watcher }), [tuple(atom('EXIT'), box.pid, atom('killed'))]);
    });

    it('signals Erlang processes linked to and monitoring a mailbox that closes', async () => {
      const named = `watched_${process.pid}`;
      const cases = [
        { how: 'link', reason: atom('shutdown'), expect: (pid, reason) => [tuple(atom('EXIT'), pid, reason)] },
        { how: 'monitor', reason: tuple(atom('bad'), 'thing'), expect: (pid, reason) => [[atom('DOWN'), pid, reason]] },
        // By name: the 'DOWN' names the process as it was monitored.
        {
          how: 'monitor',
          name: named,
          reason: atom('gone'),
          expect: (pid, reason) => [[atom('DOWN'), tuple(atom(named), js.name), reason]],
        },
        // The link removed at once (UNLINK_ID, acknowledged) leaves no exit signal.
        { how: 'link_unlink', reason: atom('normal'), expect: (pid, reason) => [[atom('DOWN'), pid, reason]] },
      ];
      for (const { how, name, reason, expect } of cases) {
        const box = js.createMailbox(name);
        const target = name ? tuple(atom(name), js.name) : box.pid;
        const watcher = await erl.eval(`node_peer:watch(P, ${how}).`, { P: target });
        await sleep(100);
        box.close(reason);
        const events = await erl.eval('node_peer:events(W, 1, 200).', { W: watcher });
        const simplified = events.map((e) => (e[0].name === 'DOWN' ? [e[0], e[3], e[4]] : e));
        assert.deepEqual(simplified, expect(box.pid, reason), how);
      }
    });
    it('links and monitors mailboxes of the same node as Erlang links its processes', async () => {
      const node = await cluster.jsNode();
      const cases = [
        { what: 'a link, trapped', trap: true, how: 'link', reason: atom('bye'), expect: (pid) => tuple(atom('EXIT'), pid, atom('bye')) },
        { what: 'a monitor', trap: true, how: 'monitor', reason: atom('gone'), expect: (pid, ref) => tuple(atom('DOWN'), ref, atom('process'), pid, atom('gone')) },
        { what: 'a link removed', trap: true, how: 'unlink', reason: atom('bye'), expect: null },
        { what: 'a monitor removed', trap: true, how: 'demonitor', reason: atom('bye'), expect: null },
        { what: 'a normal exit, not trapped', trap: false, how: 'link', reason: atom('normal'), expect: null },
        { what: 'an exit, not trapped', trap: false, how: 'link', reason: atom('boom'), expect: 'closed' },
      ];
      for (const { what, trap, how, reason, expect } of cases) {
        const box = node.createMailbox(null, { trapExits: trap });
        const other = node.createMailbox();
        let ref = null;
        if (how === 'monitor' || how === 'demonitor') ref = box.monitor(other.pid);
        else box.link(other.pid);
        if (how === 'unlink') box.unlink(other.pid);
        if (how === 'demonitor') box.demonitor(ref);
        await sleep(10);
        other.close(reason);
        if (expect === 'closed') {
          await assert.rejects(box.receive({ timeout: 1000 }), { code: 'ECLOSED' }, what);
        } else if (expect) {
          assert.deepEqual(await box.receive({ timeout: 1000 }), expect(other.pid, ref), what);
        } else {
          await assert.rejects(box.receive({ timeout: 100 }), { code: 'ETIMEDOUT' }, what);
        }
        box.close();
      }
      assert.equal(node.loop.bonds.size, 0, 'no record is left of mailboxes that closed');
    });
  });

  describe('connection life', () => {
    it('stays up across several tick periods while idle', async () => {
      // One node of the default tick time (Erlang's shorter one rules) and
      // one of Erlang's, idle side by side.
      const nodes = [await cluster.jsNode(), await cluster.jsNode({ netTicktime: TICK_TIME })];
      const down = [];
      for (const node of nodes) {
        node.on('nodedown', (...args) => down.push(args));
        assert.equal(await node.ping(erl.name), 'pong');
      }
      await sleep(TICK_TIME * 1000 * 3.5);
      assert.deepEqual(down, []);
      const hidden = await erl.eval('nodes(hidden).');
      for (const node of nodes) {
        assert.ok(hidden.includes(node.name));
        assert.deepEqual(await node.rpc(erl.name, 'erlang', 'node', []), atom(erl.name));
      }
    });

    it('ends the links and monitors across a node that is killed with noconnection, and only those', async () => {
      const victim = await cluster.erlangNode();
      try {
        const node = await cluster.jsNode();
        const spawnWaiting = (on) => on.eval('spawn(fun() -> receive R -> exit(R) end end).');
        const trapping = node.createMailbox();
        const plain = node.createMailbox(null, { trapExits: false });
        const [linked, watched, plainLinked, stays] = [await spawnWaiting(victim), await spawnWaiting(victim), await spawnWaiting(victim), await spawnWaiting(erl)];
        trapping.link(linked);
        const ref = trapping.monitor(watched);
        const byName = trapping.monitor(['init', victim.name]);
        trapping.link(stays);
        plain.link(plainLinked);
        // A mailbox of this node linked to the one that does not trap exits.
        trapping.link(plain.pid);
        await sleep(100);
        const erlConnection = node.connections.get(erl.name);
        const before = erlConnection.bonds.size;
        await victim.kill();
        const got = [];
        for (let i = 0; i < 4; i++) got.push(await trapping.receive({ timeout: 5000 }));
        const expected = [
          tuple(atom('EXIT'), linked, atom('noconnection')),
          tuple(atom('DOWN'), ref, atom('process'), watched, atom('noconnection')),
          tuple(atom('DOWN'), byName, atom('process'), tuple(atom('init'), atom(victim.name)), atom('noconnection')),
          tuple(atom('EXIT'), plain.pid, atom('noconnection')),
        ];
        for (const message of expected) assert.ok(got.some((m) => isDeepStrictEqual(m, message)), `${inspect(message)} in ${inspect(got)}`);
        assert.equal(plain.closed, true);
        // The link to the process of the node still connected stays.
        await erl.eval('P ! still, ok.', { P: stays });
        assert.deepEqual(await trapping.receive({ timeout: 5000 }), tuple(atom('EXIT'), stays, atom('still')));
        trapping.close();
        assert.equal(erlConnection.bonds.size, before - 1, 'the record of the closed mailbox is gone');
      } finally {
        await victim.kill();
      }
    });

    it('rejects a call and fires nodedown when the peer is killed mid-call', async () => {
      const victim = await cluster.erlangNode();
      try {
        await victim.eval('node_peer:start_server(slow).');
        const node = await cluster.jsNode();
        assert.equal(await node.ping(victim.name), 'pong');
        const down = nextEvent(node, 'nodedown');
        const call = node.call(tuple(atom('slow'), atom(victim.name)), tuple(atom('sleep'), 10000), { timeout: 15000 });
        const outcome = call.then(() => assert.fail('the call answered'), (err) => err);
        await sleep(100);
        await victim.kill();
        const err = await outcome;
        assert.equal(err.code, 'ENODEDOWN');
        assert.match(err.message, new RegExp(victim.name));
        const [who, reason] = await down;
        assert.deepEqual(who, atom(victim.name));
        assert.equal(reason.code, 'ENODEDOWN');
        assert.deepEqual(node.nodes(), []);
      } finally {
        await victim.kill();
      }
    });
  });

  it('connects two JavaScript nodes: calls, links and quiet ticks', async () => {
    const server = await cluster.jsNode({ listen: { host: '127.0.0.1' }, netTicktime: TICK_TIME });
    const client = await cluster.jsNode({ netTicktime: TICK_TIME });
    const service = server.createMailbox('service');
    (async () => {
      for await (const call of service) call.reply(tuple(atom('got'), call.request));
    })();
    assert.equal(await client.ping(server.name), 'pong');
    assert.deepEqual(await client.call(['service', server.name], 42), tuple(atom('got'), 42));

    const box = client.createMailbox();
    box.link(service.pid);
    await sleep(50);
    service.close('done');
    assert.deepEqual(await box.receive({ timeout: 5000 }), tuple(atom('EXIT'), service.pid, atom('done')));

    // Idle, each side ticks once a quarter of the tick time or answers the
    // other's tick; a tick answering a tick is not answered again, so
    // only a few bytes go either way.
    const socket = client.connections.get(server.name.name).socket;
    const before = socket.bytesWritten + socket.bytesRead;
    await sleep(TICK_TIME * 1000);
    const ticks = (socket.bytesWritten + socket.bytesRead - before) / 4;
    assert.ok(ticks >= 2 && ticks <= 20, `${ticks} ticks in a tick time`);
    assert.deepEqual(client.nodes(), [server.name]);
  });

  it('keeps one connection when two JavaScript nodes connect to each other at once', async () => {
    const a = await cluster.jsNode({ listen: { host: '127.0.0.1' } });
    const b = await cluster.jsNode({ listen: { host: '127.0.0.1' } });
    const boxA = a.createMailbox('inbox');
    const boxB = b.createMailbox('inbox');
    await Promise.all([a.connect(b.name), b.connect(a.name)]);
    assert.deepEqual(a.nodes(), [b.name]);
    assert.deepEqual(b.nodes(), [a.name]);
    boxA.send(['inbox', b.name], 'to b');
    boxB.send(['inbox', a.name], 'to a');
    assert.equal(await boxB.receive({ timeout: 5000 }), 'to b');
    assert.equal(await boxA.receive({ timeout: 5000 }), 'to a');
  });

  describe('a peer that breaks the protocol', () => {
    // A fake peer: completes the handshake with `target`, found through
    // EPMD, and then sends `frames` (bytes after the 4-byte length) or
    // nothing at all.
    async function fakePeer(target, frames) {
      const [alive, host] = target.name.name.split('@');
      const { port } = await epmd.lookupPort({ host, port: cluster.port, alive, node: target.name.name, timeout: 5000 });
      const fake = await cluster.fakePeer(target, frames, { port });
      assert.equal(fake.peer.name, target.name.name);
      return fake;
    }

    const pass = (...parts) => Buffer.concat([Buffer.from([112]), ...parts]);
    const cases = [
      { what: 'a frame with a distribution header', frame: Buffer.from([131, 68, 0]), says: /type 131/ },
      { what: 'a control message that is not a term', frame: pass(Buffer.from([131, 255])), says: /control message/ },
      { what: 'a control message that is not a tuple', frame: pass(encode(atom('hello'))), says: /not a tuple/ },
    ];

    it('closes the connection with an EPROTO nodedown, never a crash', async () => {
      for (const { what, frame, says } of cases) {
        const target = await cluster.jsNode({ listen: { host: '127.0.0.1' } });
        // A message to a mailbox, so that the last case's body is decoded.
        const box = target.createMailbox('x');
        const down = nextEvent(target, 'nodedown', 5000);
        const { socket, name } = await fakePeer(target, [frame]);
        const [who, reason] = await down;
        assert.deepEqual(who, atom(name), what);
        assert.equal(reason.code, 'EPROTO', what);
        assert.match(reason.message, says, what);
        assert.deepEqual(target.nodes(), []);
        box.close();
        socket.destroy();
      }
    });

    it('drops a peer silent for a whole tick time', async () => {
      const target = await cluster.jsNode({ listen: { host: '127.0.0.1' }, netTicktime: TICK_TIME });
      const down = nextEvent(target, 'nodedown', TICK_TIME * 1000 * 3);
      const { socket } = await fakePeer(target, []);
      socket.pause();
      const [, reason] = await down;
      assert.equal(reason.code, 'ETIMEDOUT');
      socket.destroy();
    });
  });
});
