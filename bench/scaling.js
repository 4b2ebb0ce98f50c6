'use strict';

// How the cost of one row grows with the size of the term: the rows
// workload (maps of 8 fields) at 1,000 to 1,000,000 rows. Each size, codec
// and direction runs in a process of its own, so that none inherits
// another's heap or is charged for the collection of another's garbage
// (in one process for all, a decode's values, left behind, were collected
// during whichever call came next). Per codec and direction: the median
// time of a call over the samples, divided by the rows, and the share of
// the timed calls the collector took (the `gc` entries of a
// PerformanceObserver that fall in them).
//
//   node bench/scaling.js                 1,000 / 10,000 / 100,000 / 1,000,000 rows
//   node bench/scaling.js --rows 1000,100000
//   node bench/scaling.js --direction encode --codecs etf-napi,JSON
//   node bench/scaling.js --out FILE      results (default bench/results/scaling.json)
//   node bench/scaling.js --chart FILE    also an SVG chart (bench/scaling.svg in the README)
//
// Every codec decodes its own encoding of the same rows, checked first in
// each process to give the rows back (bench/verify.js). etf-napi's output is its
// own, not Erlang's: the Erlang-written fixture holds 10,000 rows only.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { performance, PerformanceObserver } = require('node:perf_hooks');

const SIZES = [1000, 10000, 100000, 1000000];
const CODECS = ['etf-napi', 'JSON', 'msgpackr'];

function parseArgs(argv) {
  const o = { rows: SIZES, directions: ['decode', 'encode'], codecs: CODECS, out: path.join(__dirname, 'results', 'scaling.json'), chart: null, child: null, codec: null, direction: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--rows') o.rows = argv[++i].split(',').map(Number);
    else if (a === '--direction') o.directions = [argv[++i]];
    else if (a === '--codecs') o.codecs = argv[++i].split(',');
    else if (a === '--out') o.out = argv[++i];
    else if (a === '--chart') o.chart = argv[++i];
    else if (a === '--child') {
      o.child = Number(argv[++i]);
      o.codec = argv[++i];
      o.direction = argv[++i];
    }
    else throw new Error(`unknown option ${a}`);
  }
  return o;
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// Samples of about 100 ms until about this long has been timed, and at
// least this many samples.
const TIMED_MS = 3000;
const MIN_SAMPLES = 5;

// One size, codec and direction, in this process: prints one JSON line.
async function child(rows, codecName, direction) {
  const { loadCodecs } = require('./codecs.js');
  const { buildRows } = require('./corpus.js');
  const { deepEqual } = require('./verify.js');
  const [codec] = loadCodecs({ codecs: [codecName] }).codecs;
  const value = buildRows(rows);
  const bytes = Buffer.from(codec.encode(value));
  const problem = deepEqual(codec.decode(bytes), value);
  if (problem) throw new Error(`${codec.name}, ${rows} rows: ${problem}`);
  const fn = direction === 'decode' ? () => codec.decode(bytes) : () => codec.encode(value);
  // Calls per sample: about 100 ms, at least one.
  fn();
  const t = performance.now();
  fn();
  const n = Math.max(1, Math.round(100 / Math.max(performance.now() - t, 0.001)));
  const gcEntries = [];
  const observer = new PerformanceObserver((list) => gcEntries.push(...list.getEntries()));
  observer.observe({ entryTypes: ['gc'] });
  const windows = [];
  let timed = 0;
  while (windows.length < MIN_SAMPLES || timed < TIMED_MS) {
    const start = performance.now();
    for (let i = 0; i < n; i++) fn();
    const end = performance.now();
    windows.push([start, end]);
    timed += end - start;
  }
  // The observer's entries come after a turn of the event loop.
  await new Promise((resolve) => setTimeout(resolve, 50));
  observer.disconnect();
  let gc = 0;
  for (const [a, b] of windows) {
    for (const e of gcEntries) {
      if (e.startTime >= a && e.startTime < b) gc += Math.min(e.duration, b - e.startTime);
    }
  }
  const perCall = windows.map(([a, b]) => (b - a) / n);
  process.stdout.write(`${JSON.stringify({
    rows,
    codec: codec.name,
    direction,
    bytes: bytes.length,
    nsPerRow: (median(perCall) * 1e6) / rows,
    gcShare: gc / timed,
    samples: windows.length,
    callsPerSample: n,
  })}\n`);
}

function pad(s, n, right) {
  s = String(s);
  return right ? s.padEnd(n) : s.padStart(n);
}

function main() {
  const opts = parseArgs(process.argv.slice(2));
  if (opts.child !== null) {
    child(opts.child, opts.codec, opts.direction).catch((err) => {
      console.error(err);
      process.exit(1);
    });
    return;
  }
  const os = require('node:os');
  const load = os.loadavg().map((x) => x.toFixed(2)).join(' ');
  console.log(`rows scaling: node ${process.version}, ${os.cpus()[0].model.trim()}, ${os.cpus().length} cores, load ${load}`);
  console.log('each size, codec and direction in a process of its own; ns per row is the median call / rows; gc the collector\'s share of the timed calls');
  console.log(`${pad('rows', 10)} ${pad('bytes', 9)} ${pad('dir', 7, true)} ${opts.codecs.map((c) => `${pad(`${c} ns/row`, 17)} ${pad('gc', 4)}`).join(' ')}`);
  const results = [];
  const t0 = Date.now();
  for (const rows of opts.rows) {
    const got = [];
    for (const direction of opts.directions) {
      for (const codec of opts.codecs) {
        const run = spawnSync(process.execPath, [__filename, '--child', String(rows), codec, direction], {
          encoding: 'utf8',
          maxBuffer: 1 << 24,
        });
        if (run.status !== 0) throw new Error(`${rows} rows, ${codec} ${direction}: ${run.stderr}`);
        got.push(JSON.parse(run.stdout.trim().split('\n').pop()));
      }
      const of = (c) => got.find((r) => r.codec === c && r.direction === direction);
      const mb = `${(of(opts.codecs[0]).bytes / 1e6).toFixed(1)} MB`;
      console.log(`${pad(rows.toLocaleString('en-US'), 10)} ${pad(mb, 9)} ${pad(direction, 7, true)} ${opts.codecs.map((c) => `${pad(of(c).nsPerRow.toFixed(0), 17)} ${pad(`${(of(c).gcShare * 100).toFixed(0)}%`, 4)}`).join(' ')}`);
    }
    results.push(...got);
  }
  console.log(`\n${opts.rows.length} sizes in ${((Date.now() - t0) / 1000).toFixed(0)} s`);
  const out = { meta: { date: new Date().toISOString(), node: process.version, load }, results };
  fs.mkdirSync(path.dirname(opts.out), { recursive: true });
  fs.writeFileSync(opts.out, `${JSON.stringify(out, null, 2)}\n`);
  console.log(`results written to ${path.relative(process.cwd(), opts.out)}`);
  if (opts.chart) {
    fs.writeFileSync(opts.chart, require('./scaling-chart.js').chart(out));
    console.log(`chart written to ${path.relative(process.cwd(), opts.chart)}`);
  }
}

main();
