'use strict';

// parse(text): an Erlang term written in Erlang's own syntax, as the shell
// and `format` print it, read into the values of the exact decode mode: the
// value that `decode(term_to_binary(T), { terms: true })` gives for the term
// T that Erlang reads from the same text. So `encode` writes that term back,
// and `parse(format(v))` is `v` for what the exact mode gives.
//
//   atoms         ok, 'quoted atom'      Atom; true, false: booleans; nil: null
//   integers      42, -7, 16#ff, $a, 1_000
//                 from -2^31 to 2^31-1 a number (as decode gives a small
//                 integer and an integer), beyond a BigInt (a big integer)
//   floats        1.5, -0.0, 2.0e10      a number; a Float when a number
//                 would encode as an integer (integral from -2^31 to 2^32-1,
//                 and -0.0)
//   tuples        {a, 1}                 Tuple
//   lists         [1, 2], [1 | t]        array; ImproperList
//   strings       "abc"                  a list of character codes (an array
//                 of numbers), as Erlang reads a string
//   binaries      <<"x">>, <<1, 2>>, <<"é"/utf8>>, <<1, 2:3>>
//                 a string when the bytes are UTF-8 (encode writes the same
//                 bytes back), else a Buffer; every one a Buffer with
//                 { binaries: 'buffer' }; a bit string is a BitBinary
//   maps          #{k => v}              Map, a repeated key's later value kept
//   export funs   fun m:f/2              ExportFun
//
// Pids, ports, references and local funs print as <0.1.0>, #Port<0.5>,
// #Ref<...> and #Fun<...>, which Erlang's own reading refuses too: they are
// refused here, with a message that says so. A full stop may end the text;
// % comments and white space are skipped.
//
// The text is read in one pass: a scanner cuts it into tokens (scan below),
// and a recursive descent over the tokens builds the values, at most as
// deep as decode nests (1,000 levels below the top).

const T = require('./terms.js');
const { encode } = require('./binding.js');
const { withCode } = require('./error-code.js');
const { termLimit } = require('../src/format/protocol.js').constants;
const { utf8Text } = require('./utf8-text.js');

const DEEPEST = termLimit.NESTING;
const SMALLEST_INTEGER = -(2 ** 31);
const LARGEST_INTEGER = 2 ** 31 - 1;
const LARGEST_WRITTEN_AS_INTEGER = 2 ** 32 - 1;

class ParseError extends Error {}

// Erlang's characters of names (Latin-1 included), as format tells them.
function isLower(c) {
  return (c >= 0x61 && c <= 0x7a) || (c >= 0xdf && c <= 0xff && c !== 0xf7);
}
function isUpper(c) {
  return (c >= 0x41 && c <= 0x5a) || (c >= 0xc0 && c <= 0xde && c !== 0xd7);
}
function isDigit(c) {
  return c >= 0x30 && c <= 0x39;
}
function isNameChar(c) {
  return isLower(c) || isUpper(c) || isDigit(c) || c === 0x5f || c === 0x40;
}
function isSpace(c) {
  return c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d || c === 0x0b || c === 0x0c || c === 0xa0;
}

// The words that cannot be bare atoms. `fun` begins an export fun.
const RESERVED = new Set([
  'after', 'and', 'andalso', 'band', 'begin', 'bnot', 'bor', 'bsl', 'bsr', 'bxor', 'case', 'catch',
  'cond', 'div', 'end', 'if', 'let', 'not', 'of', 'or', 'orelse', 'receive', 'rem', 'try',
  'when', 'xor',
]);

// The punctuation a term is written with; the longest first.
// `<`, `>` and `->` only begin what is refused with its own message (a
// pid's <0.1.0>, a local fun's fun() -> ... end).
const PUNCTUATION = ['<<', '>>', '=>', '->', '#{', '{', '}', '[', ']', '(', ')', ',', '|', ':', '/', '-', '+', '.', '#', '<', '>'];

// Token kinds.
const ATOM = 'atom';
const INTEGER = 'integer';
const FLOAT = 'float';
const STRING = 'string';
const PUNCT = 'punctuation';
const VAR = 'variable';
const END = 'end of text';

