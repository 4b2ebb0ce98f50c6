'use strict';

// format(value): the term that `encode(value)` writes, printed in Erlang's
// own syntax as `io_lib:format("~tp", [Term])` prints it with Erlang's
// default printable range (latin1), over lines of 80 characters.
//
// The value is first turned into a small tree of terms, mirroring encode's
// mapping (a string is a binary, an integral number an integer or a float as
// encode decides, an object a map of its own properties), so that map keys
// can be put in Erlang's order before anything is printed; then each term is
// printed and the pieces laid out over lines (format-layout.js).

const { isUint8Array, isMap, isProxy } = require('node:util').types;
const { Tuple } = require('./terms.js');
const { kindOf } = require('./binding.js').terms;
const layout = require('./format-layout.js');
const { withCode } = require('./error-code.js');
const { termKind, termLimit } = require('../src/format/protocol.js').constants;
const { utf8Text } = require('./utf8-text.js');

const mapForEach = Map.prototype.forEach;
const { MAX_LENGTH, MAX_STRING_LENGTH } = require('node:buffer').constants;

// encode's refusals of what cannot be written, made here before anything
// is built for the value: a count that alone shows the term larger than the
// largest Buffer, and the fields of the term classes out of range, with
// encode's own messages.
const TOO_LARGE = `The encoded term would be larger than the largest Buffer (${MAX_LENGTH} bytes)`;
const MAX_ENTRIES = 2 ** 32 - 1;
const TOO_MANY = `The term has more values than one encode takes (${MAX_ENTRIES})`;

function checkElements(n) {
  if (n > MAX_ENTRIES - 2) throw withCode(new Error(TOO_MANY), 'ERR_ETF_OUTPUT_TOO_LARGE');
  if (n * 2 + 7 > MAX_LENGTH) throw withCode(new Error(TOO_LARGE), 'ERR_ETF_OUTPUT_TOO_LARGE');
}

function checkPairs(n) {
  if (n * 4 + 6 > MAX_LENGTH) throw withCode(new Error(TOO_LARGE), 'ERR_ETF_OUTPUT_TOO_LARGE');
}

// The fields of the term classes, checked by the rules encode's walk
// checks them by (src/napi/term_fields.js), with its messages; format's
// errors carry their code as an own property too, as every subpath's do.
const fields = (() => {
  const rules = require('./binding.js').terms.fields;
  const { errorInfo } = require('./binding.js').errors;
  const checked = {};
  for (const [name, rule] of Object.entries(rules)) {
    checked[name] = (...args) => {
      try {
        return rule(...args);
      } catch (error) {
        throw withCode(error, errorInfo(error).code);
      }
    };
  }
  return checked;
})();

// The name of an atom field of a pid, port, reference or fun: what encode
// takes (a string or an Atom), and the true, false and null that decode
// gives for those atoms.
function atomName(field, what) {
  if (field === true) return 'true';
  if (field === false) return 'false';
  if (field === null) return 'nil';
  return fields.atomField(field, what);
}

// format nests as deep as decode does: 1,000 levels below the top. A value
// that contains itself ends there too.
const DEEPEST = termLimit.NESTING;

// Kinds of the tree's nodes, numbered in Erlang's term order: number < atom
// < reference < fun < port < pid < tuple < map < nil < list < binary.
// Integers and floats share the number rank; map keys put every integer
// before every float.
const NUMBER = 1;
const ATOM = 2;
const REFERENCE = 3;
const FUN = 4;
const PORT = 5;
const PID = 6;
const TUPLE = 7;
const MAP = 8;
const NIL = 9;
const LIST = 10;
const BINARY = 11;

// The kinds of the term classes, as the add-on's kindOf gives them.
const {
  ATOM: TERM_ATOM,
  PID: TERM_PID,
  PORT: TERM_PORT,
  REFERENCE: TERM_REFERENCE,
  EXPORT_FUN: TERM_EXPORT_FUN,
  IMPROPER_LIST: TERM_IMPROPER_LIST,
  FLOAT: TERM_FLOAT,
  FUN: TERM_FUN,
  BIT_BINARY: TERM_BIT_BINARY,
} = termKind;

