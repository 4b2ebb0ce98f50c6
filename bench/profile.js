#!/usr/bin/env node
'use strict';

// The tape-cost breakdown of encode: per workload, the time of a whole
// `encode(value)` and of the JavaScript walk alone (src/encoder/walk.js,
// loaded on its own and run over the same value), so that
//   native writer + call = encode - walk.
// The walk runs here as a second copy of the add-on's file, compiled by
// this process like the add-on's own copy, so its time is the walk's time
// inside encode within the noise of a run.
//
//   node bench/profile.js [--only W[,W...]] [--ms MS] [--rounds N]
//
// Each figure is the median over the rounds of one sample of about MS
// milliseconds; the two are timed alternately in every round.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const corpus = require('./corpus.js');
const binding = require('../lib/binding.js');

function parseArgs(argv) {
  const o = { only: [], ms: 100, rounds: 7 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--only') o.only = argv[++i].split(',');
    else if (a === '--ms') o.ms = Number(argv[++i]);
    else if (a === '--rounds') o.rounds = Number(argv[++i]);
    else if (a === '--help') {
      console.log('usage: node bench/profile.js [--only W[,W...]] [--ms MS] [--rounds N]');
      process.exit(0);
    } else throw new Error(`unknown option ${a}`);
  }
  return o;
}

function loadWalk() {
  const load = (...parts) => {
    const file = path.join(__dirname, '..', 'src', ...parts);
    return vm.runInThisContext(fs.readFileSync(file, 'utf8'), { filename: file });
  };
  const protocol = require('../src/format/protocol.js').constants;
  const intrinsics = load('napi', 'intrinsics.js')();
  const faults = load('napi', 'faults.js')();
  const fields = load('napi', 'term_fields.js')(protocol, intrinsics, binding.terms, faults);
  return load('encoder', 'walk.js')(protocol, intrinsics, binding.terms, fields, faults).walk;
}

// Iterations that take about `ms`, found by doubling.
function calibrate(fn, ms) {
  let n = 1;
  for (;;) {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < n; i++) fn();
    const took = Number(process.hrtime.bigint() - t0) / 1e6;
    if (took >= ms / 4) return Math.max(1, Math.round((n * ms) / took));
    n *= 2;
  }
}

function sample(fn, n) {
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < n; i++) fn();
  return Number(process.hrtime.bigint() - t0) / n / 1e3; // µs per call
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[s.length >> 1];
};

function main() {
  const o = parseArgs(process.argv.slice(2));
  const walk = loadWalk();
  console.log('workload        encode µs    walk µs   writer+call µs   walk share');
  for (const { name, value } of corpus.build(o.only)) {
    const runs = [() => binding.encode(value), () => walk(value)];
    for (const fn of runs) calibrate(fn, o.ms); // warm-up
    const counts = runs.map((fn) => calibrate(fn, o.ms));
    const times = [[], []];
    for (let r = 0; r < o.rounds; r++) {
      for (let j = 0; j < runs.length; j++) times[j].push(sample(runs[j], counts[j]));
    }
    const [enc, wk] = times.map(median);
    console.log(`${name.padEnd(14)} ${enc.toFixed(1).padStart(10)} ${wk.toFixed(1).padStart(10)} `
      + `${(enc - wk).toFixed(1).padStart(16)} ${`${((100 * wk) / enc).toFixed(0)}%`.padStart(12)}`);
  }
}

main();