// Cuts the text into tokens: { kind, value, at } (at: the offset in the
// text, for messages).
function scan(text) {
  const tokens = [];
  let at = 0;
  const code = (i) => (i < text.length ? text.codePointAt(i) : -1);
  while (at < text.length) {
    const c = code(at);
    if (isSpace(c)) {
      at++;
      continue;
    }
    if (c === 0x25) {
      // % comment, to the end of the line
      while (at < text.length && text[at] !== '\n') at++;
      continue;
    }
    const start = at;
    if (isDigit(c)) {
      const number = scanNumber(text, at);
      tokens.push({ kind: number.kind, value: number.value, at: start });
      at = number.end;
    } else if (isLower(c)) {
      while (at < text.length && isNameChar(code(at))) at++;
      tokens.push({ kind: ATOM, value: text.slice(start, at), at: start, bare: true });
    } else if (isUpper(c) || c === 0x5f) {
      while (at < text.length && isNameChar(code(at))) at++;
      tokens.push({ kind: VAR, value: text.slice(start, at), at: start });
    } else if (c === 0x27 || c === 0x22) {
      const quoted = scanQuoted(text, at + 1, c);
      tokens.push({ kind: c === 0x27 ? ATOM : STRING, value: quoted.chars, at: start });
      at = quoted.end;
    } else if (c === 0x24) {
      // $c: the character's code
      if (at + 1 >= text.length) fail(text, 'a character after $', at);
      const char = text[at + 1] === '\\' ? scanEscape(text, at + 2) : { char: code(at + 1), end: at + 1 + (code(at + 1) > 0xffff ? 2 : 1) };
      tokens.push({ kind: INTEGER, value: BigInt(char.char), at: start });
      at = char.end;
    } else {
      const punct = PUNCTUATION.find((p) => text.startsWith(p, at));
      if (punct === undefined) throw new ParseError(`the character ${JSON.stringify(String.fromCodePoint(c))} at ${where(text, at)} is no part of a term`);
      tokens.push({ kind: PUNCT, value: punct, at: start });
      at += punct.length;
    }
  }
  tokens.push({ kind: END, value: '', at: text.length });
  return tokens;
}

// Digits with _ between them (1_000), as Erlang allows since OTP 23.
function digitsAt(text, at, isDigitOf) {
  let end = at;
  while (end < text.length && (isDigitOf(text[end]) || (text[end] === '_' && end > at && end + 1 < text.length && isDigitOf(text[end + 1])))) end++;
  return end;
}

const decimal = (ch) => ch >= '0' && ch <= '9';

// An integer (decimal, or Base#digits for bases 2 to 36) or a float
// (digits.digits, then e, an optional sign and digits).
function scanNumber(text, at) {
  const end = digitsAt(text, at, decimal);
  const digits = text.slice(at, end).replaceAll('_', '');
  if (text[end] === '#') {
    const base = Number(digits);
    if (base < 2 || base > 36) fail(text, `a base from 2 to 36, not ${digits}`, at);
    const isDigitOf = (ch) => {
      const d = parseInt(ch, 36);
      return !Number.isNaN(d) && d < base;
    };
    const last = digitsAt(text, end + 1, isDigitOf);
    if (last === end + 1) fail(text, `digits of base ${base}`, end + 1);
    let value = 0n;
    for (const ch of text.slice(end + 1, last).replaceAll('_', '')) value = value * BigInt(base) + BigInt(parseInt(ch, 36));
    return { kind: INTEGER, value, end: last };
  }
  if (text[end] === '.' && decimal(text[end + 1] ?? '')) {
    let last = digitsAt(text, end + 1, decimal);
    if ((text[last] === 'e' || text[last] === 'E')) {
      let exponent = last + 1;
      if (text[exponent] === '+' || text[exponent] === '-') exponent++;
      const after = digitsAt(text, exponent, decimal);
      if (after === exponent) fail(text, 'the digits of an exponent', exponent);
      last = after;
    }
    const value = Number(text.slice(at, last).replaceAll('_', ''));
    if (!Number.isFinite(value)) fail(text, 'a float within the range of a double', at);
    return { kind: FLOAT, value, end: last };
  }
  return { kind: INTEGER, value: BigInt(digits), end };
}

// The characters of a quoted atom or string, to the closing quote; gives
// their codes.
function scanQuoted(text, at, quote) {
  const chars = [];
  for (;;) {
    if (at >= text.length) fail(text, `the closing ${String.fromCharCode(quote)}`, at);
    const c = text.codePointAt(at);
    if (c === quote) return { chars, end: at + 1 };
    if (c === 0x5c) {
      const escaped = scanEscape(text, at + 1);
      chars.push(escaped.char);
      at = escaped.end;
    } else {
      chars.push(c);
      at += c > 0xffff ? 2 : 1;
    }
  }
}

