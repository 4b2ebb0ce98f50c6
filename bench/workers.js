#!/usr/bin/env node
'use strict';

// Throughput of the row workload (10,000 database rows) in 1, 2 and 4
// worker_threads at once: each worker loads the add-on, checks it decodes the
// Erlang-written fixture bench/fixtures/rows.etf to the corpus value and that
// its own encoding decodes back to it (untimed), then all workers start
// together and decode (or encode) in a loop for a fixed time.  The total is
// the sum of the workers' ops/s.  The add-on holds no shared state between
// calls, so the total should grow with the workers, up to the number of free
// cores.
//
//   node bench/workers.js [--quick] [--addon PATH] [--direction decode|encode]
//                         [--codec NAME] [--threads 1,2,4] [--seconds S]
//                         [--rounds N] [--out FILE]
//
// `node bench/run.js --workers` runs this after the single-thread benchmark
// and stores the figures in its results file under "workers".  --codec
// measures one of the other codecs the same way (default etf-napi).  Each
// figure is the median of --rounds runs of --seconds (quick: 3 x 1 s, full:
// 5 x 2 s); the thread counts take turns within each round.

const os = require('node:os');
const fs = require('node:fs');
const path = require('node:path');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');

if (!isMainThread) {
  workerMain();
} else {
  module.exports = { runWorkers };
  if (require.main === module) {
    cli().catch((err) => {
      console.error(err.message || err);
      process.exit(2);
    });
  }
}

