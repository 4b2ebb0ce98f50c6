'use strict';

// examples/erlang-node end to end, as its README runs it beside erl:
// client.js calls counter.erl's gen_server and makes an rpc; Erlang calls
// service.js's greeter with gen_server:call and stops it.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const os = require('node:os');
const fs = require('node:fs');
const { spawn } = require('node:child_process');
const { once } = require('node:events');
const { atom, tuple, format } = require('etf-napi/terms');
const { Cluster, missingErlang, uniqueName } = require('./helpers/erlang-cluster.js');

const DIR = path.join(__dirname, '..', 'examples', 'erlang-node');
const COOKIE = uniqueName('example');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const skip = missingErlang();

// Runs an example script; resolves with { code, stdout, stderr } once it ends.
function run(script, args, env, onLine) {
  const child = spawn(process.execPath, [path.join(DIR, script), ...args], { env: { ...process.env, ...env } });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (text) => {
    stdout += text;
    if (onLine) for (const line of text.split('\n')) if (line) onLine(line);
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => {
    stderr += text;
  });
  const timer = setTimeout(() => child.kill(), 20000);
  const done = once(child, 'exit').then(([code]) => {
    clearTimeout(timer);
    return { code, stdout, stderr };
  });
  return { child, done };
}

describe('examples/erlang-node beside erl', { skip: skip ?? false, timeout: 60000 }, () => {
  let cluster;
  let erl;
  let outDir;

  before(async () => {
    cluster = await Cluster.start({ cookie: COOKIE });
    ({ erl } = cluster);
    outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'etf-napi-counter-'));
    await erl.eval('{ok, counter} = compile:file(binary_to_list(F), [{outdir, binary_to_list(D)}]), true = code:add_patha(binary_to_list(D)), {ok, _} = counter:start(), ok.', {
      F: path.join(DIR, 'counter'),
      D: outDir,
    });
  });

  after(async () => {
    await cluster?.stop();
    if (outDir) fs.rmSync(outDir, { recursive: true, force: true });
  });

  // Runs the example `script` as the node `name`, resolving once it says it
  // is up (failing the test if it ends before); gives what run() gives.
  async function startExample(script, name) {
    let ready;
    const up = new Promise((resolve) => {
      ready = resolve;
    });
    const example = run(script, [name, COOKIE], { ERL_EPMD_PORT: String(cluster.port) }, (line) => {
      if (line.includes('is up')) ready();
    });
    await Promise.race([up, example.done.then(({ stderr }) => assert.fail(`${script} ended: ${stderr}`))]);
    return example;
  }

  it('client.js gets the rpc and gen_server answers of Erlang', async () => {
    const { done } = run('client.js', [erl.name, COOKIE], { ERL_EPMD_PORT: String(cluster.port) });
    const { code, stdout, stderr } = await done;
    assert.equal(code, 0, stderr);
    assert.equal(
      stdout,
      [
        `rpc erlang:node() -> ${format(atom(erl.name))}`,
        'rpc lists:seq(1, 5) -> [1,2,3,4,5]',
        'call {add, 5} -> {ok,5}',
        'call {add, 37} -> {ok,42}',
        'call get -> 42',
        '',
      ].join('\n'),
    );
  });

  it("service.js answers gen_server:call from Erlang, and stops when asked", async () => {
    const name = `${uniqueName('js')}@${erl.name.split('@')[1]}`;
    const { done } = await startExample('service.js', name);
    const node = atom(name);
    const greeter = tuple(atom('greeter'), node);
    assert.deepEqual(await erl.eval('gen_server:call(G, {hello, <<"Ada">>}).', { G: greeter }), tuple(atom('ok'), 'Hello, Ada!'));
    assert.deepEqual(await erl.eval('gen_server:cast(G, {shout, <<"hi">>}), gen_server:call(G, count).', { G: greeter }), tuple(atom('count'), 2));
    assert.deepEqual(await erl.eval('net_adm:ping(N).', { N: node }), atom('pong'));
    assert.deepEqual(await erl.eval('gen_server:call(G, stop).', { G: greeter }), atom('ok'));
    const { code, stdout } = await done;
    assert.equal(code, 0);
    assert.match(stdout, /cast: Tuple\(2\) \[ Atom \{ name: 'shout' \}, 'hi' \]/);
    assert.match(stdout, /stopped/);
  });

  it('elixir-service.js answers rpc and erpc, and shares a pg group with Erlang', async () => {
    // Erlang's default pg scope, running before the nodes connect (as
    // kernel's start_pg starts it): the node's scope discovers it on nodeup.
    await erl.eval('case pg:start(pg) of {ok, _} -> ok; {error, {already_started, _}} -> ok end.');
    const name = `${uniqueName('ex')}@${erl.name.split('@')[1]}`;
    const { done } = await startExample('elixir-service.js', name);
    const node = atom(name);
    const call = (text) => erl.eval(text, { N: node });
    assert.equal(await call("rpc:call(N, 'Elixir.Greeter', hello, [<<\"Ada\">>])."), 'Hello, Ada!');
    const multi = await call("erpc:multicall([N, node()], 'Elixir.Greeter', hello, [<<\"Bo\">>]).");
    assert.deepEqual(multi[0], tuple(atom('ok'), 'Hello, Bo!'));
    assert.deepEqual(multi[1][0], atom('error'));
    assert.deepEqual(await call("rpc:call(N, 'Elixir.Greeter', slow, [1000], 50)."), tuple(atom('badrpc'), atom('timeout')));
    assert.deepEqual(await call("rpc:call(N, 'Elixir.Greeter', fetch, [missing])."), atom('missing'));
    const members = await call('F = fun F(0) -> []; F(K) -> case pg:get_members(greeters) of [] -> timer:sleep(20), F(K - 1); M -> M end end, F(100).');
    assert.equal(members.length, 1);
    await call('[P ! {hello, group} || P <- pg:get_members(greeters)], ok.');
    await sleep(100);
    assert.deepEqual(await call("rpc:call(N, 'Elixir.Greeter', stop, [])."), atom('ok'));
    const { code, stdout } = await done;
    assert.equal(code, 0);
    assert.match(stdout, /to greeters: Tuple\(2\) \[ Atom \{ name: 'hello' \}, Atom \{ name: 'group' \} \]/);
  });
});
