#!/usr/bin/env node
'use strict';

// Benchmark: decode and encode of a fixed corpus with this add-on, JSON,
// msgpackr and @msgpack/msgpack, all in one process.  See bench/README.md.
//
//   node bench/run.js [--quick] [--addon PATH] [--only W[,W...]]
//                     [--direction decode|encode] [--codecs C[,C...]]
//                     [--rounds N] [--sample-ms MS] [--warmup-ms MS]
//                     [--baseline PATH] [--out FILE] [--compare FILE]
//                     [--no-gc] [--workers]
//
// Before anything is timed it checks, per workload:
//   * the Erlang-written fixture bench/fixtures/<w>.etf decodes with the
//     add-on to exactly the corpus value;
//   * every codec decodes the bytes it is timed on to exactly the corpus
//     value (hence all codecs agree with each other);
//   * every codec's encoder output decodes (with that codec) back to exactly
//     the corpus value.
// "Exactly" is bench/verify.js: no normalisation, key order aside.
//
// Timing: per workload and direction, every codec is warmed up and given an
// iteration count that takes about --sample-ms; then --rounds rounds run the
// codecs round-robin (A, B, C, D, A, B, ...), one sample each per round.
// ops/s is the median of the rounds; the ratio to JSON is the median of the
// per-round ratios (each codec's sample over JSON's sample of the same round),
// which cancels most of the drift of a noisy machine.  Unless --no-gc, a full
// GC runs (untimed) before every sample, so no codec pays for another's
// garbage.
//
// Comparing two builds of the add-on: `--addon PATH` runs everything with
// another binary under the name etf-napi (run twice, compare the tables or
// use --compare FILE); `--baseline PATH` loads a second binary into the same
// process as the extra codec "etf-napi@baseline", timed in the same rounds,
// and prints etf-napi / baseline per workload (the steadier comparison).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
const corpus = require('./corpus.js');
const { deepEqual } = require('./verify.js');
const { loadCodecs, fixturePath } = require('./codecs.js');

const USAGE = `usage: node bench/run.js [options]
  --quick                 7 short rounds (well under a minute); default is the full run
  --addon PATH            benchmark another build of the add-on (.node file), same name
  --baseline PATH         also time this build as "etf-napi@baseline", in the same rounds
  --only W[,W]            workloads: ${corpus.WORKLOADS.map((w) => w.name).join(', ')}, calls
                          (calls: the cost of one call on a tiny value, run unless --only leaves it out)
  --direction D           decode or encode (default both)
  --codecs C[,C]          etf-napi, JSON, msgpackr, @msgpack/msgpack (default all)
  --rounds N              rounds per workload and direction (quick 7, full 15)
  --sample-ms MS          target duration of one sample (quick 30, full 100)
  --warmup-ms MS          warm-up per codec before calibrating (quick 60, full 300)
  --out FILE              results file (default bench/results/latest.json)
  --compare FILE          also print etf-napi ops/s against an earlier results file
  --no-gc                 do not force a GC before each sample
  --workers               afterwards also run bench/workers.js (worker_threads scaling)
  --help`;

