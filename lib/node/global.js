'use strict';

// Global names, as Erlang's global keeps them. This node is hidden and runs
// no global_name_server of its own, so it asks a connected Erlang node's:
// a destination { global: Name } (or the Tuple {global, Name}) is resolved
// by global:whereis_name(Name) through that node's rex, and the pid kept
// until the process ends (it is monitored). Messages sent meanwhile wait,
// in order; a name that no node knows loses them, as a send to a name not
// registered loses it.
//
// registerGlobal registers a mailbox through global:register_name_external,
// as C nodes do; the registering Erlang node links the name to that node's
// global_name_server, and other nodes reach the mailbox by connecting to
// this node, which must therefore listen.

const { encode } = require('./codec.js');
const { NodeError } = require('./errors.js');
const signals = require('./signals.js');
const requests = require('./requests.js');
const { Mailbox } = require('./mailbox.js');
const { Tuple, Pid, atom, atomName, isAtom, refKey } = require('./names.js');

// The name of a global destination, or undefined for any other.
function globalName(to) {
  if (to !== null && typeof to === 'object' && !Array.isArray(to) && !(to instanceof Pid) && Object.hasOwn(to, 'global')) {
    return typeof to.global === 'string' ? atom(to.global) : to.global;
  }
  if (Tuple.isTuple(to) && to.length === 2 && isAtom(to[0], 'global')) return to[1];
  return undefined;
}

function nameKey(name) {
  return encode(name).toString('latin1');
}

function describe(name) {
  return `{global, ${atomName(name) ?? 'a term'}}`;
}

class GlobalNames {
  #node;
  #watcher = null;
  // Resolved names: key -> { pid, ref }; names being resolved: key -> Promise.
  #known = new Map();
  #resolving = new Map();
  // Messages waiting for their name: key -> [{ from, message }].
  #waiting = new Map();

  constructor(node) {
    this.#node = node;
  }

  // An internal mailbox that monitors the resolved pids.
  #watch(pid) {
    if (!this.#watcher || this.#watcher.closed) {
      this.#watcher = this.#node._createMailbox(null, {
        handler: (message) => {
          if (!Tuple.isTuple(message) || !isAtom(message[0], 'DOWN')) return;
          for (const [name, entry] of this.#known) if (refKey(entry.ref) === refKey(message[1])) this.#known.delete(name);
        },
      });
    }
    return signals.monitor(this.#node, this.#watcher, pid);
  }

  // Resolves with the pid registered under `name` (a destination or a
  // name), or null when no connected node knows it.
  whereis(to) {
    const name = globalName(to) ?? to;
    const key = nameKey(name);
    const known = this.#known.get(key);
    if (known) return Promise.resolve(known.pid);
    let pending = this.#resolving.get(key);
    if (!pending) {
      pending = this.#ask(name).then((pid) => {
        this.#resolving.delete(key);
        if (pid && !this.#known.has(key)) this.#known.set(key, { pid, ref: this.#watch(pid) });
        return pid;
      });
      this.#resolving.set(key, pending);
    }
    return pending;
  }

  // Asks each connected node in turn (a JavaScript node, which has no
  // global, answers undef and the next is asked).
  async #ask(name) {
    for (const peer of this.#node.nodes()) {
      try {
        const pid = await requests.rpc(this.#node, peer, 'global', 'whereis_name', [name], { exact: true });
        if (pid instanceof Pid) return pid;
        if (isAtom(pid, 'undefined')) return null;
      } catch {
        // The next node, then.
      }
    }
    return null;
  }

  // A send to a global name: at once when it is known, else once resolved.
  send(from, to, message) {
    const name = globalName(to);
    const key = nameKey(name);
    const known = this.#known.get(key);
    if (known) return signals.send(this.#node, from, known.pid, message);
    encode(message); // an unencodable message throws here, to the sender
    let queue = this.#waiting.get(key);
    if (!queue) {
      queue = [];
      this.#waiting.set(key, queue);
      this.whereis(name).then((pid) => {
        this.#waiting.delete(key);
        if (!pid || this.#node.closed) return;
        for (const job of queue) signals.send(this.#node, job.from, pid, job.message);
      });
    }
    queue.push({ from, message });
    return true;
  }

  async register(name, mailbox) {
    const node = this.#node;
    if (!(mailbox instanceof Mailbox) || mailbox.closed) throw new NodeError('EINVAL', 'registerGlobal takes an open Mailbox of this node');
    if (!node.server) {
      throw new NodeError('EINVAL', `${node.nameString} does not listen: other nodes could not reach ${describe(name)}, and global would drop it; start the node with listen`);
    }
    const term = typeof name === 'string' ? atom(name) : name;
    for (const peer of node.nodes()) {
      let answer;
      try {
        answer = await requests.rpc(node, peer, 'global', 'register_name_external', [term, mailbox.pid], { exact: true });
      } catch {
        continue;
      }
      if (isAtom(answer, 'yes')) {
        const key = nameKey(term);
        this.#known.set(key, { pid: mailbox.pid, ref: this.#watch(mailbox.pid) });
        return true;
      }
      if (isAtom(answer, 'no')) throw new NodeError('EEXIST', `${describe(term)} is registered already`, { node: atomName(peer) });
    }
    throw new NodeError('ENODEDOWN', `registerGlobal(${describe(term)}) needs a connected Erlang node that runs global`);
  }

  async unregister(name) {
    const term = typeof name === 'string' ? atom(name) : name;
    this.#known.delete(nameKey(term));
    for (const peer of this.#node.nodes()) {
      try {
        await requests.rpc(this.#node, peer, 'global', 'unregister_name', [term], { exact: true });
        return;
      } catch {
        // The next node, then.
      }
    }
  }
}

module.exports = { GlobalNames, globalName };
