'use strict';

// Starts one Erlang node (erl -noshell) that the tests of a file share and
// talks to it over its standard input and output with 4-byte length-prefixed
// frames. The Erlang side is erlang_peer.erl beside this file; its header
// describes the protocol. In short: a request carries Erlang expressions as
// text plus a payload bound to the variable Bin; the reply is the bytes of
// the resulting binary, or a printout of any other value, or of the error.
//
// The peer stops by itself when its standard input closes: stop() closes it,
// and so does the end of this process, however it ends. While no request is
// pending the child and its pipes are unref'd, so a forgotten stop() cannot
// keep a test file alive either.

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const SOURCE = path.join(__dirname, 'erlang_peer.erl');

const REPLY_BINARY = 0;
const REPLY_TERM = 1;
const REPLY_ERROR = 2;

function missingErlang(tool, err) {
  return new Error(
    `${tool} could not be run (${err.code || err.message}): the Erlang interoperability ` +
      'tests need Erlang/OTP on PATH (erl and erlc; on Debian the package erlang-base)',
  );
}

// Compiles erlang_peer.erl into a fresh temporary directory.
function compilePeer() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'etf-napi-erlang-peer-'));
  try {
    execFileSync('erlc', ['-o', dir, SOURCE], { stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (err) {
    fs.rmSync(dir, { recursive: true, force: true });
    if (err.code === 'ENOENT') throw missingErlang('erlc', err);
    const output = `${err.stdout || ''}${err.stderr || ''}`;
    throw new Error(`erlc failed on ${SOURCE}:\n${output}`);
  }
  return dir;
}

class ErlangPeer {
  constructor() {
    this.dir = compilePeer();
    this.pending = [];
    this.input = Buffer.alloc(0);
    this.stderr = '';
    this.failure = null;
    this.exited = false;

    this.child = spawn(
      'erl',
      ['+A0', '-noshell', '-noinput', '-pa', this.dir, '-s', 'erlang_peer', 'main'],
      {
        stdio: ['pipe', 'pipe', 'pipe'],
        // No erl_crash.dump files in the working tree if the node dies.
        env: { ...process.env, ERL_CRASH_DUMP_SECONDS: '0' },
      },
    );
    this.exitPromise = new Promise((resolve) => {
      this.child.once('exit', (code, signal) => {
        this.exited = true;
        this.fail(new Error(`the Erlang peer exited (code ${code}, signal ${signal})${this.stderrTail()}`));
        resolve();
      });
    });
    this.child.once('error', (err) => {
      this.exited = true;
      this.fail(err.code === 'ENOENT' ? missingErlang('erl', err) : err);
    });
    this.child.stdout.on('data', (chunk) => this.receive(chunk));
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (text) => {
      this.stderr = (this.stderr + text).slice(-4000);
      process.stderr.write(text);
    });
    // Writes after the node has gone fail with EPIPE; the exit handler has
    // already rejected everything by then.
    this.child.stdin.on('error', () => {});

    this.onProcessExit = () => {
      this.child.kill();
      fs.rmSync(this.dir, { recursive: true, force: true });
    };
    process.once('exit', this.onProcessExit);
    this.idle();
  }

  stderrTail() {
    // Bytes that never made a whole frame are most likely a message that
    // erl printed on its own before the peer took over standard output.
    const stray = this.input.length ? `; its standard output held:\n${this.input.toString('utf8', 0, 4000)}` : '';
    return `${stray}${this.stderr ? `; its standard error ended with:\n${this.stderr}` : ''}`;
  }

  // The handles keep the event loop alive only while a reply is awaited.
  idle() {
    for (const h of [this.child, this.child.stdin, this.child.stdout, this.child.stderr]) h.unref();
  }

  busy() {
    for (const h of [this.child, this.child.stdin, this.child.stdout, this.child.stderr]) h.ref();
  }

  fail(err) {
    if (!this.failure) this.failure = err;
    const pending = this.pending;
    this.pending = [];
    for (const p of pending) p.reject(err);
  }

  receive(chunk) {
    this.input = this.input.length ? Buffer.concat([this.input, chunk]) : chunk;
    while (this.input.length >= 4) {
      const size = this.input.readUInt32BE(0);
      if (this.input.length < 4 + size) break;
      const frame = this.input.subarray(4, 4 + size);
      this.input = this.input.subarray(4 + size);
      const request = this.pending.shift();
      if (!request) {
        this.fail(new Error('the Erlang peer sent a reply that nobody asked for'));
        return;
      }
      if (this.pending.length === 0) this.idle();
      request.resolve(frame);
    }
  }

  // Evaluates Erlang expressions (a trailing full stop is added when
  // missing) with Bin bound to `payload` and Port to the peer's own port.
  // Gives { type: 'binary', bytes } | { type: 'term', text } | { type: 'error', text }.
  async eval(expressions, payload = Buffer.alloc(0)) {
    if (this.failure) throw this.failure;
    let text = expressions.trim();
    if (!text.endsWith('.')) text += '.';
    const source = Buffer.from(text, 'utf8');
    const header = Buffer.alloc(8);
    header.writeUInt32BE(4 + source.length + payload.length, 0);
    header.writeUInt32BE(source.length, 4);
    const reply = new Promise((resolve, reject) => {
      if (this.pending.length === 0) this.busy();
      this.pending.push({ resolve, reject });
    });
    this.child.stdin.write(Buffer.concat([header, source, payload]));
    const frame = await reply;
    const kind = frame[0];
    const body = frame.subarray(1);
    if (kind === REPLY_BINARY) return { type: 'binary', bytes: Buffer.from(body) };
    if (kind === REPLY_TERM) return { type: 'term', text: body.toString('utf8') };
    if (kind === REPLY_ERROR) return { type: 'error', text: body.toString('utf8') };
    throw new Error(`the Erlang peer sent an unknown reply kind ${kind}`);
  }

  // Like eval, but the expressions must give a binary: its bytes.
  async bytes(expressions, payload) {
    const reply = await this.eval(expressions, payload);
    if (reply.type !== 'binary') {
      throw new Error(`Erlang: ${expressions}\ngave ${reply.type === 'error' ? 'the error ' : ''}${reply.text}`);
    }
    return reply.bytes;
  }

  // term_to_binary of the Erlang term (source text) under the options
  // (source text of a list).
  termToBinary(term, options = '[]') {
    return this.bytes(`term_to_binary(begin ${term} end, ${options})`);
  }

  // Has Erlang read `bytes` with binary_to_term and compare the term with
  // =:= against the term of the source text `expected`, and read them with
  // binary_to_term(Bytes, [safe]) as well.
  // Gives { verdict: 'equal' | 'differs' | 'refused' | 'unsafe', printed }.
  async matches(bytes, expected) {
    const reply = await this.bytes(`erlang_peer:matches(Bin, begin ${expected} end)`, bytes);
    const text = reply.toString('utf8');
    const space = text.indexOf(' ');
    return { verdict: text.slice(0, space), printed: text.slice(space + 1) };
  }

  // binary_to_term of `bytes`, then term_to_binary under the options.
  roundTrip(bytes, options = '[]') {
    return this.bytes(`erlang_peer:round_trip(Bin, ${options})`, bytes);
  }

  // Closes the peer's standard input, on which it halts, and waits for it
  // to exit; kills it if it does not.
  async stop() {
    process.removeListener('exit', this.onProcessExit);
    if (!this.exited) {
      this.child.ref();
      this.child.stdin.end();
      const killer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
      killer.unref();
      await this.exitPromise;
      clearTimeout(killer);
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// Starts a peer; throws at once when Erlang/OTP is not installed.
function startPeer() {
  return new ErlangPeer();
}

module.exports = { startPeer };