const NIL_ATOM = { kind: ATOM, name: 'nil' };
const EMPTY_LIST = { kind: NIL };

function atomNode(name) {
  return { kind: ATOM, name };
}

// A JavaScript number as encode writes it: integral numbers from -2^31 to
// 2^32-1 are integers (-0 is 0), and under safeIntegers every integral
// number up to 2^53-1 either way; every other number a float.
function numberNode(n, how) {
  if (Number.isInteger(n) && ((n >= -2147483648 && n <= 4294967295) || (how.safeIntegers && Number.isSafeInteger(n)))) {
    return { kind: NUMBER, integer: true, value: BigInt(n) };
  }
  return { kind: NUMBER, integer: false, value: n };
}

function floatNode(n) {
  return { kind: NUMBER, integer: false, value: n };
}

function toTree(v, depth, how) {
  if (depth > DEEPEST) throw withCode(new Error('Reached nesting limit'), 'ERR_ETF_TOO_DEEP');
  switch (typeof v) {
    case 'undefined':
      return NIL_ATOM;
    case 'boolean':
      return atomNode(v ? 'true' : 'false');
    case 'number':
      return numberNode(v, how);
    case 'bigint':
      return { kind: NUMBER, integer: true, value: v };
    case 'string':
      return { kind: BINARY, bytes: Buffer.from(v, 'utf8') };
    case 'symbol':
      throw withCode(new Error('Symbols are not supported'), 'ERR_ETF_UNSUPPORTED_VALUE');
    case 'function':
      throw withCode(new Error('Functions are not supported'), 'ERR_ETF_UNSUPPORTED_VALUE');
    default:
      break;
  }
  if (v === null) return NIL_ATOM;
  const below = depth + 1;
  if (Tuple.isTuple(v)) {
    const n = v.length;
    checkElements(n);
    const elements = [];
    for (let i = 0; i < n; i++) elements.push(toTree(v[i], below, how));
    return { kind: TUPLE, elements };
  }
  // The term classes by their brands, as encode tells them apart: a Proxy
  // of a term is no term.
  switch (kindOf(v)) {
    case TERM_ATOM:
      return atomNode(v.name);
    case TERM_FLOAT:
      return floatNode(v.value);
    case TERM_IMPROPER_LIST: {
      const elements = fields.improperElements(v.elements);
      return listNode(elements, toTree(v.tail, below, how), below, how);
    }
    case TERM_PID: {
      const node = atomName(v.node, 'Pid node');
      const id = fields.u32Field(v.id, 'Pid id');
      const serial = fields.u32Field(v.serial, 'Pid serial');
      return { kind: PID, node, id, serial, creation: fields.u32Field(v.creation, 'Pid creation') };
    }
    case TERM_PORT: {
      const node = atomName(v.node, 'Port node');
      const id = fields.portId(v.id);
      return { kind: PORT, node, id, creation: fields.u32Field(v.creation, 'Port creation') };
    }
    case TERM_REFERENCE: {
      const node = atomName(v.node, 'Reference node');
      const creation = fields.u32Field(v.creation, 'Reference creation');
      const id = v.id;
      const words = [];
      for (let i = 0, n = fields.referenceWords(id); i < n; i++) words.push(fields.referenceWord(id, i));
      return { kind: REFERENCE, node, creation, id: words };
    }
    case TERM_EXPORT_FUN: {
      const mod = atomName(v.mod, 'ExportFun mod');
      const fun = atomName(v.fun, 'ExportFun fun');
      return { kind: FUN, mod, fun, arity: fields.arityField(v.arity, 'ExportFun arity') };
    }
    case TERM_FUN: {
      // Erlang prints a local fun by its module, old index and old uniq,
      // and orders local funs by module, index, old uniq and free values.
      const mod = atomName(v.module, 'Fun module');
      const arity = fields.arityField(v.arity, 'Fun arity');
      fields.funUniq(v.uniq);
      const funIndex = fields.u32Field(v.index, 'Fun index');
      const index = fields.i32Field(v.oldIndex, 'Fun oldIndex');
      const uniq = fields.i32Field(v.oldUniq, 'Fun oldUniq');
      const free = fields.funFree(v.free);
      return { kind: FUN, local: true, mod, fun: '', arity, index, uniq, funIndex,
        free: free.map((x) => toTree(x, below, how)) };
    }
    case TERM_BIT_BINARY: {
      const bytes = v.bytes;
      const bits = v.bits;
      fields.bitBinaryBytes(bytes);
      fields.bitBinaryBits(bits);
      return { kind: BINARY, bytes: Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength), bits };
    }
    default:
      break;
  }
  // As encode: a Proxy of an array is an object like any other, and a Map's
  // entries are read with Map.prototype.forEach, whatever its own methods.
  if (isUint8Array(v)) return { kind: BINARY, bytes: Buffer.from(v.buffer, v.byteOffset, v.byteLength) };
  if (Array.isArray(v) && !isProxy(v)) return listNode(v, EMPTY_LIST, below, how);
  const pairs = [];
  if (isMap(v)) {
    checkPairs(v.size);
    mapForEach.call(v, (value, key) => pairs.push([key, value]));
    for (const pair of pairs) {
      pair[0] = toTree(pair[0], below, how);
      pair[1] = toTree(pair[1], below, how);
    }
  } else {
    const names = Object.getOwnPropertyNames(v);
    checkPairs(names.length);
    for (const key of names) {
      pairs.push([propertyKey(key, how), toTree(v[key], below, how)]);
    }
  }
  pairs.sort((a, b) => compare(a[0], b[0], MAP_KEY_ORDER));
  return { kind: MAP, pairs };
}

