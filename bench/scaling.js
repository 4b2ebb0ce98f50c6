'use strict';

// How the cost of one row grows with the size of the term: the rows
// workload (maps of 8 fields) at 1,000 to 1,000,000 rows, each size in a
// process of its own, so that no size inherits another's heap. Per codec
// and direction: the median time of a call over the rounds, divided by the
// rows, and the share of that time the collector took (the `gc` entries of
// a PerformanceObserver that fall in the timed calls).
//
//   node bench/scaling.js                 1,000 / 10,000 / 100,000 / 1,000,000 rows
//   node bench/scaling.js --rows 1000,100000
//   node bench/scaling.js --out FILE      results (default bench/results/scaling.json)
//   node bench/scaling.js --chart FILE    also an SVG chart (bench/scaling.svg in the README)
//
// Every codec decodes its own encoding of the same rows, each checked
// first to give the rows back (bench/verify.js). etf-napi's output is its
// own, not Erlang's: the Erlang-written fixture holds 10,000 rows only.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { performance, PerformanceObserver } = require('node:perf_hooks');

const SIZES = [1000, 10000, 100000, 1000000];
const CODECS = ['etf-napi', 'JSON', 'msgpackr'];

function parseArgs(argv) {
  const o = { rows: SIZES, out: path.join(__dirname, 'results', 'scaling.json'), chart: null, child: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--rows') o.rows = argv[++i].split(',').map(Number);
    else if (a === '--out') o.out = argv[++i];
    else if (a === '--chart') o.chart = argv[++i];
    else if (a === '--child') o.child = Number(argv[++i]);
    else throw new Error(`unknown option ${a}`);
  }
  return o;
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// Rounds of calls until about this long has been timed per codec and
// direction, and at least this many rounds.
const TIMED_MS = 3000;
const MIN_ROUNDS = 5;

// One size, in this process: prints one JSON line.
async function child(rows) {
  const { loadCodecs } = require('./codecs.js');
  const { buildRows } = require('./corpus.js');
  const { deepEqual } = require('./verify.js');
  const { codecs } = loadCodecs({ codecs: CODECS });
  const value = buildRows(rows);
  const gcEntries = [];
  const observer = new PerformanceObserver((list) => gcEntries.push(...list.getEntries()));
  observer.observe({ entryTypes: ['gc'] });
  const cells = [];
  for (const c of codecs) {
    const bytes = Buffer.from(c.encode(value));
    const problem = deepEqual(c.decode(bytes), value);
    if (problem) throw new Error(`${c.name}: ${problem}`);
    cells.push({ codec: c.name, direction: 'decode', fn: () => c.decode(bytes), bytes: bytes.length, windows: [] });
    cells.push({ codec: c.name, direction: 'encode', fn: () => c.encode(value), bytes: bytes.length, windows: [] });
  }
  // Calls per sample: about 100 ms, at least one.
  for (const cell of cells) {
    cell.fn();
    const t = performance.now();
    cell.fn();
    cell.n = Math.max(1, Math.round(100 / Math.max(performance.now() - t, 0.001)));
  }
  const deadline = (cell) => cell.windows.length >= MIN_ROUNDS
    && cell.windows.reduce((s, w) => s + w[1] - w[0], 0) >= TIMED_MS;
  while (!cells.every(deadline)) {
    for (const cell of cells) {
      const start = performance.now();
      for (let i = 0; i < cell.n; i++) cell.fn();
      cell.windows.push([start, performance.now()]);
    }
  }
  // The observer's entries come after a turn of the event loop.
  await new Promise((resolve) => setTimeout(resolve, 50));
  observer.disconnect();
  const out = [];
  for (const cell of cells) {
    const perCall = cell.windows.map(([a, b]) => (b - a) / cell.n);
    let gc = 0;
    let timed = 0;
    for (const [a, b] of cell.windows) {
      timed += b - a;
      for (const e of gcEntries) {
        if (e.startTime >= a && e.startTime < b) gc += Math.min(e.duration, b - e.startTime);
      }
    }
    out.push({
      rows,
      codec: cell.codec,
      direction: cell.direction,
      bytes: cell.bytes,
      nsPerRow: (median(perCall) * 1e6) / rows,
      gcShare: gc / timed,
      rounds: cell.windows.length,
      callsPerRound: cell.n,
    });
  }
  process.stdout.write(`${JSON.stringify(out)}\n`);
}

function pad(s, n, right) {
  s = String(s);
  return right ? s.padEnd(n) : s.padStart(n);
}

function main() {
  const opts = parseArgs(process.argv.slice(2));
  if (opts.child !== null) {
    child(opts.child).catch((err) => {
      console.error(err);
      process.exit(1);
    });
    return;
  }
  const os = require('node:os');
  const load = os.loadavg().map((x) => x.toFixed(2)).join(' ');
  console.log(`rows scaling: node ${process.version}, ${os.cpus()[0].model.trim()}, ${os.cpus().length} cores, load ${load}`);
  console.log('each size in a process of its own; ns per row is the median call over the rounds / rows; gc the collector\'s share of the timed calls');
  console.log(`${pad('rows', 10)} ${pad('bytes', 9)} ${pad('dir', 7, true)} ${CODECS.map((c) => `${pad(`${c} ns/row`, 17)} ${pad('gc', 4)}`).join(' ')}`);
  const results = [];
  const t0 = Date.now();
  for (const rows of opts.rows) {
    const run = spawnSync(process.execPath, ['--expose-gc', __filename, '--child', String(rows)], {
      encoding: 'utf8',
      maxBuffer: 1 << 24,
    });
    if (run.status !== 0) throw new Error(`${rows} rows: ${run.stderr}`);
    const got = JSON.parse(run.stdout.trim().split('\n').pop());
    results.push(...got);
    for (const dir of ['decode', 'encode']) {
      const of = (c) => got.find((r) => r.codec === c && r.direction === dir);
      const mb = `${(of('etf-napi').bytes / 1e6).toFixed(1)} MB`;
      console.log(`${pad(rows.toLocaleString('en-US'), 10)} ${pad(mb, 9)} ${pad(dir, 7, true)} ${CODECS.map((c) => `${pad(of(c).nsPerRow.toFixed(0), 17)} ${pad(`${(of(c).gcShare * 100).toFixed(0)}%`, 4)}`).join(' ')}`);
    }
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
