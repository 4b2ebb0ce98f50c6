'use strict';

// The etf-napi command, run as a child process: what it prints, what it
// writes, and its exit codes and messages for bad input and bad usage.

const { it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { once } = require('node:events');
const { encode, decode } = require('etf-napi');
const { Atom, parse } = require('etf-napi/terms');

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
    [['decode', '--packet', '0', '--json'], Buffer.concat([encode([1]), encode(null), encode('x', { compress: true })]), '[1]\nnull\n"x"\n'],
    // term_to_binary([<<"é"/utf8>>, <<255, 0>>]): raw bytes stay bytes.
    [['decode', '--json'], Buffer.from([131, 108, 0, 0, 0, 2, 109, 0, 0, 0, 2, 195, 169, 109, 0, 0, 0, 2, 255, 0, 106]),
      exactMode ? '["é",{"type":"Buffer","data":[255,0]}]\n' : '["é","\ufffd\\u0000"]\n'],
    // Long terms: over lines as ~tp breaks them, but one a line from frames.
    [['decode'], encode(LONG), `${LONG.slice(0, 28).join(',').replace(/^/, '[')},\n ${LONG.slice(28).join(',')}]\n`],
    [['decode', '--packet', '4'], frame(encode(LONG)), `[${LONG.join(',')}]\n`],
    // Terms one after another: each printed as it alone would be, and as
    // JSON lines.
    [['decode'], Buffer.concat([encode(1), encode(LONG), OK_UNDEFINED]),
      exactMode ? `1\n${LONG.slice(0, 28).join(',').replace(/^/, '[')},\n ${LONG.slice(28).join(',')}]\n{ok,undefined}\n` : undefined],
    [['decode', '--json'], Buffer.concat([encode({ a: [1] }), encode('x', { compress: true }), encode(null)]), '{"a":[1]}\n"x"\nnull\n'],
    // C1 controls escaped as the C0 ones are (U+009B starts a control
    // sequence on some terminals), in JSON and in Erlang syntax.
    [['decode', '--json'], encode(['\u009b[31m', 'a\u0085\u007f\u001b']), '["\\u009b[31m","a\\u0085\\u007f\\u001b"]\n'],
    [['decode', '--packet', '4', '--json'], frame(encode('\u009b')), '"\\u009b"\n'],
    [['decode'], encode('\u009b'), '<<194,155>>\n'],
  ];
  if (exactMode) cases.push([['decode', '-'], OK_UNDEFINED, '{ok,undefined}\n']);
  else t.diagnostic('this build has no exact decode mode: atoms and tuples are not checked');
  for (const [args, stdin, expected] of cases) {
    if (expected === undefined) continue;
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
  // Erlang's syntax: atoms, tuples, big integers, nested deeper than
  // encode's default.
  const deep = `${'['.repeat(300)}${']'.repeat(300)}`;
  for (const [args, expected] of [
    [['encode', '--erl', '{ok, [1, <<"x">>], 12345678901234567890}'], encode(parse('{ok, [1, <<"x">>], 12345678901234567890}'))],
    [['encode', '--erl={a, 1.0}', '--compress'], encode(parse('{a, 1.0}'), { compress: true })],
    [['encode', '--erl', deep], encode(parse(deep), { maxDepth: 1000 })],
  ]) {
    const r = run(args);
    assert.deepStrictEqual([r.status, r.stdout, r.stderr], [0, expected, ''], args.join(' '));
  }
  assert.equal(run(['decode'], run(['encode', '--erl', '{ok, 12345678901234567890}']).stdout).stdout.toString(), '{ok,12345678901234567890}\n');
});

