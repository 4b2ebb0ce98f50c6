'use strict';

// Process groups as Erlang's pg keeps them (OTP's pg.erl): a scope is a
// process registered under the scope's name on every node that takes part,
// and the scopes tell each other their local members:
//
//   {discover, Scope}                   who is there? (on start, on nodeup)
//   {'$gen_cast', {sync, Scope, [{Group, Pids}]}}  all of a scope's members
//   {join, Scope, Group, PidOrPids}     members joined
//   {leave, Scope, PidOrPids, Groups}   members left
//
// A scope monitors each peer scope it knows, and drops the peer's members
// when it ends or its node goes down. Local members are monitored too: a
// mailbox that closes leaves its groups. Erlang's pg never discovers a
// hidden node itself (it is not in nodes()), so this scope sends the first
// {discover, Self}; the Erlang scope then knows it as any other.
//
// A group is any term; a string names an atom, as registered names do.

const { EventEmitter } = require('node:events');
const { encode } = require('./codec.js');
const { NodeError } = require('./errors.js');
const signals = require('./signals.js');
const { Mailbox } = require('./mailbox.js');
const { Tuple, Pid, atom, tuple, atomName, isAtom, pidKey, refKey } = require('./names.js');

const DISCOVER = atom('discover');
const SYNC = atom('sync');
const JOIN = atom('join');
const LEAVE = atom('leave');
const GEN_CAST = atom('$gen_cast');

function groupTerm(group) {
  return typeof group === 'string' ? atom(group) : group;
}

// The key of a group in Maps: its encoded bytes.
function groupKey(term) {
  return encode(term).toString('latin1');
}

function pidsOf(members) {
  const list = Array.isArray(members) ? members : [members];
  return list.map((member) => {
    if (member instanceof Mailbox) return member.pid;
    if (member instanceof Pid) return member;
    throw new NodeError('EINVAL', 'pg members are Mailboxes or Pids of this node');
  });
}

class PgScope extends EventEmitter {
  #node;
  #box;
  // Local members: pid key -> { pid, ref, groups: Map<groupKey, term> }.
  #local = new Map();
  // Peer scopes: pid key -> { pid, ref, groups: Map<groupKey, { term, pids }> }.
  #peers = new Map();
  // Every member of every group: groupKey -> { term, pids: Pid[] }.
  #groups = new Map();
  #onNodeUp;

  constructor(node, name) {
    super();
    this.#node = node;
    /** The scope's name (its registered name on every node). */
    this.name = name;
    this.#box = node._createMailbox(name, { handler: (message) => this.#receive(message), onClose: () => this.#closed() });
    /** The pid of the scope's process. */
    this.pid = this.#box.pid;
    this.#onNodeUp = (peer) => this.#discover(atomName(peer));
    node.on('nodeup', this.#onNodeUp);
    for (const peer of node.nodes()) this.#discover(atomName(peer));
  }

  #discover(nodeName) {
    if (!this.#box.closed) signals.send(this.#node, this.pid, tuple(atom(this.name), atom(nodeName)), tuple(DISCOVER, this.pid));
  }

  #send(to, message) {
    if (!this.#box.closed) signals.send(this.#node, this.pid, to, message);
  }

  #broadcast(message) {
    for (const peer of this.#peers.values()) this.#send(peer.pid, message);
  }

  // The local members of each group, as sync gives them: [{Group, Pids}].
  #localGroups() {
    const groups = new Map();
    for (const member of this.#local.values()) {
      for (const [key, term] of member.groups) {
        if (!groups.has(key)) groups.set(key, { term, pids: [] });
        groups.get(key).pids.push(member.pid);
      }
    }
    return [...groups.values()].map(({ term, pids }) => tuple(term, pids));
  }

  #peer(pid) {
    let peer = this.#peers.get(pidKey(pid));
    if (!peer) {
      peer = { pid, ref: signals.monitor(this.#node, this.#box, pid), groups: new Map() };
      this.#peers.set(pidKey(pid), peer);
    }
    return peer;
  }

  #receive(message) {
    if (!Tuple.isTuple(message)) return;
    const [tag] = message;
    if (isAtom(tag, 'discover') && message.length === 2 && message[1] instanceof Pid) {
      const peer = message[1];
      this.#send(peer, tuple(GEN_CAST, tuple(SYNC, this.pid, this.#localGroups())));
      if (!this.#peers.has(pidKey(peer))) {
        this.#peer(peer);
        this.#send(peer, tuple(DISCOVER, this.pid));
      }
    } else if (isAtom(tag, '$gen_cast') && Tuple.isTuple(message[1]) && isAtom(message[1][0], 'sync') && message[1][1] instanceof Pid) {
      this.#sync(this.#peer(message[1][1]), message[1][2]);
    } else if (isAtom(tag, 'join') && message.length === 4 && message[1] instanceof Pid) {
      const peer = this.#peers.get(pidKey(message[1]));
      if (peer) this.#addRemote(peer, message[2], pidList(message[3]));
    } else if (isAtom(tag, 'leave') && message.length === 4 && message[1] instanceof Pid) {
      const peer = this.#peers.get(pidKey(message[1]));
      if (peer && Array.isArray(message[3])) for (const group of message[3]) this.#removeRemote(peer, group, pidList(message[2]));
    } else if (isAtom(tag, 'DOWN') && message.length === 5) {
      this.#down(message[1], message[3]);
    }
  }

