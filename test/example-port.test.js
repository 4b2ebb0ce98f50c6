'use strict';

// The Erlang port example of examples/erlang-port, end to end: the escript
// opens port.js as a port and prints the replies; and port.js driven
// directly with frames, good and bad.

const { it, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { decode } = require('..');

const DIR = path.join(__dirname, '..', 'examples', 'erlang-port');
const children = new Set();
after(() => {
  for (const child of children) child.kill();
});

it('the escript runs port.js as a port and prints its replies', () => {
  const run = spawnSync('escript', [path.join(DIR, 'client.escript')], {
    env: { ...process.env, NODE: process.execPath },
    encoding: 'utf8',
  });
  if (run.error) {
    throw new Error(`escript could not be run (${run.error.code}): this test needs Erlang/OTP on PATH`);
  }
  assert.equal(run.status, 0, `escript failed\nstdout:\n${run.stdout}\nstderr:\n${run.stderr}`);
  assert.equal(run.stderr, '');
  assert.deepStrictEqual(run.stdout.split('\n'), [
    '{add,1,2} -> {ok,3}',
    '{add,18446744073709551616,1} -> {ok,18446744073709551617}',
    '{add,0.5,2} -> {ok,2.5}',
    '{echo,#{name => <<"Ada">>,nested => {ok,true},tags => [<<"x">>,1.5]}} -> ' +
      '{ok,#{<<"name">> => <<"Ada">>,<<"nested">> => [<<"ok">>,true],<<"tags">> => [<<"x">>,1.5]}}',
    '{upper,<<"text">>} -> {ok,<<"TEXT">>}',
    '{upper,<<"café"/utf8>>} -> {ok,<<"CAFÉ"/utf8>>}',
    '{divide,1,0} -> {error,<<"unknown request: divide">>}',
    'a frame cut short -> {error,<<"BufferSizeMismatch">>}',
    'an unknown tag -> {error,<<"Unknown tag">>}',
    'no version byte -> {error,<<"WrongFormatVersion">>}',
    'an empty frame -> {error,<<"Buffer is empty">>}',
    '{add,40,2} -> {ok,42}',
    'done',
    '',
  ]);
});

function frame(bytes) {
  const header = Buffer.alloc(4);
  header.writeUInt32BE(bytes.length, 0);
  return Buffer.concat([header, Buffer.from(bytes)]);
}

// Starts port.js, writes `input` to its standard input, closes it, and
// gives the exit code, the decoded replies and what it wrote on stderr.
function drive(input) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(DIR, 'port.js')], { stdio: 'pipe' });
    children.add(child);
    const out = [];
    let err = '';
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => {
      err += chunk;
    });
    child.on('error', reject);
    child.on('close', (code, signal) => {
      children.delete(child);
      let bytes = Buffer.concat(out);
      const replies = [];
      while (bytes.length >= 4 && bytes.length >= 4 + bytes.readUInt32BE(0)) {
        replies.push(decode(bytes.subarray(4, 4 + bytes.readUInt32BE(0))));
        bytes = bytes.subarray(4 + bytes.readUInt32BE(0));
      }
      resolve({ code, signal, replies, rest: bytes.length, stderr: err });
    });
    child.stdin.end(Buffer.concat(input));
  });
}

// term_to_binary({add, 1, 2}) as OTP 25 writes it.
const ADD_1_2 = [131, 104, 3, 100, 0, 3, 97, 100, 100, 97, 1, 97, 2];

it('port.js answers malformed frames with an error, carries on, and exits when its input closes', async () => {
  const result = await drive([
    frame(ADD_1_2),
    frame(ADD_1_2.slice(0, 5)),
    frame([131, 104, 1, 200]),
    frame([131, 104, 2, 100, 0, 3, 97, 100, 100, 109, 0, 0, 0, 1, 97]),
    frame([131, 80, 0, 0, 0, 20, 1, 2, 3]),
    frame([]),
    frame(ADD_1_2),
  ]);
  assert.deepStrictEqual(result, {
    code: 0,
    signal: null,
    replies: [
      ['ok', 3],
      ['error', 'BufferSizeMismatch'],
      ['error', 'Unknown tag'],
      ['error', 'add needs two numbers'],
      ['error', 'Failed to uncompress'],
      ['error', 'Buffer is empty'],
      ['ok', 3],
    ],
    rest: 0,
    stderr: '',
  });
});

it('port.js reports input that ends inside a frame and exits normally', async () => {
  const cut = frame(ADD_1_2).subarray(0, 9);
  const result = await drive([frame(ADD_1_2), cut]);
  assert.equal(result.code, 0);
  assert.deepStrictEqual(result.replies, [['ok', 3]]);
  assert.equal(result.stderr, 'port.js: input ended inside a frame (9 of 17 bytes); ignored\n');
});