// A property name as encode writes it: an array index (0 to 2^32-2, written
// the canonical way) is an integer, any other name a binary, or under
// atomKeys an atom.
function propertyKey(key, how) {
  const n = Number(key);
  if (Number.isInteger(n) && n >= 0 && n <= 4294967294 && String(n) === key) {
    return { kind: NUMBER, integer: true, value: BigInt(n) };
  }
  if (how.atomKeys) {
    // Characters, not UTF-16 units: a key of 255 emoji is an atom.
    if (key.length > termLimit.ATOM_CHARACTERS && !fields.atomLengthFits(key)) {
      throw withCode(new Error(`An atom name is at most ${termLimit.ATOM_CHARACTERS} characters`), 'ERR_ETF_ATOM_TOO_LONG');
    }
    return atomNode(key);
  }
  return { kind: BINARY, bytes: Buffer.from(key, 'utf8') };
}

// A list: its elements, then the tail. A tail that is itself a list (an
// array, or an improper list) continues it, as it does in Erlang.
function listNode(elements, tail, depth, how) {
  const n = elements.length;
  checkElements(n);
  const items = [];
  for (let i = 0; i < n; i++) items.push(toTree(elements[i], depth, how));
  while (tail.kind === LIST) {
    for (const item of tail.items) items.push(item);
    tail = tail.tail;
  }
  if (items.length === 0) return tail;
  return { kind: LIST, items, tail };
}

// Term order. Numbers compare by value; as map keys, integers come before
// floats (Erlang's map-key order), elsewhere an integer and a float of the
// same value are equal.
const TERM_ORDER = 0;
const MAP_KEY_ORDER = 1;

function compareNumbers(a, b, order) {
  if (order === MAP_KEY_ORDER && a.integer !== b.integer) return a.integer ? -1 : 1;
  if (a.integer && b.integer) return a.value < b.value ? -1 : a.value > b.value ? 1 : 0;
  const x = Number(a.value);
  const y = Number(b.value);
  return x < y ? -1 : x > y ? 1 : 0;
}

function compareStrings(a, b) {
  return Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
}

function compareAll(as, bs, order) {
  for (let i = 0; i < as.length && i < bs.length; i++) {
    const c = compare(as[i], bs[i], order);
    if (c !== 0) return c;
  }
  return as.length - bs.length;
}