  // A peer's whole membership, in place of what was known of it.
  #sync(peer, groups) {
    if (!Array.isArray(groups)) return;
    const fresh = new Map();
    for (const entry of groups) {
      if (Tuple.isTuple(entry) && entry.length === 2) fresh.set(groupKey(entry[0]), { term: entry[0], pids: pidList(entry[1]) });
    }
    for (const [key, { term, pids }] of [...peer.groups]) {
      const now = new Set((fresh.get(key)?.pids ?? []).map(pidKey));
      this.#removeRemote(peer, term, pids.filter((pid) => !now.has(pidKey(pid))));
    }
    for (const [key, { term, pids }] of fresh) {
      const known = new Set((peer.groups.get(key)?.pids ?? []).map(pidKey));
      this.#addRemote(peer, term, pids.filter((pid) => !known.has(pidKey(pid))));
    }
  }

  #addRemote(peer, term, pids) {
    if (pids.length === 0) return;
    const key = groupKey(term);
    if (!peer.groups.has(key)) peer.groups.set(key, { term, pids: [] });
    peer.groups.get(key).pids.push(...pids);
    this.#add(key, term, pids);
  }

  #removeRemote(peer, term, pids) {
    const key = groupKey(term);
    const entry = peer.groups.get(key);
    if (!entry || pids.length === 0) return;
    const gone = new Set(pids.map(pidKey));
    entry.pids = entry.pids.filter((pid) => !gone.has(pidKey(pid)));
    if (entry.pids.length === 0) peer.groups.delete(key);
    this.#remove(key, term, pids);
  }

  #add(key, term, pids) {
    if (!this.#groups.has(key)) this.#groups.set(key, { term, pids: [] });
    this.#groups.get(key).pids.unshift(...pids);
    this.emit('join', term, pids);
  }

  #remove(key, term, pids) {
    const entry = this.#groups.get(key);
    if (!entry) return;
    for (const pid of pids) {
      const at = entry.pids.findIndex((member) => pidKey(member) === pidKey(pid));
      if (at >= 0) entry.pids.splice(at, 1);
    }
    if (entry.pids.length === 0) this.#groups.delete(key);
    this.emit('leave', term, pids);
  }

  // A monitored process ended: a local member leaves all its groups; a
  // peer scope's members are dropped.
  #down(ref, pid) {
    if (!(pid instanceof Pid)) return;
    const member = this.#local.get(pidKey(pid));
    if (member && refKey(member.ref) === refKey(ref)) {
      this.#local.delete(pidKey(pid));
      const groups = [...member.groups.values()];
      for (const [key, term] of member.groups) this.#remove(key, term, [pid]);
      this.#broadcast(tuple(LEAVE, this.pid, pid, groups));
      return;
    }
    const peer = this.#peers.get(pidKey(pid));
    if (peer && refKey(peer.ref) === refKey(ref)) {
      this.#peers.delete(pidKey(pid));
      for (const { term, pids } of [...peer.groups.values()]) this.#remove(groupKey(term), term, pids);
    }
  }

  /** Puts local mailboxes (or their pids) into `group`, here and on every peer scope. */
  join(group, members) {
    this.#checkOpen();
    const term = groupTerm(group);
    const pids = pidsOf(members);
    for (const pid of pids) {
      if (!this.#node._processOf(pid)) throw new NodeError('EINVAL', 'pg members are mailboxes of this node that are open');
    }
    const key = groupKey(term);
    for (const pid of pids) {
      let member = this.#local.get(pidKey(pid));
      if (!member) {
        member = { pid, ref: signals.monitor(this.#node, this.#box, pid), groups: new Map() };
        this.#local.set(pidKey(pid), member);
      }
      member.groups.set(key, term);
    }
    this.#add(key, term, pids);
    this.#broadcast(tuple(JOIN, this.pid, term, pids));
  }

  /** Takes local members out of `group`; false if none of them was in it. */
  leave(group, members) {
    this.#checkOpen();
    const term = groupTerm(group);
    const key = groupKey(term);
    const pids = pidsOf(members).filter((pid) => this.#local.get(pidKey(pid))?.groups.has(key));
    if (pids.length === 0) return false;
    for (const pid of pids) {
      const member = this.#local.get(pidKey(pid));
      member.groups.delete(key);
      if (member.groups.size === 0) {
        signals.demonitor(this.#node, this.#box, member.ref);
        this.#local.delete(pidKey(pid));
      }
    }
    this.#remove(key, term, pids);
    this.#broadcast(tuple(LEAVE, this.pid, pids, [term]));
    return true;
  }

  /** The members of `group` on every node of the scope (Pids). */
  getMembers(group) {
    return [...(this.#groups.get(groupKey(groupTerm(group)))?.pids ?? [])];
  }

  /** The members of `group` on this node. */
  getLocalMembers(group) {
    const key = groupKey(groupTerm(group));
    return [...this.#local.values()].filter((member) => member.groups.has(key)).map((member) => member.pid);
  }

  /** Every group with a member on some node of the scope. */
  whichGroups() {
    return [...this.#groups.values()].map(({ term }) => term);
  }

  /** Ends the scope: the peer scopes drop its members. */
  close() {
    if (!this.#box.closed) this.#box.close();
  }

  #closed() {
    this.#node.off('nodeup', this.#onNodeUp);
    this.#node._pgScopes.delete(this.name);
  }

  #checkOpen() {
    if (this.#box.closed) throw new NodeError('ECLOSED', `the pg scope ${this.name} is closed`);
  }
}

function pidList(value) {
  if (value instanceof Pid) return [value];
  return Array.isArray(value) ? value.filter((pid) => pid instanceof Pid) : [];
}

module.exports = { PgScope };