it('reports bad input and bad usage in one line with its exit code', () => {
  const missing = path.join(dir, 'missing.bin');
  for (const [args, stdin, status, message] of [
    [['decode'], Buffer.from([131, 104]), 1, 'cannot decode the input: BufferSizeMismatch'],
    [['decode'], '', 1, 'cannot decode the input: Buffer is empty'],
    [['decode', '--json'], Buffer.concat([encode(1), encode(2), Buffer.from([131, 104])]), 1, 'cannot decode term 2 (at byte 6): BufferSizeMismatch'],
    [['decode', missing], '', 1, `cannot read ${missing}: ENOENT: no such file or directory, open '${missing}'`],
    [['encode'], '{"a":', 1, /^the input is not JSON: /],
    [['encode'], `${'['.repeat(1002)}${']'.repeat(1002)}`, 1, 'cannot encode the input: Reached nesting limit'],
    [['encode', '--packet', '1'], JSON.stringify('x'.repeat(300)), 1, 'the term of 306 bytes does not fit {packet, 1}'],
    [['decode', '--packet', '4'], Buffer.concat([frame(Buffer.from([1])), frame(encode(2))]), 1,
      'Frame 0 does not decode: WrongFormatVersion'],
    [[], '', 2, 'no command: decode or encode (see --help)'],
    [['frob'], '', 2, "unknown command 'frob': decode or encode (see --help)"],
    [['decode', '--packet', '3'], '', 2, "--packet takes 0, 1, 2 or 4, not '3'"],
    [['decode', '--packet'], '', 2, '--packet takes 0, 1, 2 or 4, not nothing'],
    [['encode', '--packet', '0'], '', 2, '--packet 0 is for decode (encode writes one term, with no length)'],
    [['decode', '--packet', '0'], Buffer.concat([encode(1), Buffer.from([131, 200])]), 1, 'Term 1 does not decode: Unknown tag; the bytes after it are not read'],
    [['decode', '--fast'], '', 2, 'unknown option --fast'],
    [['decode', 'a', 'b'], '', 2, "one file at most: 'b' is one too many"],
    [['decode', '--compress'], '', 2, '--compress is for encode'],
    [['encode', '--json'], '', 2, '--json is for decode'],
    [['encode', '--erl', '<0.1.0>'], '', 1, "--erl: Cannot read the term: a pid at line 1, column 1: a pid cannot be read from text (Erlang's shell cannot read one back either)"],
    [['encode', '--erl'], '', 2, '--erl takes a term in Erlang syntax'],
    [['encode', '--erl', 'ok', 'file.json'], '', 2, '--erl gives the term: no file as well'],
    [['decode', '--erl', 'ok'], '', 2, '--erl is for encode'],
  ]) {
    const r = run(args, stdin);
    assert.equal(r.status, status, `${args.join(' ')}: ${r.stderr}`);
    assert.match(r.stderr, /^etf-napi: [^\n]*\n$/, 'one line, no stack');
    const text = r.stderr.slice('etf-napi: '.length, -1);
    if (typeof message === 'string') assert.equal(text, message);
    else assert.match(text, message);
  }
  // The terms before one that does not decode are printed.
  assert.equal(run(['decode', '--json'], Buffer.concat([encode(1), encode(2), Buffer.from([131])])).stdout.toString(), '1\n2\n');
  // The frames after a bad one are still printed.
  assert.equal(run(['decode', '--packet', '4'], Buffer.concat([frame(Buffer.from([1])), frame(encode(2))])).stdout.toString(), '2\n');
});

it('decode prints a list too long for one line, as Erlang does', () => {
  // term_to_binary(lists:seq(1000, 4999)): 4,000 integers over 274 lines.
  const r = run(['decode'], encode(Array.from({ length: 4000 }, (_, i) => 1000 + i)));
  assert.equal(r.status, 0, r.stderr);
  const lines = r.stdout.toString('utf8').split('\n');
  assert.equal(lines[0], '[1000,1001,1002,1003,1004,1005,1006,1007,1008,1009,1010,1011,1012,1013,1014,');
  assert.equal(lines.at(-2), ' 4990,4991,4992,4993,4994,4995,4996,4997,4998,4999]');
});

// A binary of 200 MB that is not text (bytes 155, C1 controls) would be
// 800 MB of decimal bytes, more than the longest string: refused in one
// line, in either syntax.
const NEEDED = 3 * 2 ** 30;
const skipLarge = os.freemem() < NEEDED &&
  `needs ${NEEDED / 2 ** 30} GiB of free memory, ${(os.freemem() / 2 ** 30).toFixed(1)} GiB free`;
it('refuses to print a term longer than the longest string, in one line', { skip: skipLarge }, () => {
  const file = path.join(dir, 'large.bin');
  const n = 200 * 1000 * 1000;
  const bytes = Buffer.alloc(6 + n, 0x9b);
  bytes.set([131, 109]);
  bytes.writeUInt32BE(n, 2);
  fs.writeFileSync(file, bytes);
  for (const [args, message] of [
    [['decode', file], /^cannot print the term: The formatted term would be longer than the longest string \(\d+ characters, at most \d+\)$/],
    [['decode', '--json', file], 'cannot print the term: a binary of 200000000 bytes that is not UTF-8 is too long to print as JSON'],
  ]) {
    const r = run(args);
    assert.equal(r.status, 1, r.stderr);
    assert.match(r.stderr, /^etf-napi: [^\n]*\n$/);
    const text = r.stderr.slice('etf-napi: '.length, -1);
    if (typeof message === 'string') assert.equal(text, message);
    else assert.match(text, message);
  }
  fs.rmSync(file);
});

it('stops quietly with status 0 when its reader goes away', async () => {
  const file = path.join(dir, 'frames.bin');
  fs.writeFileSync(file, Buffer.concat(Array.from({ length: 20000 }, (_, i) => frame(encode([i, 'x'.repeat(100)])))));
  for (const args of [['decode', '--packet', '4', file], ['decode', '--packet', '4', '--json', file]]) {
    const child = spawn(process.execPath, [BIN, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    child.stdout.once('data', () => child.stdout.destroy());
    const [status] = await once(child, 'close');
    assert.deepStrictEqual([status, stderr], [0, ''], args.join(' '));
  }
});

it('--help prints the usage', () => {
  const r = run(['--help']);
  assert.equal(r.status, 0);
  assert.match(r.stdout.toString('utf8'), /^Usage:\n {2}etf-napi decode \[file\]/);
});
