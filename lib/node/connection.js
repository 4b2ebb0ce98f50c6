'use strict';

// One distribution connection after the handshake. Every frame is a 4-byte
// length and its body; a zero length is a tick, which only shows that the
// other side is alive. Without the atom caches every other frame is a
// pass-through frame:
//
//   112  control message (version byte and term)  [message (version byte and term)]
//
// The control message is a tuple whose first element is the operation; the
// message, when there is one, is what is sent, or the reason of an exit.
//
// Ticks: every quarter of the tick time a tick goes out if nothing else
// did, and a tick that arrives is answered at once when nothing went out
// since the tick before it (an Erlang peer may have a shorter tick time than
// this node). Nothing heard for four quarters in a row closes the connection.

const { EventEmitter } = require('node:events');
const { constants } = require('node:buffer');
const { encode, decode } = require('./codec.js');
const { NodeError } = require('./errors.js');
const { FLAG } = require('./flags.js');

const PASS_THROUGH = 112;
const TICK = Buffer.alloc(4);
const CONTROL = Object.freeze({ terms: true, used: true });
// The sends (SEND, REG_SEND, SEND_SENDER), whose control messages are only
// read, never handed on, and so can be shared.
const SENDS = new Set([2, 6, 22]);
const MAX_CACHED_HEADS = 1024;
// A frame is gathered into one Buffer: a longer one cannot be read.
const MAX_FRAME = constants.MAX_LENGTH - 4;

class Connection extends EventEmitter {
  // `peer` is the peer's name (a string), `flags` its flags (a BigInt).
  constructor({ socket, peer, flags, creation, rest, tickTime }) {
    super();
    this.socket = socket;
    this.peer = peer;
    this.flags = flags;
    this.creation = creation;
    this.closed = false;
    this.sentSinceTick = false;
    this.sentSinceTickHeard = false;
    this.heardSinceTick = false;
    this.silentQuarters = 0;
    this.corked = false;

    // Incoming bytes: `chunks` holds what has not made a whole frame yet,
    // `buffered` their total length.
    this.chunks = [];
    this.buffered = 0;
    this.needed = 0;
    this.lastSend = null;
    // Encoded control messages of sends, by sender and destination.
    this.heads = new Map();

    this.sendSender = (flags & FLAG.SEND_SENDER) !== 0n;
    this.exitPayload = (flags & FLAG.EXIT_PAYLOAD) !== 0n;
    this.unlinkId = (flags & FLAG.UNLINK_ID) !== 0n;
    this.alias = (flags & FLAG.ALIAS) !== 0n;

    socket.setNoDelay(true);
    socket.on('data', (chunk) => this.receive(chunk));
    socket.on('error', (err) => this.close(new NodeError('ENODEDOWN', `the connection to ${peer} failed: ${err.message}`, { node: peer })));
    socket.on('close', () => this.close(new NodeError('ENODEDOWN', `${peer} closed the connection`, { node: peer })));
    socket.on('end', () => socket.end());

    this.timer = setInterval(() => this.tick(), Math.max(1, Math.floor((tickTime * 1000) / 4)));
    this.timer.unref();
    if (rest.length > 0) queueMicrotask(() => this.receive(rest));
  }

  tick() {
    if (this.heardSinceTick) {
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
    if (this.closed) return;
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

  // Sends a control message (a Tuple) and, when `body` is not null, the
  // encoded message after it (version byte and term).
  send(control, body) {
    if (this.closed) return;
    this.sendEncoded(encode(control), body);
  }

  // The same for a send whose control message is given by `key` (its
  // sender and destination) and made by `make()` the first time.
  sendKeyed(key, make, body) {
    if (this.closed) return;
    let head = this.heads.get(key);
    if (!head) {
      if (this.heads.size >= MAX_CACHED_HEADS) this.heads.clear();
      head = encode(make());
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
  }

  receive(chunk) {
    if (this.closed) return;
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
    while (!this.closed && bytes.length - pos >= 4) {
      const size = bytes.readUInt32BE(pos);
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
    if (pos < bytes.length && !this.closed) {
      const rest = bytes.subarray(pos);
      this.chunks = [rest];
      this.buffered = rest.length;
      this.needed = 0;
      if (rest.length >= 4) this.expect(rest.readUInt32BE(0));
    }
  }

  // Notes the length of the frame begun; false (and the connection
  // closed) for one too long to be gathered.
  expect(size) {
    if (size > MAX_FRAME) {
      this.protocolError(`a frame of ${size} bytes, longer than a Buffer holds`);
      return false;
    }
    this.needed = 4 + size;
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
        // `used`: the control message is followed by the message.
        const { value, used } = decode(frame.subarray(1), CONTROL);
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
    const message = end < frame.length ? frame.subarray(end) : null;
    try {
      this.emit('control', control, message);
    } catch (err) {
      this.protocolError(`a message that cannot be read (${err.message})`);
    }
  }

  protocolError(what) {
    this.close(new NodeError('EPROTO', `${this.peer} sent ${what}; the connection is closed`, { node: this.peer }));
  }

  // Closes the connection; 'close' is emitted once, with the reason. A
  // connection closed from this side (`flush`) sends what it has written
  // first; resolves when the socket is closed (within a second).
  close(reason, flush = false) {
    if (this.closed) return Promise.resolve();
    this.closed = true;
    clearInterval(this.timer);
    let closed = Promise.resolve();
    if (flush && !this.socket.destroyed) {
      if (this.corked) {
        this.corked = false;
        this.socket.uncork();
      }
      closed = new Promise((resolve) => {
        const timer = setTimeout(() => {
          this.socket.destroy();
          resolve();
        }, 1000);
        this.socket.once('close', () => {
          clearTimeout(timer);
          resolve();
        });
      });
      this.socket.end();
    } else {
      this.socket.destroy();
    }
    this.emit('close', reason);
    return closed;
  }
}

module.exports = { Connection };
