'use strict';

// The signals between processes, as control messages. Those that arrive
// from other nodes (and between mailboxes of this node) are applied to the
// mailbox they are for: to a mailbox that traps exits an exit signal is an
// {'EXIT', From, Reason} message, and a monitor's end is
// {'DOWN', Ref, process, Object, Reason}. Those that mailboxes send
// (messages, replies to calls, links, monitors, their exit) go out on the
// connection to the node concerned, made first if need be; an exit and a
// monitor's end take the PAYLOAD form when the peer takes it.
//
// Links and monitors are kept by the connection they cross, in its table
// (bonds.js); those between two mailboxes of this node by the node's own
// loop. A mailbox that ends tells each connection it has a record on, and a
// connection that is lost ends what its table holds, with noconnection.

const { decode, encode } = require('./codec.js');
const { NodeError } = require('./errors.js');
const { Atom, Pid, Reference, ImproperList, atom, tuple, atomName, isAtom, pidKey, refKey } = require('./names.js');

// Control message operations.
const OP = Object.freeze({
  LINK: 1,
  SEND: 2,
  EXIT: 3,
  UNLINK: 4,
  REG_SEND: 6,
  EXIT2: 8,
  SEND_TT: 12,
  EXIT_TT: 13,
  REG_SEND_TT: 16,
  EXIT2_TT: 18,
  MONITOR_P: 19,
  DEMONITOR_P: 20,
  MONITOR_P_EXIT: 21,
  SEND_SENDER: 22,
  SEND_SENDER_TT: 23,
  PAYLOAD_EXIT: 24,
  PAYLOAD_EXIT_TT: 25,
  PAYLOAD_EXIT2: 26,
  PAYLOAD_EXIT2_TT: 27,
  PAYLOAD_MONITOR_P_EXIT: 28,
  ALIAS_SEND: 33,
  ALIAS_SEND_TT: 34,
  SPAWN_REQUEST: 29,
  SPAWN_REQUEST_TT: 30,
  UNLINK_ID: 35,
  UNLINK_ID_ACK: 36,
});

const EMPTY = atom('');
const NOCONNECTION = atom('noconnection');
const NOPROC = atom('noproc');
const EXIT = atom('EXIT');
const DOWN = atom('DOWN');
const PROCESS = atom('process');

const NAMES = Object.fromEntries(Object.entries(OP).map(([name, op]) => [op, name]));

// A signal that a process of this connection's peer sends must name a pid
// of that node as its sender: a peer cannot speak for the processes of a
// third node (Erlang closes such a connection).
function checkSender(conn, control, from) {
  if (from instanceof Pid && atomName(from.node) === conn.peer) return;
  const what = from instanceof Pid ? `<${atomName(from.node)}.${from.id}.${from.serial}>, a process of another node` : 'no pid';
  throw new NodeError('EPROTO', `a ${NAMES[control[0]]} signal from ${what}`);
}

