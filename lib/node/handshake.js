'use strict';

// The version-6 handshake (OTP 23 and later) that opens a distribution
// connection. Every handshake message is framed by a 2-byte length over TCP,
// a 4-byte one over TLS (as OTP's inet_tls_dist frames it):
//
//   initiator A                          acceptor B
//   'N' flags:8 creation:4 nlen:2 name  ->
//                                       <- 's' status
//                                       <- 'N' flags:8 challenge:4 creation:4 nlen:2 name
//   'r' challenge:4 digest:16           ->
//                                       <- 'a' digest:16
//
// A digest is MD5 of the cookie followed by the other side's challenge
// written in decimal. Each side proves that it knows the cookie by answering
// the other's challenge. Both functions resolve { name, flags, creation,
// rest }, `rest` being the bytes that came after the handshake.
//
// Each message must be exactly as long as its fields; bytes after one that
// the other side must wait to have answered are refused too. A name is
// name@host, both parts non-empty, valid UTF-8 and at most 255 characters
// (an atom), or the connection is closed without a word, as Erlang does.

const crypto = require('node:crypto');
const { NodeError } = require('./errors.js');
const { REQUIRED_OF_PEER, flagNames } = require('./flags.js');

const UTF8 = new TextDecoder('utf-8', { fatal: true });
// A node's name is an atom.
const MAX_NAME_CHARACTERS = require('../../src/format/protocol.js').constants.termLimit.ATOM_CHARACTERS;

function digest(cookie, challenge) {
  return crypto.createHash('md5').update(cookie).update(String(challenge >>> 0)).digest();
}

function newChallenge() {
  return crypto.randomBytes(4).readUInt32BE(0);
}

// Reads 2-byte framed messages from a socket until the handshake is over.
class HandshakeReader {
  constructor(socket, peer, width) {
    this.socket = socket;
    this.peer = peer;
    this.width = width;
    this.buffer = Buffer.alloc(0);
    this.waiter = null;
    this.failure = null;
    this.onData = (chunk) => {
      this.buffer = this.buffer.length === 0 ? chunk : Buffer.concat([this.buffer, chunk]);
      this.wake();
    };
    this.onEnd = () => this.fail(new NodeError('EHANDSHAKE', `${this.peer()} closed the connection during the handshake`));
    // Over TLS, a peer that refuses this node's certificate says so with an
    // alert that may come after the TLS handshake, during this one.
    this.onError = (err) =>
      this.fail(
        String(err.code).startsWith('ERR_SSL')
          ? new NodeError('ETLS', `TLS with ${this.peer()} failed: ${err.message} (${err.code})`, { cause: err })
          : new NodeError('EHANDSHAKE', `the connection to ${this.peer()} failed during the handshake: ${err.message}`, { cause: err }),
      );
    socket.on('data', this.onData);
    socket.on('end', this.onEnd);
    socket.on('close', this.onEnd);
    socket.on('error', this.onError);
  }

  fail(err) {
    if (!this.failure) this.failure = err;
    this.wake();
  }

  wake() {
    if (!this.waiter) return;
    const frame = this.take();
    if (frame || this.failure) {
      const { resolve, reject } = this.waiter;
      this.waiter = null;
      if (frame) resolve(frame);
      else reject(this.failure);
    }
  }

  take() {
    const width = this.width;
    if (this.failure || this.buffer.length < width) return null;
    const size = width === 2 ? this.buffer.readUInt16BE(0) : this.buffer.readUInt32BE(0);
    // No handshake message is longer than a name message of 255
    // four-byte characters.
    if (size > 2048) {
      this.fail(new NodeError('EHANDSHAKE', `${this.peer()} sent a handshake message of ${size} bytes`));
      return null;
    }
    if (this.buffer.length < width + size) return null;
    const frame = this.buffer.subarray(width, width + size);
    this.buffer = this.buffer.subarray(width + size);
    return frame;
  }

  // Refuses bytes that came after a message the peer must wait to have
  // answered.
  expectNothingMore(what) {
    if (this.buffer.length > 0) {
      throw new NodeError('EHANDSHAKE', `${this.peer()} sent ${this.buffer.length} bytes after its ${what} in the handshake`);
    }
  }

  next() {
    if (this.failure) return Promise.reject(this.failure);
    return new Promise((resolve, reject) => {
      this.waiter = { resolve, reject };
      this.wake();
    });
  }

  write(body) {
    const width = this.width;
    const out = Buffer.alloc(width + body.length);
    if (width === 2) out.writeUInt16BE(body.length, 0);
    else out.writeUInt32BE(body.length, 0);
    body.copy(out, width);
    this.socket.write(out);
  }

