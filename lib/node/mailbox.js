'use strict';

// A mailbox: a process of this node as Erlang sees it, with a pid and,
// optionally, a registered name. Messages wait in arrival order until
// `receive` takes them. A mailbox that traps exits (trapExits, the default)
// takes an exit signal from a linked process (or from erlang:exit/2) as the
// message {'EXIT', Pid, Reason}; one that does not is closed by it, unless
// its reason is normal. Only the exit reason `kill` is never trapped: it
// closes the mailbox with the reason `killed`. A monitored process's end
// arrives as {'DOWN', Ref, process, PidOrName, Reason}.
//
// A message {'$gen_call', From, Request}, what gen_server:call sends, is
// given as a Call whose `reply(value)` answers it. A message that the
// mailbox's decode options cannot give is a MessageError in its place.
//
// A mailbox holding more than `maxBytes` of undelivered messages (their
// encoded size) makes each connection that delivers to it stop reading,
// until receive() takes it back under: the peer's sender is then slowed by
// TCP, as Erlang's busy distribution port slows it.

const { decode, encode } = require('./codec.js');
const { NodeError } = require('./errors.js');
const signals = require('./signals.js');
const { Tuple, Pid, Reference, atom, atomName, isAtom } = require('./names.js');
const TAG = require('../../src/format/protocol.js').constants.tag;

const GEN_CALL = Buffer.from('$gen_call', 'latin1');

// Whether encoded bytes start like {'$gen_call', _, _}: a cheap test that
// spares decoding a message twice when the mailbox's decode options are not
// the exact mode.
function looksLikeCall(bytes) {
  if (bytes.length < 14 || bytes[1] !== TAG.SMALL_TUPLE || bytes[2] !== 3) return false;
  const tag = bytes[3];
  let at;
  if (tag === TAG.SMALL_ATOM_UTF8 || tag === TAG.SMALL_ATOM) at = bytes[4] === 9 ? 5 : -1;
  else if (tag === TAG.ATOM_UTF8 || tag === TAG.ATOM) at = bytes[4] === 0 && bytes[5] === 9 ? 6 : -1;
  else return false;
  return at > 0 && bytes.subarray(at, at + 9).equals(GEN_CALL);
}

function isCallTuple(term) {
  return (
    Tuple.isTuple(term) &&
    term.length === 3 &&
    isAtom(term[0], '$gen_call') &&
    Tuple.isTuple(term[1]) &&
    term[1].length === 2 &&
    term[1][0] instanceof Pid
  );
}

// A message that arrived but cannot be given in the mailbox's decode
// options (an improper list where they take none, say): its bytes
// (version byte first) and why, in its place among the messages.
class MessageError extends Error {
  constructor(bytes, cause) {
    super(`A message that the decode options cannot give: ${cause.message}`, { cause });
    this.name = 'MessageError';
    /** The message as it came, encoded. */
    this.bytes = bytes;
  }
}

// A gen_server:call waiting for its answer.
class Call {
  #node;
  #mailbox;
  #replied = false;

  constructor(node, mailbox, from, request) {
    this.#node = node;
    this.#mailbox = mailbox;
    /** The {Pid, Tag} pair of the caller, as gen_server gives it to handle_call. */
    this.from = from;
    this.request = request;
  }

