'use strict';

// The etf-napi command, run as a child process: what it prints, what it
// writes, and its exit codes and messages for bad input and bad usage.

const { it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { encode, decode } = require('etf-napi');
const { Atom } = require('etf-napi/terms');

const BIN = path.join(__dirname, '..', 'bin', 'etf-napi.js');

function run(args, stdin = '') {
  const r = spawnSync(process.execPath, [BIN, ...args], { input: stdin });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr.toString('utf8') };
}

function frame(bytes) {
  const header = Buffer.alloc(4);
  header.writeUInt32BE(bytes.length);
  return Buffer.concat([header, bytes]);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'etf-napi-cli-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
const termFile = path.join(dir, 'term.bin');
fs.writeFileSync(termFile, encode({ list: [104, 105], n: 2n ** 70n }));

// term_to_binary({ok, undefined}) as Erlang writes it.
const OK_UNDEFINED = Buffer.from([131, 104, 2, 100, 0, 2, 111, 107, 100, 0, 9, ...Buffer.from('undefined')]);
const LONG = Array.from({ length: 40 }, (_, i) => i + 1);
const exactMode = decode(Buffer.from([131, 100, 0, 2, 111, 107]), { terms: true }) instanceof Atom;

it('decode prints terms in Erlang syntax, or as JSON', (t) => {
  const big = String(2n ** 70n);
  const cases = [
    [['decode'], encode({ name: 'Ada' }), '#{<<"name">> => <<"Ada">>}\n'],
    [['decode', termFile], '', `#{<<"list">> => "hi",<<"n">> => ${big}}\n`],
    [['decode', '--json', termFile], '', `{"list":[104,105],"n":"${big}"}\n`],
    [['decode', '--packet', '4'], Buffer.concat([frame(encode(1)), frame(encode(null)), frame(encode('x'))]), '1\nnil\n<<"x">>\n'],
    [['decode', '--packet=4', '--json'], Buffer.concat([frame(encode([1])), frame(encode(null))]), '[1]\nnull\n'],
    // term_to_binary([<<"é"/utf8>>, <<255, 0>>]): raw bytes stay bytes.
    [['decode', '--json'], Buffer.from([131, 108, 0, 0, 0, 2, 109, 0, 0, 0, 2, 195, 169, 109, 0, 0, 0, 2, 255, 0, 106]),
      exactMode ? '["é",{"type":"Buffer","data":[255,0]}]\n' : '["é","\ufffd\\u0000"]\n'],
    // Long terms: over lines as ~tp breaks them, but one a line from frames.
    [['decode'], encode(LONG), `${LONG.slice(0, 28).join(',').replace(/^/, '[')},\n ${LONG.slice(28).join(',')}]\n`],
    [['decode', '--packet', '4'], frame(encode(LONG)), `[${LONG.join(',')}]\n`],
  ];
  if (exactMode) cases.push([['decode', '-'], OK_UNDEFINED, '{ok,undefined}\n']);
  else t.diagnostic('this build has no exact decode mode: atoms and tuples are not checked');
  for (const [args, stdin, expected] of cases) {
    const r = run(args, stdin);
    assert.deepStrictEqual([r.status, r.stdout.toString('utf8'), r.stderr], [0, expected, ''], args.join(' '));
  }
});

it('encode writes the term of a JSON value, compressed or framed on request', () => {
  const value = { user: 'ada', roles: ['admin'], id: 42, big: 1.5 };
  const json = JSON.stringify(value);
  for (const [args, expected] of [
    [['encode'], encode(value)],
    [['encode', '--compress'], encode(value, { compress: true })],
    [['encode', '--packet', '2'], Buffer.concat([Buffer.from([0, encode(value).length]), encode(value)])],
  ]) {
    const r = run(args, json);
    assert.deepStrictEqual([r.status, r.stdout, r.stderr], [0, expected, ''], args.join(' '));
  }
});

it('reports bad input and bad usage in one line with its exit code', () => {
  const missing = path.join(dir, 'missing.bin');
  for (const [args, stdin, status, message] of [
    [['decode'], Buffer.from([131, 104]), 1, 'cannot decode the input: BufferSizeMismatch'],
    [['decode'], '', 1, 'cannot decode the input: Buffer is empty'],
    [['decode', missing], '', 1, `cannot read ${missing}: ENOENT: no such file or directory, open '${missing}'`],
    [['encode'], '{"a":', 1, /^the input is not JSON: /],
    [['encode'], `${'['.repeat(1002)}${']'.repeat(1002)}`, 1, 'cannot encode the input: Reached nesting limit'],
    [['encode', '--packet', '1'], JSON.stringify('x'.repeat(300)), 1, 'the term of 306 bytes does not fit {packet, 1}'],
    [['decode', '--packet', '4'], Buffer.concat([frame(Buffer.from([1])), frame(encode(2))]), 1,
      'Frame 0 does not decode: WrongFormatVersion'],
    [[], '', 2, 'no command: decode or encode (see --help)'],
    [['frob'], '', 2, "unknown command 'frob': decode or encode (see --help)"],
    [['decode', '--packet', '3'], '', 2, "--packet takes 1, 2 or 4, not '3'"],
    [['decode', '--packet'], '', 2, '--packet takes 1, 2 or 4, not nothing'],
    [['decode', '--fast'], '', 2, 'unknown option --fast'],
    [['decode', 'a', 'b'], '', 2, "one file at most: 'b' is one too many"],
    [['decode', '--compress'], '', 2, '--compress is for encode'],
    [['encode', '--json'], '', 2, '--json is for decode'],
  ]) {
    const r = run(args, stdin);
    assert.equal(r.status, status, `${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, /^etf-napi: [^\n]*\n$/, 'one line, no stack');
    const text = r.stderr.slice('etf-napi: '.length, -1);
    if (typeof message === 'string') assert.equal(text, message);
    else assert.match(text, message);
  }
  // The frames after a bad one are still printed.
  assert.equal(run(['decode', '--packet', '4'], Buffer.concat([frame(Buffer.from([1])), frame(encode(2))])).stdout.toString(), '2\n');
});

it('--help prints the usage', () => {
  const r = run(['--help']);
  assert.equal(r.status, 0);
  assert.match(r.stdout.toString('utf8'), /^Usage:\n {2}etf-napi decode \[file\]/);
});