  // Stops reading and gives back what came after the last handshake message.
  finish() {
    this.socket.off('data', this.onData);
    this.socket.off('end', this.onEnd);
    this.socket.off('close', this.onEnd);
    this.socket.off('error', this.onError);
    return this.buffer;
  }
}

function nameMessage(flags, creation, name) {
  const nameBytes = Buffer.from(name, 'utf8');
  const body = Buffer.alloc(15 + nameBytes.length);
  body[0] = 0x4e; // 'N'
  body.writeBigUInt64BE(flags, 1);
  body.writeUInt32BE(creation, 9);
  body.writeUInt16BE(nameBytes.length, 13);
  nameBytes.copy(body, 15);
  return body;
}

function challengeMessage(flags, challenge, creation, name) {
  const nameBytes = Buffer.from(name, 'utf8');
  const body = Buffer.alloc(19 + nameBytes.length);
  body[0] = 0x4e; // 'N'
  body.writeBigUInt64BE(flags, 1);
  body.writeUInt32BE(challenge, 9);
  body.writeUInt32BE(creation, 13);
  body.writeUInt16BE(nameBytes.length, 17);
  nameBytes.copy(body, 19);
  return body;
}

function statusMessage(status) {
  return Buffer.concat([Buffer.from('s'), Buffer.from(status, 'latin1')]);
}

function malformed(peer, what) {
  return new NodeError('EHANDSHAKE', `${peer} sent a malformed ${what} in the handshake`, { node: peer });
}

// The name in `bytes`, or why it is no node name.
function readName(bytes) {
  let name;
  try {
    name = UTF8.decode(bytes);
  } catch {
    return { refused: 'a name that is not valid UTF-8' };
  }
  if ([...name].length > MAX_NAME_CHARACTERS) return { refused: `a name of more than ${MAX_NAME_CHARACTERS} characters` };
  const parts = name.split('@');
  if (parts.length !== 2 || parts[0].length === 0 || parts[1].length === 0) {
    return { refused: `the name ${JSON.stringify(name)}, which is not name@host` };
  }
  return { name };
}

function timerUntil(deadline, reader, message) {
  return setTimeout(() => reader.fail(message()), Math.max(0, deadline - Date.now()));
}

// Checks that the peer has every flag this module relies on.
function checkFlags(peer, flags) {
  const missing = REQUIRED_OF_PEER & ~flags;
  if (missing !== 0n) {
    throw new NodeError('EREFUSED', `${peer} lacks the mandatory distribution flags ${flagNames(missing).join(', ')}`, {
      node: peer,
    });
  }
}

// A side: connects to `peer` over `socket`, already connected.
// `deadline` is the time (Date.now()) by which it must be over; `width`
// the width of the length before each message (2, or 4 over TLS).
async function initiate({ socket, name, cookie, flags, creation, peer, deadline, width = 2, timeout }) {
  const reader = new HandshakeReader(socket, () => peer, width);
  const ends = deadline ?? Date.now() + timeout;
  const timer = timerUntil(ends, reader, () => new NodeError('ETIMEDOUT', `the handshake with ${peer} did not end in time`, { node: peer }));
  let sentReply = false;
  try {
    reader.write(nameMessage(flags, creation, name));

    const status = await reader.next();
    if (status[0] !== 0x73) throw malformed(peer, 'status');
    const text = status.subarray(1).toString('latin1');
    if (text === 'alive') {
      // The peer still has a connection from a node of this name: that was
      // an earlier incarnation, so it is to be replaced.
      reader.expectNothingMore('status');
      reader.write(statusMessage('true'));
    } else if (text !== 'ok' && text !== 'ok_simultaneous') {
      const why = {
        nok: 'it is connecting to this node itself',
        not_allowed: 'it does not allow this node',
      };
      throw new NodeError('EREFUSED', `${peer} refused the connection (${text}${why[text] ? `: ${why[text]}` : ''})`, {
        node: peer,
        status: text,
      });
    }

    const challenge = await reader.next();
    if (challenge[0] !== 0x4e || challenge.length < 19) throw malformed(peer, 'challenge');
    const peerFlags = challenge.readBigUInt64BE(1);
    const peerChallenge = challenge.readUInt32BE(9);
    const peerCreation = challenge.readUInt32BE(13);
    const nameLength = challenge.readUInt16BE(17);
    if (challenge.length !== 19 + nameLength) throw malformed(peer, 'challenge');
    const { name: peerName, refused } = readName(challenge.subarray(19));
    if (refused) throw new NodeError('EHANDSHAKE', `${peer} gave ${refused} in the handshake`, { node: peer });
    checkFlags(peer, peerFlags);
    reader.expectNothingMore('challenge');

    const ownChallenge = newChallenge();
    const reply = Buffer.alloc(21);
    reply[0] = 0x72; // 'r'
    reply.writeUInt32BE(ownChallenge, 1);
    digest(cookie, peerChallenge).copy(reply, 5);
    reader.write(reply);
    sentReply = true;

    const ack = await reader.next();
    if (ack[0] !== 0x61 || ack.length !== 17) throw malformed(peer, 'challenge acknowledgement');
    if (!ack.subarray(1, 17).equals(digest(cookie, ownChallenge))) {
      throw new NodeError('ECOOKIE', `${peer} answered the challenge with a wrong digest: its cookie differs`, { node: peer });
    }
    return { name: peerName, flags: peerFlags, creation: peerCreation, rest: reader.finish() };
  } catch (err) {
    reader.finish();
    // A node that finds a wrong digest in the challenge reply closes the
    // connection without a word.
    if (sentReply && err.code === 'EHANDSHAKE') {
      throw new NodeError('ECOOKIE', `${peer} closed the connection after the challenge reply: the cookies differ`, {
        node: peer,
      });
    }
    throw err;
  } finally {
    clearTimeout(timer);
  }
}

