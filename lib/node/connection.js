'use strict';

// The connection to one remote node, from the first use of its name to its
// end. Its states:
//
//   connecting    EPMD is asked for the node's port and a socket opened
//   handshaking   the version-6 handshake runs on the socket
//   up            frames flow; ticks go out and are watched for
//   closing       closed from this side, the last bytes being written
//   down          gone; 'close' has been emitted with the reason
//
// Signals given to it before it is up wait in order (`waiting`) and go out
// when it comes up; they are dropped if it never does, as Erlang drops them.
//
// Once up, every frame is a 4-byte length and its body; a zero length is a
// tick, which only shows that the other side is alive. Without the atom
// caches every other frame is a pass-through frame:
//
//   112  control message (version byte and term)  [message (version byte and term)]
//
// The control message is a tuple whose first element is the operation; the
// message, when there is one, is what is sent, or the reason of an exit.
//
// Ticks: every quarter of the tick time a tick goes out if nothing else
// did, and a tick that arrives is answered at once when nothing went out
// since the tick before it (an Erlang peer may have a shorter tick time than
// this node). Nothing heard for four quarters in a row closes the connection,
// except while reading is paused because a mailbox is full: the peer's bytes
// then wait in the socket, unread, and its silence says nothing.
//
// Bounds: a frame announcing more than `maxFrame` bytes, or a term declaring
// that it inflates to more than `maxInflated`, closes the connection before
// its bytes are gathered. Unsent bytes above `highWaterMark` make the
// connection report that it is full until its socket drains ('drain').

const { EventEmitter } = require('node:events');
const { encode, encodeKept, decode } = require('./codec.js');
const { NodeError } = require('./errors.js');
const { FLAG } = require('./flags.js');
const { Bonds } = require('./bonds.js');

const { VERSION, COMPRESSED } = require('../../src/format/protocol.js').constants.tag;

// The type byte of a frame that carries a control message and a message
// without an atom cache.
const PASS_THROUGH = 112;
const TICK = Buffer.alloc(4);
// The sends (SEND, REG_SEND, SEND_SENDER), whose control messages are only
// read, never handed on, and so can be shared.
const SENDS = new Set([2, 6, 22]);
const MAX_CACHED_HEADS = 1024;

const STATE = Object.freeze({
  CONNECTING: 'connecting',
  HANDSHAKING: 'handshaking',
  UP: 'up',
  CLOSING: 'closing',
  DOWN: 'down',
});

class Connection extends EventEmitter {
  // `peer` is the peer's name (a string); `limits` holds maxFrame,
  // maxInflated and highWaterMark, in bytes.
  constructor({ peer, tickTime, limits, outgoing }) {
    super();
    this.peer = peer;
    this.state = STATE.CONNECTING;
    this.outgoing = outgoing;
    this.tickTime = tickTime;
    this.maxFrame = limits.maxFrame;
    this.maxInflated = limits.maxInflated;
    this.highWaterMark = limits.highWaterMark;
    this.controlOptions = Object.freeze({ terms: true, used: true, maxInflated: limits.maxInflated });
    this.socket = null;
    // The links, monitors and pending calls across this connection, by
    // mailbox (see bonds.js): they end with noconnection when it is lost.
    this.bonds = new Bonds();
    // Signals waiting for the connection to come up, and their bytes.
    this.waiting = [];
    this.waitingBytes = 0;
    this.full = false;
    // The dial of an outgoing connection: its promise, and whether an
    // incoming connection from the peer took its place.
    this.dial = null;
    this.superseded = false;
  }

  get isUp() {
    return this.state === STATE.UP;
  }

  // The socket in use while connecting or handshaking, closed if the
  // connection is closed meanwhile.
  attempt(socket) {
    this.socket = socket;
  }

  // Runs `job(this)` now if the connection is up, else when it comes up.
  // `bytes` is what the job will write, counted towards highWaterMark.
  whenUp(job, bytes = 0) {
    if (this.state === STATE.UP) {
      job(this);
      return;
    }
    this.waiting.push(job);
    this.waitingBytes += bytes;
    if (this.waitingBytes > this.highWaterMark) this.full = true;
  }

