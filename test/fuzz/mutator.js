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
const INTERESTING_16 = [0xffff, 0xfffe, 0x8000, 0x7fff, 0x100, 0xff, 0, 1];

const writeU32 = (b, at, v) => { b[at] = v >>> 24; b[at + 1] = (v >>> 16) & 255; b[at + 2] = (v >>> 8) & 255; b[at + 3] = v & 255; };

// Each mutation takes the bytes (a plain array, the version byte first) and
// returns new bytes.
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
    const n = 1 + r.below(8);
    const add = Array.from({ length: n }, () => (r.below(3) === 0 ? r.pick(TAGS) : r.below(256)));
    return [...b.slice(0, at), ...add, ...b.slice(at)];
  },
  deleteBytes(b, r) {
    if (b.length < 2) return b;
    const at = r.below(b.length);
    return [...b.slice(0, at), ...b.slice(at + 1 + r.below(Math.min(16, b.length - at)))];
  },
  duplicateChunk(b, r) {
    if (b.length < 2) return b;
    const from = r.below(b.length);
    const chunk = b.slice(from, from + 1 + r.below(32));
    const at = r.below(b.length + 1);
    return [...b.slice(0, at), ...chunk, ...b.slice(at)];
  },
  // A 4-byte or 2-byte field, read as a length or count, set to an extreme.
  hugeLength(b, r) {
    if (b.length < 3) return b;
    if (r.below(3) === 0) {
      const at = r.below(b.length - 1);
      const v = r.pick(INTERESTING_16);
      b[at] = v >>> 8; b[at + 1] = v & 255;
    } else if (b.length >= 5) {
      writeU32(b, r.below(b.length - 3), r.below(4) === 0 ? r() : r.pick(INTERESTING_32));
    }
    return b;
  },
  // A count a little off the truth: the kind of fault that a hand-made
  // encoder produces.
  nudgeLength(b, r) {
    if (b.length < 5) return b;
    const at = r.below(b.length - 3);
    const v = ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
    writeU32(b, at, (v + r.pick([1, -1, 2, -2, 8, 256])) >>> 0);
    return b;
  },
  truncate(b, r) {
    return b.slice(0, r.below(b.length + 1));
  },
  splice(b, r, corpus) {
    const other = [...r.pick(corpus)];
    return [...b.slice(0, r.below(b.length + 1)), ...other.slice(1 + r.below(other.length))];
  },
  // The content (everything after the version byte) compressed, with the
  // true declared size or one a little off.
  compress(b, r) {
    const content = Buffer.from(b.slice(1));
    const stream = zlib.deflateSync(content, { level: r.below(10) });
    const size = r.below(4) === 0 ? (content.length + r.pick([1, -1, 1000, 0x7fffffff])) >>> 0 : content.length;
    const out = [131, 80, 0, 0, 0, 0, ...stream];
    writeU32(out, 2, size);
    return out;
  },
  // A compressed input opened, so that later mutations reach the term
  // inside (mutations of a zlib stream mostly only break it).
  decompress(b) {
    if (b.length < 7 || b[1] !== 80) return b;
    try {
      return [131, ...zlib.inflateSync(Buffer.from(b.slice(6)))];
    } catch {
      return b;
    }
  },
};
const MUTATION_NAMES = Object.keys(MUTATIONS);

// Input `index` of the run `runSeed`, as a plain array of bytes.
function makeInput(corpus, runSeed, index) {
  const r = rng(inputSeed(runSeed, index));
  let b = [...r.pick(corpus)];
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
    b = MUTATIONS[name](b, r, corpus);
  }
  if (reopened && r.below(2) === 0 && b.length > 1) b = [131, ...MUTATIONS.compress(b, r).slice(1)];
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

module.exports = { loadCorpus, makeInput, exactBuffer, rng, MUTATION_NAMES };