function parseArgs(argv) {
  const o = {
    quick: false,
    addon: null,
    baseline: null,
    only: [],
    direction: null,
    codecs: [],
    rounds: null,
    sampleMs: null,
    warmupMs: null,
    out: path.join(__dirname, 'results', 'latest.json'),
    compare: null,
    gc: true,
    workers: false,
  };
  const val = (i) => {
    if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
    return argv[i + 1];
  };
  for (let i = 0; i < argv.length; i++) {
    let a = argv[i];
    const eq = a.indexOf('=');
    if (a.startsWith('--') && eq > 0) {
      argv.splice(i + 1, 0, a.slice(eq + 1));
      a = argv[i] = a.slice(0, eq);
    }
    switch (a) {
      case '--quick': o.quick = true; break;
      case '--addon': o.addon = val(i); i++; break;
      case '--baseline': o.baseline = val(i); i++; break;
      case '--only': o.only.push(...val(i).split(',').filter(Boolean)); i++; break;
      case '--direction': o.direction = val(i); i++; break;
      case '--codecs': o.codecs.push(...val(i).split(',').filter(Boolean)); i++; break;
      case '--rounds': o.rounds = +val(i); i++; break;
      case '--sample-ms': o.sampleMs = +val(i); i++; break;
      case '--warmup-ms': o.warmupMs = +val(i); i++; break;
      case '--out': o.out = path.resolve(val(i)); i++; break;
      case '--compare': o.compare = path.resolve(val(i)); i++; break;
      case '--no-gc': o.gc = false; break;
      case '--workers': o.workers = true; break;
      case '--help': case '-h': console.log(USAGE); process.exit(0); break;
      default: throw new Error(`unknown argument ${a}\n${USAGE}`);
    }
  }
  const known = [...corpus.WORKLOADS.map((w) => w.name), 'calls'];
  for (const w of o.only) {
    if (!known.includes(w)) throw new Error(`unknown workload "${w}" (have: ${known.join(', ')})`);
  }
  if (o.direction && !['decode', 'encode'].includes(o.direction)) {
    throw new Error('--direction must be decode or encode');
  }
  o.rounds = o.rounds || (o.quick ? 7 : 15);
  o.sampleMs = o.sampleMs || (o.quick ? 30 : 100);
  o.warmupMs = o.warmupMs || (o.quick ? 60 : 300);
  for (const [k, v] of [['rounds', o.rounds], ['sample-ms', o.sampleMs], ['warmup-ms', o.warmupMs]]) {
    if (!(v > 0)) throw new Error(`--${k} must be a positive number`);
  }
  return o;
}

function getGc() {
  if (typeof globalThis.gc === 'function') return globalThis.gc;
  v8.setFlagsFromString('--expose-gc');
  return vm.runInNewContext('gc');
}

// Keeps results alive so that no call can be optimised away.
let sink = null;

function runN(fn, input, n) {
  let r;
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < n; i++) r = fn(input);
  const t1 = process.hrtime.bigint();
  sink = r;
  return Number(t1 - t0) / 1e9;
}

