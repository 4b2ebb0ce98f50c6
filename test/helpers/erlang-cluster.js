'use strict';

// Starts what the distribution tests talk to: a private EPMD on a free port
// of 127.0.0.1 and Erlang nodes (erl -sname, a cookie) registered with it.
// Each Erlang node runs node_peer.erl beside this file and is driven over
// two pipes of its own (see that file), apart from distribution.
//
// Nothing outlives the test process: EPMD runs under a shell that kills it
// when its standard input closes, and each erl halts when its request pipe
// closes;
// stop() ends them at once.
//
// Cluster puts the usual set-up of a test file together: one EPMD, one
// Erlang node, the JavaScript nodes the tests start, and fake peers that
// complete a handshake and then write raw frames.

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const dns = require('node:dns');
const { once } = require('node:events');
const { encode, decode } = require('../../index.js');
const { atom, tuple, format } = require('../../lib/terms.js');
const { startNode } = require('../../lib/node.js');
const handshake = require('../../lib/node/handshake.js');
const { OWN_FLAGS } = require('../../lib/node/flags.js');

const SOURCE = path.join(__dirname, 'node_peer.erl');
const START_TIMEOUT = 20000;
const REQUEST_TIMEOUT = 20000;

// Why the tests cannot run here, or null when erl, erlc and epmd are there.
function missingErlang() {
  for (const tool of ['erl', 'erlc', 'epmd']) {
    try {
      execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
    } catch {
      return `${tool} is not on PATH (on Debian: the package erlang-base)`;
    }
  }
  return null;
}

// The host part of the node names: this machine's short host name when it
// stands for 127.0.0.1 (then erl runs with -sname), else 127.0.0.1 itself
// (erl -name), so that every connection stays on 127.0.0.1 whatever the
// machine's host name resolves to.
let chosenHost = null;
async function distHost() {
  if (!chosenHost) {
    const short = os.hostname().split('.')[0];
    const address = await dns.promises.lookup(short, { family: 4 }).then(({ address }) => address, () => null);
    chosenHost = address === '127.0.0.1' ? { host: short, longNames: false } : { host: '127.0.0.1', longNames: true };
  }
  return chosenHost;
}

