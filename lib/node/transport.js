'use strict';

// The sockets a node's connections run on: plain TCP, or TLS as OTP's
// inet_tls_dist makes them (-proto_dist inet_tls). Over TLS the handshake
// messages carry a 4-byte length instead of a 2-byte one; the frames after
// it and EPMD are the same.
//
// The TLS options mirror -ssl_dist_optfile's: `key`, `cert` and `ca` (PEM
// text or Buffers, or the paths of PEM files), `verify` (default true:
// verify_peer, each side checks the other's certificate against `ca`) and
// `servername` (the name the peer's certificate must carry; by default the
// host part of its node name).

const fs = require('node:fs');
const net = require('node:net');
const tls = require('node:tls');
const { NodeError } = require('./errors.js');

const PEM_KEYS = ['key', 'cert', 'ca'];

// PEM text, a Buffer, or a path of a PEM file (a string without a PEM
// header); an array of them for `ca`.
function pem(value, key) {
  if (Array.isArray(value)) return value.map((item) => pem(item, key));
  if (Buffer.isBuffer(value) || value instanceof Uint8Array) return value;
  if (typeof value !== 'string') throw new NodeError('EINVAL', `tls.${key} is PEM text, a Buffer or the path of a PEM file`);
  if (value.includes('-----BEGIN')) return value;
  try {
    return fs.readFileSync(value);
  } catch (err) {
    throw new NodeError('EINVAL', `tls.${key}: ${err.message}`, { cause: err });
  }
}

function tlsOptions(options) {
  if (options === null || typeof options !== 'object') throw new NodeError('EINVAL', 'the option tls is an object of key, cert, ca, verify and servername');
  const out = {};
  for (const key of PEM_KEYS) if (options[key] !== undefined) out[key] = pem(options[key], key);
  if (!out.key || !out.cert) throw new NodeError('EINVAL', 'the option tls needs a key and a cert');
  const verify = options.verify ?? true;
  if (typeof verify !== 'boolean') throw new NodeError('EINVAL', 'tls.verify is true (verify_peer, the default) or false (verify_none)');
  if (verify && !out.ca) throw new NodeError('EINVAL', 'tls.verify checks certificates against tls.ca: give it, or verify: false');
  if (options.servername !== undefined && typeof options.servername !== 'string') throw new NodeError('EINVAL', 'tls.servername is a string');
  return { pems: out, verify, servername: options.servername };
}

// Says that a TLS failure is one, and why.
function tlsError(peer, err) {
  let why = err.code ? `${err.message} (${err.code})` : err.message;
  if (err.code === 'ECONNRESET') {
    why += ': the peer hung up in the TLS handshake, as one does that refuses the certificate offered or has none that the certificate request names';
  }
  return new NodeError('ETLS', `TLS with ${peer} failed: ${why}`, { node: peer, cause: err });
}

class PlainTransport {
  get width() {
    return 2;
  }

  // Resolves with a connected socket; `onSocket(socket)` is told of it at
  // once, so that it can be closed early.
  connect({ host, port, peer, timeout, onSocket }) {
    return new Promise((resolve, reject) => {
      const socket = net.connect({ host, port });
      onSocket(socket);
      settleWhen(socket, 'connect', { host, port, peer, timeout, resolve, reject, wrap: null });
    });
  }

  createServer(onSocket) {
    return net.createServer(onSocket);
  }
}

class TlsTransport {
  constructor(options) {
    const { pems, verify, servername } = tlsOptions(options);
    this.pems = pems;
    this.verify = verify;
    this.servername = servername;
  }

  get width() {
    return 4;
  }

  connect({ host, port, peer, timeout, onSocket }) {
    return new Promise((resolve, reject) => {
      const servername = this.servername ?? host;
      const socket = tls.connect({
        host,
        port,
        ...this.pems,
        rejectUnauthorized: this.verify,
        // An address is no name to send (RFC 6066); it is checked all the same.
        servername: net.isIP(servername) ? undefined : servername,
        checkServerIdentity: (name, cert) => (this.verify ? tls.checkServerIdentity(servername, cert) : undefined),
      });
      onSocket(socket);
      settleWhen(socket, 'secureConnect', { host, port, peer, timeout, resolve, reject, wrap: (err) => tlsError(peer, err) });
    });
  }

  // 'secureConnection' hands over sockets whose peer has shown a
  // certificate the CA signed (when verifying); a refused one is
  // `onRefused(error)`.
  createServer(onSocket, onRefused) {
    const server = tls.createServer({ ...this.pems, requestCert: this.verify, rejectUnauthorized: this.verify }, onSocket);
    server.on('tlsClientError', (err) => onRefused(tlsError('a connecting node', err)));
    return server;
  }
}

function settleWhen(socket, event, { host, port, peer, timeout, resolve, reject, wrap }) {
  const fail = (err) => {
    clearTimeout(timer);
    socket.destroy();
    reject(err);
  };
  const timer = setTimeout(
    () => fail(new NodeError('ETIMEDOUT', `${peer} did not accept a connection in time`, { node: peer })),
    Math.max(0, timeout),
  );
  const onError = (err) => {
    if (wrap && !['ECONNREFUSED', 'ECONNRESET', 'EPIPE'].includes(err.code)) {
      fail(wrap(err));
      return;
    }
    const code = err.code === 'ECONNREFUSED' ? 'ECONNREFUSED' : 'ENODEDOWN';
    fail(new NodeError(code, `could not connect to ${peer} at ${host}:${port}: ${err.message}`, { node: peer }));
  };
  const onClose = () => fail(new NodeError('ECLOSED', `the connection to ${peer} was closed before it was made`, { node: peer }));
  socket.once('error', onError);
  socket.once('close', onClose);
  socket.once(event, () => {
    clearTimeout(timer);
    socket.off('error', onError);
    socket.off('close', onClose);
    resolve(socket);
  });
}

function transportOf(tlsOption) {
  return tlsOption === undefined ? new PlainTransport() : new TlsTransport(tlsOption);
}

module.exports = { transportOf };
