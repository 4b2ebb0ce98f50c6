#!/usr/bin/env node
'use strict';

// Throughput of etf-napi/node over loopback against a real Erlang node
// (a private EPMD and `erl -sname`, as the tests start them). For small
// messages ({seq, I}) and 64 KB ones ({seq, I, <<64 KB>>}), in each
// direction:
//
//   JavaScript -> Erlang: a mailbox sends N messages to a registered
//     Erlang process that checks their order and answers when the last has
//     come; timed from the first send to that answer.
//   Erlang -> JavaScript: an Erlang process sends N messages to a mailbox;
//     timed from the request to the N-th message received (decoded).
//
// Messages per second and MB/s (of the encoded messages, version byte
// included) are the median of --rounds rounds.
//
// Then gen_server:call round trips, one at a time, each way, and rpc:call
// and erpc:call from Erlang into a served JavaScript function, one at a time
// and 100 in flight: calls per second.
//
// Each case runs over TCP, then over TLS (an Erlang node of
// -proto_dist inet_tls, certificates made by openssl in a temporary folder)
// when Erlang's ssl application and openssl are there (--no-tls: TCP alone).
//
//   node bench/node.js [--rounds N] [--small N] [--large N] [--calls N] [--no-tls]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { performance } = require('node:perf_hooks');
const { startNode } = require('../lib/node.js');
const { atom, tuple } = require('../lib/terms.js');
const { encode } = require('../index.js');
const { Epmd, ErlangNode, missingErlang, uniqueName, distHost } = require('../test/helpers/erlang-cluster.js');
const { Certificates } = require('../test/helpers/tls-certificates.js');

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}

const ROUNDS = option('rounds', 5);
const SMALL = option('small', 100000);
const LARGE = option('large', 2000);
const CALLS = option('calls', 10000);
const PAYLOAD = Buffer.alloc(64 * 1024, 7);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function toErlang(js, erl, count, payload) {
  const box = js.createMailbox();
  const sink = uniqueName('sink');
  await erl.eval(`register(${sink}, spawn(node_peer, sink, [R])), ok.`, { R: box.pid });
  const to = tuple(atom(sink), atom(erl.name));
  const seq = atom('seq');
  const start = performance.now();
  for (let i = 1; i <= count; i++) {
    box.send(to, payload ? tuple(seq, i, payload) : tuple(seq, i));
    // Let the socket drain now and then rather than queue everything.
    if (i % 1000 === 0) await new Promise(setImmediate);
  }
  box.send(to, tuple(atom('done'), count));
  const answer = await box.receive({ timeout: 120000 });
  const elapsed = performance.now() - start;
  if (answer[2] !== count || answer[3].name !== 'none') throw new Error(`the sink got ${answer[2]} of ${count} in order`);
  box.close();
  return elapsed;
}

async function toJs(js, erl, count, payload) {
  const box = js.createMailbox();
  const start = performance.now();
  const flood = erl.eval(payload ? `node_peer:flood(P, ${count}, B).` : `node_peer:flood(P, ${count}).`, payload ? { P: box.pid, B: payload } : { P: box.pid });
  for (let i = 1; i <= count; i++) {
    const message = await box.receive({ timeout: 120000 });
    if (message[1] !== i) throw new Error(`message ${i} came as ${message[1]}`);
  }
  const elapsed = performance.now() - start;
  await flood;
  box.close();
  return elapsed;
}

// N gen_server:call round trips one after the other, and N calls from
// Erlang into a JavaScript mailbox likewise; resolves with [ms, ms].
async function calls(js, erl, count) {
  const server = uniqueName('server');
  await erl.eval(`node_peer:start_server(${server}).`);
  const to = tuple(atom(server), atom(erl.name));
  const request = tuple(atom('echo'), 1);
  let start = performance.now();
  for (let i = 0; i < count; i++) await js.call(to, request);
  const out = performance.now() - start;

  const service = js.createMailbox(uniqueName('service'));
  (async () => {
    for await (const call of service) call.reply(call.request);
  })();
  start = performance.now();
  await erl.eval(`lists:foreach(fun(I) -> I = gen_server:call({${service.name}, N}, I) end, lists:seq(1, ${count})).`, { N: js.name });
  const back = performance.now() - start;
  service.close();
  return [out, back];
}

// rpc:call and erpc:call from Erlang into a served JavaScript function, one
// at a time and 100 in flight (100 Erlang processes, count / 100 calls
// each); resolves with [ms, ms, ms, ms].
async function served(js, erl, count) {
  js.serve('bench_echo', { echo: (value) => value });
  const times = [];
  for (const call of ['rpc:call', 'erpc:call']) {
    let start = performance.now();
    await erl.eval(`lists:foreach(fun(I) -> I = ${call}(N, bench_echo, echo, [I]) end, lists:seq(1, ${count})).`, { N: js.name });
    times.push(performance.now() - start);
    start = performance.now();
    await erl.eval(
      `Self = self(), Each = ${count} div 100,
       Pids = [spawn(fun() -> lists:foreach(fun(I) -> I = ${call}(N, bench_echo, echo, [I]) end, lists:seq(1, Each)), Self ! {done, self()} end) || _ <- lists:seq(1, 100)],
       [receive {done, P} -> ok end || P <- Pids], ok.`,
      { N: js.name },
    );
    times.push(performance.now() - start);
  }
  return times;
}