// One control message with its encoded message (or null) from `conn`,
// for the local node `node`.
function dispatch(node, control, body, conn) {
  const reason = (at) => (body ? decode(body, node.exactOptions) : control[at]);
  switch (control[0]) {
    case OP.SEND:
    case OP.SEND_TT:
    case OP.SEND_SENDER:
    case OP.SEND_SENDER_TT: {
      const box = node._processOf(control[2]);
      if (box && body) box._push(body, conn);
      return;
    }
    case OP.REG_SEND:
    case OP.REG_SEND_TT: {
      const box = node._processNamed(atomName(control[3]));
      if (box && body) box._push(body, conn);
      return;
    }
    // ALIAS_SEND goes to a process alias; this node makes none (its calls
    // tag their requests with plain references), so it is dropped like a
    // message to an alias no longer active.
    case OP.LINK: {
      const [, from, to] = control;
      checkSender(conn, control, from);
      const box = node._processOf(to);
      if (!box) {
        sendExit(conn, to, from, NOPROC);
        return;
      }
      const links = conn.bonds.for(box, conn).links;
      const key = pidKey(from);
      if (!links.has(key)) links.set(key, { pid: from, active: true, unlinkId: 0 });
      return;
    }
    case OP.UNLINK: {
      checkSender(conn, control, control[1]);
      const box = node._processOf(control[2]);
      const record = box && conn.bonds.of(box);
      if (record) record.links.delete(pidKey(control[1]));
      return;
    }
    case OP.UNLINK_ID: {
      const [, id, from, to] = control;
      checkSender(conn, control, from);
      // The acknowledgement goes out before any other signal to `from`.
      conn.send(tuple(OP.UNLINK_ID_ACK, id, to, from), null);
      const record = recordOf(node, conn, to);
      const entry = record && record.links.get(pidKey(from));
      if (entry && entry.active) record.links.delete(pidKey(from));
      return;
    }
    case OP.UNLINK_ID_ACK: {
      const [, id, from, to] = control;
      checkSender(conn, control, from);
      const record = recordOf(node, conn, to);
      const entry = record && record.links.get(pidKey(from));
      if (entry && !entry.active && BigInt(entry.unlinkId) === BigInt(id)) record.links.delete(pidKey(from));
      return;
    }
    case OP.EXIT:
    case OP.EXIT_TT:
    case OP.PAYLOAD_EXIT:
    case OP.PAYLOAD_EXIT_TT: {
      const [, from, to] = control;
      checkSender(conn, control, from);
      const why = reason(control[0] === OP.EXIT ? 3 : 4);
      const box = node._processOf(to);
      const record = box && conn.bonds.of(box);
      const entry = record && record.links.get(pidKey(from));
      if (!entry) return;
      record.links.delete(pidKey(from));
      if (entry.active) linkExit(node, box, from, why);
      return;
    }
    case OP.EXIT2:
    case OP.EXIT2_TT:
    case OP.PAYLOAD_EXIT2:
    case OP.PAYLOAD_EXIT2_TT: {
      const [, from, to] = control;
      checkSender(conn, control, from);
      const why = reason(control[0] === OP.EXIT2 ? 3 : 4);
      const box = node._processOf(to);
      if (!box) return;
      if (isAtom(why, 'kill')) exit(node, box, atom('killed'));
      else if (box.trapExits) box._pushTerm(tuple(EXIT, from, why));
      else if (!isAtom(why, 'normal')) exit(node, box, why);
      return;
    }
    case OP.MONITOR_P: {
      const [, from, target, ref] = control;
      checkSender(conn, control, from);
      const box = target instanceof Pid ? node._processOf(target) : node._processNamed(atomName(target));
      if (!box) {
        sendDown(conn, target, from, ref, NOPROC);
        return;
      }
      conn.bonds.for(box, conn).monitoredBy.set(refKey(ref), { ref, watcher: from, as: target });
      return;
    }
    case OP.DEMONITOR_P: {
      const [, from, target, ref] = control;
      checkSender(conn, control, from);
      const box = target instanceof Pid ? node._processOf(target) : node._processNamed(atomName(target));
      const record = box && conn.bonds.of(box);
      if (record && record.monitoredBy.delete(refKey(ref)) && box.onDemonitored) box.onDemonitored();
      return;
    }
    case OP.MONITOR_P_EXIT:
    case OP.PAYLOAD_MONITOR_P_EXIT: {
      const [, from, to, ref] = control;
      // The process monitored by name is named by its name.
      if (!(from instanceof Atom)) checkSender(conn, control, from);
      const why = reason(4);
      const box = node._processOf(to);
      const record = box && conn.bonds.of(box);
      const mon = record && record.monitors.get(refKey(ref));
      if (!mon) return;
      record.monitors.delete(refKey(ref));
      box._pushTerm(tuple(DOWN, ref, PROCESS, mon.target, why));
      return;
    }
    case OP.SPAWN_REQUEST:
    case OP.SPAWN_REQUEST_TT:
      checkSender(conn, control, control[2]);
      node._spawnRequest(control, body, conn);
      return;
    default:
      // Signals this node does not take part in (group leaders, spawn
      // replies, as it requests no spawn) are ignored.
      return;
  }
}

// The record that `conn` keeps of the mailbox `pid`, if any.
function recordOf(node, conn, pid) {
  const box = node._processOf(pid);
  return box && conn.bonds.of(box);
}

// An exit signal through a link: a message {'EXIT', From, Reason} to a
// mailbox that traps exits; otherwise the end of the mailbox with that
// reason, unless it is normal.
function linkExit(node, box, from, why) {
  if (box.trapExits) box._pushTerm(tuple(EXIT, from, why));
  else if (!isAtom(why, 'normal')) exit(node, box, why);
}

function sendExit(conn, from, to, why) {
  if (conn.exitPayload) conn.send(tuple(OP.PAYLOAD_EXIT, from, to), encode(why));
  else conn.send(tuple(OP.EXIT, from, to, why), null);
}

function sendDown(conn, from, to, ref, why) {
  if (conn.exitPayload) conn.send(tuple(OP.PAYLOAD_MONITOR_P_EXIT, from, to, ref), encode(why));
  else conn.send(tuple(OP.MONITOR_P_EXIT, from, to, ref, why), null);
}

// ---- sent by mailboxes ------------------------------------------------

// A message. The encoded control message of a send is kept on the
// connection under its sender and destination (see Connection#sendKeyed).

// Returns false when the connection holds more than its highWaterMark of
// unsent bytes (the message is sent all the same).
function send(node, from, to, message) {
  if (node._isGlobal(to)) return node._globals.send(from, to, message);
  const dest = node._destination(to);
  const body = encode(message);
  const conn = node._withConnection(dest.node, (conn) => {
    const key = dest.pid ? `${pidKey(from)}>p${pidKey(dest.pid)}` : `${pidKey(from)}>n${dest.name}`;
    if (dest.pid) {
      if (conn.sendSender) conn.sendKeyed(key, () => tuple(OP.SEND_SENDER, from, dest.pid), body);
      else conn.sendKeyed(key, () => tuple(OP.SEND, EMPTY, dest.pid), body);
    } else {
      conn.sendKeyed(key, () => tuple(OP.REG_SEND, from, EMPTY, atom(dest.name)), body);
    }
  }, body.length);
  return conn.writable;
}

