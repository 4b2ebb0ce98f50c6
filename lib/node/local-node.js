'use strict';

// The local node: its pids and references, the mailboxes, the connections
// to other nodes (made on first use, as Erlang does), EPMD registration and
// the server that accepts connections when the node listens. The signals
// between processes are signals.js; calls, rpc and ping are requests.js.

const net = require('node:net');
const crypto = require('node:crypto');
const { EventEmitter } = require('node:events');
const { decode } = require('../binding.js');
const { NodeError } = require('./errors.js');
const { OWN_FLAGS } = require('./flags.js');
const epmd = require('./epmd.js');
const handshake = require('./handshake.js');
const { Connection } = require('./connection.js');
const { Mailbox, isCallTuple } = require('./mailbox.js');
const signals = require('./signals.js');
const requests = require('./requests.js');
const { Tuple, Pid, Reference, atom, tuple, atomName, isAtom, pidKey, isNamePair } = require('./names.js');

const NOCONNECTION = atom('noconnection');
const EXIT = atom('EXIT');
const DOWN = atom('DOWN');
const PROCESS = atom('process');

const SETUP_TIMEOUT = 7000;

// Loops signals between mailboxes of this node through the same dispatch
// as those from other nodes, one microtask each so that they keep order
// and never run inside the caller.
class LocalLoop {
  constructor(node) {
    this.node = node;
    this.peer = node.nameString;
    this.sendSender = true;
    this.exitPayload = true;
    this.unlinkId = true;
    this.alias = true;
  }

  // A message that the node's decode options cannot give throws here, to
  // the sender, rather than later in the microtask.
  send(control, body) {
    if (body) decode(body, this.node.decodeOptions);
    queueMicrotask(() => signals.dispatch(this.node, control, body, this));
  }

  sendKeyed(key, make, body) {
    this.send(make(), body);
  }
}

class LocalNode extends EventEmitter {
  constructor(options, alive, host) {
    super();
    this.nameString = `${alive}@${host}`;
    /** The name of this node, an Atom. */
    this.name = atom(this.nameString);
    this.alive = alive;
    this.host = host;
    this.cookie = options.cookie;
    this.epmdPort = epmd.epmdPortOf(options.epmdPort);
    this.tickTime = options.netTicktime ?? 60;
    this.connectTimeout = options.connectTimeout ?? SETUP_TIMEOUT;
    this.decodeOptions = { terms: true, ...(options.decode || {}) };
    this.exactOptions = { ...this.decodeOptions, terms: true };
    this.creation = options.creation ?? (crypto.randomBytes(4).readUInt32BE(0) || 1);
    this.closed = false;

    this.connections = new Map();
    this.dialing = new Map();
    this.pending = new Map();
    this.loop = new LocalLoop(this);
    this.processes = new Map();
    this.registered = new Map();
    this.nextPid = 1;
    this.pidSerial = 0;
    this.refCount = 0;
    this.refSalt = crypto.randomBytes(4).readUInt32BE(0);
    this.unlinkIds = 0;
    this.lastConnectError = null;
    this.server = null;
    this.epmdSocket = null;
    this.port = null;
    this.rootPid = this.#newPid();
    this.#startNetKernel();
  }

