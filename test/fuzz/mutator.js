'use strict';

// The fuzzer's inputs: a seed from the corpus, changed by one to four
// mutations. Everything follows from a seed number, so input i of a run is
// made again, byte for byte, from (seed, i) alone: a child process that
// crashes needs to report only the index of the input it was decoding.

const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

const CORPUS_DIR = path.join(__dirname, 'corpus');

// The corpus files in name order, each as a Buffer.
function loadCorpus(dir = CORPUS_DIR) {
  return fs.readdirSync(dir).filter((f) => f.endsWith('.etf')).sort()
    .map((f) => fs.readFileSync(path.join(dir, f)));
}

// A small fast generator (mulberry32): 32-bit state, uniform 32-bit outputs.
function rng(seed) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (t ^ (t >>> 14)) >>> 0;
  };
  next.below = (n) => (n <= 0 ? 0 : next() % n);
  next.pick = (list) => list[next.below(list.length)];
  return next;
}

// One 32-bit seed for input `index` of the run with seed `runSeed`.
const inputSeed = (runSeed, index) => (Math.imul(runSeed ^ 0x9e3779b9, 0x85ebca6b) + Math.imul(index, 0xc2b2ae35)) >>> 0;

// Every tag the format defines, and a few that it does not.
const TAGS = [70, 77, 78, 80, 82, 88, 89, 90, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106,
  107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 118, 119, 121, 0, 255, 131];
const INTERESTING_BYTES = [0, 1, 2, 0x7f, 0x80, 0xfe, 0xff, 131];
const INTERESTING_32 = [0xffffffff, 0xfffffffe, 0x7fffffff, 0x80000000, 0x80000001, 0x10000, 0xffff,
  0x1fffffe8, 0x1fffffe9, 0x07fffffd, 0x07fffffe, 0x08000000, 0, 1];
const FLOAT_TEXTS = ['1.50000000000000000000e+00', 'inf', '-inf', 'nan', 'NaN', 'infinity', '0x1p3', '0X1.8P1',
  '-0x', '1e400', '-1e-400', '4.9e-324', ' 1.5', '1.5 ', '+1', '-', '.', 'e5', '1e', '1,5', '0000000000000000000000000000001',
  '1.7976931348623157e308', '2.2250738585072014e-308', '\u00e9'];
const INTERESTING_16 = [0xffff, 0xfffe, 0x8000, 0x7fff, 0x100, 0xff, 0, 1];

