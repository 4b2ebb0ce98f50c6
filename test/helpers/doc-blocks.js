'use strict';

// The code blocks of the documentation (README.md and docs/*.md) that the
// doc test runs: every block fenced as js, mjs or ts, with what the line
// before it asks of the test, an HTML comment that does not show when the
// Markdown is rendered:
//
//   <!-- doc-test: skip: REASON -->   not run (REASON says why: a network
//                                     peer it needs); a skip without a
//                                     reason fails the test
//   <!-- doc-test: port TERM => PRINTED -->
//                                     the block is a port program: Erlang
//                                     opens it with {packet, 4}, sends TERM
//                                     and must get back a term printed as
//                                     PRINTED (~w)
//   <!-- doc-test: cluster -->        the block joins an Erlang cluster: it
//                                     is run with the name of an Erlang
//                                     node as its argument (an erl with the
//                                     cookie secret, registered with an EPMD
//                                     of the test's own, ERL_EPMD_PORT),
//                                     running the counter gen_server of
//                                     examples/erlang-node, from 0
//
// In a block, a line `expression; // => value` asserts that the expression
// is deepStrictEqual to the value (evaluated in the block, after it), and
// `const name = expression; // => value` that the name's value is.

const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const LANGUAGES = new Set(['js', 'mjs', 'ts']);
const DIRECTIVE = /^<!--\s*doc-test:\s*(.*?)\s*-->$/;

// The Markdown files the doc test reads, README first.
function documents() {
  const docs = path.join(ROOT, 'docs');
  const files = [path.join(ROOT, 'README.md')];
  if (fs.existsSync(docs)) {
    for (const name of fs.readdirSync(docs).sort()) if (name.endsWith('.md')) files.push(path.join(docs, name));
  }
  return files;
}

// The blocks of one file: { file, line (of the first code line, from 1),
// language, code, directive }.
function blocksOf(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const blocks = [];
  for (let i = 0; i < lines.length; i++) {
    const open = /^(\s*)(`{3,}|~{3,})\s*([\w-]*)(.*)$/.exec(lines[i]);
    if (open === null) continue;
    const [, indent, fence, language] = open;
    let end = i + 1;
    while (end < lines.length && !lines[end].startsWith(`${indent}${fence[0].repeat(fence.length)}`)) end++;
    if (LANGUAGES.has(language)) {
      let before = i - 1;
      while (before >= 0 && lines[before].trim() === '') before--;
      const directive = before >= 0 ? DIRECTIVE.exec(lines[before].trim()) : null;
      blocks.push({
        file: path.relative(ROOT, file),
        line: i + 2,
        language,
        code: lines.slice(i + 1, end).map((l) => l.slice(indent.length)).join('\n'),
        directive: directive === null ? null : directive[1],
      });
    }
    i = end;
  }
  return blocks;
}

// What the directive asks: { kind: 'run' | 'skip' | 'port', ... }.
function planOf(block) {
  const d = block.directive;
  if (d === null) return { kind: 'run' };
  const skip = /^skip(?::\s*(.*))?$/.exec(d);
  if (skip !== null) return { kind: 'skip', reason: (skip[1] || '').trim() };
  const port = /^port\s+(.+?)\s+=>\s+(.+)$/.exec(d);
  if (port !== null) return { kind: 'port', send: port[1], expected: port[2] };
  if (d === 'cluster') return { kind: 'cluster' };
  throw new Error(`${block.file}:${block.line - 1}: unknown doc-test directive '${d}'`);
}

// A js block is an ES module when it imports, exports or awaits at its top.
function isModule(block) {
  return block.language === 'mjs' || /^(import|export)\s|^await\s|^(const|let)\s.*=\s*await\s/m.test(block.code);
}

// The block's code with its `// => value` lines turned into assertions, and
// the assertion helper put before its first line (so line numbers stay).
function runnable(block) {
  const module = isModule(block);
  const lines = block.code.split('\n').map((line, i) => {
    const m = /^(\s*)(.+?);\s*\/\/\s*=>\s*(.+?)\s*$/.exec(line);
    if (m === null) return line;
    const where = JSON.stringify(`${block.file}:${block.line + i}`);
    const declared = /^(?:const|let|var)\s+([\w$]+)\s*=/.exec(m[2]);
    if (declared !== null) return `${m[1]}${m[2]}; __docExpect(${declared[1]}, (${m[3]}), ${where});`;
    if (/^(return|throw)\b/.test(m[2])) return line;
    return `${m[1]}__docExpect(${m[2]}, (${m[3]}), ${where});`;
  });
  const prelude = module
    ? "import { deepStrictEqual as __docEqual } from 'node:assert/strict';"
    : "const { deepStrictEqual: __docEqual } = require('node:assert/strict');";
  const helper = 'function __docExpect(actual, expected, where) { __docEqual(actual, expected, `the value at ${where}`); }';
  lines[0] = `${prelude} ${helper} ${lines[0]}`;
  return { source: lines.join('\n'), extension: module ? '.mjs' : '.cjs' };
}

module.exports = { ROOT, documents, blocksOf, planOf, runnable };