  // Whether a send may go on without piling up bytes: false once the
  // unsent bytes pass highWaterMark, until 'drain'.
  get writable() {
    return !this.full;
  }

  // The handshake is over: frames flow on `socket`, beginning with `rest`.
  up({ socket, flags, rest }) {
    this.socket = socket;
    this.flags = flags;
    this.state = STATE.UP;
    this.sentSinceTick = false;
    this.sentSinceTickHeard = false;
    this.heardSinceTick = false;
    this.silentQuarters = 0;
    this.corked = false;

    // Incoming bytes: `chunks` holds what has not made a whole frame yet,
    // `buffered` their total length, `needed` the length of the frame begun
    // (0 while its length is not known yet).
    this.chunks = [];
    this.buffered = 0;
    this.needed = 0;
    // Reading paused for the mailboxes in `blockers`; what came meanwhile
    // waits in `held`.
    this.blockers = new Set();
    this.held = [];
    this.lastSend = null;
    // Encoded control messages of sends, by sender and destination.
    this.heads = new Map();

    this.sendSender = (flags & FLAG.SEND_SENDER) !== 0n;
    this.exitPayload = (flags & FLAG.EXIT_PAYLOAD) !== 0n;
    this.unlinkId = (flags & FLAG.UNLINK_ID) !== 0n;
    this.alias = (flags & FLAG.ALIAS) !== 0n;

    const peer = this.peer;
    if (typeof socket.setNoDelay === 'function') socket.setNoDelay(true);
    socket.on('data', (chunk) => this.receive(chunk));
    socket.on('error', (err) => this.close(new NodeError('ENODEDOWN', `the connection to ${peer} failed: ${err.message}`, { node: peer })));
    socket.on('close', () => this.close(new NodeError('ENODEDOWN', `${peer} closed the connection`, { node: peer })));
    socket.on('end', () => socket.end());
    socket.on('drain', () => this.drained());

    this.timer = setInterval(() => this.tick(), Math.max(1, Math.floor((this.tickTime * 1000) / 4)));
    this.timer.unref();

    const waiting = this.waiting;
    this.waiting = [];
    this.waitingBytes = 0;
    for (const job of waiting) job(this);
    this.emit('up');
    this.checkFull();
    if (rest.length > 0) queueMicrotask(() => this.receive(rest));
  }

  tick() {
    if (this.heardSinceTick || this.blockers.size > 0) {
      this.silentQuarters = 0;
    } else if (++this.silentQuarters >= 4) {
      this.close(new NodeError('ETIMEDOUT', `${this.peer} was silent for a whole tick time (net_tick_timeout)`, { node: this.peer }));
      return;
    }
    this.heardSinceTick = false;
    if (!this.sentSinceTick) this.write(TICK);
    this.sentSinceTick = false;
  }

  write(bytes) {
    if (this.state !== STATE.UP) return;
    this.sentSinceTick = true;
    this.sentSinceTickHeard = true;
    // Writes made in one turn of the event loop leave in one system call.
    if (!this.corked) {
      this.corked = true;
      this.socket.cork();
      process.nextTick(() => {
        this.corked = false;
        this.socket.uncork();
      });
    }
    this.socket.write(bytes);
  }

  // Whether the socket holds more than highWaterMark of unsent bytes. Only
  // a socket that asked for a drain counts, so that 'drain' is sure to come.
  socketFull() {
    return this.socket.writableNeedDrain && this.socket.writableLength > this.highWaterMark;
  }

  checkFull() {
    if (this.full && !this.socketFull()) this.drained();
  }

  drained() {
    if (!this.full || this.state !== STATE.UP || this.socketFull()) return;
    this.full = false;
    this.emit('drain');
  }

  // Sends a control message (a Tuple) and, when `body` is not null, the
  // encoded message after it (version byte and term).
  send(control, body) {
    if (this.state !== STATE.UP) return;
    this.sendEncoded(encode(control), body);
  }

