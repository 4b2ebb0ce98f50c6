'use strict';

// Lays a printed term out over lines the way Erlang's io_lib_pretty does
// for ~tp: a term that fits the rest of the line is written whole; one that
// does not is broken inside its brackets, with the elements that are not
// containers filled along each line and every container on a line of its
// own, aligned under the first element. Tuples whose first element is an
// atom (tagged tuples, {ok, ...}) keep the tag on the first line and align
// the rest after it; a map pair that does not fit puts its value on the
// next line, four columns in; a binary of bytes that does not fit is filled
// over several lines.
//
// The layout works on a tree of pieces, each knowing its length on one
// line (in characters):
//   leaf     text that is never broken (numbers, atoms, strings, printable
//            binaries, empty containers, pids and the like)
//   bytes    a binary written as its bytes
//   list     elements and an optional improper tail
//   tuple    elements; tagged when the first is an atom and there are more
//   map      pairs of key and value

const LEAF = 0;
const BYTES = 1;
const LIST = 2;
const TUPLE = 3;
const MAP = 4;

function textLength(text) {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

function leaf(text, isAtom = false) {
  return { type: LEAF, text, len: textLength(text), simple: true, isAtom };
}

const { MAX_STRING_LENGTH } = require('node:buffer').constants;

function tooLong(length) {
  return new Error(`The formatted term would be longer than the longest string (${length} characters, at most ${MAX_STRING_LENGTH})`);
}

// Text made of many small pieces, joined a few thousand at a time (join
// makes a flat string): a string grown by one piece at a time would hold
// an object per piece until it is flattened, gigabytes for a binary of
// 100 MB.
class TextBuilder {
  constructor() {
    this.chunks = [];
    this.pieces = [];
    this.length = 0;
  }

  add(piece) {
    this.pieces.push(piece);
    this.length += piece.length;
    if (this.pieces.length >= 4096) this.flush();
  }

  flush() {
    if (this.length > MAX_STRING_LENGTH) throw tooLong(this.length);
    this.chunks.push(this.pieces.join(''));
    this.pieces = [];
  }

  text() {
    this.flush();
    return this.chunks.join('');
  }
}

// The characters of a byte written in decimal.
// A byte's digits; a bitstring's last token ("3:4") is a string.
const digits = (b) => (typeof b === 'string' ? b.length : b < 10 ? 1 : b < 100 ? 2 : 3);

// values: the bytes (a Uint8Array), written as they are needed: a binary of
// many megabytes makes no string or number per byte before it is printed.
function bytes(values) {
  let len = 4 + values.length - 1;
  for (let i = 0; i < values.length; i++) len += digits(values[i]);
  return { type: BYTES, values, len, simple: false };
}

function sum(pieces) {
  let n = 0;
  for (const p of pieces) n += p.len;
  return n;
}

// items: at least one; tail: the piece of an improper tail, or null.
function list(items, tail) {
  const len = 2 + sum(items) + items.length - 1 + (tail === null ? 0 : 1 + tail.len);
  return { type: LIST, items, tail, len, simple: false };
}

// items: at least one.
function tuple(items) {
  const tagged = items.length > 1 && items[0].type === LEAF && items[0].isAtom;
  return { type: TUPLE, items, tail: null, tagged, len: 2 + sum(items) + items.length - 1, simple: false };
}

// pairs: at least one, of [key, value] pieces.
function map(entries) {
  const pairs = entries.map(([key, value]) => ({
    key,
    value,
    len: key.len + 4 + value.len,
    simple: key.simple && value.simple,
  }));
  return { type: MAP, pairs, len: 3 + sum(pairs) + pairs.length - 1, simple: false };
}

// The piece on one line.
function write(p) {
  switch (p.type) {
    case LEAF:
      return p.text;
    case BYTES:
      return `<<${joinBytes(p.values)}>>`;
    case LIST:
      return `[${p.items.map(write).join(',')}${p.tail === null ? '' : `|${write(p.tail)}`}]`;
    case TUPLE:
      return `{${p.items.map(write).join(',')}}`;
    default:
      return `#{${p.pairs.map(writePair).join(',')}}`;
  }
}

// The bytes in decimal, separated by commas (TypedArray join makes no array
// of strings).
function joinBytes(values) {
  return ArrayBuffer.isView(values) ? Uint8Array.prototype.join.call(values, ',') : values.join(',');
}

function writePair(pair) {
  return `${write(pair.key)} => ${write(pair.value)}`;
}

// In what follows, as in io_lib_pretty: col is the column the piece starts
// at (from 1), ll the line length, m the most characters a line may hold
// (here the length of the whole term, so never the limit), tind the
// indentation for tagged tuples and map values, ind the indentation string
// of the current level, ld the number of closing brackets that follow the
// piece on its line, and w the characters written on the line so far.

const fits = (p, col, ll, m, ld, w) => p.len < ll - col - ld && p.len + w + ld <= m;

// Closing brackets after the element at index i: none when more follow.
const lastDepth = (count, i, ld) => (i + 1 < count ? 0 : ld + 1);

// Whether an element of elen characters (its comma included) goes on the
// line after what is there: with room for the comma after it when more
// follow, else for the closing brackets.
function fitsAfter(elen, col, ll, m, w, depth) {
  if (depth === 0) return elen + 1 < ll - col && w + elen + 1 <= m;
  return elen < ll - col - depth && w + elen + depth <= m;
}

function pp(p, col, ll, m, tind, ind, ld, w) {
  if (fits(p, col, ll, m, ld, w)) return write(p);
  switch (p.type) {
    case LIST:
      return `[${ppList(p.items, 0, p.tail, col + 1, ll, m, tind, `${ind} `, ld, '|', w + 1)}]`;
    case TUPLE:
      if (p.tagged) return `{${ppTagTuple(p.items, col, ll, m, tind, ind, ld, w + 1)}}`;
      return `{${ppList(p.items, 0, null, col + 1, ll, m, tind, `${ind} `, ld, ',', w + 1)}}`;
    case MAP:
      return `#{${ppMap(p.pairs, col + 2, ll, m, tind, `${ind}  `, ld, w + 1)}}`;
    case BYTES:
      return ppBytes(p, col + 2, ll, m, `${ind}  `, ld, w);
    default:
      return p.text;
  }
}

function ppTagTuple(items, col, ll, m, tind, ind, ld, w) {
  const tag = items[0];
  const tagInd = tag.len + 2;
  const tcol = col + tagInd;
  if (tind > 0 && tagInd > tind) {
    return tag.text + ppTail(items, 1, null, col + tind, tcol, ll, m, tind, ind + ' '.repeat(tind), ld, ',', w + tag.len);
  }
  return `${tag.text},${ppList(items, 1, null, tcol, ll, m, tind, ind + ' '.repeat(tagInd), ld, ',', w + tag.len + 1)}`;
}

function ppList(items, start, tail, col0, ll, m, tind, ind, ld, sep, w) {
  const depth = start + 1 < items.length ? 0 : ld + 1;
  const [text, width] = ppElement(items[start], col0, ll, m, tind, ind, depth, w);
  return text + ppTail(items, start + 1, tail, col0, col0 + width, ll, m, tind, ind, ld, sep, w + width);
}

// The elements from i on, one loop (a long list nests no calls), then the
// tail.
function ppTail(items, i, tail, col0, col, ll, m, tind, ind, ld, sep, w) {
  let out = '';
  for (; i < items.length; i++) {
    const e = items[i];
    const depth = lastDepth(items.length, i, ld);
    const elen = 1 + e.len;
    if (fitsAfter(elen, col, ll, m, w, depth) && e.simple) {
      out += `,${write(e)}`;
      col += elen;
      w += elen;
    } else {
      const [text, width] = ppElement(e, col0, ll, m, tind, ind, depth, 0);
      out += `,\n${ind}${text}`;
      col = col0 + width;
      w = width;
    }
  }
  if (tail === null) return out;
  if (tail.len + 1 < ll - col - (ld + 1) && tail.len + 1 + w + (ld + 1) <= m && tail.simple) {
    return out + sep + write(tail);
  }
  return `${out}${sep}\n${ind}${pp(tail, col0, ll, m, tind, ind, ld + 1, 0)}`;
}

// An element and the width it takes: its length when it is simple and fits,
// else the whole line, so that the next element starts a new one.
function ppElement(e, col, ll, m, tind, ind, ld, w) {
  if (fits(e, col, ll, m, ld, w) && e.simple) return [write(e), e.len];
  return [pp(e, col, ll, m, tind, ind, ld, w), ll];
}

function ppMap(pairs, col, ll, m, tind, ind, ld, w) {
  const [text, width] = ppPair(pairs[0], col, ll, m, tind, ind, lastDepth(pairs.length, 0, ld), w);
  return text + ppPairsTail(pairs, 1, col, col + width, ll, m, tind, ind, ld, width);
}

function ppPairsTail(pairs, i, col0, col, ll, m, tind, ind, ld, w) {
  let out = '';
  for (; i < pairs.length; i++) {
    const pair = pairs[i];
    const depth = lastDepth(pairs.length, i, ld);
    const elen = 1 + pair.len;
    if (fitsAfter(elen, col, ll, m, w, depth) && pair.simple) {
      out += `,${writePair(pair)}`;
      col += elen;
      w += elen;
    } else {
      const [text, width] = ppPair(pair, col0, ll, m, tind, ind, depth, 0);
      out += `,\n${ind}${text}`;
      col = col0 + width;
      w = width;
    }
  }
  return out;
}

const mapValueIndent = (tind) => (tind > 0 ? tind : 4);

function ppPair(pair, col, ll, m, tind, ind, ld, w) {
  if (fits(pair, col, ll, m, ld, w)) return [writePair(pair), pair.simple ? pair.len : ll];
  const i = mapValueIndent(tind);
  const valueInd = ind + ' '.repeat(i);
  const key = pp(pair.key, col, ll, m, tind, ind, ld, w);
  return [`${key} =>\n${valueInd}${pp(pair.value, col + i, ll, m, tind, valueInd, ld, 0)}`, ll];
}

// The bytes filled along lines of n characters.
function ppBytes(p, col, ll, m, ind, ld, w) {
  const n0 = Math.max(8, Math.min(ll - col, m - 4 - w) - ld);
  let n = n0;
  const out = new TextBuilder();
  out.add('<<');
  const values = p.values;
  const last = values.length - 1;
  for (let i = 0; i < last; i++) {
    const len = digits(values[i]) + 1;
    if (n - len < 0) {
      out.add(`\n${ind}${values[i]},`);
      n = n0 - len;
    } else {
      out.add(`${values[i]},`);
      n -= len;
    }
  }
  out.add(digits(values[last]) > n ? `\n${ind}${values[last]}` : `${values[last]}`);
  out.add('>>');
  return out.text();
}

// The indentation for tagged tuples: the first of -1 (align after the tag)
// and 4 under which every tagged tuple can be laid out, else 1. cind* walk
// the layout as pp* would, writing nothing, and throw NO_GOOD where a tagged
// tuple would reach too far right.
const NO_GOOD = Symbol('no good');

function cind(p, col, ll, m, ind, ld, w) {
  if (fits(p, col, ll, m, ld, w)) return ind;
  switch (p.type) {
    case LIST:
      return cindList(p.items, 0, p.tail, col + 1, ll, m, ind, ld, w + 1);
    case TUPLE:
      if (p.tagged) return cindTagTuple(p.items, col, ll, m, ind, ld, w + 1);
      return cindList(p.items, 0, null, col + 1, ll, m, ind, ld, w + 1);
    case MAP:
      return cindMap(p.pairs, col + 2, ll, m, ind, ld, w + 2);
    default:
      return ind;
  }
}

function cindTagTuple(items, col, ll, m, ind, ld, w) {
  const tlen = items[0].len;
  const tagInd = tlen + 2;
  const tcol = col + tagInd;
  const half = Math.floor(ll / 2);
  if (ind > 0 && tagInd > ind) {
    const col1 = col + ind;
    if (m + col1 <= ll || col1 <= half) return cindTail(items, 1, null, col1, tcol, ll, m, ind, ld, w + tlen);
    throw NO_GOOD;
  }
  if (m + tcol < ll || tcol < half) return cindList(items, 1, null, tcol, ll, m, ind, ld, w + tlen + 1);
  throw NO_GOOD;
}

function cindMap(pairs, col, ll, m, ind, ld, w) {
  const width = cindPair(pairs[0], col, ll, m, ind, lastDepth(pairs.length, 0, ld), w);
  return cindPairsTail(pairs, 1, col, col + width, ll, m, ind, ld, w + width);
}

function cindPairsTail(pairs, i, col0, col, ll, m, ind, ld, w) {
  for (; i < pairs.length; i++) {
    const pair = pairs[i];
    const depth = lastDepth(pairs.length, i, ld);
    const elen = 1 + pair.len;
    if (fitsAfter(elen, col, ll, m, w, depth) && pair.simple) {
      col += elen;
      w += elen;
    } else {
      const width = cindPair(pair, col0, ll, m, ind, depth, 0);
      col = col0 + width;
      w = width;
    }
  }
  return ind;
}

function cindPair(pair, col, ll, m, ind, ld, w) {
  if (fits(pair, col, ll, m, ld, w)) return pair.simple ? pair.len : ll;
  cind(pair.key, col, ll, m, ind, ld, w);
  cind(pair.value, col + mapValueIndent(ind), ll, m, ind, ld, 0);
  return ll;
}

function cindList(items, start, tail, col0, ll, m, ind, ld, w) {
  const depth = start + 1 < items.length ? 0 : ld + 1;
  const width = cindElement(items[start], col0, ll, m, ind, depth, w);
  return cindTail(items, start + 1, tail, col0, col0 + width, ll, m, ind, ld, w + width);
}

function cindTail(items, i, tail, col0, col, ll, m, ind, ld, w) {
  for (; i < items.length; i++) {
    const e = items[i];
    const depth = lastDepth(items.length, i, ld);
    const elen = 1 + e.len;
    if (fitsAfter(elen, col, ll, m, w, depth) && e.simple) {
      col += elen;
      w += elen;
    } else {
      const width = cindElement(e, col0, ll, m, ind, depth, 0);
      col = col0 + width;
      w = width;
    }
  }
  if (tail === null) return ind;
  if (tail.len + 1 < ll - col - (ld + 1) && tail.len + 1 + w + (ld + 1) <= m && tail.simple) return ind;
  return cind(tail, col, ll, m, ind, ld + 1, 0);
}

function cindElement(e, col, ll, m, ind, ld, w) {
  if (fits(e, col, ll, m, ld, w) && e.simple) return e.len;
  cind(e, col, ll, m, ind, ld, w);
  return ll;
}

function tagIndent(p, col, ll, m) {
  for (const ind of [-1, 4]) {
    try {
      return cind(p, col, ll, m, ind, 0, 0);
    } catch (err) {
      if (err !== NO_GOOD) throw err;
    }
  }
  return 1;
}

// The piece laid out in lines of `width` characters, starting at column 1.
function layout(p, width) {
  const col = 1;
  const m = p.len;
  if (p.type === LEAF || (p.len < width - col && p.len <= m)) return write(p);
  return pp(p, col, width, m, tagIndent(p, col, width, m), '', 0, 0);
}

// A bitstring of a partial last byte: its whole bytes, then the last one's
// counted bits as "value:bits", filled along lines as a binary's bytes are.
function bitBytes(whole, last) {
  return bytes([...whole, last]);
}

module.exports = { leaf, bytes, bitBytes, list, tuple, map, layout, TextBuilder, tooLong };