function uniqueName(prefix) {
  return `${prefix}_${process.pid}_${crypto.randomBytes(3).toString('hex')}`;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

class Epmd {
  // On a free port, or on `port` (an EPMD started again where one was).
  static async start({ port: wanted } = {}) {
    for (let attempt = 0; ; attempt++) {
      const port = wanted ?? (await freePort());
      const child = spawn('sh', ['-c', 'epmd -port "$1" -address 127.0.0.1 & pid=$!; cat >/dev/null; kill $pid', 'sh', String(port)], {
        stdio: ['pipe', 'ignore', 'pipe'],
      });
      let exited = false;
      child.once('exit', () => {
        exited = true;
      });
      const deadline = Date.now() + 5000;
      while (!exited && Date.now() < deadline) {
        if (await canConnect(port)) return new Epmd(child, port);
        await sleep(50);
      }
      child.stdin.end();
      if (attempt >= 3) throw new Error(`epmd did not start on a free port (last tried ${port})`);
    }
  }

  constructor(child, port) {
    this.child = child;
    this.port = port;
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.stdin.end();
    await Promise.race([exited, sleep(3000)]);
  }
}

class ErlangNode {
  // Compiles node_peer.erl once per process.
  static codeDir() {
    if (!ErlangNode.dir) {
      ErlangNode.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'etf-napi-node-peer-'));
      execFileSync('erlc', ['-o', ErlangNode.dir, SOURCE], { stdio: ['ignore', 'pipe', 'pipe'] });
      process.once('exit', () => fs.rmSync(ErlangNode.dir, { recursive: true, force: true }));
    }
    return ErlangNode.dir;
  }

  // Starts `erl -sname <alive>` (or -name <alive>@127.0.0.1, see distHost)
  // with the cookie, registered with the EPMD on epmdPort; netTicktime in
  // seconds.
  // `args`: more arguments of erl (-proto_dist inet_tls, say).
  static async start({ epmdPort, cookie, alive = uniqueName('erl'), netTicktime, args: extra = [] }) {
    const { host, longNames } = await distHost();
    const args = ['+A0', '-noshell', '-noinput', longNames ? '-name' : '-sname', longNames ? `${alive}@${host}` : alive];
    args.push('-setcookie', cookie);
    args.push('-kernel', 'inet_dist_use_interface', '{127,0,0,1}');
    if (netTicktime) args.push('-kernel', 'net_ticktime', String(netTicktime));
    args.push(...extra);
    args.push('-pa', ErlangNode.codeDir(), '-s', 'node_peer', 'main');
    const child = spawn('erl', args, {
      stdio: ['ignore', 'pipe', 'pipe', 'pipe', 'pipe'],
      env: { ...process.env, ERL_EPMD_PORT: String(epmdPort), ERL_CRASH_DUMP_SECONDS: '0' },
    });
    const node = new ErlangNode(child, `${alive}@${host}`);
    try {
      await node.eval('ok.', {}, START_TIMEOUT);
    } catch (err) {
      await node.kill();
      throw err;
    }
    return node;
  }

  constructor(child, name) {
    this.child = child;
    this.name = name;
    this.pending = new Map();
    this.nextId = 1;
    this.input = Buffer.alloc(0);
    this.stderr = '';
    this.exited = new Promise((resolve) => child.once('exit', resolve));
    this.exited.then((code) => this.#failAll(new Error(`${name} exited (${code})${this.stderr ? `: ${this.stderr}` : ''}`)));
    child.once('error', (err) => this.#failAll(err));
    this.requests = child.stdio[3];
    child.stdio[4].on('data', (chunk) => this.#receive(chunk));
    for (const stream of [child.stdout, child.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (text) => {
        this.stderr = (this.stderr + text).slice(-4000);
      });
    }
    this.requests.on('error', () => {});
  }

  #failAll(err) {
    for (const { reject, timer } of this.pending.values()) {
      clearTimeout(timer);
      reject(err);
    }
    this.pending.clear();
  }

  #receive(chunk) {
    this.input = Buffer.concat([this.input, chunk]);
    while (this.input.length >= 4 && this.input.length >= 4 + this.input.readUInt32BE(0)) {
      const size = this.input.readUInt32BE(0);
      const frame = this.input.subarray(4, 4 + size);
      this.input = this.input.subarray(4 + size);
      const [id, result] = decode(frame, { terms: true });
      const waiter = this.pending.get(id);
      if (!waiter) continue;
      this.pending.delete(id);
      clearTimeout(waiter.timer);
      const [status, value] = result;
      if (status.name === 'ok') waiter.resolve(value);
      else waiter.reject(Object.assign(new Error(`${this.name} failed on ${waiter.text}: ${format(value)}`), { value }));
    }
  }

  // Evaluates Erlang expressions (text ending in a full stop) with the
  // given variables bound; resolves with the value, decoded exactly.
  eval(text, bindings = {}, timeout = REQUEST_TIMEOUT) {
    const id = this.nextId++;
    const vars = new Map(Object.entries(bindings).map(([key, value]) => [atom(key), value]));
    const frame = encode(tuple(id, text, vars));
    const header = Buffer.alloc(4);
    header.writeUInt32BE(frame.length);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${this.name} did not answer ${text} in ${timeout} ms`));
      }, timeout);
      this.pending.set(id, { resolve, reject, timer, text });
      this.requests.write(Buffer.concat([header, frame]));
    });
  }

  // Ends the node at once, as a crash would.
  async kill() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    this.child.kill('SIGKILL');
    await Promise.race([this.exited, sleep(3000)]);
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    this.requests.end();
    await Promise.race([this.exited, sleep(3000)]);
    await this.kill();
  }
}

class Cluster {
  // Starts an EPMD and an Erlang node registered with it, sharing `cookie`;
  // `netTicktime` and `erlArgs` go to that node (see ErlangNode.start).
  static async start({ cookie, netTicktime, erlArgs }) {
    const { host } = await distHost();
    const epmd = await Epmd.start();
    try {
      const erl = await ErlangNode.start({ epmdPort: epmd.port, cookie, netTicktime, args: erlArgs });
      return new Cluster({ epmd, erl, host, cookie });
    } catch (err) {
      await epmd.stop();
      throw err;
    }
  }

  constructor({ epmd, erl, host, cookie }) {
    this.epmd = epmd;
    this.erl = erl;
    this.host = host;
    this.cookie = cookie;
    this.started = [];
  }

  // The port of the cluster's EPMD.
  get port() {
    return this.epmd.port;
  }

  // A JavaScript node of a unique name starting with `prefix`, registered
  // with the cluster's EPMD and closed by stop().
  async jsNode(options = {}, prefix = 'js') {
    const node = await startNode({ name: uniqueName(prefix), host: this.host, cookie: this.cookie, epmdPort: this.port, ...options });
    this.started.push(node);
    return node;
  }

  // Another Erlang node on the cluster's EPMD; the caller stops it.
  erlangNode(options = {}) {
    return ErlangNode.start({ epmdPort: this.port, cookie: this.cookie, ...options });
  }

  // Completes the handshake with the JavaScript node `target` (on its own
  // port, or on `port`) as a node named `name`, then sends each frame
  // (bytes after the 4-byte length). Gives the socket, the name and what
  // the handshake found out about the target.
  async fakePeer(target, frames = [], { name = `${uniqueName('fake')}@${this.host}`, port = target.port } = {}) {
    const socket = net.connect({ host: '127.0.0.1', port });
    await once(socket, 'connect', { signal: AbortSignal.timeout(5000) });
    socket.on('error', () => {});
    const peer = await handshake.initiate({ socket, name, cookie: this.cookie, flags: OWN_FLAGS, creation: 1, peer: target.name.name, timeout: 5000 });
    for (const frame of frames) {
      const header = Buffer.alloc(4);
      header.writeUInt32BE(frame.length);
      socket.write(Buffer.concat([header, frame]));
    }
    return { socket, name, peer };
  }

  // Closes the JavaScript nodes, then stops the Erlang node and EPMD.
  async stop() {
    for (const node of this.started) await node.close();
    await this.erl.stop();
    await this.epmd.stop();
  }
}

module.exports = { Cluster, Epmd, ErlangNode, missingErlang, uniqueName, distHost };