// The escapes of Erlang's quoted text, after the backslash: \n and the
// other letters, \NNN (octal), \xHH and \x{H...}, \^c (control
// characters); any other character stands for itself.
const ESCAPES = { b: 8, d: 127, e: 27, f: 12, n: 10, r: 13, s: 32, t: 9, v: 11 };
const octal = (ch) => ch >= '0' && ch <= '7';
const hex = (ch) => /^[0-9a-fA-F]$/.test(ch);

function scanEscape(text, at) {
  if (at >= text.length) fail(text, 'a character after \\', at);
  const ch = text[at];
  if (octal(ch)) {
    let end = at;
    while (end < at + 3 && octal(text[end] ?? '')) end++;
    return { char: parseInt(text.slice(at, end), 8), end };
  }
  if (ch === 'x') {
    if (text[at + 1] === '{') {
      const close = text.indexOf('}', at + 2);
      const digits = close < 0 ? '' : text.slice(at + 2, close);
      if (digits === '' || ![...digits].every(hex)) fail(text, 'hexadecimal digits in \\x{...}', at);
      const char = parseInt(digits, 16);
      if (char > 0x10ffff || (char >= 0xd800 && char <= 0xdfff)) fail(text, 'a Unicode character in \\x{...}', at);
      return { char, end: close + 1 };
    }
    if (!hex(text[at + 1] ?? '') || !hex(text[at + 2] ?? '')) fail(text, 'two hexadecimal digits after \\x', at);
    return { char: parseInt(text.slice(at + 1, at + 3), 16), end: at + 3 };
  }
  if (ch === '^') {
    if (at + 1 >= text.length) fail(text, 'a character after \\^', at);
    return { char: text.codePointAt(at + 1) & 31, end: at + 2 };
  }
  if (Object.hasOwn(ESCAPES, ch)) return { char: ESCAPES[ch], end: at + 1 };
  const c = text.codePointAt(at);
  return { char: c, end: at + (c > 0xffff ? 2 : 1) };
}

// Where an offset of the text is, as line and column (from 1).
function where(text, at) {
  const before = text.slice(0, at);
  return `line ${before.split('\n').length}, column ${at - before.lastIndexOf('\n')}`;
}

function fail(text, expected, at) {
  throw new ParseError(`${expected} was expected at ${where(text, at)}`);
}

// The reader: the tokens, the place of the next, and the options.
class Reader {
  constructor(text, binaries) {
    this.text = text;
    this.tokens = scan(text);
    this.next = 0;
    this.binaries = binaries;
  }

  peek() {
    return this.tokens[this.next];
  }

  take() {
    return this.tokens[this.next++];
  }

  isPunct(value) {
    const token = this.peek();
    return token.kind === PUNCT && token.value === value;
  }

  expect(value) {
    const token = this.take();
    if (token.kind !== PUNCT || token.value !== value) this.unexpected(token, `'${value}'`);
    return token;
  }

  // Where a token is, as line and column (from 1), for messages.
  where(token) {
    return where(this.text, token.at);
  }

  unexpected(token, expected) {
    const found = token.kind === END ? 'the end of the text'
      : token.kind === STRING ? 'a string'
        : token.kind === ATOM && !token.bare ? `the atom '${atomText(token.value)}'`
          : `'${token.value}'`;
    throw new ParseError(`${found} at ${this.where(token)}, where ${expected} was expected`);
  }