// Answers a $gen_call: {Tag, Reply} to the caller, through its alias
// when the tag is [alias | Ref] (what gen_server:call sends since OTP 24).
function reply(node, from, callFrom, value) {
  const [pid, tag] = callFrom;
  const body = encode(tuple(tag, value));
  const alias = tag instanceof ImproperList && tag.elements.length === 1 && isAtom(tag.elements[0], 'alias') && tag.tail instanceof Reference;
  node._withConnection(atomName(pid.node), (conn) => {
    if (alias && conn.alias) conn.send(tuple(OP.ALIAS_SEND, from, tag.tail), body);
    else if (conn.sendSender) conn.send(tuple(OP.SEND_SENDER, from, pid), body);
    else conn.send(tuple(OP.SEND, EMPTY, pid), body);
  });
}

// Whether a process links to `box` or monitors it, across any connection.
function watched(box) {
  for (const conn of box.crossings) {
    const record = conn.bonds.of(box);
    if (record && record.watched) return true;
  }
  return false;
}

function link(node, box, pid) {
  if (!(pid instanceof Pid)) throw new NodeError('EINVAL', 'link takes a Pid');
  // A mailbox that has ended leaves no record behind.
  if (box.closed) return;
  const conn = node._connectionTo(atomName(pid.node));
  const links = conn.bonds.for(box, conn).links;
  const key = pidKey(pid);
  const entry = links.get(key);
  if (entry && entry.active) return;
  links.set(key, { pid, active: true, unlinkId: 0 });
  conn.whenUp((conn) => conn.send(tuple(OP.LINK, box.pid, pid), null));
}

function unlink(node, box, pid) {
  if (!(pid instanceof Pid)) throw new NodeError('EINVAL', 'unlink takes a Pid');
  const conn = node._knownConnection(atomName(pid.node));
  const record = conn && conn.bonds.of(box);
  const key = pidKey(pid);
  const entry = record && record.links.get(key);
  if (!entry || !entry.active) return;
  conn.whenUp((conn) => {
    if (conn.unlinkId) {
      // The link stays, inactive, until the peer acknowledges.
      entry.active = false;
      entry.unlinkId = ++node.unlinkIds;
      conn.send(tuple(OP.UNLINK_ID, entry.unlinkId, box.pid, pid), null);
    } else {
      record.links.delete(key);
      conn.send(tuple(OP.UNLINK, box.pid, pid), null);
    }
  });
  // Until the acknowledgement comes, exit signals of the link are ignored.
  entry.active = false;
}

function monitor(node, box, target) {
  const dest = node._destination(target);
  const ref = node._newRef();
  const proc = dest.pid || atom(dest.name);
  const object = dest.pid || tuple(atom(dest.name), atom(dest.node));
  if (box.closed) return ref;
  const conn = node._withConnection(dest.node, (conn) => conn.send(tuple(OP.MONITOR_P, box.pid, proc, ref), null));
  conn.bonds.for(box, conn).monitors.set(refKey(ref), { ref, target: object, proc });
  return ref;
}

function demonitor(node, box, ref) {
  if (!(ref instanceof Reference)) throw new NodeError('EINVAL', 'demonitor takes a Reference');
  const key = refKey(ref);
  for (const conn of box.crossings) {
    const record = conn.bonds.of(box);
    const mon = record && record.monitors.get(key);
    if (!mon) continue;
    record.monitors.delete(key);
    conn.whenUp((conn) => conn.send(tuple(OP.DEMONITOR_P, box.pid, mon.proc, ref), null));
    return;
  }
}

// A mailbox ends: each connection it has a record on sends exit signals to
// its links there, 'DOWN' to its watchers and removes its monitors.
function exit(node, box, why) {
  if (box.closed) return;
  node.processes.delete(pidKey(box.pid));
  if (box.name && node.registered.get(box.name) === box) node.registered.delete(box.name);
  const crossings = [...box.crossings];
  box.crossings.clear();
  for (const conn of crossings) {
    const record = conn.bonds.take(box);
    if (!record || node.closed) continue;
    conn.whenUp((conn) => {
      for (const entry of record.links.values()) if (entry.active) sendExit(conn, box.pid, entry.pid, why);
      for (const mon of record.monitoredBy.values()) sendDown(conn, mon.as, mon.watcher, mon.ref, why);
      for (const mon of record.monitors.values()) conn.send(tuple(OP.DEMONITOR_P, box.pid, mon.proc, mon.ref), null);
    });
  }
  box._closed();
}

// A connection is lost: the links and monitors its table holds end with the
// reason noconnection (those held on this node's mailboxes by the peer's
// processes simply go).
function connectionLost(node, conn) {
  for (const [box, record] of conn.bonds.takeAll()) {
    box.crossings.delete(conn);
    for (const entry of record.links.values()) if (entry.active) linkExit(node, box, entry.pid, NOCONNECTION);
    for (const mon of record.monitors.values()) box._pushTerm(tuple(DOWN, mon.ref, PROCESS, mon.target, NOCONNECTION));
  }
}

module.exports = { dispatch, watched, send, reply, link, unlink, monitor, demonitor, exit, connectionLost };
