#!/usr/bin/env node
'use strict';

// SVG bar chart of a results file of bench/run.js: for each workload, one bar
// per codec giving its throughput relative to JSON ("x JSON" in the table),
// decode and encode in two panels.  The scale is logarithmic and the bars
// start at 1 (JSON): up is faster than JSON, down slower.
//
//   node bench/chart.js [RESULTS_JSON] [--out FILE]
//
// defaults: bench/results/latest.json -> bench/chart.svg.  No dependencies.

const fs = require('node:fs');
const path = require('node:path');

const COLORS = {
  'etf-napi': '#b8322a',
  'etf-napi@baseline': '#e9a19a',
  msgpackr: '#2f78b7',
  '@msgpack/msgpack': '#3a9a5b',
};
const EXTRA = ['#8e6bb8', '#c98a1b', '#4aa3a3', '#777777'];

function esc(s) {
  return String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function fmtRatio(r) {
  if (r >= 10) return r.toFixed(0);
  if (r >= 1) return r.toFixed(1);
  return r.toFixed(2);
}

function fmtTick(e) {
  const v = 2 ** e;
  return v >= 1 ? `${v}×` : `1/${2 ** -e}×`;
}

function render(data) {
  const results = (data.results || []).filter((r) => r.ratioToJson > 0);
  if (!results.length) throw new Error('no ratios to JSON in the results file');
  const workloads = [...new Set(results.map((r) => r.workload))];
  const codecs = [...new Set(results.map((r) => r.codec))].filter((c) => c !== 'JSON');
  const directions = ['decode', 'encode'].filter((d) => results.some((r) => r.direction === d));
  const color = (c) => COLORS[c] || EXTRA[codecs.indexOf(c) % EXTRA.length];

  const logs = results.filter((r) => r.codec !== 'JSON').map((r) => Math.log2(r.ratioToJson));
  const lo = Math.min(-2, Math.floor(Math.min(...logs)));
  const hi = Math.max(2, Math.ceil(Math.max(...logs)));

  const W = Math.max(760, 110 + workloads.length * (codecs.length * 26 + 30));
  const left = 64;
  const right = 16;
  const top = 104;
  const panelH = 300;
  const gap = 70;
  const H = top + directions.length * (panelH + gap) + 10;
  const plotW = W - left - right;
  const groupW = plotW / workloads.length;
  const barW = Math.min(30, (groupW - 16) / codecs.length);

  const out = [];
  out.push(
    `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}" font-family="Helvetica, Arial, sans-serif" font-size="12">`,
    `<rect width="${W}" height="${H}" fill="#ffffff"/>`,
  );
  const m = data.meta || {};
  out.push(
    `<text x="${left}" y="22" font-size="16" font-weight="bold">Throughput relative to JSON (codec ops/s ÷ JSON ops/s, log scale)</text>`,
    `<text x="${left}" y="40" fill="#555">${esc(
      [m.node && `node ${m.node}`, m.cpu, m.cores && `${m.cores} cores`, m.date && m.date.slice(0, 10), m.quick ? 'quick run' : m.rounds && `${m.rounds} rounds`]
        .filter(Boolean)
        .join(' · '),
    )}</text>`,
  );
  // legend
  let lx = left;
  for (const c of [...codecs, 'JSON']) {
    if (c === 'JSON') {
      out.push(`<line x1="${lx}" y1="58" x2="${lx + 18}" y2="58" stroke="#000" stroke-dasharray="4 3"/>`);
    } else {
      out.push(`<rect x="${lx}" y="52" width="14" height="12" fill="${color(c)}"/>`);
    }
    out.push(`<text x="${lx + 20}" y="62">${esc(c === 'JSON' ? 'JSON = 1×' : c)}</text>`);
    lx += 34 + c.length * 7;
  }

  directions.forEach((dir, di) => {
    const y0 = top + di * (panelH + gap);
    const y = (e) => y0 + ((hi - e) / (hi - lo)) * panelH;
    out.push(`<text x="${left}" y="${y0 - 8}" font-size="14" font-weight="bold">${dir}</text>`);
    for (let e = lo; e <= hi; e++) {
      out.push(
        `<line x1="${left}" y1="${y(e)}" x2="${W - right}" y2="${y(e)}" stroke="${e === 0 ? '#000' : '#e2e2e2'}"${
          e === 0 ? ' stroke-dasharray="4 3"' : ''
        }/>`,
        `<text x="${left - 6}" y="${y(e) + 4}" text-anchor="end" fill="#444">${fmtTick(e)}</text>`,
      );
    }
    workloads.forEach((w, wi) => {
      const gx = left + wi * groupW;
      const bx0 = gx + (groupW - barW * codecs.length) / 2;
      codecs.forEach((c, ci) => {
        const r = results.find((x) => x.workload === w && x.direction === dir && x.codec === c);
        if (!r) return;
        const e = Math.log2(r.ratioToJson);
        const x = bx0 + ci * barW;
        const ya = y(Math.max(e, 0));
        const h = Math.max(1, Math.abs(y(e) - y(0)));
        out.push(
          `<rect x="${x.toFixed(1)}" y="${ya.toFixed(1)}" width="${(barW - 2).toFixed(1)}" height="${h.toFixed(1)}" fill="${color(c)}"><title>${esc(
            `${c}, ${w} ${dir}: ${fmtRatio(r.ratioToJson)}× JSON, ${Math.round(r.opsPerSec)} ops/s, ${r.mbPerSec.toFixed(1)} MB/s`,
          )}</title></rect>`,
        );
        const ty = e >= 0 ? ya - 3 : ya + h + 11;
        out.push(
          `<text x="${(x + (barW - 2) / 2).toFixed(1)}" y="${ty.toFixed(1)}" text-anchor="middle" font-size="9" fill="#333">${fmtRatio(r.ratioToJson)}</text>`,
        );
      });
      out.push(
        `<text x="${(gx + groupW / 2).toFixed(1)}" y="${y0 + panelH + 18}" text-anchor="middle">${esc(w)}</text>`,
      );
    });
  });
  out.push('</svg>');
  return out.join('\n') + '\n';
}

function main() {
  const args = process.argv.slice(2);
  let input = path.join(__dirname, 'results', 'latest.json');
  let output = path.join(__dirname, 'chart.svg');
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--out') output = path.resolve(args[++i]);
    else if (args[i] === '--help' || args[i] === '-h') {
      console.log('usage: node bench/chart.js [RESULTS_JSON] [--out FILE]');
      return;
    } else input = path.resolve(args[i]);
  }
  const svg = render(JSON.parse(fs.readFileSync(input, 'utf8')));
  fs.writeFileSync(output, svg);
  console.log(`wrote ${output}`);
}

if (require.main === module) main();