  // One term, `depth` levels below the top.
  term(depth) {
    if (depth > DEEPEST) throw withCode(new Error('Reached nesting limit'), 'ERR_ETF_TOO_DEEP');
    const token = this.take();
    switch (token.kind) {
      case INTEGER:
        return integer(token.value);
      case FLOAT:
        return floating(token.value);
      case STRING:
        return this.strings(token);
      case ATOM:
        if (token.bare && token.value === 'fun') return this.exportFun();
        if (token.bare && RESERVED.has(token.value)) this.unexpected(token, 'a term');
        return atomValue(token.bare ? token.value : atomText(token.value));
      case VAR:
        throw new ParseError(`the variable ${token.value} at ${this.where(token)}: a term holds no variables`);
      case PUNCT:
        break;
      default:
        this.unexpected(token, 'a term');
    }
    switch (token.value) {
      case '-':
      case '+':
        return this.signed(token);
      case '{':
        return tupleOf(this.elements('}', depth + 1));
      case '[':
        return this.list(depth + 1);
      case '#{':
        return this.map(depth + 1);
      case '<<':
        return this.binary(token);
      case '<':
        throw new ParseError(`a pid at ${this.where(token)}: a pid cannot be read from text (Erlang's shell cannot read one back either)`);
      case '#':
        return this.printedOnly(token);
      default:
        return this.unexpected(token, 'a term');
    }
  }

  // -5, +1.5, -(-1): Erlang reads a sign before a number as part of it.
  signed(token) {
    const number = this.take();
    const negative = token.value === '-';
    if (number.kind === INTEGER) return integer(negative ? -number.value : number.value);
    if (number.kind === FLOAT) return floating(negative ? -number.value : number.value);
    return this.unexpected(number, 'a number after the sign');
  }

  // #Port<...>, #Ref<...>, #Fun<...>: how Erlang prints what it cannot read.
  printedOnly(token) {
    const name = this.peek();
    const what = { Port: 'a port', Ref: 'a reference', Fun: 'a local fun' }[name.value];
    if (name.kind === VAR && what !== undefined) {
      throw new ParseError(`${what} at ${this.where(token)}: ${what} cannot be read from text (Erlang's shell cannot read one back either)`);
    }
    return this.unexpected(token, 'a term');
  }

  // Strings side by side are one ("ab" "c" is "abc"), as Erlang reads them.
  strings(first) {
    const chars = first.value.slice();
    while (this.peek().kind === STRING) append(chars, this.take().value);
    return chars.map((c) => integer(BigInt(c)));
  }

  // Terms separated by commas, to `close`.
  elements(close, depth) {
    const elements = [];
    if (this.isPunct(close)) {
      this.take();
      return elements;
    }
    for (;;) {
      elements.push(this.term(depth));
      const token = this.take();
      if (token.kind === PUNCT && token.value === close) return elements;
      if (token.kind !== PUNCT || token.value !== ',') this.unexpected(token, `',' or '${close}'`);
    }
  }

  // [a, b], [a, b | Tail]: a tail that is a list goes on with its elements.
  list(depth) {
    const elements = [];
    if (this.isPunct(']')) {
      this.take();
      return elements;
    }
    for (;;) {
      elements.push(this.term(depth));
      const token = this.take();
      if (token.kind === PUNCT && token.value === ']') return elements;
      if (token.kind === PUNCT && token.value === '|') {
        const tail = this.term(depth);
        this.expect(']');
        if (Array.isArray(tail) && !T.Tuple.isTuple(tail)) return elements.concat(tail);
        if (tail instanceof T.ImproperList) return new T.ImproperList(elements.concat(tail.elements), tail.tail);
        return new T.ImproperList(elements, tail);
      }
      if (token.kind !== PUNCT || token.value !== ',') this.unexpected(token, "',', '|' or ']'");
    }
  }

  // #{K => V, ...}. Keys equal as terms are one key, the later value kept
  // (as Erlang builds a map from its text); the key is the first written.
  map(depth) {
    const map = new Map();
    const keys = new Map(); // the key's term bytes -> the key
    if (this.isPunct('}')) {
      this.take();
      return map;
    }
    for (;;) {
      const key = this.term(depth);
      this.expect('=>');
      const value = this.term(depth);
      const id = encode(key, { maxDepth: DEEPEST }).toString('latin1');
      const known = keys.get(id);
      if (known === undefined) keys.set(id, key);
      map.set(known === undefined ? key : known, value);
      const token = this.take();
      if (token.kind === PUNCT && token.value === '}') return map;
      if (token.kind !== PUNCT || token.value !== ',') this.unexpected(token, "',' or '}'");
    }
  }

  // fun Module:Function/Arity
  exportFun() {
    const mod = this.atomName();
    this.expect(':');
    const fun = this.atomName();
    this.expect('/');
    const arity = this.take();
    if (arity.kind !== INTEGER || arity.value < 0n || arity.value > 255n) this.unexpected(arity, 'an arity from 0 to 255');
    return new T.ExportFun(mod, fun, Number(arity.value));
  }

