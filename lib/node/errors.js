'use strict';

// The errors of this module: an Error with a `code` that says what went
// wrong, and the node it concerns when there is one.
//
//   ENOTFOUND   the node is not registered in EPMD on its host
//   EEPMD       EPMD could not be reached or answered with an error
//   EEXIST      the name is already registered in EPMD
//   ECONNREFUSED the node's port refused the connection
//   ECOOKIE     the cookies differ (a digest did not match)
//   EREFUSED    the peer refused the handshake (its status says why)
//   EHANDSHAKE  the handshake broke off or was malformed
//   ETIMEDOUT   a connection, call, rpc or receive took longer than allowed
//   ENODEDOWN   the connection to the node was lost
//   EPROTO      the peer sent a frame that cannot be read, or a signal
//               from a pid of another node
//   ETOOLARGE   a frame beyond maxFrame, a term inflating beyond maxInflated
//   ETLS        TLS failed (a certificate refused, and why)
//   EEXIT       the process called exited before it answered
//   EBADRPC     an rpc answered {badrpc, Reason}
//   ECLOSED     the local node or mailbox is closed
//   EINVAL      an argument of the wrong kind, or an answer that the node's
//               decode options cannot give

const noteError = require('../binding.js').errors.note;

// errorInfo (etf-napi/errors) gives { code } for each of them.
class NodeError extends Error {
  constructor(code, message, details = {}) {
    super(message);
    this.name = 'NodeError';
    this.code = code;
    for (const [key, value] of Object.entries(details)) this[key] = value;
    noteError(this, code);
  }
}

module.exports = { NodeError };