// B side: answers a connection accepted on this node's port. `admit(name)`
// says what to do with a node of that name: 'ok', 'ok_simultaneous', 'nok',
// 'not_allowed' or 'alive' (a connection to it is up; the peer then says
// whether to replace it). `verified(name, status)` is called once the
// peer has proved that it has the cookie, before the acknowledgement: an
// old connection is replaced only then.
async function accept({ socket, name, cookie, flags, creation, deadline, width = 2, admit, verified }) {
  let peer = 'a connecting node';
  const reader = new HandshakeReader(socket, () => peer, width);
  const timer = timerUntil(deadline, reader, () => new NodeError('ETIMEDOUT', `the handshake with ${peer} did not end in time`));
  try {
    const hello = await reader.next();
    if (hello[0] !== 0x4e || hello.length < 15) throw malformed(peer, 'name message');
    const peerFlags = hello.readBigUInt64BE(1);
    const peerCreation = hello.readUInt32BE(9);
    const nameLength = hello.readUInt16BE(13);
    if (hello.length !== 15 + nameLength) throw malformed(peer, 'name message');
    const read = readName(hello.subarray(15));
    if (read.refused) throw new NodeError('EHANDSHAKE', `a connecting node gave ${read.refused}`);
    peer = read.name;
    reader.expectNothingMore('name message');
    try {
      checkFlags(peer, peerFlags);
    } catch (err) {
      reader.write(statusMessage('not_allowed'));
      throw err;
    }

    const status = admit(peer);
    reader.write(statusMessage(status));
    if (status === 'nok') throw new NodeError('EREFUSED', `${peer} connected while this node was connecting to it`, { node: peer });
    if (status === 'not_allowed') throw new NodeError('EREFUSED', `${peer} is not allowed to connect (it has this node's name)`, { node: peer });
    if (status === 'alive') {
      const answer = await reader.next();
      if (answer[0] !== 0x73) throw malformed(peer, 'status');
      reader.expectNothingMore('status');
      if (answer.subarray(1).toString('latin1') !== 'true') {
        throw new NodeError('EREFUSED', `${peer} gave up its second connection`, { node: peer });
      }
    }

    const ownChallenge = newChallenge();
    reader.write(challengeMessage(flags, ownChallenge, creation, name));

    const reply = await reader.next();
    if (reply[0] !== 0x72 || reply.length !== 21) throw malformed(peer, 'challenge reply');
    if (!reply.subarray(5, 21).equals(digest(cookie, ownChallenge))) {
      throw new NodeError('ECOOKIE', `${peer} answered the challenge with a wrong digest: its cookie differs`, { node: peer });
    }
    reader.expectNothingMore('challenge reply');
    verified(peer, status);
    const ack = Buffer.alloc(17);
    ack[0] = 0x61; // 'a'
    digest(cookie, reply.readUInt32BE(1)).copy(ack, 1);
    reader.write(ack);
    return { name: peer, flags: peerFlags, creation: peerCreation, rest: reader.finish() };
  } catch (err) {
    reader.finish();
    throw err;
  } finally {
    clearTimeout(timer);
  }
}

module.exports = { initiate, accept, digest };