  atomName() {
    const token = this.take();
    if (token.kind !== ATOM) {
      if (token.kind === PUNCT && token.value === '(') {
        throw new ParseError(`a local fun at ${this.where(token)}: only fun Module:Function/Arity can be read from text`);
      }
      this.unexpected(token, 'an atom');
    }
    return token.bare ? token.value : atomText(token.value);
  }

  // <<Segment, ...>>: each segment an integer (of 8 bits, or :Size bits) or
  // a string (a byte a character, or with /utf8, /utf16 or /utf32 its
  // encoding), written one after another, most significant bit first.
  binary(open) {
    const bits = new BitWriter();
    if (this.isPunct('>>')) this.take();
    else {
      for (;;) {
        this.segment(bits);
        const token = this.take();
        if (token.kind === PUNCT && token.value === '>>') break;
        if (token.kind !== PUNCT || token.value !== ',') this.unexpected(token, "',' or '>>'");
      }
    }
    const bytes = bits.bytes();
    const last = bits.length % 8;
    if (last !== 0) return new T.BitBinary(bytes, last);
    if (this.binaries === BUFFERS) return bytes;
    const text = utf8Text(bytes);
    return text === null ? bytes : text;
  }

  segment(bits) {
    let token = this.take();
    let chars = null;
    let value = null;
    if (token.kind === STRING) {
      chars = token.value.slice();
      while (this.peek().kind === STRING) append(chars, this.take().value);
    } else {
      let negative = false;
      if (token.kind === PUNCT && (token.value === '-' || token.value === '+')) {
        negative = token.value === '-';
        token = this.take();
      }
      if (token.kind !== INTEGER) this.unexpected(token, 'an integer or a string in a binary');
      value = negative ? -token.value : token.value;
      // Most segments are bytes: those go as numbers.
      if (value >= -128n && value <= 255n) value = Number(value);
    }
    let size = 8;
    if (this.isPunct(':')) {
      this.take();
      const sizeToken = this.take();
      if (sizeToken.kind !== INTEGER) this.unexpected(sizeToken, 'a size in bits');
      if (sizeToken.value > BigInt(LONGEST_SEGMENT)) {
        throw new ParseError(`a segment of ${sizeToken.value} bits at ${this.where(sizeToken)}: a segment is at most ${LONGEST_SEGMENT} bits here`);
      }
      size = Number(sizeToken.value);
    }
    let type = 'integer';
    if (this.isPunct('/')) {
      this.take();
      const typeToken = this.take();
      if (typeToken.kind !== ATOM || !typeToken.bare || !['integer', 'utf8', 'utf16', 'utf32'].includes(typeToken.value)) {
        this.unexpected(typeToken, 'integer, utf8, utf16 or utf32');
      }
      type = typeToken.value;
    }
    const values = chars === null ? [value] : chars;
    for (const v of values) {
      if (type === 'integer') bits.integer(v, size);
      else bits.unicode(v, type);
    }
  }
}

const BUFFERS = 1;
// The widest segment read: 8 MiB of bits, so that a few characters of text
// cannot ask for gigabytes.
const LONGEST_SEGMENT = 2 ** 26;

// Bits written one after another, most significant first.
class BitWriter {
  constructor() {
    this.buffer = Buffer.alloc(16);
    this.length = 0; // in bits
  }

  bit(b) {
    const byte = this.length >> 3;
    if (byte >= this.buffer.length) {
      const larger = Buffer.alloc(this.buffer.length * 2);
      this.buffer.copy(larger);
      this.buffer = larger;
    }
    if (b) this.buffer[byte] |= 0x80 >> (this.length & 7);
    this.length++;
  }

  // The low `size` bits of an integer (two's complement for negatives), as
  // <<V:Size>> writes them.
  integer(value, size) {
    if (size === 8 && typeof value === 'number') {
      this.byte(value & 0xff);
      return;
    }
    // The bits as text, made once: shifting a wide integer once a byte
    // would take time that grows with the square of its width.
    const wrapped = BigInt.asUintN(size, BigInt(value));
    if (size % 8 === 0 && this.length % 8 === 0) {
      for (const b of Buffer.from(wrapped.toString(16).padStart(size / 4, '0'), 'hex')) this.byte(b);
      return;
    }
    const bits = size === 0 ? '' : wrapped.toString(2).padStart(size, '0');
    for (let i = 0; i < size; i++) this.bit(bits.charCodeAt(i) === 0x31);
  }

