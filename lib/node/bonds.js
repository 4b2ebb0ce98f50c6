'use strict';

// The links and monitors between this node's mailboxes and the processes
// at the other end of one connection. Each connection owns one table, and
// so does the node's own loop, for the links and monitors between two
// mailboxes of this node (the loop is never lost, so those end only with
// a mailbox). A table holds one record per mailbox:
//
//   links        the linked pid's key -> { pid, active, unlinkId }
//   monitors     held by the mailbox: ref key -> { ref, target, proc }
//   monitoredBy  held on the mailbox: ref key -> { ref, watcher, as }
//
// A pending call is a monitor held by the call's own mailbox, so it is in
// the table of the connection to the process called.
//
// The mailbox keeps the set of connections that have a record of it (its
// crossings): when it ends it tells each of them, which sends its exit
// signals and drops the record; when a connection is lost, its table says
// which mailboxes hear of it.

class Record {
  constructor() {
    this.links = new Map();
    this.monitors = new Map();
    this.monitoredBy = new Map();
  }

  // Whether a link or a monitor held on the mailbox comes from this peer.
  get watched() {
    return this.links.size > 0 || this.monitoredBy.size > 0;
  }
}

class Bonds {
  #records = new Map();

  // The record of `box`, or undefined when it has none here.
  of(box) {
    return this.#records.get(box);
  }

  // The record of `box`, made on first use; `owner` (the connection or the
  // loop that owns this table) joins the mailbox's crossings.
  for(box, owner) {
    let record = this.#records.get(box);
    if (!record) {
      record = new Record();
      this.#records.set(box, record);
      box.crossings.add(owner);
    }
    return record;
  }

  // Removes and returns the record of `box` (undefined when it had none).
  take(box) {
    const record = this.#records.get(box);
    if (record) this.#records.delete(box);
    return record;
  }

  // Removes and returns every record, as [box, record] pairs.
  takeAll() {
    const all = [...this.#records];
    this.#records.clear();
    return all;
  }

  /** The number of mailboxes with a record. */
  get size() {
    return this.#records.size;
  }
}

module.exports = { Bonds };