// Whether TLS can be measured here: Erlang's ssl application and openssl.
function canTls() {
  if (process.argv.includes('--no-tls')) return false;
  try {
    execFileSync('openssl', ['version'], { stdio: 'ignore' });
    execFileSync('erl', ['-noshell', '-eval', 'case code:which(ssl) of non_existing -> halt(1); _ -> halt(0) end'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// Every case against one Erlang node, over `transport` ('TCP' or 'TLS').
async function runAll({ epmd, cookie, transport, erlArgs, tls }) {
  let erl;
  const nodes = [];
  try {
    erl = await ErlangNode.start({ epmdPort: epmd.port, cookie, args: erlArgs });
    const { host } = await distHost();
    const plain = await startNode({ name: uniqueName('js'), host, cookie, epmdPort: epmd.port, tls });
    const buffers = await startNode({ name: uniqueName('js'), host, cookie, epmdPort: epmd.port, tls, decode: { binaries: 'buffer' } });
    nodes.push(plain, buffers);
    await plain.connect(erl.name);
    await buffers.connect(erl.name);

    const cases = [
      { label: 'small {seq, I}', count: SMALL, payload: null, bytes: encode(tuple(atom('seq'), SMALL)).length, node: plain },
      { label: '64 KB {seq, I, Bin}', count: LARGE, payload: PAYLOAD, bytes: encode(tuple(atom('seq'), LARGE, PAYLOAD)).length, node: buffers },
    ];
    for (const { label, count, payload, bytes, node } of cases) {
      for (const [direction, run] of [['JS -> Erlang', toErlang], ['Erlang -> JS', toJs]]) {
        await run(node, erl, Math.min(count, 1000), payload); // warm-up
        const times = [];
        for (let round = 0; round < ROUNDS; round++) times.push(await run(node, erl, count, payload));
        const seconds = median(times) / 1000;
        const rate = count / seconds;
        const mb = (rate * bytes) / 1e6;
        console.log(`| ${transport} | ${label} (${bytes} B) | ${direction} | ${count} | ${Math.round(rate).toLocaleString('en')} | ${mb.toFixed(1)} |`);
      }
    }
    await calls(plain, erl, 1000); // warm-up
    const rounds = [];
    for (let round = 0; round < ROUNDS; round++) rounds.push(await calls(plain, erl, CALLS));
    for (const [at, direction] of [[0, 'JS -> Erlang'], [1, 'Erlang -> JS']]) {
      const rate = CALLS / (median(rounds.map((r) => r[at])) / 1000);
      console.log(`| ${transport} | gen_server:call, one at a time | ${direction} | ${CALLS} | ${Math.round(rate).toLocaleString('en')} | |`);
    }
    await served(plain, erl, 1000); // warm-up
    const servedRounds = [];
    for (let round = 0; round < ROUNDS; round++) servedRounds.push(await served(plain, erl, CALLS));
    const servedLabels = ['rpc:call, one at a time', 'rpc:call, 100 in flight', 'erpc:call, one at a time', 'erpc:call, 100 in flight'];
    servedLabels.forEach((label, at) => {
      const rate = CALLS / (median(servedRounds.map((r) => r[at])) / 1000);
      console.log(`| ${transport} | ${label} | Erlang -> JS | ${CALLS} | ${Math.round(rate).toLocaleString('en')} | |`);
    });
  } finally {
    for (const node of nodes) await node.close();
    await erl?.stop();
  }
}

async function main() {
  const missing = missingErlang();
  if (missing) {
    console.log(`skipped: ${missing}`);
    return;
  }
  const cookie = uniqueName('bench');
  const epmd = await Epmd.start();
  let dir = null;
  try {
    const release = execFileSync('erl', ['-noshell', '-eval', 'io:put_chars(erlang:system_info(otp_release)), halt().']).toString();
    console.log(`etf-napi/node over loopback, ${ROUNDS} rounds (median); Node ${process.version}, Erlang/OTP ${release}`);
    console.log('| transport | messages | direction | count | msgs/s | MB/s |');
    console.log('| --- | --- | --- | ---: | ---: | ---: |');
    await runAll({ epmd, cookie, transport: 'TCP', erlArgs: [], tls: undefined });
    if (canTls()) {
      const { host } = await distHost();
      dir = fs.mkdtempSync(path.join(os.tmpdir(), 'etf-napi-bench-tls-'));
      const certs = new Certificates(dir);
      certs.ca('ca');
      const hosts = [host, '127.0.0.1', 'localhost'];
      const js = certs.cert('js', 'ca', hosts);
      const erlFiles = certs.cert('erl', 'ca', hosts);
      const erlArgs = ['-proto_dist', 'inet_tls', '-ssl_dist_optfile', certs.optfile('erl.conf', erlFiles)];
      await runAll({ epmd, cookie, transport: 'TLS', erlArgs, tls: js });
    }
  } finally {
    await epmd.stop();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
