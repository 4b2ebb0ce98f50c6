#!/usr/bin/env node
'use strict';

// Is the builder's storePair worth its 32 sites? storePair
// (src/decoder/builder.js) stores a map pair at one of 32 copies of the same
// code, chosen by the key, so that each copy's inline caches meet few keys
// and shapes. This builds the corpus's maps with the builder as it is and
// with one site (every pair stored by the first copy), from the same tapes,
// in interleaved rounds, and prints the ratio.
//
//   node bench/store-pair.js [--rounds N] [--ms MS]

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const assert = require('node:assert/strict');
const corpus = require('./corpus.js');
const { constants: protocol } = require('../src/format/protocol.js');

const source = fs.readFileSync(path.join(__dirname, '..', 'src', 'decoder', 'builder.js'), 'utf8');
const sites = 'switch (site & 31)';
if (!source.includes(sites)) throw new Error('storePair no longer chooses among sites: update this benchmark');
const terms = vm.runInThisContext(
  fs.readFileSync(path.join(__dirname, '..', 'src', 'napi', 'terms.js'), 'utf8'))(protocol);
const builders = {
  '32 sites': vm.runInThisContext(source, { filename: 'builder.js' })(protocol, terms),
  '1 site': vm.runInThisContext(source.replace(sites, 'switch (site & 0)'), { filename: 'builder-1.js' })(protocol, terms),
};

// The tape the decoder writes for a plain value: keys as KEY (the next
// gathered value at first use), strings as LEAF.
function tapeOf(value) {
  const { op } = protocol;
  const ops = [];
  const nums = [];
  const vals = [];
  const keyIndex = new Map();
  const walk = (v) => {
    if (typeof v === 'string') {
      ops.push(op.LEAF);
      vals.push(v);
    } else if (typeof v === 'number') {
      ops.push(op.NUMBER);
      nums.push(v);
    } else if (v === true || v === false || v === null) {
      ops.push(v === true ? op.TRUE : v === false ? op.FALSE : op.NULL);
    } else if (Array.isArray(v)) {
      ops.push(op.ARRAY, v.length);
      for (const e of v) walk(e);
    } else {
      const keys = Object.keys(v);
      ops.push(op.MAP, keys.length);
      for (const k of keys) {
        if (!keyIndex.has(k)) {
          keyIndex.set(k, vals.length);
          vals.push(k);
        }
        ops.push(op.KEY, keyIndex.get(k));
        walk(v[k]);
      }
    }
  };
  walk(value);
  return [new Uint32Array(ops), new Float64Array(nums), 0, undefined, vals];
}

function main() {
  const argv = process.argv.slice(2);
  const arg = (name, fallback) => {
    const i = argv.indexOf(name);
    return i >= 0 ? Number(argv[i + 1]) : fallback;
  };
  const rounds = arg('--rounds', 9);
  const ms = arg('--ms', 100);
  console.log(`storePair: 32 sites against 1 site, ${rounds} rounds of ${ms} ms, node ${process.version}`);
  console.log('workload      32 sites ops/s   1 site ops/s   32 / 1');
  for (const w of corpus.build(['hello', 'message', 'event', 'rows', 'nested'])) {
    const tape = tapeOf(w.value);
    const cells = Object.entries(builders).map(([name, b]) => {
      assert.deepStrictEqual(b.build(...tape), w.value, `${name} builds ${w.name}`);
      // Calibrated once: about `ms` per sample.
      let n = 1;
      for (;;) {
        const t0 = process.hrtime.bigint();
        for (let i = 0; i < n; i++) b.build(...tape);
        const took = Number(process.hrtime.bigint() - t0) / 1e6;
        if (took > ms / 4) {
          n = Math.max(1, Math.round((n * ms) / took));
          break;
        }
        n *= 2;
      }
      return { name, b, n, samples: [] };
    });
    for (let r = 0; r < rounds; r++) {
      for (const c of cells) {
        const t0 = process.hrtime.bigint();
        for (let i = 0; i < c.n; i++) c.b.build(...tape);
        c.samples.push(c.n / (Number(process.hrtime.bigint() - t0) / 1e9));
      }
    }
    const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
    const [many, one] = cells;
    const ratio = median(many.samples.map((x, i) => x / one.samples[i]));
    console.log(`${w.name.padEnd(13)} ${median(many.samples).toFixed(0).padStart(14)} ${median(one.samples).toFixed(0).padStart(14)} ${ratio.toFixed(2).padStart(8)}`);
  }
}

main();