  // The same for a send whose control message is given by `key` (its
  // sender and destination) and made by `make()` the first time.
  sendKeyed(key, make, body) {
    if (this.state !== STATE.UP) return;
    let head = this.heads.get(key);
    if (!head) {
      if (this.heads.size >= MAX_CACHED_HEADS) this.heads.clear();
      head = encodeKept(make());
      this.heads.set(key, head);
    }
    this.sendEncoded(head, body);
  }

  sendEncoded(head, body) {
    const length = 1 + head.length + (body ? body.length : 0);
    const frame = Buffer.allocUnsafe(5 + head.length);
    frame.writeUInt32BE(length, 0);
    frame[4] = PASS_THROUGH;
    head.copy(frame, 5);
    this.write(frame);
    if (body) this.write(body);
    if (!this.full && this.socketFull()) this.full = true;
  }

  // ---- reading ----------------------------------------------------------

  // Stops reading until `mailbox` (whose undelivered bytes passed its
  // limit) calls resume. The socket's buffer fills, then the peer's.
  pause(mailbox) {
    if (this.state !== STATE.UP || this.blockers.has(mailbox)) return;
    this.blockers.add(mailbox);
    if (this.blockers.size === 1) this.socket.pause();
  }

  resume(mailbox) {
    if (!this.blockers.delete(mailbox) || this.blockers.size > 0 || this.state !== STATE.UP) return;
    const held = this.held;
    this.held = [];
    this.heardSinceTick = true;
    for (let at = 0; at < held.length; at++) {
      if (this.blockers.size > 0) {
        // Paused again while reading what was held: the rest waits.
        this.held = held.slice(at).concat(this.held);
        return;
      }
      this.receive(held[at]);
    }
    if (this.blockers.size === 0 && this.state === STATE.UP) this.socket.resume();
  }

  receive(chunk) {
    if (this.state !== STATE.UP) return;
    if (this.blockers.size > 0) {
      this.held.push(chunk);
      return;
    }
    this.heardSinceTick = true;
    let bytes = chunk;
    if (this.buffered > 0) {
      // A frame begun in an earlier chunk: join the chunks once it is whole.
      this.chunks.push(chunk);
      this.buffered += chunk.length;
      if (this.needed === 0 && this.buffered >= 4) {
        const joined = Buffer.concat(this.chunks, this.buffered);
        this.chunks = [joined];
        if (!this.expect(joined.readUInt32BE(0))) return;
      }
      if (this.needed === 0 || this.buffered < this.needed) return;
      bytes = this.chunks.length === 1 ? this.chunks[0] : Buffer.concat(this.chunks, this.buffered);
      this.chunks = [];
      this.buffered = 0;
      this.needed = 0;
    }
    let pos = 0;
    while (this.state === STATE.UP && bytes.length - pos >= 4) {
      if (this.blockers.size > 0) {
        // A mailbox filled up: the rest is read when it drains.
        this.held.push(bytes.subarray(pos));
        return;
      }
      const size = bytes.readUInt32BE(pos);
      if (size > this.maxFrame) {
        this.expect(size);
        return;
      }
      if (bytes.length - pos - 4 < size) break;
      const frame = bytes.subarray(pos + 4, pos + 4 + size);
      pos += 4 + size;
      if (size === 0) {
        // A tick: answered when nothing went out since the last one came.
        // A tick that answers one is not answered in turn, since a tick
        // went out before it.
        if (!this.sentSinceTickHeard) this.write(TICK);
        this.sentSinceTickHeard = false;
      } else {
        this.frame(frame);
      }
    }
    if (pos < bytes.length && this.state === STATE.UP) {
      const rest = bytes.subarray(pos);
      this.chunks = [rest];
      this.buffered = rest.length;
      this.needed = 0;
      if (rest.length >= 4) this.expect(rest.readUInt32BE(0));
    }
  }

