'use strict';

// The links of the Markdown files between one another: every relative
// link `[text](path#anchor)` (or `(#anchor)` within the file) names a file
// that exists and, when it has an anchor, a heading of that file, spelled
// as GitHub makes anchors of headings.

const fs = require('node:fs');
const path = require('node:path');

// GitHub's anchor of a heading: lower case, punctuation other than `-` and
// `_` dropped, each space a hyphen; a repeated heading gets -1, -2, ...
function anchorsOf(file) {
  const anchors = new Set();
  const seen = new Map();
  let fenced = false;
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (/^\s*(`{3,}|~{3,})/.test(line)) fenced = !fenced;
    const heading = fenced ? null : /^#{1,6}\s+(.*?)\s*#*\s*$/.exec(line);
    if (heading === null) continue;
    const base = heading[1].toLowerCase().replace(/[^\p{L}\p{N}\s_-]/gu, '').replace(/\s/g, '-');
    const count = seen.get(base) || 0;
    seen.set(base, count + 1);
    anchors.add(count === 0 ? base : `${base}-${count}`);
  }
  return anchors;
}

// Every broken link of a file: { line, target, why }.
function brokenLinks(file) {
  const broken = [];
  let fenced = false;
  fs.readFileSync(file, 'utf8').split('\n').forEach((line, index) => {
    if (/^\s*(`{3,}|~{3,})/.test(line)) fenced = !fenced;
    if (fenced) return;
    for (const m of line.matchAll(/\]\(([^)\s]+)\)/g)) {
      const target = m[1];
      if (/^[a-z]+:/i.test(target)) continue; // https:, mailto:
      const [where, anchor] = target.split('#');
      const linked = where === '' ? file : path.resolve(path.dirname(file), where);
      if (!fs.existsSync(linked)) broken.push({ line: index + 1, target, why: 'no such file' });
      else if (anchor !== undefined && linked.endsWith('.md') && !anchorsOf(linked).has(anchor)) {
        broken.push({ line: index + 1, target, why: 'no such heading' });
      }
    }
  });
  return broken;
}

module.exports = { anchorsOf, brokenLinks };
