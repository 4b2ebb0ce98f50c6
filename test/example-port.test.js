'use strict';

// The Erlang port example of examples/erlang-port, end to end. An Erlang
// service (client.escript) runs port.js, a program written with the
// package's public API alone, as a port; it sends {request, From, Body}
// with From = {self(), make_ref()} and takes only replies that match
// {reply, From, {ok, V}}, then matches an atom-keyed map with :=, checks an
// md5 digest of raw bytes against erlang:md5/1 and compares an echo of pids,
// references, funs and integral floats with =:=. Then port.js is driven
// directly with frames, good and bad.

const { it, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { encode, decode } = require('etf-napi');
const { atom, tuple, format, Atom, Pid, Reference } = require('etf-napi/terms');

const DIR = path.join(__dirname, '..', 'examples', 'erlang-port');
const children = new Set();
after(() => {
  for (const child of children) child.kill();
});

// port.js needs encode to write atoms and tuples, and decode's exact mode.
const speaksErlang =
  encode(tuple(atom('ok'))).equals(Buffer.from([131, 104, 1, 119, 2, 111, 107])) &&
  decode(Buffer.from([131, 100, 0, 2, 111, 107]), { terms: true }) instanceof Atom &&
  Buffer.isBuffer(decode(Buffer.from([131, 109, 0, 0, 0, 1, 255]), { binaries: 'buffer' }));
const skip = speaksErlang ? false : 'this build has no term encoding or exact decode mode for port.js to use';

it('an Erlang service gets its answers from port.js, matched against From, maps and md5', { skip }, () => {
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
    '{add,1.5,2.5} -> {ok,4.0}',
    '{upper,<<"café"/utf8>>} -> {ok,<<"CAFÉ"/utf8>>}',
    '{echo,{ok,[undefined,\'Hello world\',<<"Ada">>],#{name => <<"Ada">>}}} -> ' +
      '{ok,{ok,[undefined,\'Hello world\',<<"Ada">>],#{name => <<"Ada">>}}}',
    '{divide,1,0} -> {error,<<"unknown request: divide">>}',
    'not_a_tuple -> {error,<<"a request body is a tuple with an atom first">>}',
    '{user,7} matched #{name := <<"Ada">>, roles := [admin], manager := undefined}',
    '{md5,<<0,255,128,114,97,119,200,1>>} matches',
    '{echo,{Pid,Ref,Port,Fun,...}} matches',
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
// gives the exit code, the replies (printed in Erlang syntax, one line
// each) and what it wrote on stderr.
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
        const term = decode(bytes.subarray(4, 4 + bytes.readUInt32BE(0)), { terms: true, binaries: 'buffer' });
        replies.push(format(term, { width: Infinity }));
        bytes = bytes.subarray(4 + bytes.readUInt32BE(0));
      }
      resolve({ code, signal, replies, rest: bytes.length, stderr: err });
    });
    child.stdin.end(Buffer.concat(input));
  });
}

const FROM = tuple(new Pid('client@host', 85, 0, 3), new Reference('client@host', 3, [7, 8, 9]));
const PRINTED_FROM = '{<client@host.85.0>,#Ref<client@host.9.8.7>}';
const request = (body) => frame(encode(tuple(atom('request'), FROM, body)));

it('port.js answers malformed frames with an error, carries on, and exits when its input closes', { skip }, async () => {
  const add = request(tuple(atom('add'), 1, 2));
  const result = await drive([
    add,
    frame(encode(tuple(atom('add'), 1, 2)).subarray(0, 5)),
    frame([131, 104, 1, 200]),
    request(tuple(atom('add'), 1, 'a')),
    frame([131, 80, 0, 0, 0, 20, 1, 2, 3]),
    frame([]),
    frame(encode([1])),
    add,
  ]);
  assert.deepStrictEqual(result, {
    code: 0,
    signal: null,
    replies: [
      `{reply,${PRINTED_FROM},{ok,3}}`,
      '{error,<<"BufferSizeMismatch">>}',
      '{error,<<"Unknown tag">>}',
      `{reply,${PRINTED_FROM},{error,<<"add needs two numbers">>}}`,
      '{error,<<"Failed to uncompress">>}',
      '{error,<<"Buffer is empty">>}',
      '{error,<<"a request is {request, From, Body}">>}',
      `{reply,${PRINTED_FROM},{ok,3}}`,
    ],
    rest: 0,
    stderr: '',
  });
});

it('port.js reports input that ends inside a frame and exits normally', { skip }, async () => {
  const add = request(tuple(atom('add'), 1, 2));
  const result = await drive([add, add.subarray(0, 9)]);
  assert.equal(result.code, 0);
  assert.deepStrictEqual(result.replies, [`{reply,${PRINTED_FROM},{ok,3}}`]);
  assert.equal(
    result.stderr,
    `port.js: The input ended inside a frame: the frame 1 ended after 5 of ${add.length - 4} bytes; ignored\n`,
  );
});
