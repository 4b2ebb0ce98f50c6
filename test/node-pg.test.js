'use strict';

// Process groups shared with Erlang's pg: JavaScript mailboxes and Erlang
// processes in one group, seen and reached from both sides, and gone from
// both sides when their process ends or their node goes down.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { once } = require('node:events');

const { atom, Pid } = require('../lib/terms.js');
const { Cluster, missingErlang } = require('./helpers/erlang-cluster.js');
const { until } = require('./helpers/until.js');

const skip = missingErlang();
const COOKIE = `cookie_${process.pid}`;

describe('etf-napi/node pg scopes with Erlang', { skip: skip ?? false, timeout: 120000 }, () => {
  let cluster;
  let erl;

  const erlMembers = (group) => erl.eval(`lists:sort(pg:get_members(${group})).`);
  const jsCount = (members) => members.filter((pid) => String(pid.node) !== erl.name).length;

  before(async () => {
    cluster = await Cluster.start({ cookie: COOKIE });
    ({ erl } = cluster);
    await erl.eval('{ok, _} = pg:start(pg), ok.');
  });

  after(async () => {
    await cluster?.stop();
  });

  it('shares a group both ways: members, messages, leave and closed mailboxes', async () => {
    const js = await cluster.jsNode();
    // Made before the connection: the scope discovers Erlang's on nodeup.
    const scope = js.pg();
    assert.equal(js.pg('pg'), scope);
    const [a, b] = [js.createMailbox(), js.createMailbox()];
    scope.join('room', [a, b]);
    assert.deepEqual(scope.getLocalMembers('room').length, 2);
    await js.connect(erl.name);
    await until(async () => jsCount(await erlMembers('room')) === 2, 'Erlang to see both mailboxes');

    // A broadcast from Erlang reaches each JavaScript member.
    await erl.eval('[P ! {news, 1} || P <- pg:get_members(room)], ok.');
    for (const box of [a, b]) assert.deepEqual((await box.receive({ timeout: 5000 }))[0], atom('news'));

    // Erlang members as JavaScript sees them, with the join events.
    const joined = once(scope, 'join', { signal: AbortSignal.timeout(5000) });
    const erlPid = await erl.eval('P = spawn(fun() -> receive stop -> ok end end), ok = pg:join(room, P), P.');
    const [group, pids] = await joined;
    assert.deepEqual([group, pids], [atom('room'), [erlPid]]);
    assert.equal(scope.getMembers('room').length, 3);
    assert.deepEqual(scope.whichGroups(), [atom('room')]);

    // Leaving, and a member that closes, leave on both sides.
    assert.equal(scope.leave('room', a), true);
    assert.equal(scope.leave('room', a), false);
    await until(async () => jsCount(await erlMembers('room')) === 1, 'Erlang to see a leave');
    b.close();
    await until(async () => jsCount(await erlMembers('room')) === 0, 'Erlang to see a closed member leave');
    const left = once(scope, 'leave', { signal: AbortSignal.timeout(5000) });
    await erl.eval('P ! stop, ok.', { P: erlPid });
    assert.deepEqual((await left)[1], [erlPid]);
    assert.deepEqual(scope.getMembers('room'), []);
    assert.throws(() => scope.join('room', erlPid), { code: 'EINVAL' });
  });

  it('drops the members of a node that goes down, on both sides', async () => {
    const js = await cluster.jsNode();
    await js.connect(erl.name);
    const scope = js.pg();
    const box = js.createMailbox();
    scope.join('crew', box);
    await until(async () => jsCount(await erlMembers('crew')) === 1, 'Erlang to see the member');

    // Another Erlang node with members, killed.
    const other = await cluster.erlangNode();
    try {
      await other.eval('{ok, _} = pg:start(pg), P = spawn(fun() -> receive after infinity -> ok end end), pg:join(crew, P), ok.');
      await js.connect(other.name);
      await until(() => scope.getMembers('crew').some((pid) => String(pid.node) === other.name), 'the other node member');
      await other.kill();
      await until(() => !scope.getMembers('crew').some((pid) => String(pid.node) === other.name), 'the members of a node gone');
    } finally {
      await other.kill();
    }
    // This node closing: Erlang drops its member.
    await js.close();
    await until(async () => jsCount(await erlMembers('crew')) === 0, 'Erlang to drop a closed node');
    assert.ok((await erlMembers('crew')).every((pid) => pid instanceof Pid));
  });
});