  // Notes the length of the frame begun; false (and the connection
  // closed) for one longer than maxFrame.
  expect(size) {
    if (size > this.maxFrame) {
      this.limitError(`a frame of ${size} bytes, more than maxFrame (${this.maxFrame})`);
      return false;
    }
    this.needed = 4 + size;
    return true;
  }

  // Whether the term at `at` of `frame` declares, compressed, an inflated
  // size beyond maxInflated (the connection is then closed).
  inflatesTooMuch(frame, at) {
    if (frame[at + 1] !== COMPRESSED || frame[at] !== VERSION || frame.length < at + 6) return false;
    const size = frame.readUInt32BE(at + 2);
    if (size <= this.maxInflated) return false;
    this.limitError(`a term that inflates to ${size} bytes, more than maxInflated (${this.maxInflated})`);
    return true;
  }

  frame(frame) {
    if (frame[0] !== PASS_THROUGH) {
      this.protocolError(`a frame of type ${frame[0]} (only pass-through frames, type 112, are read: no atom cache, no fragments)`);
      return;
    }
    let control;
    let end;
    try {
      // A stream of messages between the same two processes repeats one
      // control message: the last send's is kept decoded. A term's bytes
      // end where its encoding says, so bytes that begin with a whole
      // control message hold that one.
      const last = this.lastSend;
      if (last && frame.length > last.bytes.length && frame.subarray(1, 1 + last.bytes.length).equals(last.bytes)) {
        control = last.control;
        end = 1 + last.bytes.length;
      } else {
        if (this.inflatesTooMuch(frame, 1)) return;
        // `used`: the control message is followed by the message.
        const { value, used } = decode(frame.subarray(1), this.controlOptions);
        control = value;
        end = 1 + used;
        if (Array.isArray(control) && SENDS.has(control[0])) {
          this.lastSend = { bytes: Buffer.from(frame.subarray(1, end)), control };
        }
      }
    } catch (err) {
      this.protocolError(`a control message that cannot be read (${err.message})`);
      return;
    }
    if (!Array.isArray(control) || control.length === 0 || typeof control[0] !== 'number') {
      this.protocolError('a control message that is not a tuple of an operation');
      return;
    }
    if (end < frame.length && this.inflatesTooMuch(frame, end)) return;
    const message = end < frame.length ? frame.subarray(end) : null;
    try {
      this.emit('control', control, message);
    } catch (err) {
      this.protocolError(err.code === 'EPROTO' ? err.message : `a signal that cannot be read (${err.message})`);
    }
  }

  protocolError(what) {
    this.close(new NodeError('EPROTO', `${this.peer} sent ${what}; the connection is closed`, { node: this.peer }));
  }

  limitError(what) {
    this.close(new NodeError('ETOOLARGE', `${this.peer} sent ${what}; the connection is closed`, { node: this.peer }));
  }

  // Closes the connection; 'close' is emitted once, with the reason. A
  // connection closed from this side (`flush`) sends what it has written
  // first; resolves when the socket is closed (within a second).
  close(reason, flush = false) {
    if (this.state === STATE.DOWN || this.state === STATE.CLOSING) return this.closing || Promise.resolve();
    const wasUp = this.state === STATE.UP;
    this.state = STATE.CLOSING;
    clearInterval(this.timer);
    this.waiting = [];
    this.waitingBytes = 0;
    this.held = [];
    const socket = this.socket;
    let closed = Promise.resolve();
    if (socket && flush && wasUp && !socket.destroyed) {
      if (this.corked) {
        this.corked = false;
        socket.uncork();
      }
      closed = new Promise((resolve) => {
        const timer = setTimeout(() => {
          socket.destroy();
          resolve();
        }, 1000);
        socket.once('close', () => {
          clearTimeout(timer);
          resolve();
        });
      });
      socket.end();
    } else if (socket) {
      socket.destroy();
    }
    this.closing = closed;
    this.state = STATE.DOWN;
    this.emit('close', reason, wasUp);
    return closed;
  }
}

module.exports = { Connection, STATE };