function workerMain() {
  const { loadCodecs, fixturePath } = require('./codecs.js');
  const corpus = require('./corpus.js');
  const { deepEqual } = require('./verify.js');
  const { addon, codec: codecName, direction, flag } = workerData;
  const { codecs } = loadCodecs({ addon, codecs: [codecName] });
  const c = codecs[0];
  const [w] = corpus.build(['rows']);
  const encoded = Buffer.from(c.encode(w.value));
  const input = c.name === 'etf-napi' ? fs.readFileSync(fixturePath('rows')) : encoded;
  for (const [what, bytes] of [['decode', input], ['round trip', encoded]]) {
    const d = deepEqual(c.decode(bytes), w.value);
    if (d) throw new Error(`${c.name} ${what} in a worker: ${d}`);
  }
  const fn = direction === 'decode' ? c.decode : c.encode;
  const arg = direction === 'decode' ? input : w.value;
  const bytes = direction === 'decode' ? input.length : encoded.length;
  // warm up
  const until = Date.now() + 150;
  while (Date.now() < until) fn(arg);
  const start = new Int32Array(flag);
  let seen = 0;
  parentPort.on('message', (m) => {
    if (m.cmd !== 'run') return;
    // Everyone waits on the shared flag, so all start within microseconds.
    Atomics.wait(start, 0, seen);
    seen = Atomics.load(start, 0);
    const ns = BigInt(Math.round(m.seconds * 1e9));
    let ops = 0;
    let sink;
    const t0 = process.hrtime.bigint();
    let t = t0;
    while (t - t0 < ns) {
      sink = fn(arg);
      ops++;
      t = process.hrtime.bigint();
    }
    parentPort.postMessage({ ops, seconds: Number(t - t0) / 1e9, bytes, ok: sink !== undefined });
  });
  parentPort.postMessage({ ready: true });
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

function once(worker, pred) {
  return new Promise((resolve, reject) => {
    const onMsg = (m) => {
      if (pred(m)) {
        worker.off('message', onMsg);
        worker.off('error', reject);
        resolve(m);
      }
    };
    worker.on('message', onMsg);
    worker.once('error', reject);
  });
}

// One pool of max(threadCounts) workers per direction; every round runs each
// thread count in turn (1, 2, 4, 1, 2, 4, ...) using the first N workers of
// the pool, so slow phases of a noisy machine hit all counts alike.
async function measureDirection({ threadCounts, direction, addon, codec, seconds, rounds }) {
  const flag = new SharedArrayBuffer(4);
  const start = new Int32Array(flag);
  const pool = [];
  for (let i = 0; i < Math.max(...threadCounts); i++) {
    pool.push(new Worker(__filename, { workerData: { addon, codec, direction, flag } }));
  }
  try {
    await Promise.all(pool.map((w) => once(w, (m) => m.ready)));
    const totals = new Map(threadCounts.map((t) => [t, []]));
    let bytes = 0;
    for (let r = 0; r < rounds; r++) {
      for (const threads of threadCounts) {
        const workers = pool.slice(0, threads);
        const done = workers.map((w) => once(w, (m) => 'ops' in m));
        for (const w of workers) w.postMessage({ cmd: 'run', seconds });
        // Give every worker time to reach Atomics.wait, then release them.
        await new Promise((res) => setTimeout(res, 50));
        Atomics.add(start, 0, 1);
        Atomics.notify(start, 0);
        const res = await Promise.all(done);
        bytes = res[0].bytes;
        totals.get(threads).push(res.reduce((a, x) => a + x.ops / x.seconds, 0));
      }
    }
    return threadCounts.map((threads) => {
      const opsPerSec = median(totals.get(threads));
      return {
        threads,
        direction,
        opsPerSec,
        mbPerSec: (opsPerSec * bytes) / 1e6,
        bytes,
        rounds: totals.get(threads),
      };
    });
  } finally {
    await Promise.all(pool.map((w) => w.terminate()));
  }
}

async function runWorkers(opts = {}) {
  const codec = opts.codec || 'etf-napi';
  const threadCounts = opts.threads || [1, 2, 4];
  const seconds = opts.seconds || (opts.quick ? 1 : 2);
  const rounds = opts.rounds || (opts.quick ? 3 : 5);
  const directions = opts.direction ? [opts.direction] : ['decode', 'encode'];
  const addon = opts.addon ? path.resolve(opts.addon) : null;
  const cores = os.availableParallelism ? os.availableParallelism() : os.cpus().length;

  console.log(`\nworker_threads: ${codec}, rows workload, ${threadCounts.join('/')} threads interleaved, median of ${rounds} x ${seconds} s, ${cores} cores available`);
  console.log(`${'dir'.padEnd(7)} ${'threads'.padStart(7)} ${'total ops/s'.padStart(12)} ${'MB/s'.padStart(9)} ${'speed-up'.padStart(9)} ${'per thread'.padStart(11)}`);
  const results = [];
  for (const direction of directions) {
    const rs = await measureDirection({ threadCounts, direction, addon, codec, seconds, rounds });
    const one = rs.find((r) => r.threads === 1);
    for (const r of rs) {
      // speed-up: median over rounds of (total / 1-thread total of that round)
      r.speedup = one ? median(r.rounds.map((x, i) => x / one.rounds[i])) : null;
      results.push(r);
      console.log(
        `${direction.padEnd(7)} ${String(r.threads).padStart(7)} ${r.opsPerSec.toFixed(1).padStart(12)} ${r.mbPerSec.toFixed(1).padStart(9)} ${(r.speedup == null ? '-' : r.speedup.toFixed(2) + 'x').padStart(9)} ${(r.opsPerSec / r.threads).toFixed(1).padStart(11)}`,
      );
    }
  }
  if (threadCounts.some((t) => t > cores)) {
    console.log(`(only ${cores} cores: more threads than that cannot scale)`);
  }
  return { codec, workload: 'rows', seconds, rounds, cores, addon, results };
}

async function cli() {
  const argv = process.argv.slice(2);
  const opts = { quick: false };
  let out = null;
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const val = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--quick') opts.quick = true;
    else if (a === '--addon') opts.addon = val();
    else if (a === '--direction') opts.direction = val();
    else if (a === '--codec') opts.codec = val();
    else if (a === '--threads') opts.threads = val().split(',').map(Number);
    else if (a === '--seconds') opts.seconds = +val();
    else if (a === '--rounds') opts.rounds = +val();
    else if (a === '--out') out = path.resolve(val());
    else if (a === '--help' || a === '-h') {
      console.log('usage: node bench/workers.js [--quick] [--addon PATH] [--direction decode|encode] [--codec NAME] [--threads 1,2,4] [--seconds S] [--rounds N] [--out FILE]');
      return;
    } else throw new Error(`unknown argument ${a}`);
  }
  if (opts.direction && !['decode', 'encode'].includes(opts.direction)) {
    throw new Error('--direction must be decode or encode');
  }
  if (opts.threads && !opts.threads.every((t) => Number.isInteger(t) && t > 0)) {
    throw new Error('--threads wants positive integers, e.g. 1,2,4');
  }
  const res = await runWorkers(opts);
  if (out) {
    fs.mkdirSync(path.dirname(out), { recursive: true });
    fs.writeFileSync(out, JSON.stringify({ date: new Date().toISOString(), node: process.version, ...res }, null, 2) + '\n');
    console.log(`results written to ${out}`);
  }
}