// Warm up for about warmupMs, then pick n so that n calls take about
// sampleMs (at least 1).
function calibrate(fn, input, warmupMs, sampleMs) {
  let n = 1;
  let spent = 0;
  let perOp = Infinity;
  while (spent * 1000 < warmupMs) {
    const s = runN(fn, input, n);
    spent += s;
    perOp = s / n;
    if (s * 1000 < sampleMs / 4) n *= 2;
  }
  return Math.max(1, Math.round(sampleMs / 1000 / perOp));
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// First and third quartiles (linear interpolation).
function quartiles(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const at = (p) => {
    const i = p * (s.length - 1);
    const f = Math.floor(i);
    return f + 1 < s.length ? s[f] + (s[f + 1] - s[f]) * (i - f) : s[f];
  };
  return [at(0.25), at(0.75)];
}

function fmtInt(n) {
  return Math.round(n).toLocaleString('en-US');
}

function fmtOps(n) {
  if (n >= 100) return fmtInt(n);
  if (n >= 10) return n.toFixed(1);
  return n.toFixed(2);
}

function fmtBytes(n) {
  if (n >= 1 << 20) return `${(n / (1 << 20)).toFixed(2)} MiB`;
  if (n >= 1 << 10) return `${(n / (1 << 10)).toFixed(1)} KiB`;
  return `${n} B`;
}

function pad(s, n, right) {
  s = String(s);
  return right ? s.padEnd(n) : s.padStart(n);
}

const COLS = [
  ['workload', 14, true],
  ['dir', 7, true],
  ['codec', 17, true],
  ['ops/s', 12],
  ['MB/s', 9],
  ['x JSON', 7],
  ['+-', 6],
  ['bytes', 11],
];

function row(cells) {
  return cells.map((c, i) => pad(c, COLS[i][1], COLS[i][2])).join(' ');
}

// Untimed checks; returns the bytes each codec decodes in the benchmark.
function verify(w, codecs) {
  const problems = [];
  let fixture;
  try {
    fixture = fs.readFileSync(fixturePath(w.name));
  } catch (err) {
    throw new Error(`cannot read the fixture of ${w.name} (${err.message}); run node bench/make-fixtures.js`);
  }
  const inputs = {};
  const sizes = {};
  for (const c of codecs) {
    let encoded;
    try {
      // Copy: msgpackr hands out views of a buffer it reuses.
      encoded = Buffer.from(c.encode(w.value));
    } catch (err) {
      problems.push(`${c.name} encode threw: ${err.message}`);
      continue;
    }
    const isEtf = c.name.startsWith('etf-napi');
    const input = isEtf ? fixture : encoded;
    const checks = isEtf
      ? [['decode of the Erlang-written fixture', fixture], ['decode of its own encoding', encoded]]
      : [['encode/decode round trip', encoded]];
    for (const [what, bytes] of checks) {
      let d;
      try {
        const value = c.decode(bytes);
        d = deepEqual(c.toPlain ? c.toPlain(value) : value, w.value);
      } catch (err) {
        d = `threw ${err.message}`;
      }
      if (d) problems.push(`${c.name} ${what}: ${d}`);
    }
    inputs[c.name] = input;
    sizes[c.name] = { decodeInput: input.length, encodeOutput: encoded.length };
  }
  return { inputs, sizes, problems };
}

// The cost of one call: tiny values, each codec on its own serialized form,
// checked to give the value back, then timed in interleaved rounds as the
// workloads are. Reported in ns per call, and as a ratio to msgpackr's time.
const CALL_VALUES = [
  ['1', 1],
  ['{ op: 1, d: 251 }', { op: 1, d: 251 }],
];

function callCost(codecs, directions, opts, gc) {
  const out = [];
  console.log('');
  console.log('the cost of one call (ns per call, median of the rounds; "x msgpackr" = time / msgpackr\'s time):');
  console.log(`${pad('value', 20, true)} ${pad('dir', 7, true)} ${pad('codec', 24, true)} ${pad('ns/call', 9)} ${pad('x msgpackr', 10)}`);
  for (const [label, value] of CALL_VALUES) {
    for (const dir of directions) {
      const cells = [];
      for (const c of codecs) {
        if (dir === 'encode' && c.decodeOnly) continue;
        if (dir === 'decode' && c.encodeOnly) continue;
        const own = codecs.find((x) => x.name === (c.decodeOnly ? 'etf-napi' : c.name));
        if (own === undefined) continue;
        const bytes = Buffer.from(own.encode(value));
        const back = c.decode(bytes);
        const problem = deepEqual(c.toPlain ? c.toPlain(back) : back, value);
        if (problem) {
          out.push({ value: label, direction: dir, codec: c.name, problem });
          console.log(`${label}: ${c.name} CHECK FAILED: ${problem}`);
          continue;
        }
        const fn = dir === 'decode' ? c.decode : c.encode;
        const input = dir === 'decode' ? bytes : value;
        gc();
        cells.push({ codec: c.name, fn, input, n: calibrate(fn, input, opts.warmupMs, opts.sampleMs), samples: [] });
      }
      for (let r = 0; r < opts.rounds; r++) {
        for (const cell of cells) {
          gc();
          cell.samples.push((runN(cell.fn, cell.input, cell.n) * 1e9) / cell.n);
        }
      }
      const peer = cells.find((c) => c.codec === 'msgpackr');
      for (const cell of cells) {
        const ns = median(cell.samples);
        const ratio = peer ? median(cell.samples.map((x, r) => x / peer.samples[r])) : null;
        out.push({ value: label, direction: dir, codec: cell.codec, nsPerCall: ns, ratioToMsgpackr: ratio, samples: cell.samples });
        console.log(`${pad(label, 20, true)} ${pad(dir, 7, true)} ${pad(cell.codec, 24, true)} ${pad(ns.toFixed(0), 9)} ${pad(ratio == null ? '-' : ratio.toFixed(2), 10)}`);
      }
    }
  }
  return out;
}

function loadJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

function main() {
  const opts = parseArgs(process.argv.slice(2));
  const gc = opts.gc ? getGc() : () => {};
  const { codecs, addon, baseline } = loadCodecs({
    addon: opts.addon,
    baseline: opts.baseline,
    codecs: opts.codecs,
  });
  const directions = opts.direction ? [opts.direction] : ['decode', 'encode'];
  const compare = opts.compare ? loadJson(opts.compare) : null;

  const cpus = os.cpus();
  const meta = {
    date: new Date().toISOString(),
    node: process.version,
    v8: process.versions.v8,
    platform: `${os.platform()} ${os.release()} ${os.arch()}`,
    cpu: cpus.length ? cpus[0].model : null,
    cores: os.availableParallelism ? os.availableParallelism() : cpus.length,
    loadavg: os.loadavg(),
    quick: opts.quick,
    rounds: opts.rounds,
    sampleMs: opts.sampleMs,
    warmupMs: opts.warmupMs,
    forcedGc: opts.gc,
    direction: opts.direction,
    only: opts.only,
    addon,
    baseline,
    codecs: Object.fromEntries(codecs.map((c) => [c.name, { version: c.version, options: c.options }])),
    mb: '10^6 bytes of the codec\'s serialized form (decode: the input, encode: the output)',
    opsPerSec: 'median over the rounds',
    ratio: 'median over the rounds of (codec ops/s / JSON ops/s in the same round)',
  };

  console.log(`etf-napi benchmark: node ${process.version}, ${meta.cpu}, ${meta.cores} cores, load ${meta.loadavg.map((x) => x.toFixed(2)).join(' ')}`);
  const desc = (a) => `${a.path}${a.sha256 ? ` (sha256 ${a.sha256.slice(0, 12)}, ${a.mtime})` : ''}`;
  console.log(`add-on: ${desc(addon)}`);
  if (baseline) console.log(`baseline add-on: ${desc(baseline)}`);
  console.log(`${opts.quick ? 'quick' : 'full'} run: ${opts.rounds} rounds x ${opts.sampleMs} ms samples, median reported${opts.gc ? ', GC before each sample' : ''}`);
  for (const c of codecs) console.log(`  ${c.name}${c.version ? ` ${c.version}` : ''}: ${c.options}`);

  const t0 = Date.now();
  const runCalls = opts.only.length === 0 || opts.only.includes('calls');
  const only = opts.only.filter((w) => w !== 'calls');
  const workloads = opts.only.length !== 0 && only.length === 0 ? [] : corpus.build(only);
  const results = [];
  const workloadInfo = {};
  let failed = false;

  console.log('');
  console.log(row(COLS.map((c) => c[0])));
  for (const w of workloads) {
    const { inputs, sizes, problems } = verify(w, codecs);
    workloadInfo[w.name] = { description: w.description, sizes };
    if (problems.length) {
      failed = true;
      console.log(`${w.name}: CHECK FAILED, not timed:`);
      for (const p of problems) console.log(`    ${p}`);
      workloadInfo[w.name].problems = problems;
      continue;
    }
    for (const dir of directions) {
      const cells = codecs.filter((c) => (dir === 'decode' ? !c.encodeOnly : !c.decodeOnly)).map((c) => {
        const fn = dir === 'decode' ? c.decode : c.encode;
        const input = dir === 'decode' ? inputs[c.name] : w.value;
        const bytes = dir === 'decode' ? sizes[c.name].decodeInput : sizes[c.name].encodeOutput;
        gc();
        const n = calibrate(fn, input, opts.warmupMs, opts.sampleMs);
        return { codec: c.name, fn, input, bytes, n, samples: [] };
      });
      for (let r = 0; r < opts.rounds; r++) {
        for (const cell of cells) {
          gc();
          const s = runN(cell.fn, cell.input, cell.n);
          cell.samples.push(cell.n / s);
        }
      }
      const json = cells.find((c) => c.codec === 'JSON');
      // A codec's baseline twin, and the default mode of its own build.
      const baseOf = (name) => cells.find((c) => c.codec === `${name}@baseline`);
      const plainOf = (name) => cells.find((c) => c.codec === (name.endsWith('@baseline') ? 'etf-napi@baseline' : 'etf-napi'));
      const paired = (a, b) => median(a.samples.map((x, r) => x / b.samples[r]));
      for (const cell of cells) {
        const ops = median(cell.samples);
        const [q1, q3] = quartiles(cell.samples);
        const res = {
          workload: w.name,
          direction: dir,
          codec: cell.codec,
          opsPerSec: ops,
          mbPerSec: (ops * cell.bytes) / 1e6,
          ratioToJson: json ? paired(cell, json) : null,
          ...(baseOf(cell.codec) ? { ratioToBaseline: paired(cell, baseOf(cell.codec)) } : {}),
          ...(plainOf(cell.codec) && cell.codec.startsWith('etf-napi terms')
            ? { ratioToDefault: paired(cell, plainOf(cell.codec)) }
            : {}),
          bytes: cell.bytes,
          iterationsPerSample: cell.n,
          spread: (q3 - q1) / 2 / ops,
          samples: cell.samples,
        };
        results.push(res);
        console.log(
          row([
            w.name,
            dir,
            cell.codec,
            fmtOps(ops),
            res.mbPerSec.toFixed(1),
            res.ratioToJson == null ? '-' : res.ratioToJson.toFixed(2),
            `${(res.spread * 100).toFixed(0)}%`,
            fmtBytes(cell.bytes),
          ]),
        );
      }
    }
  }
  const calls = runCalls ? callCost(codecs, directions, opts, gc) : [];
  if (calls.some((c) => c.problem)) failed = true;
  sink = null;
  meta.seconds = (Date.now() - t0) / 1000;
  console.log(`\n${results.length} figures in ${meta.seconds.toFixed(1)} s; ops/s is the median of ${opts.rounds} rounds, "+-" half their interquartile range,`);
  console.log('"x JSON" the median of the per-round ratios to JSON, MB = 10^6 bytes of that codec\'s serialized form.');

  if (baseline) printBaseline(results);
  printExactMode(results);
  printPeerPairs(results);
  if (compare) printCompare(compare, results);

  const out = { meta, workloads: workloadInfo, results, calls };
  if (opts.workers) {
    const { runWorkers } = require('./workers.js');
    runWorkers({ addon: opts.addon, quick: opts.quick, direction: opts.direction })
      .then((workers) => {
        out.workers = workers;
        finish(out, opts, failed);
      })
      .catch((err) => {
        console.error(err);
        process.exitCode = 1;
        finish(out, opts, true);
      });
  } else {
    finish(out, opts, failed);
  }
}

function finish(out, opts, failed) {
  fs.mkdirSync(path.dirname(opts.out), { recursive: true });
  fs.writeFileSync(opts.out, JSON.stringify(out, null, 2) + '\n');
  console.log(`results written to ${path.relative(process.cwd(), opts.out) || opts.out}`);
  if (failed) {
    console.log('some checks FAILED (see above); those workloads were not timed');
    process.exitCode = 1;
  }
}

function printBaseline(results) {
  console.log('\netf-napi against its @baseline twins, same rounds (median of per-round ratios):');
  console.log(`${pad('workload', 14, true)} ${pad('dir', 7, true)} ${pad('codec', 20, true)} ${pad('baseline', 12)} ${pad('now', 12)} ${pad('now/base', 9)}`);
  for (const r of results) {
    if (r.ratioToBaseline == null) continue;
    const b = results.find(
      (x) => x.codec === `${r.codec}@baseline` && x.workload === r.workload && x.direction === r.direction,
    );
    console.log(
      `${pad(r.workload, 14, true)} ${pad(r.direction, 7, true)} ${pad(r.codec, 20, true)} ${pad(fmtOps(b.opsPerSec), 12)} ${pad(fmtOps(r.opsPerSec), 12)} ${pad(r.ratioToBaseline.toFixed(2), 9)}`,
    );
  }
}

// The exact mode against the default one, in the same rounds.
function printExactMode(results) {
  const rows = results.filter((r) => r.ratioToDefault != null);
  if (!rows.length) return;
  console.log('\nthe exact mode against etf-napi (default options), same rounds:');
  console.log(`${pad('workload', 14, true)} ${pad('dir', 7, true)} ${pad('codec', 28, true)} ${pad('ratio', 6)}`);
  for (const r of rows) {
    console.log(
      `${pad(r.workload, 14, true)} ${pad(r.direction, 7, true)} ${pad(r.codec, 28, true)} ${pad(r.ratioToDefault.toFixed(2), 6)}`,
    );
  }
}

// Encode against msgpackr, like for like: output sharing a reused memory
// (pooled, pack) and output of its own (the default, pack copied into a
// Buffer of its own); below 1, msgpackr is ahead. Per-round ratios of
// ops/s, median.
const PEER_PAIRS = [
  ['etf-napi pooled', 'msgpackr'],
  ['etf-napi', 'msgpackr copy'],
];
function printPeerPairs(results) {
  const rows = [];
  for (const r of results) {
    if (r.direction !== 'encode') continue;
    for (const [ours, theirs] of PEER_PAIRS) {
      if (r.codec !== ours) continue;
      const peer = results.find((x) => x.codec === theirs && x.workload === r.workload && x.direction === 'encode');
      if (!peer) continue;
      const ratio = median(r.samples.map((x, i) => x / peer.samples[i]));
      r[`ratioTo ${theirs}`] = ratio;
      rows.push([r.workload, ours, theirs, ratio]);
    }
  }
  if (!rows.length) return;
  console.log('\nencode against msgpackr, like for like (ops/s ratio, median of the rounds; above 1: etf-napi ahead):');
  console.log(`${pad('workload', 14, true)} ${pad('codec', 18, true)} ${pad('against', 15, true)} ${pad('ratio', 6)}`);
  for (const [w, ours, theirs, ratio] of rows) {
    console.log(`${pad(w, 14, true)} ${pad(ours, 18, true)} ${pad(theirs, 15, true)} ${pad(ratio.toFixed(2), 6)}`);
  }
}

// Against a results file of an earlier run (another process, so the machine
// may have drifted): raw ops/s, and the ratio of the "x JSON" figures, which
// corrects for a machine that got faster or slower as a whole.
function printCompare(before, results) {
  const what = before.meta && before.meta.addon ? before.meta.addon.path : 'the earlier run';
  console.log(`\netf-napi against ${what} (${before.meta ? before.meta.date : '?'}):`);
  console.log(
    `${pad('workload', 14, true)} ${pad('dir', 7, true)} ${pad('before', 12)} ${pad('now', 12)} ${pad('now/before', 10)} ${pad('xJSON now/before', 17)}`,
  );
  for (const r of results) {
    if (r.codec !== 'etf-napi') continue;
    const b = (before.results || []).find(
      (x) => x.codec === 'etf-napi' && x.workload === r.workload && x.direction === r.direction,
    );
    if (!b) continue;
    const rel = r.ratioToJson != null && b.ratioToJson ? (r.ratioToJson / b.ratioToJson).toFixed(2) : '-';
    console.log(
      `${pad(r.workload, 14, true)} ${pad(r.direction, 7, true)} ${pad(fmtOps(b.opsPerSec), 12)} ${pad(fmtOps(r.opsPerSec), 12)} ${pad((r.opsPerSec / b.opsPerSec).toFixed(2), 10)} ${pad(rel, 17)}`,
    );
  }
}

if (require.main === module) {
  try {
    main();
  } catch (err) {
    console.error(err.message || err);
    process.exit(2);
  }
}
