'use strict';

// Prints a results file (default bench/results/latest.json) as the Markdown
// table the README shows: per workload and direction, etf-napi's ops/s and
// MB/s and every codec's ratio to JSON.
//
//   node bench/table.js [results.json]

const fs = require('node:fs');
const path = require('node:path');

const file = process.argv[2] || path.join(__dirname, 'results', 'latest.json');
const { meta, results } = JSON.parse(fs.readFileSync(file, 'utf8'));

const codecs = [...new Set(results.map((r) => r.codec))].filter((c) => c !== 'JSON');
const rows = new Map();
for (const r of results) {
  const id = `${r.workload} ${r.direction}`;
  if (!rows.has(id)) rows.set(id, { workload: r.workload, direction: r.direction, by: {} });
  rows.get(id).by[r.codec] = r;
}

const fmt = (n) => (n >= 100 ? Math.round(n).toLocaleString('en-US') : n.toPrecision(3));
const lines = [
  `Measured ${meta.date.slice(0, 10)} on ${meta.cpu} (${meta.cores} cores), Node.js ${meta.node}, ` +
    `${meta.quick ? 'quick' : 'full'} run (median of ${meta.rounds} rounds); ratios are ops/s over JSON's.`,
  '',
  `| workload | direction | etf-napi ops/s | etf-napi MB/s | ${codecs.map((c) => `${c} × JSON`).join(' | ')} |`,
  `| --- | --- | ---: | ---: | ${codecs.map(() => '---:').join(' | ')} |`,
];
for (const { workload, direction, by } of rows.values()) {
  const own = by['etf-napi'];
  const ratios = codecs.map((c) => (by[c] ? by[c].ratioToJson.toFixed(2) : ''));
  lines.push(`| ${workload} | ${direction} | ${fmt(own.opsPerSec)} | ${fmt(own.mbPerSec)} | ${ratios.join(' | ')} |`);
}
console.log(lines.join('\n'));
