'use strict';

// The two requests to EPMD, the port mapper that runs on every host of an
// Erlang cluster: PORT_PLEASE2_REQ finds the port of a node by its name,
// ALIVE2_REQ registers this node for as long as its connection stays open.
// Each request is a 2-byte length and the request; the answers have no
// length field.

const net = require('node:net');
const { NodeError } = require('./errors.js');

const PORT_PLEASE2_REQ = 122;
const PORT2_RESP = 119;
const ALIVE2_REQ = 120;
const ALIVE2_X_RESP = 118;
const ALIVE2_RESP = 121;

const HIDDEN_NODE = 72;
const TCP_IPV4 = 0;
const DIST_VERSION = 6;

// The EPMD port: the option, else ERL_EPMD_PORT, else 4369.
function epmdPortOf(option) {
  if (option !== undefined) return option;
  const fromEnv = Number.parseInt(process.env.ERL_EPMD_PORT || '', 10);
  return Number.isInteger(fromEnv) && fromEnv > 0 && fromEnv < 65536 ? fromEnv : 4369;
}

function request(code, body) {
  const out = Buffer.alloc(3 + body.length);
  out.writeUInt16BE(1 + body.length, 0);
  out[2] = code;
  body.copy(out, 3);
  return out;
}

function epmdError(host, port, node, err) {
  return new NodeError('EEPMD', `EPMD at ${host}:${port} could not be reached for ${node}: ${err.message}`, {
    node,
    cause: err,
  });
}

// Asks EPMD at host:port for the distribution port of the node `alive`
// (the part of the node name before the @). Resolves { port }.
function lookupPort({ host, port, alive, node, timeout }) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host, port });
    const chunks = [];
    let settled = false;
    const finish = (err, value) => {
      if (settled) return;
      settled = true;
      socket.destroy();
      if (err) reject(err);
      else resolve(value);
    };
    socket.setTimeout(timeout, () =>
      finish(new NodeError('ETIMEDOUT', `EPMD at ${host}:${port} did not answer for ${node} in ${timeout} ms`, { node })),
    );
    socket.on('connect', () => socket.write(request(PORT_PLEASE2_REQ, Buffer.from(alive, 'utf8'))));
    socket.on('error', (err) => finish(epmdError(host, port, node, err)));
    socket.on('data', (chunk) => chunks.push(chunk));
    // EPMD closes the connection once it has answered.
    socket.on('end', () => {
      const reply = Buffer.concat(chunks);
      if (reply.length < 2 || reply[0] !== PORT2_RESP) {
        finish(new NodeError('EEPMD', `EPMD at ${host}:${port} gave an unreadable answer for ${node}`, { node }));
      } else if (reply[1] !== 0) {
        finish(new NodeError('ENOTFOUND', `${node} is not registered in EPMD at ${host}:${port}`, { node }));
      } else if (reply.length < 12) {
        finish(new NodeError('EEPMD', `EPMD at ${host}:${port} gave a short answer for ${node}`, { node }));
      } else {
        finish(null, { port: reply.readUInt16BE(2) });
      }
    });
  });
}

// Registers `alive` with EPMD at host:port as a hidden node listening on
// `listenPort`. Resolves { creation, socket }: the registration lasts as
// long as the socket stays open.
function register({ host, port, alive, node, listenPort, timeout }) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host, port });
    let reply = Buffer.alloc(0);
    let settled = false;
    const fail = (err) => {
      if (settled) return;
      settled = true;
      socket.destroy();
      reject(err);
    };
    socket.setTimeout(timeout, () =>
      fail(new NodeError('ETIMEDOUT', `EPMD at ${host}:${port} did not answer the registration of ${node}`, { node })),
    );
    socket.on('connect', () => {
      const name = Buffer.from(alive, 'utf8');
      const body = Buffer.alloc(10 + name.length + 2);
      body.writeUInt16BE(listenPort, 0);
      body[2] = HIDDEN_NODE;
      body[3] = TCP_IPV4;
      body.writeUInt16BE(DIST_VERSION, 4);
      body.writeUInt16BE(DIST_VERSION, 6);
      body.writeUInt16BE(name.length, 8);
      name.copy(body, 10);
      body.writeUInt16BE(0, 10 + name.length); // no extra data
      socket.write(request(ALIVE2_REQ, body));
    });
    socket.on('error', (err) => fail(epmdError(host, port, node, err)));
    socket.on('end', () =>
      fail(new NodeError('EEPMD', `EPMD at ${host}:${port} closed the registration of ${node}`, { node })),
    );
    socket.on('data', (chunk) => {
      if (settled) return;
      reply = Buffer.concat([reply, chunk]);
      const code = reply[0];
      const size = code === ALIVE2_X_RESP ? 6 : code === ALIVE2_RESP ? 4 : 2;
      if (reply.length < Math.min(size, 2)) return;
      if (code !== ALIVE2_X_RESP && code !== ALIVE2_RESP) {
        fail(new NodeError('EEPMD', `EPMD at ${host}:${port} gave an unreadable answer to ${node}'s registration`, { node }));
        return;
      }
      if (reply[1] !== 0) {
        fail(new NodeError('EEXIST', `EPMD at ${host}:${port} refused to register ${node}: the name is taken`, { node }));
        return;
      }
      if (reply.length < size) return;
      const creation = code === ALIVE2_X_RESP ? reply.readUInt32BE(2) : reply.readUInt16BE(2);
      settled = true;
      socket.setTimeout(0);
      socket.removeAllListeners('data');
      resolve({ creation, socket });
    });
  });
}

module.exports = { lookupPort, register, epmdPortOf };
