'use strict';

// Where a term of the external term format ends, found from its tags and
// lengths alone, without making any value: how `packetDecoder({ packet: 0 })`
// tells a whole term from the start of one in a stream that has no length
// prefixes.
//
// The scan is resumable. Bytes come in pieces; `scan` goes as far as the
// bytes held allow and keeps its place (the offset of the next tag and the
// terms still to be skipped), so a term that comes a byte at a time is
// still read once, not once per piece. It gives:
//   a number >= 0   the length of the whole term (the bytes may not all have
//                   come yet: the caller waits for that many)
//   NEED_MORE       the next tag or length is not there yet; `needed` is
//                   how many bytes the term has at least
//   UNKNOWN         a tag whose end only decode can tell: a compressed term
//                   (its end is that of its zlib stream), or one that is no
//                   term (decode says what is wrong with it)
//
// A term the scan finds whole may still not decode (an improper list
// without the exact mode, a float text that is no number): decode is the
// judge; the scan only says where to look.

const NEED_MORE = -1;
const UNKNOWN = -2;

const TAG = require('../src/format/protocol.js').constants.tag;

// Tags whose term is the tag and a fixed count of bytes.
const FIXED = new Map([
  [TAG.SMALL_INTEGER, 1],
  [TAG.INTEGER, 4],
  [TAG.NEW_FLOAT, 8],
  [TAG.FLOAT, 31],
  [TAG.NIL, 0],
]);

// Tags of a length (in bytes: 1, 2 or 4), then `extra` bytes, then that
// many bytes (`per` bytes a unit).
const SIZED = new Map([
  [TAG.SMALL_ATOM, { width: 1, extra: 0, per: 1 }],
  [TAG.SMALL_ATOM_UTF8, { width: 1, extra: 0, per: 1 }],
  [TAG.ATOM, { width: 2, extra: 0, per: 1 }],
  [TAG.ATOM_UTF8, { width: 2, extra: 0, per: 1 }],
  [TAG.STRING, { width: 2, extra: 0, per: 1 }],
  [TAG.BINARY, { width: 4, extra: 0, per: 1 }],
  [TAG.BIT_BINARY, { width: 4, extra: 1, per: 1 }], // the bit count, then the bytes
  [TAG.SMALL_BIG, { width: 1, extra: 1, per: 1 }], // the sign, then the magnitude
  [TAG.LARGE_BIG, { width: 4, extra: 1, per: 1 }],
]);

// Tags of a count of terms (in 1 or 4 bytes), then those terms: `per` terms
// a unit, `more` terms after them.
const COUNTED = new Map([
  [TAG.SMALL_TUPLE, { width: 1, per: 1, more: 0 }],
  [TAG.LARGE_TUPLE, { width: 4, per: 1, more: 0 }],
  [TAG.LIST, { width: 4, per: 1, more: 1 }], // the elements, then the tail
  [TAG.MAP, { width: 4, per: 2, more: 0 }], // key and value a pair
]);

// Identifiers: a node atom, then bytes of fixed length.
const NODE_THEN = new Map([
  [TAG.NEW_PID, 12], // id, serial, creation
  [TAG.PID, 9],
  [TAG.NEW_PORT, 8], // id, creation
  [TAG.PORT, 5],
  [TAG.V4_PORT, 12], // a 64-bit id, creation
  [TAG.REFERENCE, 5], // id, creation
]);

// The rest, in scan: NEW_REFERENCE and NEWER_REFERENCE (a 2-byte word
// count, the node, a creation of 1 or 4 bytes, the words), EXPORT (three
// terms: module, function, arity), NEW_FUN (a 4-byte size that counts
// every byte after the tag).

function readLength(bytes, at, width) {
  if (width === 1) return bytes[at];
  if (width === 2) return (bytes[at] << 8) | bytes[at + 1];
  return bytes[at] * 0x1000000 + ((bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]);
}

class TermEnd {
  constructor() {
    this.reset();
  }

  // Ready for the next term.
  reset() {
    this.offset = 0; // from the term's first byte: the next tag to read
    this.needed = 1;
    // The terms still to skip, level by level, and the fixed bytes that
    // follow the terms of each level (a pid's fields after its node).
    this.counts = [];
    this.after = [];
  }

  // Scans bytes[start, end), the term's bytes held so far from its first.
  scan(bytes, start, end) {
    const held = end - start;
    if (this.offset === 0) {
      if (held < 1) return this.wait(1);
      if (bytes[start] !== TAG.VERSION) return UNKNOWN;
      this.offset = 1;
      this.counts.push(1);
      this.after.push(0);
    }
    for (;;) {
      while (this.counts.length > 0 && this.counts[this.counts.length - 1] === 0) {
        this.counts.pop();
        this.offset += this.after.pop();
      }
      if (this.counts.length === 0) return this.offset;
      const at = start + this.offset;
      if (this.offset >= held) return this.wait(this.offset + 1);
      const tag = bytes[at];
      const fixed = FIXED.get(tag);
      if (fixed !== undefined) {
        this.take();
        this.offset += 1 + fixed;
        continue;
      }
      const sized = SIZED.get(tag);
      if (sized !== undefined) {
        const head = 1 + sized.width;
        if (this.offset + head > held) return this.wait(this.offset + head);
        this.take();
        this.offset += head + sized.extra + readLength(bytes, at + 1, sized.width) * sized.per;
        continue;
      }
      const counted = COUNTED.get(tag);
      if (counted !== undefined) {
        const head = 1 + counted.width;
        if (this.offset + head > held) return this.wait(this.offset + head);
        this.take();
        this.offset += head;
        this.enter(readLength(bytes, at + 1, counted.width) * counted.per + counted.more, 0);
        continue;
      }
      const fields = NODE_THEN.get(tag);
      if (fields !== undefined) {
        this.take();
        this.offset += 1;
        this.enter(1, fields);
        continue;
      }
      if (tag === TAG.NEW_REFERENCE || tag === TAG.NEWER_REFERENCE) {
        if (this.offset + 3 > held) return this.wait(this.offset + 3);
        const words = readLength(bytes, at + 1, 2);
        this.take();
        this.offset += 3;
        this.enter(1, (tag === TAG.NEW_REFERENCE ? 1 : 4) + 4 * words);
        continue;
      }
      if (tag === TAG.EXPORT) {
        this.take();
        this.offset += 1;
        this.enter(3, 0);
        continue;
      }
      if (tag === TAG.NEW_FUN) {
        if (this.offset + 5 > held) return this.wait(this.offset + 5);
        this.take();
        this.offset += 1 + readLength(bytes, at + 1, 4);
        continue;
      }
      return UNKNOWN;
    }
  }

  wait(needed) {
    this.needed = needed;
    return NEED_MORE;
  }

  // One term of the current level is being skipped.
  take() {
    this.counts[this.counts.length - 1] -= 1;
  }

  // A level of `count` terms, then `after` bytes.
  enter(count, after) {
    this.counts.push(count);
    this.after.push(after);
  }
}

module.exports = { TermEnd, NEED_MORE, UNKNOWN };
