'use strict';

// The `etf-napi/node` entry point: this Node.js process as a hidden Erlang
// node. It finds other nodes through EPMD, connects with the cookie, and
// exchanges messages, links, monitors, gen_server calls and rpc with them,
// over TCP or TLS.
// The protocol pieces are in lib/node/: epmd.js, handshake.js and flags.js,
// transport.js (TCP or TLS sockets), connection.js (a connection's states,
// framing, ticks and bounds), local-node.js, signals.js (between
// processes), requests.js (call, rpc, ping), mailbox.js, serve.js
// (functions Erlang calls), pg.js (process groups) and global.js (global
// names).

const os = require('node:os');
const { decode, encode } = require('./binding.js');
const { LocalNode } = require('./node/local-node.js');
const { Mailbox, Call, MessageError } = require('./node/mailbox.js');
const { NodeError } = require('./node/errors.js');
const { ErlangThrow, ErlangExit } = require('./node/serve.js');
const { PgScope } = require('./node/pg.js');

function invalid(message) {
  return new NodeError('EINVAL', message);
}

// Checks the options and splits the name into its two parts.
function nameParts(options) {
  if (options === null || typeof options !== 'object') throw invalid('startNode takes an options object');
  const { name, cookie, host } = options;
  if (typeof name !== 'string' || name.length === 0) throw invalid("the option name is a string such as 'js' or 'js@host'");
  if (typeof cookie !== 'string' || cookie.length === 0) throw invalid('the option cookie is a non-empty string');
  const at = name.indexOf('@');
  const alive = at < 0 ? name : name.slice(0, at);
  const nodeHost = at < 0 ? host ?? os.hostname().split('.')[0] : name.slice(at + 1);
  if (alive.length === 0 || nodeHost.length === 0 || nodeHost.includes('@')) {
    throw invalid(`the node name ${name} is not of the form name or name@host`);
  }
  if (Buffer.byteLength(`${alive}@${nodeHost}`) > 255) throw invalid('a node name is at most 255 bytes');
  if (options.hidden === false) {
    throw invalid('only hidden nodes are supported: a published node would have to take part in global');
  }
  if (options.decode !== undefined) {
    try {
      decode(encode(null), { terms: true, ...options.decode });
    } catch (err) {
      throw invalid(`the option decode is not what decode takes: ${err.message}`);
    }
  }
  const tick = options.netTicktime;
  if (tick !== undefined && !(typeof tick === 'number' && tick > 0)) throw invalid('netTicktime is a number of seconds above 0');
  for (const key of ['connectTimeout', 'maxFrame', 'maxInflated', 'highWaterMark', 'maxMailboxBytes']) {
    const value = options[key];
    if (value !== undefined && !(typeof value === 'number' && value >= 0 && !Number.isNaN(value))) throw invalid(`${key} is a number at or above 0`);
  }
  return { alive, host: nodeHost };
}

/**
 * Starts a hidden node. With `listen`, it also accepts connections: it
 * listens on a port (any free one unless given) and registers with EPMD.
 */
async function startNode(options) {
  const { alive, host } = nameParts(options);
  const node = new LocalNode(options, alive, host);
  if (options.listen) await node._listen(options.listen);
  return node;
}

module.exports = { startNode, LocalNode, Mailbox, Call, MessageError, NodeError, ErlangThrow, ErlangExit, PgScope };