// Each mutation takes the bytes (a Buffer of its own, the version byte
// first) and returns new bytes, or the same ones changed.
const cat = (...parts) => Buffer.concat(parts.map((p) => (Buffer.isBuffer(p) ? p : Buffer.from(p))));
const MUTATIONS = {
  flipBit(b, r) {
    if (b.length === 0) return b;
    b[r.below(b.length)] ^= 1 << r.below(8);
    return b;
  },
  setByte(b, r) {
    if (b.length === 0) return b;
    b[r.below(b.length)] = r.below(2) ? r.pick(INTERESTING_BYTES) : r.below(256);
    return b;
  },
  setTag(b, r) {
    if (b.length < 2) return b;
    b[1 + r.below(b.length - 1)] = r.pick(TAGS);
    return b;
  },
  insertBytes(b, r) {
    const at = r.below(b.length + 1);
    const add = Array.from({ length: 1 + r.below(8) }, () => (r.below(3) === 0 ? r.pick(TAGS) : r.below(256)));
    return cat(b.subarray(0, at), add, b.subarray(at));
  },
  deleteBytes(b, r) {
    if (b.length < 2) return b;
    const at = r.below(b.length);
    return cat(b.subarray(0, at), b.subarray(at + 1 + r.below(Math.min(16, b.length - at))));
  },
  duplicateChunk(b, r) {
    if (b.length < 2) return b;
    const from = r.below(b.length);
    const chunk = b.subarray(from, from + 1 + r.below(32));
    const at = r.below(b.length + 1);
    return cat(b.subarray(0, at), chunk, b.subarray(at));
  },
  // A 4-byte or 2-byte field, read as a length or count, set to an extreme.
  hugeLength(b, r) {
    if (b.length < 3) return b;
    if (r.below(3) === 0) {
      b.writeUInt16BE(r.pick(INTERESTING_16), r.below(b.length - 1));
    } else if (b.length >= 5) {
      b.writeUInt32BE(r.below(4) === 0 ? r() : r.pick(INTERESTING_32), r.below(b.length - 3));
    }
    return b;
  },
  // A count a little off the truth: the kind of fault that a hand-made
  // encoder produces.
  nudgeLength(b, r) {
    if (b.length < 5) return b;
    const at = r.below(b.length - 3);
    b.writeUInt32BE((b.readUInt32BE(at) + r.pick([1, -1, 2, -2, 8, 256])) >>> 0, at);
    return b;
  },
  // The term wrapped in hundreds of one-element tuples and lists: around
  // the depth where building stops recursing, and the nesting limit.
  deepen(b, r) {
    const levels = r.pick([200, 255, 256, 257, 300, 998, 999, 1000, 1001]) + r.below(3) - 1;
    const open = [];
    const close = [];
    for (let i = 0; i < levels; i++) {
      if (r.below(2)) open.push(104, 1);
      else { open.push(108, 0, 0, 0, 1); close.push(106); }
    }
    return cat([131, ...open], b.subarray(1), close);
  },
  // A list of many copies of the term: long tapes, many leaves.
  grow(b, r) {
    const content = b.subarray(1);
    const copies = Math.max(1, Math.min(r.pick([100, 1000, 5000, 20000]), Math.floor(100000 / (content.length + 1))));
    const head = Buffer.from([131, 108, 0, 0, 0, 0]);
    head.writeUInt32BE(copies, 2);
    return cat(head, Buffer.alloc(content.length * copies, content), [106]);
  },
  // A text float (tag 99) put in at a random place, its 31-byte field
  // holding one of the texts that C's number parsers treat specially.
  floatText(b, r) {
    const text = Buffer.alloc(31, r.below(4) === 0 ? 0x20 : 0);
    text.write(r.pick(FLOAT_TEXTS), 'latin1');
    const at = 1 + r.below(b.length);
    return cat(b.subarray(0, at), [99], text, b.subarray(at));
  },
  truncate(b, r) {
    return b.subarray(0, r.below(b.length + 1));
  },
  splice(b, r, corpus) {
    const other = r.pick(corpus);
    return cat(b.subarray(0, r.below(b.length + 1)), other.subarray(1 + r.below(other.length)));
  },
  // The content (everything after the version byte) compressed, with the
  // true declared size or one a little off.
  compress(b, r) {
    const content = b.subarray(1);
    const stream = zlib.deflateSync(content, { level: r.below(10) });
    const size = r.below(4) === 0 ? (content.length + r.pick([1, -1, 1000, 0x7fffffff])) >>> 0 : content.length;
    const head = Buffer.from([131, 80, 0, 0, 0, 0]);
    head.writeUInt32BE(size, 2);
    return cat(head, stream);
  },
  // A compressed input opened, so that later mutations reach the term
  // inside (mutations of a zlib stream mostly only break it).
  decompress(b) {
    if (b.length < 7 || b[1] !== 80) return b;
    try {
      return cat([131], zlib.inflateSync(b.subarray(6)));
    } catch {
      return b;
    }
  },
};
const MUTATION_NAMES = Object.keys(MUTATIONS);

// Input `index` of the run `runSeed`, as a Buffer (perhaps a slice of a
// larger one: exactBuffer makes the copy that is decoded).
function makeInput(corpus, runSeed, index) {
  const r = rng(inputSeed(runSeed, index));
  let b = Buffer.from(r.pick(corpus));
  // One input in sixteen is a seed as it is, the rest mutated.
  if (r.below(16) === 0) return b;
  // A compressed seed is mostly opened first, its content mutated, and
  // compressed again afterwards half of the time.
  const reopened = b[1] === 80 && r.below(4) !== 0;
  if (reopened) b = MUTATIONS.decompress(b);
  const steps = 1 + r.below(4);
  for (let i = 0; i < steps; i++) {
    let name = r.pick(MUTATION_NAMES);
    // Re-compressing is costly and wipes out the work of the mutations
    // before it: rarer, and only as the last step.
    if (name === 'compress' && (i !== steps - 1 || r.below(4) !== 0)) name = 'flipBit';
    if (name === 'decompress' && i === steps - 1) name = 'setByte';
    // Long inputs are slow to make and to decode: a third of the picks.
    if ((name === 'grow' || name === 'deepen') && r.below(3) !== 0) name = 'hugeLength';
    b = MUTATIONS[name](b, r, corpus);
  }
  if (reopened && r.below(2) === 0 && b.length > 1) b = MUTATIONS.compress(b, r);
  return b;
}

// An exact-size Buffer over its own ArrayBuffer, never a slice of Node's
// pool: a read one byte past the end lands outside the allocation, where
// AddressSanitizer sees it.
function exactBuffer(bytes) {
  const memory = new ArrayBuffer(bytes.length);
  new Uint8Array(memory).set(bytes);
  return Buffer.from(memory);
}

module.exports = { loadCorpus, makeInput, exactBuffer, rng };
