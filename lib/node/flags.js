'use strict';

// The capability flags that two nodes exchange in the handshake, as 64-bit
// words (BigInt). The connection uses the features that both sides set.

const FLAG = Object.freeze({
  PUBLISHED: 0x1n,
  ATOM_CACHE: 0x2n,
  EXTENDED_REFERENCES: 0x4n,
  DIST_MONITOR: 0x8n,
  FUN_TAGS: 0x10n,
  DIST_MONITOR_NAME: 0x20n,
  HIDDEN_ATOM_CACHE: 0x40n,
  NEW_FUN_TAGS: 0x80n,
  EXTENDED_PIDS_PORTS: 0x100n,
  EXPORT_PTR_TAG: 0x200n,
  BIT_BINARIES: 0x400n,
  NEW_FLOATS: 0x800n,
  UNICODE_IO: 0x1000n,
  DIST_HDR_ATOM_CACHE: 0x2000n,
  SMALL_ATOM_TAGS: 0x4000n,
  UTF8_ATOMS: 0x10000n,
  MAP_TAG: 0x20000n,
  BIG_CREATION: 0x40000n,
  SEND_SENDER: 0x80000n,
  BIG_SEQTRACE_LABELS: 0x100000n,
  EXIT_PAYLOAD: 0x400000n,
  FRAGMENTS: 0x800000n,
  HANDSHAKE_23: 0x1000000n,
  UNLINK_ID: 0x2000000n,
  SPAWN: 1n << 32n,
  NAME_ME: 1n << 33n,
  V4_NC: 1n << 34n,
  ALIAS: 1n << 35n,
  MANDATORY_25_DIGEST: 1n << 36n,
});

// What an OTP 26 node refuses a connection without; older releases
// required a subset of these.
const MANDATORY =
  FLAG.EXTENDED_REFERENCES |
  FLAG.FUN_TAGS |
  FLAG.NEW_FUN_TAGS |
  FLAG.EXTENDED_PIDS_PORTS |
  FLAG.EXPORT_PTR_TAG |
  FLAG.BIT_BINARIES |
  FLAG.NEW_FLOATS |
  FLAG.UTF8_ATOMS |
  FLAG.MAP_TAG |
  FLAG.BIG_CREATION |
  FLAG.HANDSHAKE_23 |
  FLAG.UNLINK_ID |
  FLAG.V4_NC;

// What a peer must have: what the terms this node writes need (UTF-8
// atoms, maps, new floats, export funs, 32-bit creations in pids, ports and
// references) and the version-6 handshake, that is OTP 25's mandatory set.
// UNLINK_ID and V4_NC, mandatory from OTP 26, are taken when offered: a
// peer without UNLINK_ID gets the older UNLINK.
const REQUIRED_OF_PEER = MANDATORY & ~(FLAG.UNLINK_ID | FLAG.V4_NC);

// The flags this node sends. Left out on purpose: PUBLISHED (a hidden node
// takes no part in the global name space), the atom caches (every frame is
// then a pass-through frame whose terms each carry their version byte),
// and FRAGMENTS (a message is one frame). SPAWN: Erlang may spawn here
// (serve.js answers its requests; this node requests none).
// MANDATORY_25_DIGEST says that every flag mandatory in OTP 25 is set.
const OWN_FLAGS =
  MANDATORY |
  FLAG.DIST_MONITOR |
  FLAG.DIST_MONITOR_NAME |
  FLAG.SMALL_ATOM_TAGS |
  FLAG.UNICODE_IO |
  FLAG.SEND_SENDER |
  FLAG.BIG_SEQTRACE_LABELS |
  FLAG.EXIT_PAYLOAD |
  FLAG.ALIAS |
  FLAG.SPAWN |
  FLAG.MANDATORY_25_DIGEST;

// The names of the flags set in a word, for error messages.
function flagNames(word) {
  return Object.keys(FLAG).filter((name) => (word & FLAG[name]) !== 0n);
}

module.exports = { FLAG, REQUIRED_OF_PEER, OWN_FLAGS, flagNames };
