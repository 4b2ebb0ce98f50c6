'use strict';

// SVG line chart of a results file of bench/scaling.js: nanoseconds per row
// against the number of rows (both on log scales), one line per codec,
// decode and encode in two panels side by side. Flat is what a codec whose
// cost does not grow with the term draws.
//
// bench/scaling.js draws it with --chart FILE. No dependencies.

const COLORS = { 'etf-napi': '#b8322a', JSON: '#000000', msgpackr: '#2f78b7' };

function esc(s) {
  return String(s).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function chart(data) {
  const results = data.results || [];
  if (!results.length) throw new Error('no results in the file');
  const sizes = [...new Set(results.map((r) => r.rows))].sort((a, b) => a - b);
  const codecs = [...new Set(results.map((r) => r.codec))];
  const directions = ['decode', 'encode'];
  const ns = results.map((r) => r.nsPerRow);
  const lo = Math.floor(Math.log10(Math.min(...ns)) * 4) / 4;
  const hi = Math.ceil(Math.log10(Math.max(...ns)) * 4) / 4;
  const panelW = 380;
  const panelH = 260;
  const left = 64;
  const top = 84;
  const gap = 70;
  const W = left + directions.length * (panelW + gap);
  const H = top + panelH + 70;
  const out = [
    `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}" font-family="Helvetica, Arial, sans-serif" font-size="12">`,
    `<rect width="${W}" height="${H}" fill="#ffffff"/>`,
    `<text x="${left}" y="22" font-size="16" font-weight="bold">Rows of 8 fields: ns per row against rows (log scales; flat is ideal)</text>`,
  ];
  const m = data.meta || {};
  out.push(`<text x="${left}" y="40" fill="#555">${esc([m.node && `node ${m.node}`, m.date && m.date.slice(0, 16).replace('T', ' '), m.load && `load ${m.load}`].filter(Boolean).join(' · '))}; each size in a process of its own</text>`);
  let lx = left;
  for (const c of codecs) {
    out.push(`<line x1="${lx}" y1="58" x2="${lx + 18}" y2="58" stroke="${COLORS[c] || '#777'}" stroke-width="2.5"/>`);
    out.push(`<text x="${lx + 24}" y="62">${esc(c)}</text>`);
    lx += 40 + c.length * 7;
  }
  directions.forEach((dir, di) => {
    const x0 = left + di * (panelW + gap);
    const x = (rows) => x0 + (sizes.length === 1 ? 0 : (sizes.indexOf(rows) / (sizes.length - 1)) * panelW);
    const y = (v) => top + ((hi - Math.log10(v)) / (hi - lo)) * panelH;
    out.push(`<text x="${x0}" y="${top - 8}" font-size="14" font-weight="bold">${dir}</text>`);
    for (let e = lo; e <= hi + 1e-9; e += 0.25) {
      const v = 10 ** e;
      out.push(`<line x1="${x0}" y1="${y(v).toFixed(1)}" x2="${x0 + panelW}" y2="${y(v).toFixed(1)}" stroke="#e2e2e2"/>`);
      out.push(`<text x="${x0 - 6}" y="${(y(v) + 4).toFixed(1)}" text-anchor="end" fill="#444">${Math.round(v)}</text>`);
    }
    for (const rows of sizes) {
      out.push(`<text x="${x(rows).toFixed(1)}" y="${top + panelH + 18}" text-anchor="middle">${rows.toLocaleString('en-US')}</text>`);
    }
    out.push(`<text x="${x0 + panelW / 2}" y="${top + panelH + 38}" text-anchor="middle" fill="#444">rows</text>`);
    for (const c of codecs) {
      const pts = sizes.map((rows) => results.find((r) => r.rows === rows && r.codec === c && r.direction === dir)).filter(Boolean);
      const color = COLORS[c] || '#777';
      out.push(`<polyline fill="none" stroke="${color}" stroke-width="2.5" points="${pts.map((r) => `${x(r.rows).toFixed(1)},${y(r.nsPerRow).toFixed(1)}`).join(' ')}"/>`);
      for (const r of pts) {
        out.push(`<circle cx="${x(r.rows).toFixed(1)}" cy="${y(r.nsPerRow).toFixed(1)}" r="3.5" fill="${color}"><title>${esc(`${c} ${dir}, ${r.rows} rows: ${Math.round(r.nsPerRow)} ns/row, collector ${(r.gcShare * 100).toFixed(0)}%`)}</title></circle>`);
      }
    }
  });
  out.push('</svg>');
  return `${out.join('\n')}\n`;
}

module.exports = { chart };
