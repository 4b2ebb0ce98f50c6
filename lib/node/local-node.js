'use strict';

// The local node: its pids and references, the mailboxes, the connections
// to other nodes (made on first use, as Erlang does), EPMD registration and
// the server that accepts connections when the node listens. The signals
// between processes are signals.js; calls, rpc and ping are requests.js.

const crypto = require('node:crypto');
const { EventEmitter } = require('node:events');
const { decode } = require('./codec.js');
const { NodeError } = require('./errors.js');
const { OWN_FLAGS } = require('./flags.js');
const epmd = require('./epmd.js');
const handshake = require('./handshake.js');
const { Connection, STATE } = require('./connection.js');
const { Bonds } = require('./bonds.js');
const { transportOf } = require('./transport.js');
const { Mailbox, isCallTuple } = require('./mailbox.js');
const signals = require('./signals.js');
const requests = require('./requests.js');
const serve = require('./serve.js');
const { PgScope } = require('./pg.js');
const { GlobalNames, globalName } = require('./global.js');
const { Tuple, Pid, Reference, atom, tuple, atomName, isAtom, pidKey, isNamePair } = require('./names.js');
const { PID_ID_BITS, PID_SERIAL_BITS } = require('../../src/format/protocol.js').constants.termLimit;

const SETUP_TIMEOUT = 7000;
const MiB = 1024 * 1024;
// As the packet streams: no frame of more than 64 MiB, and no term that
// inflates beyond that.
const DEFAULT_MAX_FRAME = 64 * MiB;
// Unsent bytes on a connection before send() returns false (as Erlang's
// dist_buf_busy_limit), and undelivered bytes in a mailbox before the
// connections that fill it stop reading.
const DEFAULT_HIGH_WATER_MARK = 1 * MiB;
const DEFAULT_MAILBOX_BYTES = 64 * MiB;
// How often registration with EPMD is tried again once EPMD is lost.
const EPMD_RETRY = 1000;