  byte(b) {
    if ((this.length & 7) !== 0) {
      for (let i = 7; i >= 0; i--) this.bit((b >> i) & 1);
      return;
    }
    const at = this.length >> 3;
    if (at >= this.buffer.length) {
      const larger = Buffer.alloc(this.buffer.length * 2);
      this.buffer.copy(larger);
      this.buffer = larger;
    }
    this.buffer[at] = b;
    this.length += 8;
  }

  unicode(char, type) {
    if (char > 0x10ffff || (char >= 0xd800 && char <= 0xdfff)) throw new ParseError(`a character that is not Unicode (${char}) in a /${type} segment`);
    if (type === 'utf8') for (const b of Buffer.from(String.fromCodePoint(char), 'utf8')) this.byte(b);
    else if (type === 'utf16') for (const b of Buffer.from(String.fromCodePoint(char), 'utf16le').swap16()) this.byte(b);
    else this.integer(BigInt(char), 32);
  }

  bytes() {
    return Buffer.from(this.buffer.subarray(0, (this.length + 7) >> 3));
  }
}

// An integer as decode gives it: a number from -2^31 to 2^31-1, as Erlang
// writes those (97, 98); a BigInt beyond, as Erlang writes a big integer.
function integer(value) {
  return value >= BigInt(SMALLEST_INTEGER) && value <= BigInt(LARGEST_INTEGER) ? Number(value) : value;
}

// A float as the exact mode gives it: a Float where a number would be
// written as an integer.
function floating(value) {
  if (Object.is(value, -0) || (Number.isInteger(value) && value >= SMALLEST_INTEGER && value <= LARGEST_WRITTEN_AS_INTEGER)) {
    return T.float(value);
  }
  return value;
}

// Long lists of values are copied one by one: spread into a call's
// arguments, a few hundred thousand would overflow the stack.
function append(target, values) {
  for (const v of values) target.push(v);
}

function tupleOf(elements) {
  const tuple = new T.Tuple(elements.length);
  for (let i = 0; i < elements.length; i++) tuple[i] = elements[i];
  return tuple;
}

// A quoted atom's name from its character codes; one longer than an atom
// can be is refused before it is made.
function atomText(chars) {
  if (chars.length > termLimit.ATOM_CHARACTERS) {
    throw new ParseError(`an atom of ${chars.length} characters: an atom is at most ${termLimit.ATOM_CHARACTERS}`);
  }
  return String.fromCodePoint(...chars);
}

function atomValue(name) {
  if (name === 'true') return true;
  if (name === 'false') return false;
  if (name === 'nil') return null;
  const characters = Array.from(name).length;
  if (characters > termLimit.ATOM_CHARACTERS) {
    throw new ParseError(`an atom of ${characters} characters: an atom is at most ${termLimit.ATOM_CHARACTERS}`);
  }
  return T.atom(name);
}

// Options: binaries, 'buffer' for every binary a Buffer; by default a
// binary whose bytes are UTF-8 is a string.
function parse(text, options) {
  if (typeof text !== 'string') throw withCode(new TypeError('parse takes the text of a term, a string'), 'ERR_ETF_INVALID_INPUT');
  let binaries = 0;
  if (options !== undefined) {
    if (typeof options !== 'object' || options === null) throw withCode(new TypeError('parse options must be an object'), 'ERR_ETF_INVALID_OPTION');
    if (options.binaries !== undefined && options.binaries !== 'buffer' && options.binaries !== 'auto') {
      throw withCode(new TypeError("The binaries option of parse must be 'auto' or 'buffer'"), 'ERR_ETF_INVALID_OPTION', 'binaries');
    }
    if (options.binaries === 'buffer') binaries = BUFFERS;
  }
  try {
    const reader = new Reader(text, binaries);
    const value = reader.term(0);
    if (reader.isPunct('.')) reader.take();
    const rest = reader.take();
    if (rest.kind !== END) reader.unexpected(rest, 'the end of the term');
    return value;
  } catch (err) {
    if (err instanceof ParseError) throw withCode(new SyntaxError(`Cannot read the term: ${err.message}`), 'ERR_ETF_SYNTAX');
    throw err;
  }
}

module.exports = { parse };