  /** Sends the answer: the caller's gen_server:call returns `value`. */
  reply(value) {
    if (this.#replied) throw new NodeError('EINVAL', 'this call has been answered already');
    this.#replied = true;
    signals.reply(this.#node, this.#mailbox.pid, this.from, value);
  }
}

class Mailbox {
  #node;
  #queue = [];
  // The encoded size of each queued message, and their total.
  #sizes = [];
  #bytes = 0;
  #head = 0;
  #waiters = [];
  // Connections paused until this mailbox falls under maxBytes.
  #blocked = new Set();

  constructor(node, pid, name, options) {
    this.#node = node;
    /** The pid of this mailbox (a Pid of etf-napi/terms). */
    this.pid = pid;
    /** The registered name, or null. */
    this.name = name;
    this.closed = false;
    this.decodeOptions = options.decodeOptions;
    this.exact = options.decodeOptions.terms === true;
    // The exact mode with the other decode options of the node.
    this.exactOptions = { ...options.decodeOptions, terms: true };
    // An internal mailbox (of a call or an rpc) hands every message, exact,
    // to its handler instead of queueing it.
    this.handler = options.handler || null;
    this.onClose = options.onClose || null;
    this.maxBytes = options.maxBytes ?? Infinity;
    // Whether exit signals from links come as {'EXIT', From, Reason}
    // messages (true) or end the mailbox (false, Erlang's default).
    this.trapExits = options.trapExits ?? true;
    // Called when a monitor held on this mailbox is removed.
    this.onDemonitored = null;
    // The connections (and this node's own loop) that keep links or
    // monitors of this mailbox, told when it ends. The links and monitors
    // themselves are in their tables (see bonds.js).
    this.crossings = new Set();
  }

  // A message that arrived encoded (version byte first) on `source`, the
  // connection that stops reading while this mailbox is full.
  _push(bytes, source) {
    if (this.closed) return;
    if (this.handler) {
      let term;
      try {
        term = decode(bytes, this.exactOptions);
      } catch (err) {
        term = new MessageError(Buffer.from(bytes), err);
      }
      this.handler(term);
      return;
    }
    let message;
    try {
      message = this.#read(bytes);
    } catch (err) {
      message = new MessageError(Buffer.from(bytes), err);
    }
    this.#enqueue(message, bytes.length, source);
  }

  #read(bytes) {
    if (this.exact) {
      const message = decode(bytes, this.decodeOptions);
      return isCallTuple(message) ? new Call(this.#node, this, message[1], message[2]) : message;
    }
    if (looksLikeCall(bytes)) {
      // The caller's tag may be [alias | Ref], which only the exact mode
      // reads: the call is read exactly and its request given in the
      // mailbox's options.
      const exact = decode(bytes, this.exactOptions);
      return isCallTuple(exact)
        ? new Call(this.#node, this, exact[1], decode(encode(exact[2]), this.decodeOptions))
        : decode(bytes, this.decodeOptions);
    }
    return decode(bytes, this.decodeOptions);
  }

  // A message made here of exact terms ('EXIT' and 'DOWN'), given in the
  // mailbox's decode options.
  _pushTerm(term) {
    if (this.closed) return;
    if (this.handler) this.handler(term);
    else this.#enqueue(this.exact ? term : decode(encode(term), this.decodeOptions), 0, null);
  }

  #enqueue(message, size, source) {
    const waiter = this.#waiters.shift();
    if (waiter) {
      waiter.resolve(message);
      return;
    }
    this.#queue.push(message);
    this.#sizes.push(size);
    this.#bytes += size;
    if (this.#bytes > this.maxBytes && source && source.pause) {
      this.#blocked.add(source);
      source.pause(this);
    }
  }

  /** The encoded size of the messages waiting, in bytes. */
  get bytes() {
    return this.#bytes;
  }

  /** The number of messages waiting. */
  get size() {
    return this.#queue.length - this.#head;
  }

  /**
   * The next message, in arrival order. Rejects with ETIMEDOUT after
   * `timeout` ms (default: wait for ever), with ECLOSED if the mailbox closes.
   */
  receive({ timeout = Infinity } = {}) {
    if (this.#head < this.#queue.length) {
      const message = this.#queue[this.#head];
      this.#queue[this.#head] = undefined;
      this.#bytes -= this.#sizes[this.#head++];
      if (this.#head > 1024 && this.#head * 2 > this.#queue.length) {
        this.#queue = this.#queue.slice(this.#head);
        this.#sizes = this.#sizes.slice(this.#head);
        this.#head = 0;
      }
      if (this.#blocked.size > 0 && this.#bytes <= this.maxBytes) this.#unblock();
      return Promise.resolve(message);
    }
    if (this.closed) return Promise.reject(this.#closedError());
    return new Promise((resolve, reject) => {
      const waiter = { resolve, reject, timer: null };
      if (timeout !== Infinity) {
        waiter.timer = setTimeout(() => {
          const at = this.#waiters.indexOf(waiter);
          if (at >= 0) this.#waiters.splice(at, 1);
          reject(new NodeError('ETIMEDOUT', `no message came to ${this.#describe()} in ${timeout} ms`));
        }, timeout);
      }
      const done = (settle) => (value) => {
        if (waiter.timer) clearTimeout(waiter.timer);
        settle(value);
      };
      waiter.resolve = done(resolve);
      waiter.reject = done(reject);
      this.#waiters.push(waiter);
    });
  }

  /** Messages one after the other until the mailbox closes. */
  async *[Symbol.asyncIterator]() {
    for (;;) {
      if (this.closed && this.size === 0) return;
      try {
        yield await this.receive();
      } catch (err) {
        if (err.code === 'ECLOSED') return;
        throw err;
      }
    }
  }

  #unblock() {
    const blocked = [...this.#blocked];
    this.#blocked.clear();
    for (const conn of blocked) conn.resume(this);
  }

  /**
   * Sends `message` from this mailbox (see LocalNode#send for `to`);
   * false when the connection holds more than its highWaterMark of unsent
   * bytes (the node emits 'drain' for it once it has fallen below).
   */
  send(to, message) {
    this.#checkOpen();
    return signals.send(this.#node, this.pid, to, message);
  }

  /** Links this mailbox to a process; its exit arrives as {'EXIT', Pid, Reason}. */
  link(pid) {
    this.#checkOpen();
    signals.link(this.#node, this, pid);
  }

  /** Removes the link to a process. */
  unlink(pid) {
    this.#checkOpen();
    signals.unlink(this.#node, this, pid);
  }

  /**
   * Monitors a process (a Pid, or a `[name, node]` pair); returns the
   * monitor's Reference. Its end arrives as {'DOWN', Ref, process, Object, Reason}.
   */
  monitor(target) {
    this.#checkOpen();
    return signals.monitor(this.#node, this, target);
  }

  /** Removes a monitor made by `monitor`. */
  demonitor(ref) {
    this.#checkOpen();
    signals.demonitor(this.#node, this, ref);
  }

  /**
   * Closes the mailbox: linked processes get an exit signal and monitoring
   * ones a 'DOWN' message with `reason` (default `normal`; a string is the
   * name of an atom). Waiting receives reject with ECLOSED.
   */
  close(reason = atom('normal')) {
    if (this.closed) return;
    signals.exit(this.#node, this, typeof reason === 'string' ? atom(reason) : reason);
  }

  // Called by the node once the signals of the exit are out.
  _closed() {
    this.closed = true;
    this.#unblock();
    for (const waiter of this.#waiters.splice(0)) waiter.reject(this.#closedError());
    if (this.onClose) this.onClose();
  }

  #checkOpen() {
    if (this.closed) throw this.#closedError();
  }

  #closedError() {
    return new NodeError('ECLOSED', `${this.#describe()} is closed`);
  }

  #describe() {
    const pid = `<${atomName(this.pid.node)}.${this.pid.id}.${this.pid.serial}>`;
    return this.name ? `the mailbox ${this.name} (${pid})` : `the mailbox ${pid}`;
  }
}

module.exports = { Mailbox, Call, MessageError, isCallTuple };