function compareFields(a, b, fields) {
  for (const f of fields) {
    if (a[f] !== b[f]) return a[f] < b[f] ? -1 : 1;
  }
  return 0;
}

function compare(a, b, order) {
  if (a.kind !== b.kind) return a.kind - b.kind;
  switch (a.kind) {
    case NUMBER:
      return compareNumbers(a, b, order);
    case ATOM:
      return compareStrings(a.name, b.name);
    case BINARY:
      return Buffer.compare(a.bytes, b.bytes);
    case TUPLE:
      return a.elements.length - b.elements.length || compareAll(a.elements, b.elements, order);
    case LIST: {
      const c = compareAll(a.items, b.items, order);
      if (c !== 0 || a.items.length !== b.items.length) return c;
      return compare(a.tail, b.tail, order);
    }
    case MAP: {
      if (a.pairs.length !== b.pairs.length) return a.pairs.length - b.pairs.length;
      const keys = compareAll(a.pairs.map((p) => p[0]), b.pairs.map((p) => p[0]), MAP_KEY_ORDER);
      return keys || compareAll(a.pairs.map((p) => p[1]), b.pairs.map((p) => p[1]), order);
    }
    // Erlang's order of identifiers: pids by serial, id, node and
    // creation; ports by node, creation and id; references by node,
    // creation and then their words as one number, the last word the most
    // significant (a missing word counts as zero).
    case PID:
      return compareFields(a, b, ['serial', 'id']) || compareStrings(a.node, b.node) ||
        compareFields(a, b, ['creation']);
    case PORT:
      return compareStrings(a.node, b.node) || compareFields(a, b, ['creation']) ||
        (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
    case REFERENCE:
      return compareStrings(a.node, b.node) || compareFields(a, b, ['creation']) ||
        compareWords(a.id, b.id);
    case FUN:
      // Local funs before export funs.
      if (a.local !== b.local) return a.local ? -1 : 1;
      if (a.local) {
        return compareStrings(a.mod, b.mod) || compareWrapped(a.funIndex, b.funIndex) ||
          compareWrapped(a.uniq, b.uniq) || a.free.length - b.free.length ||
          compareAll(a.free, b.free, order);
      }
      return compareStrings(a.mod, b.mod) || compareStrings(a.fun, b.fun) || a.arity - b.arity;
    default:
      return 0;
  }
}

function compareWords(a, b) {
  for (let i = Math.max(a.length, b.length) - 1; i >= 0; i--) {
    const x = i < a.length ? a[i] : 0;
    const y = i < b.length ? b[i] : 0;
    if (x !== y) return x < y ? -1 : 1;
  }
  return 0;
}

// The sign of the 32-bit difference x - y, wrapping as Erlang's own
// comparison of a local fun's index and old uniq does.
function compareWrapped(x, y) {
  return Math.sign((x - y) | 0);
}

// Floats as Erlang prints them: the shortest digits that read back as the
// same float, in plain notation when that is no longer than the exponent
// form and the magnitude is below 2^53, else as d.ddde±x.
function formatFloat(v) {
  if (Number.isNaN(v) || !Number.isFinite(v)) return String(v); // no Erlang form
  if (v === 0) return Object.is(v, -0) ? '-0.0' : '0.0';
  const sign = v < 0 ? '-' : '';
  const [mantissa, exponent] = Math.abs(v).toExponential().split('e');
  const digits = mantissa.replace('.', '');
  const e = Number(exponent);
  const scientific = `${digits[0]}.${digits.slice(1) || '0'}e${e}`;
  let plain;
  if (e < 0) plain = `0.${'0'.repeat(-e - 1)}${digits}`;
  else if (digits.length <= e + 1) plain = `${digits}${'0'.repeat(e + 1 - digits.length)}.0`;
  else plain = `${digits.slice(0, e + 1)}.${digits.slice(e + 1)}`;
  const usePlain = plain.length <= scientific.length && Math.abs(v) < 2 ** 53;
  return sign + (usePlain ? plain : scientific);
}

// Atoms print bare when they start with a lowercase letter (Latin-1
// included) and go on with letters, digits, _ and @, and are no reserved
// word; otherwise in single quotes.
const RESERVED = new Set([
  'after', 'and', 'andalso', 'band', 'begin', 'bnot', 'bor', 'bsl', 'bsr', 'bxor', 'case', 'catch',
  'cond', 'div', 'end', 'fun', 'if', 'let', 'not', 'of', 'or', 'orelse', 'receive', 'rem', 'try',
  'when', 'xor',
]);

function isLower(c) {
  return (c >= 0x61 && c <= 0x7a) || (c >= 0xdf && c <= 0xff && c !== 0xf7);
}

function isNameChar(c) {
  return (
    isLower(c) ||
    (c >= 0x41 && c <= 0x5a) ||
    (c >= 0xc0 && c <= 0xde && c !== 0xd7) ||
    (c >= 0x30 && c <= 0x39) ||
    c === 0x5f ||
    c === 0x40
  );
}

// A lone surrogate is written as U+FFFD, as encode writes it.
function formatAtom(name) {
  const chars = Array.from(name, (ch) => {
    const c = ch.codePointAt(0);
    return c >= 0xd800 && c <= 0xdfff ? 0xfffd : c;
  });
  if (chars.length > 0 && isLower(chars[0]) && chars.every(isNameChar) && !RESERVED.has(name)) return name;
  let out = "'";
  for (const c of chars) out += quotedChar(c, 0x27);
  return `${out}'`;
}

// Escapes in quoted atoms and strings: the quote and the backslash, the
// named control characters, every other control character in octal.
const NAMED_ESCAPES = new Map([
  [0x08, '\\b'], [0x09, '\\t'], [0x0a, '\\n'], [0x0b, '\\v'],
  [0x0c, '\\f'], [0x0d, '\\r'], [0x1b, '\\e'], [0x7f, '\\d'],
]);

function quotedChar(c, quote) {
  if (c === quote || c === 0x5c) return `\\${String.fromCharCode(c)}`;
  const named = NAMED_ESCAPES.get(c);
  if (named !== undefined) return named;
  if (c < 0x20 || (c >= 0x80 && c < 0xa0)) return `\\${c.toString(8).padStart(3, '0')}`;
  return String.fromCodePoint(c);
}

// The characters that make a list or a binary print as text: Latin-1's
// printable characters and the named control characters but \d.
function isPrintable(c) {
  return (c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff) || (c >= 0x08 && c <= 0x0d) || c === 0x1b;
}

// chars: code points, or a string (read by code point).
function quoted(chars) {
  const out = new layout.TextBuilder();
  out.add('"');
  if (typeof chars === 'string') {
    for (const ch of chars) out.add(quotedChar(ch.codePointAt(0), 0x22));
  } else {
    for (const c of chars) out.add(quotedChar(c, 0x22));
  }
  out.add('"');
  return out.text();
}

// A list prints as a string when it is proper, not empty, and every element
// is an integer that is a printable character.
function printableChars(node) {
  if (node.tail.kind !== NIL) return null;
  const chars = [];
  for (const item of node.items) {
    if (item.kind !== NUMBER || !item.integer || item.value > 255n || !isPrintable(Number(item.value))) {
      return null;
    }
    chars.push(Number(item.value));
  }
  return chars;
}

function allPrintable(text) {
  for (const ch of text) if (!isPrintable(ch.codePointAt(0))) return false;
  return true;
}

// A binary that is UTF-8 holding characters beyond ASCII prints as
// <<"text"/utf8>> when they are all printable, else as its bytes; any other
// binary prints as <<"text">> when every byte is a printable Latin-1
// character, else as its bytes. (UTF-8 with a character beyond ASCII is
// fewer UTF-16 units than bytes.)
function binaryPiece(bytes) {
  if (bytes.length === 0) return layout.leaf('<<>>');
  const text = utf8Text(bytes);
  if (text !== null && text.length < bytes.length) {
    if (allPrintable(text)) return layout.leaf(`<<${quoted(text)}/utf8>>`);
  } else if (bytes.every(isPrintable)) {
    return layout.leaf(`<<${quoted(bytes)}>>`);
  }
  return layout.bytes(bytes);
}

// A bitstring prints as its bytes, the last as its counted bits:
// <<1,2,3:4>>.
function bitsPiece(bytes, bits) {
  return layout.bitBytes(bytes.subarray(0, bytes.length - 1), `${bytes[bytes.length - 1] >> (8 - bits)}:${bits}`);
}

// The tree's node as a piece of the layout.
function piece(node) {
  switch (node.kind) {
    case NUMBER:
      return layout.leaf(node.integer ? node.value.toString() : formatFloat(node.value));
    case ATOM:
      return layout.leaf(formatAtom(node.name), true);
    case BINARY:
      return node.bits === undefined || node.bits === 8 ? binaryPiece(node.bytes) : bitsPiece(node.bytes, node.bits);
    case NIL:
      return layout.leaf('[]');
    case LIST: {
      const chars = printableChars(node);
      if (chars !== null) return layout.leaf(quoted(chars));
      return layout.list(node.items.map(piece), node.tail.kind === NIL ? null : piece(node.tail));
    }
    case TUPLE:
      return node.elements.length === 0 ? layout.leaf('{}') : layout.tuple(node.elements.map(piece));
    case MAP:
      if (node.pairs.length === 0) return layout.leaf('#{}');
      return layout.map(node.pairs.map(([k, v]) => [piece(k), piece(v)]));
    case PID:
      return layout.leaf(`<${formatAtom(node.node)}.${node.id}.${node.serial}>`);
    case PORT:
      return layout.leaf(`#Port<${formatAtom(node.node)}.${node.id}>`);
    case REFERENCE:
      return layout.leaf(`#Ref<${[formatAtom(node.node), ...node.id.slice().reverse()].join('.')}>`);
    case FUN:
      if (node.local) return layout.leaf(`#Fun<${formatAtom(node.mod)}.${node.index}.${node.uniq}>`);
      return layout.leaf(`fun ${formatAtom(node.mod)}:${formatAtom(node.fun)}/${node.arity}`);
    default:
      throw withCode(new Error('Unknown term'), 'ERR_ETF_INTERNAL');
  }
}

// encode's options that change the term it writes, read as encode reads
// them: undefined is false.
function encodeFlag(options, name) {
  const v = options[name];
  if (v === undefined || typeof v === 'boolean') return v === true;
  throw withCode(new TypeError(`${name} must be a boolean, not ${typeof v === 'string' ? JSON.stringify(v) : String(v)}`), 'ERR_ETF_INVALID_OPTION', name);
}

// Options: width, the line length (80, as for ~tp; Infinity for one line);
// atomKeys and safeIntegers, as for encode, print the term encode writes
// under them. Options that are not an object are read like an empty one, as
// decode and encode read theirs (so `values.map(format)` works); null throws.
function format(value, options) {
  let width = 80;
  const how = { atomKeys: false, safeIntegers: false };
  if (options === null) throw withCode(new TypeError('format options must be an object'), 'ERR_ETF_INVALID_OPTION');
  if (typeof options === 'object') {
    if (options.width !== undefined) {
      width = options.width;
      if (!(width === Infinity || (Number.isSafeInteger(width) && width > 0))) {
        throw withCode(new TypeError(`width must be a whole number of characters above 0, or Infinity, not ${String(width)}`), 'ERR_ETF_INVALID_OPTION', 'width');
      }
    }
    how.atomKeys = encodeFlag(options, 'atomKeys');
    how.safeIntegers = encodeFlag(options, 'safeIntegers');
  }
  const p = piece(toTree(value, 0, how));
  // Laid out, the term is at least as long as on one line.
  if (p.len > MAX_STRING_LENGTH) throw layout.tooLong(p.len);
  return layout.layout(p, width);
}

module.exports = { format };