  // net_adm:ping asks the net_kernel of the node pinged whether it is
  // authorized ({is_auth, Node}), and disconnects when it gets no yes.
  #startNetKernel() {
    const box = this._createMailbox('net_kernel', {
      handler: (message) => {
        if (isCallTuple(message) && Tuple.isTuple(message[2]) && isAtom(message[2][0], 'is_auth')) {
          signals.reply(this, box.pid, message[1], atom('yes'));
        }
      },
    });
  }

  // ---- identities -------------------------------------------------------

  #newPid() {
    // Pid numbers of 15 bits and serials of 13, which every node accepts.
    // The node is a string, as decode gives it, so that a pid made here and
    // the same pid come back from Erlang are alike.
    const pid = new Pid(this.nameString, this.nextPid, this.pidSerial, this.creation);
    if (++this.nextPid > 0x7fff) {
      this.nextPid = 1;
      this.pidSerial = (this.pidSerial + 1) & 0x1fff;
    }
    return pid;
  }

  _newRef() {
    const count = this.refCount++;
    return new Reference(this.nameString, this.creation, [
      count & 0x3ffff,
      Math.floor(count / 0x40000) >>> 0,
      this.refSalt,
    ]);
  }

  _isLocal(nodeName) {
    return nodeName === this.nameString;
  }

  _processOf(pid) {
    if (!(pid instanceof Pid)) return undefined;
    if (atomName(pid.node) !== this.nameString || pid.creation !== this.creation) return undefined;
    return this.processes.get(pidKey(pid));
  }

  _processNamed(name) {
    return this.registered.get(name);
  }

  // ---- mailboxes --------------------------------------------------------

  /** A new mailbox, registered under `name` if one is given. */
  createMailbox(name) {
    this.#checkOpen();
    if (name !== undefined) {
      name = atomName(name);
      if (typeof name !== 'string' || name.length === 0) {
        throw new NodeError('EINVAL', 'a registered name is a non-empty string or an Atom');
      }
      if (this.registered.has(name)) throw new NodeError('EEXIST', `the name ${name} is registered already on ${this.nameString}`);
    }
    return this._createMailbox(name ?? null, {});
  }

  _createMailbox(name, { handler, onClose }) {
    const pid = this.#newPid();
    const box = new Mailbox(this, pid, name, { decodeOptions: this.decodeOptions, handler, onClose });
    this.processes.set(pidKey(pid), box);
    if (name) this.registered.set(name, box);
    return box;
  }

  // ---- connections ------------------------------------------------------

  /** The nodes connected to this one (Atoms). */
  nodes() {
    return [...this.connections.keys()].map((name) => atom(name));
  }

  /** Connects to a node if not connected yet; resolves when the connection is up. */
  async connect(node) {
    this.#checkOpen();
    await this._connect(node);
  }

  // Resolves with the connection to `node` (this node's own loop for itself).
  _connect(node) {
    const name = atomName(node);
    if (typeof name !== 'string' || !name.includes('@')) {
      return Promise.reject(new NodeError('EINVAL', `a node name is name@host, not ${String(node)}`));
    }
    if (this._isLocal(name)) return Promise.resolve(this.loop);
    const up = this.connections.get(name);
    if (up) return Promise.resolve(up);
    let attempt = this.dialing.get(name);
    if (!attempt) {
      attempt = { promise: null, superseded: false, socket: null };
      attempt.promise = this.#dial(name, attempt).finally(() => {
        if (this.dialing.get(name) === attempt) this.dialing.delete(name);
      });
      this.dialing.set(name, attempt);
    }
    return attempt.promise;
  }

  async #dial(name, attempt) {
    try {
      return await this.#dialOnce(name, attempt);
    } catch (err) {
      // The peer connected to this node at the same time and that
      // connection is the one to keep: this side gave way (superseded, its
      // socket closed) or the peer did not (nok).
      if (attempt.superseded || err.status === 'nok') return this.#awaitConnection(name);
      throw err;
    }
  }

  async #dialOnce(name, attempt) {
    const [alive, host] = name.split('@');
    const { port } = await epmd.lookupPort({
      host,
      port: this.epmdPort,
      alive,
      node: name,
      timeout: this.connectTimeout,
    });
    if (attempt.superseded) throw new NodeError('ECLOSED', `the connection to ${name} came from it first`, { node: name });
    const socket = await new Promise((resolve, reject) => {
      const sock = net.connect({ host, port });
      attempt.socket = sock;
      const fail = (err) => {
        clearTimeout(timer);
        sock.destroy();
        reject(err);
      };
      const timer = setTimeout(
        () => fail(new NodeError('ETIMEDOUT', `${name} did not accept a connection in ${this.connectTimeout} ms`, { node: name })),
        this.connectTimeout,
      );
      const onError = (err) => {
        const code = err.code === 'ECONNREFUSED' ? 'ECONNREFUSED' : 'ENODEDOWN';
        fail(new NodeError(code, `could not connect to ${name} at ${host}:${port}: ${err.message}`, { node: name }));
      };
      const onClose = () => fail(new NodeError('ECLOSED', `the connection to ${name} was closed before it was made`, { node: name }));
      sock.once('error', onError);
      sock.once('close', onClose);
      sock.once('connect', () => {
        clearTimeout(timer);
        sock.off('error', onError);
        sock.off('close', onClose);
        resolve(sock);
      });
    });
    let result;
    try {
      result = await handshake.initiate({
        socket,
        name: this.nameString,
        cookie: this.cookie,
        flags: OWN_FLAGS,
        creation: this.creation,
        peer: name,
        timeout: this.connectTimeout,
      });
    } catch (err) {
      socket.on('error', () => {});
      socket.destroy();
      throw err;
    }
    if (this.closed) {
      socket.destroy();
      throw new NodeError('ECLOSED', `${this.nameString} was closed while connecting to ${name}`, { node: name });
    }
    if (result.name !== name) {
      socket.destroy();
      throw new NodeError('EHANDSHAKE', `the node at ${host}:${port} is ${result.name}, not ${name}`, { node: name });
    }
    return this.#adopt(socket, result);
  }

  #awaitConnection(name) {
    const up = this.connections.get(name);
    if (up) return Promise.resolve(up);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.off('nodeup', onUp);
        reject(new NodeError('ETIMEDOUT', `the connection from ${name} did not come up`, { node: name }));
      }, this.connectTimeout);
      const onUp = (node) => {
        if (node.name !== name) return;
        clearTimeout(timer);
        this.off('nodeup', onUp);
        resolve(this.connections.get(name));
      };
      this.on('nodeup', onUp);
    });
  }

  #adopt(socket, { name, flags, creation, rest }) {
    const conn = new Connection({ socket, peer: name, flags, creation, rest, tickTime: this.tickTime });
    this.connections.set(name, conn);
    conn.on('control', (control, body) => signals.dispatch(this, control, body, conn));
    conn.once('close', (reason) => this.#lost(name, conn, reason));
    // What was sent before the connection came up goes first.
    const queued = this.pending.get(name);
    if (queued) {
      this.pending.delete(name);
      for (const job of queued) job(conn);
    }
    this.emit('nodeup', atom(name));
    return conn;
  }

  // Runs `job(connection)` on the connection to `nodeName`, connecting
  // first if need be; jobs wait in order while the connection is made.
  _withConnection(nodeName, job) {
    if (this._isLocal(nodeName)) {
      job(this.loop);
      return;
    }
    const up = this.connections.get(nodeName);
    if (up) {
      job(up);
      return;
    }
    let queued = this.pending.get(nodeName);
    if (!queued) {
      queued = [];
      this.pending.set(nodeName, queued);
      this._connect(nodeName).catch((reason) => {
        // The node cannot be reached: what was sent to it is lost, as
        // Erlang loses it, and links and monitors to it end at once, with
        // noconnection. While they end, lastConnectError says why, so that
        // a call or rpc waiting on the node rejects with that error.
        if (this.pending.get(nodeName) === queued) this.pending.delete(nodeName);
        this.lastConnectError = { node: nodeName, reason };
        this.#failProcessesOf(nodeName);
        this.lastConnectError = null;
        this.emit('connectError', atom(nodeName), reason);
      });
    }
    queued.push(job);
  }

  #lost(name, conn, reason) {
    if (this.connections.get(name) === conn) this.connections.delete(name);
    this.#failProcessesOf(name);
    this.emit('nodedown', atom(name), reason);
  }

  // Links and monitors across a connection that is gone end with the
  // reason noconnection.
  #failProcessesOf(nodeName) {
    for (const box of [...this.processes.values()]) {
      for (const [key, link] of box.links) {
        if (atomName(link.pid.node) !== nodeName) continue;
        box.links.delete(key);
        if (link.active) box._pushTerm(tuple(EXIT, link.pid, NOCONNECTION));
      }
      for (const [key, mon] of box.monitors) {
        if (mon.node !== nodeName) continue;
        box.monitors.delete(key);
        box._pushTerm(tuple(DOWN, mon.ref, PROCESS, mon.target, NOCONNECTION));
      }
      for (const [key, mon] of box.monitoredBy) {
        if (atomName(mon.watcher.node) === nodeName) box.monitoredBy.delete(key);
      }
    }
  }

  // ---- listening --------------------------------------------------------

  async _listen(listen) {
    const { host = undefined, port = 0 } = listen === true ? {} : listen;
    this.server = net.createServer((socket) => this.#accept(socket));
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen({ host, port }, () => {
        this.server.off('error', reject);
        resolve();
      });
    });
    this.server.on('error', () => {});
    this.port = this.server.address().port;
    try {
      const { creation, socket } = await epmd.register({
        host: '127.0.0.1',
        port: this.epmdPort,
        alive: this.alive,
        node: this.nameString,
        listenPort: this.port,
        timeout: this.connectTimeout,
      });
      this.epmdSocket = socket;
      this.creation = creation;
      // The pids made so far carry the creation chosen before; the ones of
      // this incarnation carry EPMD's.
      for (const box of [...this.processes.values()]) signals.exit(this, box, atom('normal'));
      this.rootPid = this.#newPid();
      this.#startNetKernel();
    } catch (err) {
      this.server.close();
      throw err;
    }
  }

  async #accept(socket) {
    socket.on('error', () => {});
    if (this.closed) {
      socket.destroy();
      return;
    }
    let result;
    try {
      result = await handshake.accept({
        socket,
        name: this.nameString,
        cookie: this.cookie,
        flags: OWN_FLAGS,
        creation: this.creation,
        timeout: this.connectTimeout,
        admit: (peer) => {
          if (this.connections.has(peer)) return 'alive';
          const attempt = this.dialing.get(peer);
          if (!attempt) return 'ok';
          // Both nodes connect at once: the one of the greater name wins.
          if (peer > this.nameString) {
            attempt.superseded = true;
            if (attempt.socket) attempt.socket.destroy();
            return 'ok_simultaneous';
          }
          return 'nok';
        },
        replace: (peer) => {
          const old = this.connections.get(peer);
          if (old) old.close(new NodeError('ENODEDOWN', `${peer} connected again`, { node: peer }));
        },
      });
    } catch (err) {
      socket.destroy();
      this.emit('handshakeError', err);
      return;
    }
    if (this.closed) {
      socket.destroy();
      return;
    }
    this.#adopt(socket, result);
  }

  // ---- outgoing signals -------------------------------------------------

  // Where `to` is: { node, pid } or { node, name }.
  _destination(to) {
    if (to instanceof Pid) return { node: atomName(to.node), pid: to };
    if (isNamePair(to)) return { node: atomName(to[1]), name: atomName(to[0]) };
    const name = atomName(to);
    if (typeof name === 'string') return { node: this.nameString, name };
    throw new NodeError('EINVAL', 'a destination is a Pid, a [name, node] pair or a registered name of this node');
  }

  /**
   * Sends `message` to a Pid, to a `[name, node]` pair (a Tuple or array of
   * two atoms or strings) or to a name registered on this node. Like
   * Erlang's `!`, it never fails for an absent process or node: the message
   * is then lost.
   */
  send(to, message) {
    this.#checkOpen();
    signals.send(this, this.rootPid, to, message);
  }

  // ---- requests ---------------------------------------------------------

  /** gen_server:call(To, Request, Timeout): resolves with the server's reply. */
  call(to, request, options) {
    if (this.closed) return Promise.reject(this.#closedError());
    return requests.call(this, to, request, options);
  }

  /** gen_server:cast(To, Request). */
  cast(to, request) {
    this.send(to, tuple(atom('$gen_cast'), request));
  }

  /**
   * rpc:call(Node, Module, Function, Args): runs the function on that node
   * through its rex server and resolves with the result. An answer
   * {badrpc, Reason} rejects with EBADRPC.
   */
  rpc(node, module, fun, args, options) {
    if (this.closed) return Promise.reject(this.#closedError());
    return requests.rpc(this, node, module, fun, args, options);
  }

  /** net_adm:ping(Node): 'pong' if the node answers, 'pang' if not. */
  ping(node, options) {
    if (this.closed) return Promise.reject(this.#closedError());
    return requests.ping(this, node, options);
  }

  /** Closes every connection and mailbox and leaves EPMD. */
  async close() {
    if (this.closed) return;
    this.closed = true;
    for (const box of [...this.processes.values()]) signals.exit(this, box, atom('shutdown'));
    for (const attempt of this.dialing.values()) if (attempt.socket) attempt.socket.destroy();
    const closing = [...this.connections.values()].map((conn) =>
      conn.close(new NodeError('ECLOSED', `${this.nameString} closed`, { node: conn.peer }), true),
    );
    this.pending.clear();
    if (this.epmdSocket) this.epmdSocket.destroy();
    await Promise.all(closing);
    if (this.server) await new Promise((resolve) => this.server.close(() => resolve()));
  }

  #checkOpen() {
    if (this.closed) throw this.#closedError();
  }

  #closedError() {
    return new NodeError('ECLOSED', `${this.nameString} is closed`);
  }

  _describe(to) {
    if (to instanceof Pid) return `<${atomName(to.node)}.${to.id}.${to.serial}>`;
    if (isNamePair(to)) return `{${atomName(to[0])}, ${atomName(to[1])}}`;
    return String(atomName(to));
  }
}

module.exports = { LocalNode };
