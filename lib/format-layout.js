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
const { withCode } = require('./error-code.js');

function tooLong(length) {
  return withCode(new Error(`The formatted term would be longer than the longest string (${length} characters, at most ${MAX_STRING_LENGTH})`), 'ERR_ETF_STRING_TOO_LONG');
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

// In what follows, as in io_lib_pretty: `page` holds what stays the same
// over one layout: `width`, the line length; `maxLine`, the most characters
// a line may hold (here the length of the whole term, so never the limit);
// and `tagIndent`, the indentation for tagged tuples and map values. The
// rest changes from piece to piece: `col` is the column the piece starts at
// (from 1), `firstCol` the column of a container's first element, `indent`
// the indentation string of the current level, `closing` the number of
// closing brackets that follow the piece on its line, and `written` the
// characters written on the line so far.

const fits = (p, col, page, closing, written) =>
  p.len < page.width - col - closing && p.len + written + closing <= page.maxLine;

// Closing brackets after the element at index i: none when more follow.
const lastDepth = (count, i, closing) => (i + 1 < count ? 0 : closing + 1);

// Whether an element of elen characters (its comma included) goes on the
// line after what is there: with room for the comma after it when more
// follow, else for the closing brackets.
function fitsAfter(elen, col, page, written, depth) {
  if (depth === 0) return elen + 1 < page.width - col && written + elen + 1 <= page.maxLine;
  return elen < page.width - col - depth && written + elen + depth <= page.maxLine;
}

function pp(p, col, page, indent, closing, written) {
  if (fits(p, col, page, closing, written)) return write(p);
  switch (p.type) {
    case LIST:
      return `[${ppList(p.items, 0, p.tail, col + 1, page, `${indent} `, closing, '|', written + 1)}]`;
    case TUPLE:
      if (p.tagged) return `{${ppTagTuple(p.items, col, page, indent, closing, written + 1)}}`;
      return `{${ppList(p.items, 0, null, col + 1, page, `${indent} `, closing, ',', written + 1)}}`;
    case MAP:
      return `#{${ppMap(p.pairs, col + 2, page, `${indent}  `, closing, written + 1)}}`;
    case BYTES:
      return ppBytes(p, col + 2, page, `${indent}  `, closing, written);
    default:
      return p.text;
  }
}

function ppTagTuple(items, col, page, indent, closing, written) {
  const tag = items[0];
  const tagInd = tag.len + 2;
  const tcol = col + tagInd;
  if (page.tagIndent > 0 && tagInd > page.tagIndent) {
    return tag.text + ppTail(items, 1, null, col + page.tagIndent, tcol, page, indent + ' '.repeat(page.tagIndent), closing, ',', written + tag.len);
  }
  return `${tag.text},${ppList(items, 1, null, tcol, page, indent + ' '.repeat(tagInd), closing, ',', written + tag.len + 1)}`;
}

function ppList(items, start, tail, firstCol, page, indent, closing, sep, written) {
  const depth = start + 1 < items.length ? 0 : closing + 1;
  const [text, width] = ppElement(items[start], firstCol, page, indent, depth, written);
  return text + ppTail(items, start + 1, tail, firstCol, firstCol + width, page, indent, closing, sep, written + width);
}

// The elements from i on, one loop (a long list nests no calls), then the
// tail.
function ppTail(items, i, tail, firstCol, col, page, indent, closing, sep, written) {
  let out = '';
  for (; i < items.length; i++) {
    const e = items[i];
    const depth = lastDepth(items.length, i, closing);
    const elen = 1 + e.len;
    if (fitsAfter(elen, col, page, written, depth) && e.simple) {
      out += `,${write(e)}`;
      col += elen;
      written += elen;
    } else {
      const [text, width] = ppElement(e, firstCol, page, indent, depth, 0);
      out += `,\n${indent}${text}`;
      col = firstCol + width;
      written = width;
    }
  }
  if (tail === null) return out;
  if (tail.len + 1 < page.width - col - (closing + 1) && tail.len + 1 + written + (closing + 1) <= page.maxLine && tail.simple) {
    return out + sep + write(tail);
  }
  return `${out}${sep}\n${indent}${pp(tail, firstCol, page, indent, closing + 1, 0)}`;
}

// An element and the width it takes: its length when it is simple and fits,
// else the whole line, so that the next element starts a new one.
function ppElement(e, col, page, indent, closing, written) {
  if (fits(e, col, page, closing, written) && e.simple) return [write(e), e.len];
  return [pp(e, col, page, indent, closing, written), page.width];
}

function ppMap(pairs, col, page, indent, closing, written) {
  const [text, width] = ppPair(pairs[0], col, page, indent, lastDepth(pairs.length, 0, closing), written);
  return text + ppPairsTail(pairs, 1, col, col + width, page, indent, closing, width);
}

function ppPairsTail(pairs, i, firstCol, col, page, indent, closing, written) {
  let out = '';
  for (; i < pairs.length; i++) {
    const pair = pairs[i];
    const depth = lastDepth(pairs.length, i, closing);
    const elen = 1 + pair.len;
    if (fitsAfter(elen, col, page, written, depth) && pair.simple) {
      out += `,${writePair(pair)}`;
      col += elen;
      written += elen;
    } else {
      const [text, width] = ppPair(pair, firstCol, page, indent, depth, 0);
      out += `,\n${indent}${text}`;
      col = firstCol + width;
      written = width;
    }
  }
  return out;
}

const mapValueIndent = (tagIndent) => (tagIndent > 0 ? tagIndent : 4);

function ppPair(pair, col, page, indent, closing, written) {
  if (fits(pair, col, page, closing, written)) return [writePair(pair), pair.simple ? pair.len : page.width];
  const i = mapValueIndent(page.tagIndent);
  const valueInd = indent + ' '.repeat(i);
  const key = pp(pair.key, col, page, indent, closing, written);
  return [`${key} =>\n${valueInd}${pp(pair.value, col + i, page, valueInd, closing, 0)}`, page.width];
}

// The bytes filled along lines of n characters.
function ppBytes(p, col, page, indent, closing, written) {
  const n0 = Math.max(8, Math.min(page.width - col, page.maxLine - 4 - written) - closing);
  let n = n0;
  const out = new TextBuilder();
  out.add('<<');
  const values = p.values;
  const last = values.length - 1;
  for (let i = 0; i < last; i++) {
    const len = digits(values[i]) + 1;
    if (n - len < 0) {
      out.add(`\n${indent}${values[i]},`);
      n = n0 - len;
    } else {
      out.add(`${values[i]},`);
      n -= len;
    }
  }
  out.add(digits(values[last]) > n ? `\n${indent}${values[last]}` : `${values[last]}`);
  out.add('>>');
  return out.text();
}

// The indentation for tagged tuples: the first of -1 (align after the tag)
// and 4 under which every tagged tuple can be laid out, else 1. cind* walk
// the layout as pp* would, writing nothing, and throw NO_GOOD where a tagged
// tuple would reach too far right.
const NO_GOOD = Symbol('no good');

function cind(p, col, page, closing, written) {
  if (fits(p, col, page, closing, written)) return page.tagIndent;
  switch (p.type) {
    case LIST:
      return cindList(p.items, 0, p.tail, col + 1, page, closing, written + 1);
    case TUPLE:
      if (p.tagged) return cindTagTuple(p.items, col, page, closing, written + 1);
      return cindList(p.items, 0, null, col + 1, page, closing, written + 1);
    case MAP:
      return cindMap(p.pairs, col + 2, page, closing, written + 2);
    default:
      return page.tagIndent;
  }
}

function cindTagTuple(items, col, page, closing, written) {
  const tlen = items[0].len;
  const tagInd = tlen + 2;
  const tcol = col + tagInd;
  const half = Math.floor(page.width / 2);
  if (page.tagIndent > 0 && tagInd > page.tagIndent) {
    const col1 = col + page.tagIndent;
    if (page.maxLine + col1 <= page.width || col1 <= half) return cindTail(items, 1, null, col1, tcol, page, closing, written + tlen);
    throw NO_GOOD;
  }
  if (page.maxLine + tcol < page.width || tcol < half) return cindList(items, 1, null, tcol, page, closing, written + tlen + 1);
  throw NO_GOOD;
}

function cindMap(pairs, col, page, closing, written) {
  const width = cindPair(pairs[0], col, page, lastDepth(pairs.length, 0, closing), written);
  return cindPairsTail(pairs, 1, col, col + width, page, closing, written + width);
}

function cindPairsTail(pairs, i, firstCol, col, page, closing, written) {
  for (; i < pairs.length; i++) {
    const pair = pairs[i];
    const depth = lastDepth(pairs.length, i, closing);
    const elen = 1 + pair.len;
    if (fitsAfter(elen, col, page, written, depth) && pair.simple) {
      col += elen;
      written += elen;
    } else {
      const width = cindPair(pair, firstCol, page, depth, 0);
      col = firstCol + width;
      written = width;
    }
  }
  return page.tagIndent;
}

function cindPair(pair, col, page, closing, written) {
  if (fits(pair, col, page, closing, written)) return pair.simple ? pair.len : page.width;
  cind(pair.key, col, page, closing, written);
  cind(pair.value, col + mapValueIndent(page.tagIndent), page, closing, 0);
  return page.width;
}

function cindList(items, start, tail, firstCol, page, closing, written) {
  const depth = start + 1 < items.length ? 0 : closing + 1;
  const width = cindElement(items[start], firstCol, page, depth, written);
  return cindTail(items, start + 1, tail, firstCol, firstCol + width, page, closing, written + width);
}

function cindTail(items, i, tail, firstCol, col, page, closing, written) {
  for (; i < items.length; i++) {
    const e = items[i];
    const depth = lastDepth(items.length, i, closing);
    const elen = 1 + e.len;
    if (fitsAfter(elen, col, page, written, depth) && e.simple) {
      col += elen;
      written += elen;
    } else {
      const width = cindElement(e, firstCol, page, depth, 0);
      col = firstCol + width;
      written = width;
    }
  }
  if (tail === null) return page.tagIndent;
  if (tail.len + 1 < page.width - col - (closing + 1) && tail.len + 1 + written + (closing + 1) <= page.maxLine && tail.simple) return page.tagIndent;
  return cind(tail, col, page, closing + 1, 0);
}

function cindElement(e, col, page, closing, written) {
  if (fits(e, col, page, closing, written) && e.simple) return e.len;
  cind(e, col, page, closing, written);
  return page.width;
}

function tagIndent(p, col, width, maxLine) {
  for (const candidate of [-1, 4]) {
    try {
      return cind(p, col, { width, maxLine, tagIndent: candidate }, 0, 0);
    } catch (err) {
      if (err !== NO_GOOD) throw err;
    }
  }
  return 1;
}

// The piece laid out in lines of `width` characters, starting at column 1.
function layout(p, width) {
  const col = 1;
  const maxLine = p.len;
  if (p.type === LEAF || (p.len < width - col && p.len <= maxLine)) return write(p);
  const page = { width, maxLine, tagIndent: tagIndent(p, col, width, maxLine) };
  return pp(p, col, page, '', 0, 0);
}

// A bitstring of a partial last byte: its whole bytes, then the last one's
// counted bits as "value:bits", filled along lines as a binary's bytes are.
function bitBytes(whole, last) {
  return bytes([...whole, last]);
}

module.exports = { leaf, bytes, bitBytes, list, tuple, map, layout, TextBuilder, tooLong };
