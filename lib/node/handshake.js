'use strict';

// The version-6 handshake (OTP 23 and later) that opens a distribution
// connection. Every handshake message is framed by a 2-byte length:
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

const crypto = require('node:crypto');
const { NodeError } = require('./errors.js');
const { REQUIRED_OF_PEER, flagNames } = require('./flags.js');

function digest(cookie, challenge) {
  return crypto.createHash('md5').update(cookie).update(String(challenge >>> 0)).digest();
}

function newChallenge() {
  return crypto.randomBytes(4).readUInt32BE(0);
}

// Reads 2-byte framed messages from a socket until the handshake is over.
class HandshakeReader {
  constructor(socket, peer) {
    this.socket = socket;
    this.peer = peer;
    this.buffer = Buffer.alloc(0);
    this.waiter = null;
    this.failure = null;
    this.onData = (chunk) => {
      this.buffer = this.buffer.length === 0 ? chunk : Buffer.concat([this.buffer, chunk]);
      this.wake();
    };
    this.onEnd = () => this.fail(new NodeError('EHANDSHAKE', `${this.peer()} closed the connection during the handshake`));
    this.onError = (err) =>
      this.fail(new NodeError('EHANDSHAKE', `the connection to ${this.peer()} failed during the handshake: ${err.message}`, { cause: err }));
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
    if (this.buffer.length < 2) return null;
    const size = this.buffer.readUInt16BE(0);
    if (this.buffer.length < 2 + size) return null;
    const frame = this.buffer.subarray(2, 2 + size);
    this.buffer = this.buffer.subarray(2 + size);
    return frame;
  }

  next() {
    return new Promise((resolve, reject) => {
      this.waiter = { resolve, reject };
      this.wake();
    });
  }

  write(body) {
    const out = Buffer.alloc(2 + body.length);
    out.writeUInt16BE(body.length, 0);
    body.copy(out, 2);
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
async function initiate({ socket, name, cookie, flags, creation, peer, timeout }) {
  const reader = new HandshakeReader(socket, () => peer);
  const timer = setTimeout(
    () => reader.fail(new NodeError('ETIMEDOUT', `the handshake with ${peer} took longer than ${timeout} ms`, { node: peer })),
    timeout,
  );
  let sentReply = false;
  try {
    reader.write(nameMessage(flags, creation, name));

    const status = await reader.next();
    if (status[0] !== 0x73) throw malformed(peer, 'status');
    const text = status.subarray(1).toString('latin1');
    if (text === 'alive') {
      // The peer still has a connection from a node of this name: that was
      // an earlier incarnation, so it is to be replaced.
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
    if (challenge.length < 19 + nameLength) throw malformed(peer, 'challenge');
    const peerName = challenge.subarray(19, 19 + nameLength).toString('utf8');
    checkFlags(peer, peerFlags);

    const ownChallenge = newChallenge();
    const reply = Buffer.alloc(21);
    reply[0] = 0x72; // 'r'
    reply.writeUInt32BE(ownChallenge, 1);
    digest(cookie, peerChallenge).copy(reply, 5);
    reader.write(reply);
    sentReply = true;

    const ack = await reader.next();
    if (ack[0] !== 0x61 || ack.length < 17) throw malformed(peer, 'challenge acknowledgement');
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
// says what to do with a node of that name: 'ok', 'ok_simultaneous', 'nok'
// or 'alive' (a connection to it is up; the peer then says whether to
// replace it, and `replace(name)` is called if it does).
async function accept({ socket, name, cookie, flags, creation, timeout, admit, replace }) {
  let peer = 'a connecting node';
  const reader = new HandshakeReader(socket, () => peer);
  const timer = setTimeout(
    () => reader.fail(new NodeError('ETIMEDOUT', `the handshake with ${peer} took longer than ${timeout} ms`)),
    timeout,
  );
  try {
    const hello = await reader.next();
    if (hello[0] !== 0x4e || hello.length < 15) throw malformed(peer, 'name message');
    const peerFlags = hello.readBigUInt64BE(1);
    const peerCreation = hello.readUInt32BE(9);
    const nameLength = hello.readUInt16BE(13);
    if (hello.length < 15 + nameLength) throw malformed(peer, 'name message');
    peer = hello.subarray(15, 15 + nameLength).toString('utf8');
    try {
      checkFlags(peer, peerFlags);
    } catch (err) {
      reader.write(statusMessage('not_allowed'));
      throw err;
    }

    const status = admit(peer);
    reader.write(statusMessage(status));
    if (status === 'nok') throw new NodeError('EREFUSED', `${peer} connected while this node was connecting to it`);
    if (status === 'alive') {
      const answer = await reader.next();
      if (answer.subarray(1).toString('latin1') !== 'true') {
        throw new NodeError('EREFUSED', `${peer} gave up its second connection`);
      }
      replace(peer);
    }

    const ownChallenge = newChallenge();
    reader.write(challengeMessage(flags, ownChallenge, creation, name));

    const reply = await reader.next();
    if (reply[0] !== 0x72 || reply.length < 21) throw malformed(peer, 'challenge reply');
    if (!reply.subarray(5, 21).equals(digest(cookie, ownChallenge))) {
      throw new NodeError('ECOOKIE', `${peer} answered the challenge with a wrong digest: its cookie differs`, { node: peer });
    }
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