// Loops signals between mailboxes of this node through the same dispatch
// as those from other nodes, one microtask each so that they keep order
// and never run inside the caller. It keeps the links and monitors between
// two mailboxes of this node as a connection keeps those that cross it,
// and is never lost: they end only with a mailbox.
class LocalLoop {
  constructor(node) {
    this.node = node;
    this.peer = node.nameString;
    this.bonds = new Bonds();
    this.sendSender = true;
    this.exitPayload = true;
    this.unlinkId = true;
    this.alias = true;
    this.writable = true;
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

  // Always up.
  whenUp(job) {
    job(this);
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
    this.maxFrame = options.maxFrame ?? DEFAULT_MAX_FRAME;
    this.limits = {
      maxFrame: this.maxFrame,
      maxInflated: options.maxInflated ?? this.maxFrame,
      highWaterMark: options.highWaterMark ?? DEFAULT_HIGH_WATER_MARK,
    };
    this.maxMailboxBytes = options.maxMailboxBytes ?? DEFAULT_MAILBOX_BYTES;
    this.decodeOptions = { terms: true, maxInflated: this.limits.maxInflated, ...(options.decode || {}) };
    this.exactOptions = { ...this.decodeOptions, terms: true };
    this.creation = options.creation ?? (crypto.randomBytes(4).readUInt32BE(0) || 1);
    this.closed = false;
    this.transport = transportOf(options.tls);

    // Every connection, whatever its state, by the peer's name.
    this.connections = new Map();
    // Sockets accepted and still in the handshake.
    this.accepting = new Set();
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
    this.epmdRetry = null;
    this.port = null;
    // Served functions: module name -> object of functions.
    this.served = new Map();
    // pg scopes by name.
    this._pgScopes = new Map();
    this._globals = new GlobalNames(this);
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
    serve.startRex(this);
  }

  // ---- functions Erlang calls ---------------------------------------

  /**
   * Serves `functions` (an object of functions) under the Erlang module
   * name `module`: rpc:call, erpc:call and spawn of module:name from
   * Erlang call them (see serve.js). Serving a module again replaces it.
   */
  serve(module, functions) {
    this.#checkOpen();
    this.served.set(serve.checkServe(module, functions), functions);
  }

  /** Stops serving `module`: calls into it are then undef. */
  unserve(module) {
    this.served.delete(atomName(module));
  }

  /**
   * The pg scope `name` (default pg) on this node, started on first use:
   * process groups shared with the Erlang nodes whose pg scope of that name
   * runs (see pg.js).
   */
  pg(name = 'pg') {
    this.#checkOpen();
    const scope = atomName(name);
    if (typeof scope !== 'string' || scope.length === 0) throw new NodeError('EINVAL', 'a pg scope is named by a non-empty string or an Atom');
    const known = this._pgScopes.get(scope);
    if (known) return known;
    if (this.registered.has(scope)) throw new NodeError('EEXIST', `the name ${scope} is registered already on ${this.nameString}`);
    const created = new PgScope(this, scope);
    this._pgScopes.set(scope, created);
    return created;
  }

  /**
   * Registers `mailbox` under the global name `name` (a string names an
   * atom) through a connected Erlang node's global; resolves true, rejects
   * with EEXIST if the name is taken. The node must listen.
   */
  registerGlobal(name, mailbox) {
    if (this.closed) return Promise.reject(this.#closedError());
    return this._globals.register(name, mailbox);
  }

  /** Removes a global name (global:unregister_name). */
  unregisterGlobal(name) {
    if (this.closed) return Promise.reject(this.#closedError());
    return this._globals.unregister(name);
  }

  /** global:whereis_name(Name) on a connected node: the Pid, or null. */
  whereisGlobal(name) {
    if (this.closed) return Promise.reject(this.#closedError());
    return this._globals.whereis(typeof name === 'string' ? atom(name) : name);
  }

  _isGlobal(to) {
    return globalName(to) !== undefined;
  }

  _spawnRequest(control, body, conn) {
    serve.spawnRequest(this, control, body, conn);
  }

  // ---- identities -------------------------------------------------------

  #newPid() {
    // Pid numbers of 15 bits and serials of 13, which every node accepts.
    // The node is a string, as decode gives it, so that a pid made here and
    // the same pid come back from Erlang are alike.
    const pid = new Pid(this.nameString, this.nextPid, this.pidSerial, this.creation);
    if (++this.nextPid >= 2 ** PID_ID_BITS) {
      this.nextPid = 1;
      this.pidSerial = (this.pidSerial + 1) % 2 ** PID_SERIAL_BITS;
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

  /**
   * A new mailbox, registered under `name` if one is given. `maxBytes`:
   * the undelivered bytes above which the connections filling it stop
   * reading until it is emptied (default: the node's maxMailboxBytes).
   */
  createMailbox(name, options = {}) {
    this.#checkOpen();
    if (name !== undefined && name !== null) {
      name = atomName(name);
      if (typeof name !== 'string' || name.length === 0) {
        throw new NodeError('EINVAL', 'a registered name is a non-empty string or an Atom');
      }
      if (this.registered.has(name)) throw new NodeError('EEXIST', `the name ${name} is registered already on ${this.nameString}`);
    }
    if (options === null || typeof options !== 'object') throw new NodeError('EINVAL', 'the options of createMailbox are an object');
    const { maxBytes = this.maxMailboxBytes, trapExits = true } = options;
    if (!(typeof maxBytes === 'number' && maxBytes >= 0)) throw new NodeError('EINVAL', 'maxBytes is a number of bytes');
    if (typeof trapExits !== 'boolean') throw new NodeError('EINVAL', 'trapExits is true or false');
    return this._createMailbox(name ?? null, { maxBytes, trapExits });
  }

  _createMailbox(name, { handler, onClose, maxBytes = Infinity, trapExits = true }) {
    const pid = this.#newPid();
    const box = new Mailbox(this, pid, name, { decodeOptions: this.decodeOptions, handler, onClose, maxBytes, trapExits });
    this.processes.set(pidKey(pid), box);
    if (name) this.registered.set(name, box);
    return box;
  }

  // ---- connections ------------------------------------------------------

  /** The nodes connected to this one (Atoms). */
  nodes() {
    const up = [];
    for (const [name, conn] of this.connections) if (conn.isUp) up.push(atom(name));
    return up;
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
    const conn = this._connection(name);
    if (conn.isUp) return Promise.resolve(conn);
    return new Promise((resolve, reject) => {
      conn.whenUp(resolve);
      conn.once('close', (reason, wasUp) => {
        if (!wasUp) reject(reason);
      });
    });
  }

  // The connection to `name`, made (and dialled) on first use.
  _connection(name) {
    let conn = this.connections.get(name);
    if (!conn) {
      conn = this.#newConnection(name, true);
      this.#dial(conn);
    }
    return conn;
  }

  #newConnection(name, outgoing) {
    const conn = new Connection({ peer: name, tickTime: this.tickTime, limits: this.limits, outgoing });
    this.connections.set(name, conn);
    conn.on('control', (control, body) => signals.dispatch(this, control, body, conn));
    conn.on('drain', () => this.emit('drain', atom(name)));
    conn.once('up', () => this.emit('nodeup', atom(name)));
    conn.once('close', (reason, wasUp) => this.#lost(conn, reason, wasUp));
    return conn;
  }

  // EPMD lookup, socket and handshake, within one deadline. A connection
  // that the peer made to this node at the same time may take this one's
  // place (superseded): it then comes up through #accept.
  async #dial(conn) {
    const name = conn.peer;
    const deadline = Date.now() + this.connectTimeout;
    const left = () => Math.max(0, deadline - Date.now());
    const gone = () => conn.superseded || conn.state === STATE.DOWN || conn.state === STATE.CLOSING;
    let socket = null;
    try {
      const [alive, host] = name.split('@');
      if (!alive || !host || name.split('@').length !== 2) throw new NodeError('EINVAL', `a node name is name@host, not ${name}`, { node: name });
      if (this.closed) throw this.#closedError();
      const { port } = await epmd.lookupPort({ host, port: this.epmdPort, alive, node: name, timeout: left() });
      if (gone()) return;
      socket = await this.transport.connect({ host, port, peer: name, timeout: left(), onSocket: (s) => conn.attempt(s) });
      socket.on('error', () => {});
      if (gone()) {
        socket.destroy();
        return;
      }
      conn.state = STATE.HANDSHAKING;
      const result = await handshake.initiate({
        socket,
        name: this.nameString,
        cookie: this.cookie,
        flags: OWN_FLAGS,
        creation: this.creation,
        peer: name,
        deadline,
        width: this.transport.width,
      });
      if (gone()) {
        socket.destroy();
        return;
      }
      if (this.closed) throw new NodeError('ECLOSED', `${this.nameString} was closed while connecting to ${name}`, { node: name });
      if (result.name !== name) throw new NodeError('EHANDSHAKE', `the node at ${host}:${port} is ${result.name}, not ${name}`, { node: name });
      conn.up({ socket, ...result });
    } catch (err) {
      if (socket && socket !== conn.socket) socket.destroy();
      // The peer connects to this node at the same time, and its
      // connection is the one kept: this side gave way (superseded) or the
      // peer did not (nok). That connection comes up through #accept,
      // which has a deadline of its own.
      if (gone()) return;
      if (err.status === 'nok') {
        conn.state = STATE.HANDSHAKING;
        conn.socket = null;
        setTimeout(() => {
          if (!conn.isUp && !conn.superseded) conn.close(new NodeError('ETIMEDOUT', `the connection from ${name} did not come up`, { node: name }));
        }, left()).unref();
        return;
      }
      conn.close(err);
    }
  }

  // The connection to `nodeName` (this node's own loop for itself), made
  // on first use.
  _connectionTo(nodeName) {
    return this._isLocal(nodeName) ? this.loop : this._connection(nodeName);
  }

  // The same, or undefined when there is no connection to `nodeName`.
  _knownConnection(nodeName) {
    return this._isLocal(nodeName) ? this.loop : this.connections.get(nodeName);
  }

  // Runs `job(connection)` on the connection to `nodeName`, connecting
  // first if need be; jobs wait in order while the connection is made.
  // `bytes` is what the job writes. Returns the connection.
  _withConnection(nodeName, job, bytes = 0) {
    const conn = this._connectionTo(nodeName);
    conn.whenUp(job, bytes);
    return conn;
  }

  // A connection is gone: the links and monitors it kept end, with
  // noconnection. One that never came up says why (lastConnectError, so
  // that a call or rpc waiting on the node rejects with that error): what
  // was sent to it is lost, as Erlang loses it.
  #lost(conn, reason, wasUp) {
    const name = conn.peer;
    if (this.connections.get(name) === conn) this.connections.delete(name);
    if (wasUp) {
      signals.connectionLost(this, conn);
      this.emit('nodedown', atom(name), reason);
      return;
    }
    this.lastConnectError = { node: name, reason };
    signals.connectionLost(this, conn);
    this.lastConnectError = null;
    if (conn.outgoing) this.emit('connectError', atom(name), reason);
  }

  // ---- listening --------------------------------------------------------

  async _listen(listen) {
    const { host = undefined, port = 0 } = listen === true ? {} : listen;
    this.server = this.transport.createServer(
      (socket) => this.#accept(socket),
      (err) => this.emit('handshakeError', err),
    );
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
      const { creation } = await this.#register();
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

  // Registers with EPMD for as long as the socket to it stays open. If
  // EPMD goes away, 'epmdDown' is emitted and registration tried again
  // every second ('epmdUp' once it is back; the node keeps its creation,
  // as an Erlang node does).
  async #register() {
    const registration = await epmd.register({
      host: '127.0.0.1',
      port: this.epmdPort,
      alive: this.alive,
      node: this.nameString,
      listenPort: this.port,
      timeout: this.connectTimeout,
    });
    this.epmdSocket = registration.socket;
    this.epmdSocket.on('error', () => {});
    this.epmdSocket.once('close', () => {
      if (this.closed) return;
      this.epmdSocket = null;
      this.emit('epmdDown', new NodeError('EEPMD', `EPMD on port ${this.epmdPort} closed the registration of ${this.nameString}: other nodes cannot find it until it registers again`));
      this.#retryRegistration();
    });
    return registration;
  }

  #retryRegistration() {
    this.epmdRetry = setTimeout(async () => {
      this.epmdRetry = null;
      if (this.closed) return;
      try {
        await this.#register();
        if (this.closed) {
          this.epmdSocket?.destroy();
          return;
        }
        this.emit('epmdUp');
      } catch {
        if (!this.closed) this.#retryRegistration();
      }
    }, EPMD_RETRY);
    this.epmdRetry.unref();
  }

  // A socket accepted on the node's port: the handshake, then a connection.
  // Nothing a peer sends ends up anywhere but in a refused handshake
  // ('handshakeError') or a connection's close.
  async #accept(socket) {
    socket.on('error', () => {});
    if (this.closed) {
      socket.destroy();
      return;
    }
    this.accepting.add(socket);
    let conn = null;
    try {
      const result = await handshake.accept({
        socket,
        name: this.nameString,
        cookie: this.cookie,
        flags: OWN_FLAGS,
        creation: this.creation,
        deadline: Date.now() + this.connectTimeout,
        width: this.transport.width,
        admit: (peer) => {
          if (peer === this.nameString) return 'not_allowed';
          const existing = this.connections.get(peer);
          if (!existing) {
            conn = this.#newConnection(peer, false);
            conn.state = STATE.HANDSHAKING;
            conn.attempt(socket);
            return 'ok';
          }
          // Up: the peer says whether this is a new incarnation of it; the
          // old connection is replaced once it has proved the cookie.
          if (existing.isUp) return 'alive';
          if (!existing.outgoing || existing.superseded) {
            throw new NodeError('EREFUSED', `${peer} is connecting to this node already`, { node: peer });
          }
          // Both nodes connect at once: the one of the greater name wins.
          if (peer > this.nameString) {
            existing.superseded = true;
            if (existing.socket) existing.socket.destroy();
            existing.state = STATE.HANDSHAKING;
            existing.attempt(socket);
            conn = existing;
            return 'ok_simultaneous';
          }
          return 'nok';
        },
        verified: (peer, status) => {
          if (status !== 'alive') return;
          const old = this.connections.get(peer);
          if (old) old.close(new NodeError('ENODEDOWN', `${peer} connected again`, { node: peer }));
          conn = this.#newConnection(peer, false);
          conn.state = STATE.HANDSHAKING;
          conn.attempt(socket);
        },
      });
      this.accepting.delete(socket);
      if (this.closed || !conn || conn.state !== STATE.HANDSHAKING) {
        socket.destroy();
        return;
      }
      conn.up({ socket, ...result });
    } catch (err) {
      this.accepting.delete(socket);
      socket.destroy();
      if (conn && conn.state !== STATE.DOWN) conn.close(err);
      // A node that loses a simultaneous connect is told nok: no error.
      if (!this.closed && err.status !== 'nok') this.emit('handshakeError', err);
    }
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
    return signals.send(this, this.rootPid, to, message);
  }

  // ---- requests ---------------------------------------------------------

  /** gen_server:call(To, Request, Timeout): resolves with the server's reply. */
  call(to, request, options) {
    if (this.closed) return Promise.reject(this.#closedError());
    return requests.call(this, to, request, options);
  }

  /** gen_server:cast(To, Request). */
  cast(to, request) {
    return this.send(to, tuple(atom('$gen_cast'), request));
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

  /**
   * Closes every connection and mailbox and leaves EPMD; resolves within a
   * second whatever the peers do.
   */
  async close() {
    if (this.closed) return;
    this.closed = true;
    for (const box of [...this.processes.values()]) signals.exit(this, box, atom('shutdown'));
    for (const socket of this.accepting) socket.destroy();
    this.accepting.clear();
    const closing = [...this.connections.values()].map((conn) =>
      conn.close(new NodeError('ECLOSED', `${this.nameString} closed`, { node: conn.peer }), true),
    );
    if (this.epmdRetry) clearTimeout(this.epmdRetry);
    if (this.epmdSocket) this.epmdSocket.destroy();
    const server = this.server ? new Promise((resolve) => this.server.close(() => resolve())) : null;
    await Promise.all(closing);
    if (server) await server;
  }

  #checkOpen() {
    if (this.closed) throw this.#closedError();
  }

  #closedError() {
    return new NodeError('ECLOSED', `${this.nameString} is closed`);
  }

  _describe(to) {
    if (this._isGlobal(to)) return `{global, ${String(atomName(globalName(to)) ?? 'a term')}}`;
    if (to instanceof Pid) return `<${atomName(to.node)}.${to.id}.${to.serial}>`;
    if (isNamePair(to)) return `{${atomName(to[0])}, ${atomName(to[1])}}`;
    return String(atomName(to));
  }
}

module.exports = { LocalNode };
