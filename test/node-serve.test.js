'use strict';

// Erlang calling JavaScript: rpc, erpc and spawn of served functions from a
// real erl, answered as an Erlang node answers them; and mailboxes that
// trap exits or, as Erlang's processes by default, end with their links.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { ErlangThrow, ErlangExit } = require('../lib/node.js');
const { atom, tuple, Pid } = require('../lib/terms.js');
const { Cluster, missingErlang } = require('./helpers/erlang-cluster.js');
const { until } = require('./helpers/until.js');

const skip = missingErlang();
const COOKIE = `cookie_${process.pid}`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('etf-napi/node: Erlang calls JavaScript', { skip: skip ?? false, timeout: 120000 }, () => {
  let cluster;
  let erl;
  let js;
  const events = [];

  // A JavaScript node that takes connections.
  const jsNode = (options = {}) => cluster.jsNode({ listen: { host: '127.0.0.1' }, ...options });

  // Evaluates `text` on erl with N bound to the JavaScript node.
  const onErl = (text, bindings = {}) => erl.eval(text, { N: js.name, ...bindings });
  // The class and reason an expression raises on erl, or {value, V}.
  const caught = (text, bindings) => onErl(`try ${text} of V -> {value, V} catch C:R -> {C, R} end.`, bindings);

  before(async () => {
    cluster = await Cluster.start({ cookie: COOKIE });
    ({ erl } = cluster);
    js = await jsNode();
    js.serve('greeter', {
      hello: (name) => `hello ${name}`,
      later: async (a, b) => {
        await sleep(5);
        return tuple(atom('sum'), a + b);
      },
      fail: () => {
        throw new Error('boom');
      },
      thrown: (term) => {
        throw new ErlangThrow(term);
      },
      exits: (term) => {
        throw new ErlangExit(term);
      },
      unsendable: () => () => 1,
      record: (term) => {
        events.push(term);
      },
      slow: (ms, context) =>
        new Promise((resolve) => {
          const timer = setTimeout(() => resolve('finished'), ms);
          context.signal.addEventListener('abort', () => {
            clearTimeout(timer);
            events.push(tuple(atom('aborted'), context.signal.reason.message));
            resolve('abandoned');
          });
        }),
      // A process of its own: tells its parent its pid, answers one ping,
      // then ends as `how` says.
      worker: async (parent, how, context) => {
        context.mailbox.send(parent, tuple(atom('started'), context.self));
        const [, from] = await context.mailbox.receive({ timeout: 5000 });
        context.mailbox.send(from, atom('pong'));
        if (String(how) === 'fail') throw new Error('bad');
        if (String(how) === 'exit') throw new ErlangExit(atom('quit'));
        return 'ignored';
      },
      waiter: (context) =>
        new Promise((resolve) => {
          context.signal.addEventListener('abort', () => {
            events.push(tuple(atom('waiter_ended'), context.signal.reason.message));
            resolve();
          });
        }),
    });
    js.serve('Elixir.Greeter', { hello: (name) => `hi ${name}` });
  });

  after(async () => {
    await cluster?.stop();
  });

  it('answers rpc and erpc calls as an Erlang node answers them', async () => {
    const undef = (fun, args) => [tuple(atom('greeter'), atom(fun), args, [])];
    const jsError = (message) => tuple(atom('js_error'), message);
    const cases = [
      ['rpc:call(N, greeter, hello, [<<"Ada">>])', 'hello Ada'],
      ["rpc:call(N, 'Elixir.Greeter', hello, [<<\"Ada\">>])", 'hi Ada'],
      ['erpc:call(N, greeter, later, [2, 3])', tuple(atom('sum'), 5)],
      ['rpc:call(N, greeter, fail, [])', tuple(atom('badrpc'), tuple(atom('EXIT'), tuple(jsError('boom'), [])))],
      ['rpc:call(N, greeter, thrown, [ball])', atom('ball')],
      ['rpc:call(N, greeter, exits, [gone])', tuple(atom('badrpc'), tuple(atom('EXIT'), atom('gone')))],
      ['rpc:call(N, greeter, nope, [1])', tuple(atom('badrpc'), tuple(atom('EXIT'), tuple(atom('undef'), undef('nope', [1]))))],
      ['rpc:call(N, nomodule, f, [])', tuple(atom('badrpc'), tuple(atom('EXIT'), tuple(atom('undef'), [tuple(atom('nomodule'), atom('f'), [], [])])))],
      ['rpc:block_call(N, greeter, hello, [<<"Bo">>])', 'hello Bo'],
      ['begin K = rpc:async_call(N, greeter, later, [1, 1]), rpc:yield(K) end', tuple(atom('sum'), 2)],
    ];
    for (const [text, expected] of cases) assert.deepEqual(await onErl(`${text}.`), expected, text);

    const raised = [
      ['erpc:call(N, greeter, hello, [<<"Cy">>])', tuple(atom('value'), 'hello Cy')],
      ['erpc:call(N, greeter, fail, [])', tuple(atom('error'), tuple(atom('exception'), jsError('boom'), []))],
      ['erpc:call(N, greeter, thrown, [{a, 1}])', tuple(atom('throw'), tuple(atom('a'), 1))],
      ['erpc:call(N, greeter, exits, [shutdown])', tuple(atom('exit'), tuple(atom('exception'), atom('shutdown')))],
      ['erpc:call(N, greeter, nope, [])', tuple(atom('error'), tuple(atom('exception'), atom('undef'), undef('nope', [])))],
    ];
    for (const [text, expected] of raised) assert.deepEqual(await caught(text), expected, text);

    const [cls, reason] = await caught('erpc:call(N, greeter, unsendable, [])');
    assert.deepEqual(cls, atom('error'));
    assert.match(reason[1][1], /cannot be sent to Erlang: Functions are not supported/);

    // Beside an Erlang node, which has no greeter.
    const multi = await onErl('erpc:multicall([N, node()], greeter, hello, [<<"all">>]).');
    assert.deepEqual(multi[0], tuple(atom('ok'), 'hello all'));
    assert.deepEqual(multi[1][0], atom('error'));
    assert.deepEqual(multi[1][1][1], atom('undef'));
  });

  it('runs casts, and tells a function its caller gave up', async () => {
    events.length = 0;
    assert.deepEqual(await onErl('rpc:cast(N, greeter, record, [one]).'), true);
    assert.deepEqual(await onErl('erpc:cast(N, greeter, record, [two]).'), atom('ok'));
    await until(() => events.length === 2, 'the casts');
    assert.deepEqual(new Set(events.map((e) => e.name)), new Set(['one', 'two']));

    events.length = 0;
    assert.deepEqual(await caught('erpc:call(N, greeter, slow, [5000], 100)'), tuple(atom('error'), tuple(atom('erpc'), atom('timeout'))));
    await until(() => events.length === 1, 'the abort');
    assert.match(events[0][1], /the caller of greeter:slow gave up/);
    assert.deepEqual(await onErl('rpc:call(N, greeter, slow, [5000], 100).'), tuple(atom('badrpc'), atom('timeout')));
  });

  it('spawns served functions as processes with a mailbox, a link and a monitor', async () => {
    // spawn_monitor: the process answers a message, then ends normally.
    const normal = await onErl(
      `{Pid, Ref} = spawn_monitor(N, greeter, worker, [self(), ok]),
       receive {started, Pid} -> ok after 5000 -> exit(no_start) end,
       Pid ! {ping, self()},
       receive pong -> ok after 5000 -> exit(no_pong) end,
       receive {'DOWN', Ref, process, Pid, Why} -> {Pid, Why} after 5000 -> exit(no_down) end.`,
    );
    assert.ok(normal[0] instanceof Pid && String(normal[0].node) === js.name.name);
    assert.deepEqual(normal[1], atom('normal'));

    // spawn_link: a JavaScript failure is the linked process's exit reason.
    const cases = [
      ['fail', tuple(tuple(atom('js_error'), 'bad'), [])],
      ['exit', atom('quit')],
    ];
    for (const [how, expected] of cases) {
      const reason = await onErl(
        `process_flag(trap_exit, true),
         Pid = spawn_link(N, greeter, worker, [self(), ${how}]),
         receive {started, Pid} -> ok after 5000 -> exit(no_start) end,
         Pid ! {ping, self()},
         receive {'EXIT', Pid, Why} -> Why after 5000 -> exit(no_exit) end.`,
      );
      assert.deepEqual(reason, expected, how);
    }

    // An unknown function ends its process with undef at once.
    const undef = await onErl("{Pid, Ref} = spawn_monitor(N, greeter, nope, []), receive {'DOWN', Ref, process, Pid, Why} -> Why after 5000 -> timeout end.");
    assert.deepEqual(undef, tuple(atom('undef'), [tuple(atom('greeter'), atom('nope'), [], [])]));

    // The linked Erlang process ending ends the JavaScript one (which does
    // not trap exits) and aborts its function.
    events.length = 0;
    await onErl('Parent = self(), P = spawn(fun() -> spawn_link(N, greeter, waiter, []), Parent ! linked, receive after 100 -> exit(stop_now) end end), receive linked -> ok end.');
    await until(() => events.length === 1, "the waiter's end");
    assert.match(events[0][1], /ended/);
  });

  it('takes exits as Erlang processes do when trapExits is false, as messages when true', async () => {
    const trapping = js.createMailbox(null, { trapExits: true });
    const plain = js.createMailbox(null, { trapExits: false });
    const watcher = await erl.eval('node_peer:watch(P, link).', { P: plain.pid });
    const spawnLinked = (box) => erl.eval('spawn(fun() -> receive R -> exit(R) end end).').then((pid) => (box.link(pid), pid));
    const a = await spawnLinked(trapping);
    const b = await spawnLinked(plain);
    const c = await spawnLinked(plain);
    await sleep(50);
    // normal does not end a mailbox that does not trap exits.
    await erl.eval('P ! normal, ok.', { P: c });
    await sleep(100);
    assert.equal(plain.closed, false);
    await erl.eval('P ! boom, Q ! boom, ok.', { P: a, Q: b });
    assert.deepEqual(await trapping.receive({ timeout: 5000 }), tuple(atom('EXIT'), a, atom('boom')));
    await assert.rejects(plain.receive({ timeout: 5000 }), { code: 'ECLOSED' });
    // ... and the exit goes on to the mailbox's own links.
    assert.deepEqual(await erl.eval('node_peer:events(W, 1, 0).', { W: watcher }), [tuple(atom('EXIT'), plain.pid, atom('boom'))]);
    assert.throws(() => js.createMailbox(null, { trapExits: 'yes' }), { code: 'EINVAL' });
  });

  it('gives arguments in the node decode options and checks what serve takes', async () => {
    const plain = await jsNode({ decode: { terms: false } });
    plain.serve('shape', { kind: (value) => (Array.isArray(value) ? 'array' : typeof value) });
    const ask = (arg) => erl.eval(`rpc:call(N, shape, kind, [${arg}]).`, { N: plain.name });
    assert.equal(await ask('{1, 2}'), 'array');
    assert.equal(await ask('<<"text">>'), 'string');
    // What the plain mode cannot give is refused as an error of the call.
    const [badrpc, [, [jsError]]] = await ask('[1 | 2]');
    assert.deepEqual([badrpc, jsError[0]], [atom('badrpc'), atom('js_error')]);
    assert.match(jsError[1], /decode options/);
    assert.throws(() => plain.serve('', {}), { code: 'EINVAL' });
    assert.throws(() => plain.serve('m', null), { code: 'EINVAL' });
    plain.unserve('shape');
    assert.deepEqual((await ask('1'))[1][1][0], atom('undef'));
  });
});
