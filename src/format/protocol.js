'use strict';

// The protocols between the add-on's C++ and its own JavaScript, in one
// table each. Nothing else numbers them: the build step that embeds the
// JavaScript (src/napi/embed_js.js) writes them out as a C++ header
// (protocol.h, in the build's intermediate directory) and as the object
// handed to every embedded file's factory, and the tests require this file.
//
// Each table is a list of names, numbered by their place (a flag table: bit
// 1 << place). Adding a name is one line; renumbering is moving lines. The
// name NAME_OF_THING of table tableName is `tableName.NAME_OF_THING` in
// JavaScript and `table_name::kNameOfThing` in C++; `kCount` (C++) and `COUNT` (JavaScript)
// say how many names a table has, and the add-on checks the counts it can
// when it loads.

const tables = {
  // The tag bytes of the external term format, with each tag's layout beside
  // it, shared by the decoder, the writer and the package's JavaScript
  // (lib/). Every integer of the format is big-endian unless said
  // otherwise; `Len` is a length in bytes or elements, `Atom` any atom term,
  // `Term` any term.
  tag: {
    type: 'uint8_t',
    values: {
      VERSION: 131, // Term | Distribution header: the version byte that starts a term
      DIST_HEADER: 68, // ...: a distribution header (atom cache); never inside a term
      DIST_FRAG_HEADER: 69, // ...: a fragment of a distribution header; never inside a term
      NEW_FLOAT: 70, // IEEE-754 double (8)
      BIT_BINARY: 77, // Len(4) Bits(1) Data(Len): a bitstring; only Bits bits of its last byte count, the most significant ones
      COMPRESSED: 80, // UncompressedSize(4) ZlibStream: the term after the version byte, compressed; only right after the version byte
      ATOM_CACHE_REF: 82, // Index(1): an atom of the distribution header's atom cache
      NEW_PID: 88, // Node(Atom) Id(4) Serial(4) Creation(4): a pid
      NEW_PORT: 89, // Node(Atom) Id(4) Creation(4): a port
      NEWER_REFERENCE: 90, // N(2) Node(Atom) Creation(4) Id(4 * N): a reference, N at most termLimit.REFERENCE_WORDS
      SMALL_INTEGER: 97, // Int(1): an integer 0..255
      INTEGER: 98, // Int(4): a signed 32-bit integer
      FLOAT: 99, // Text(31): a float as zero-padded decimal text (old)
      ATOM: 100, // Len(2) Latin-1(Len): an atom (deprecated form)
      REFERENCE: 101, // Node(Atom) Id(4) Creation(1): a reference (old)
      PORT: 102, // Node(Atom) Id(4) Creation(1): a port (old)
      PID: 103, // Node(Atom) Id(4) Serial(4) Creation(1): a pid (old)
      SMALL_TUPLE: 104, // Arity(1) Elements(Arity * Term): a tuple
      LARGE_TUPLE: 105, // Arity(4) Elements(Arity * Term): a tuple
      NIL: 106, // the empty list
      STRING: 107, // Len(2) Bytes(Len): a list of small integers 0..255
      LIST: 108, // Len(4) Elements(Len * Term) Tail(Term): a list; the tail is NIL for a proper list
      BINARY: 109, // Len(4) Data(Len): a binary
      SMALL_BIG: 110, // N(1) Sign(1) Digits(N): an integer, digits least significant first
      LARGE_BIG: 111, // N(4) Sign(1) Digits(N): the same for more digits
      // Size(4) Arity(1) Uniq(16) Index(4) NumFree(4) Module(Atom)
      // OldIndex(Term) OldUniq(Term) Pid(Term) Free(NumFree * Term): a local fun
      NEW_FUN: 112,
      EXPORT: 113, // Module(Atom) Function(Atom) Arity(small integer): fun M:F/A
      NEW_REFERENCE: 114, // N(2) Node(Atom) Creation(1) Id(4 * N): a reference (old)
      SMALL_ATOM: 115, // Len(1) Latin-1(Len): an atom (deprecated form)
      MAP: 116, // Arity(4) Pairs(Arity * (Key Value)): a map
      ATOM_UTF8: 118, // Len(2) UTF-8(Len): an atom of up to termLimit.ATOM_CHARACTERS characters
      SMALL_ATOM_UTF8: 119, // Len(1) UTF-8(Len): an atom of up to 255 bytes
      V4_PORT: 120, // Node(Atom) Id(8) Creation(4): a port with a 64-bit id
    },
  },
  // The limits of terms that every side keeps alike: the decoder, the
  // encoder's walk and writer, format and parse (lib/), the packet and
  // distribution code.
  termLimit: {
    type: 'uint32_t',
    values: {
      NESTING: 1000, // the containers decode (and format, parse) nests below the top-level term
      ATOM_CHARACTERS: 255, // the most characters of an atom, and so of a node's name
      REFERENCE_WORDS: 5, // the most 32-bit id words of a reference
      ARITY: 255, // the largest arity of a fun or an export fun
      FUN_UNIQ_BYTES: 16, // the bytes of a local fun's uniq
      U32_MAX: 4294967295, // the largest id, serial or creation of a pid, port or reference
      // The widths of ids that older nodes made and a node still expects of
      // the pids it is sent: a pid's id and serial, the creation of the old
      // forms, the first word of an old reference.
      PID_ID_BITS: 15,
      PID_SERIAL_BITS: 13,
      OLD_CREATION_BITS: 2,
      OLD_REFERENCE_ID_BITS: 18,
    },
  },
  // The decoder's tape operations (decoder/decode_tape.h describes each),
  // one Uint32Array word each, some followed by operands.
  op: {
    type: 'uint32_t',
    names: [
      'LEAF', // the next gathered value
      'NUMBER', // the next of the numbers
      'TRUE',
      'FALSE',
      'NULL',
      'ARRAY', // n: an array of the n values that follow
      'NUMBERS', // n: an array of the next n numbers
      'MAP', // n: an object of the n pairs that follow
      'KEY', // i: gathered value i, a property key or short text
      'LEAVES', // n: an array of the next n gathered values
      'BIG', // the next of the 64-bit big integers
      'BIG_TEXT', // the same, as decimal text
      'MIXED', // n k i1..ik: numbers with big integers at k places
      'MIXED_TEXT', // the same, the big integers as decimal text
      'ATOM', // i: the atom named by gathered value i
      'TUPLE', // the array that follows, made a Tuple
      'JS_MAP', // n: a Map of the n pairs that follow
      'FLOAT', // the next number as a Float
      'PID', // node, id, serial, creation
      'PORT', // node, id, creation
      'REFERENCE', // n | form (referenceForm): node, creation, n id words
      'EXPORT', // module, function, arity
      'IMPROPER', // an ImproperList of the array and tail that follow
      'BYTES', // n: a Buffer of n bytes, packed in the next (n + 7) / 8 numbers
      'FUN', // module, arity, index, 16 bytes of uniq (two numbers, as BYTES); then an ARRAY of old index, old uniq, pid, free values
      'BIT_BINARY', // a Buffer (the next gathered value) and its last byte's bits (a number)
      'KEPT', // i: the property key the environment keeps at place i (kept_keys.h)
      'KEPT_ATOM', // i: the atom of the name the environment keeps at place i
    ],
  },
  // The operand of REFERENCE: its count of id words (at most
  // termLimit.REFERENCE_WORDS, below WORDS_MASK + 1) and the order of the
  // plain object's fields, { node, creation, id } or, for the oldest form,
  // { node, id, creation }.
  referenceForm: {
    type: 'uint32_t',
    values: {
      CREATION_FIRST: 0,
      ID_FIRST: 256,
      WORDS_MASK: 255,
    },
  },
  // The builder's flags (the third argument of build).
  buildFlag: {
    type: 'uint32_t',
    flags: true,
    names: [
      'DEEP', // containers nest deeper than the recursive walk goes
      'EXACT', // the tape holds terms of the exact mode
      'LENT', // ops and numbers are the environment's tape, which the builder keeps hold of
    ],
  },
  // decode's options as flags (napi/options.js).
  decodeFlag: {
    type: 'uint32_t',
    flags: true,
    names: ['BIGINTS_AS_STRINGS', 'TERMS', 'BUFFERS', 'NUMBERS_WHEN_SAFE', 'USED'],
  },
  // The places of DECODE_OPTION_VALUES: the flags, then the two limits (-1:
  // none).
  decodeOptionSlot: {
    type: 'uint32_t',
    names: ['FLAGS', 'MAX_INFLATED', 'MAX_BIG_INT_BYTES'],
  },
  // The places of HAND_OVER, the builder's record of the small-term
  // hand-over (lentTape), which only the builder (handedOver) and the
  // decoder's cache (DecoderCache in napi/ctx.h) touch: HANDED_OVER is set
  // to 1 by the decoder when it leaves a term on the lent tape for decode's
  // JavaScript to build, and cleared by the builder; TAPE_BUSY is 1 while
  // the builder builds it, when a decode started meanwhile (from a setter)
  // must not take the tape.
  handOverSlot: {
    type: 'uint32_t',
    names: ['HANDED_OVER', 'TAPE_BUSY'],
  },
  // The places of ENCODE_OPTION_VALUES: how the output is compressed (the
  // compression table), zlib's level (-1 for its default), the minor
  // version, the walk's flags, and the walk's nesting budget (the levels
  // allowed below the top-level value, plus one).
  encodeOptionSlot: {
    type: 'uint32_t',
    names: ['COMPRESS', 'COMPRESSION_LEVEL', 'MINOR_VERSION', 'WALK_FLAGS', 'DEPTH_BUDGET'],
  },
  // How encode compresses its output: not at all; always (`compress:
  // true`); or as Erlang's {compressed, Level}, only where that makes the
  // output smaller (`compressionLevel` alone).
  compression: {
    type: 'uint32_t',
    names: ['NONE', 'ALWAYS', 'WHEN_SMALLER'],
  },
  // What encode's options ask of the walk (its second argument).
  walkFlag: {
    type: 'int32_t',
    flags: true,
    names: [
      'ATOM_KEYS', // the string keys of objects as atoms
      'DETERMINISTIC', // every map closed with MAP_END, every improper list with IMPROPER_END
      'POOLED', // not the walk's: an output below POOLED_OUTPUT_BYTES is a slice of a shared slab
      'SAFE_INTEGERS', // integral numbers beyond 32 bits, up to 2^53 - 1 either way, written as integers
    ],
  },
  // The encoder walk's limits that the writer checks too.
  encodeLimit: {
    type: 'uint32_t',
    values: {
      SEGMENT_UNITS: 16384, // the most UTF-16 units in one segment
      SMALL_OUTPUT_BYTES: 64, // output up to this long is made a Buffer in JavaScript
      POOLED_OUTPUT_BYTES: 4096, // with the pooled option, output below this too; the window's length
      SLAB_BYTES: 65536, // the length of a slab that pooled outputs are slices of
      KEPT_KEYS: 4096, // the most keys whose bytes the writer keeps between calls
      KEPT_KEY_UNITS: 64, // the most UTF-16 units of a key kept
    },
  },
  // A term that decode's JavaScript builds from the lent tape (HANDED_OVER)
  // has at most VALUES values made along the way (its strings): the first
  // is what the decoder's call returns, the others it leaves in the
  // builder's array of them (LENT_VALUES), a Node-API store each, which
  // costs about half the call to the builder they spare.
  lentTape: {
    type: 'uint32_t',
    values: {
      VALUES: 2,
    },
  },
  // The encoder's tape kinds (encoder/encode_tape.h describes each), one
  // Uint8Array entry each; their data is in the lanes they name.
  tapeKind: {
    type: 'uint8_t',
    names: [
      'NIL', // atom nil
      'TRUE', // atom true
      'FALSE', // atom false
      'NUMBER', // floats: a number, written as the format says
      'FLOAT', // floats: always a float term
      'BIG64', // bigs: a BigInt of 64 bits
      'BIG_SIDE', // side: a larger BigInt
      'STR', // ints: UTF-16 length; the next piece of the segment
      'STR_SIDE', // ints: UTF-16 length; side: the string
      'KEY', // as STR, recorded for REF
      'KEY_SIDE', // as STR_SIDE, recorded
      'ATOM', // as STR, an atom, recorded
      'ATOM_SIDE', // as STR_SIDE, an atom, recorded
      'REF', // ints: a recorded key's or atom's number
      'SEGMENT', // the pieces after it are in the next segment
      'LIST', // ints: count; the elements, then LIST_END
      'LIST_END',
      'MAP', // ints: count; key and value of each pair
      'TUPLE', // ints: count; the elements
      'BINARY', // ints: length seen; side: a Uint8Array
      'PID', // ints: id, serial, creation; then the node's atom entry
      'PORT', // ints: the id's high and low 32 bits, creation; then the node's atom entry
      'REFERENCE', // ints: n, creation, the n id words; then the node's atom entry
      'EXPORT', // ints: arity; then the module's and function's atom entries
      'MAP_END', // the pairs of the MAP before are done (deterministic only)
      'IMPROPER_END', // the tail of an improper list is done (deterministic only)
      'FUN', // ints: arity, index, free count, uniq's 4 words; the module's atom entry, then old index, old uniq, pid, free values, FUN_END
      'FUN_END', // the local fun before is done
      'BIT_BINARY', // ints: bits in the last byte, length seen; side: a Uint8Array
      'KEEP', // ints: UTF-16 length, kept number; as KEY, its bytes kept by the writer under that number
      'KEPT', // ints: a kept number; the bytes of the key kept under it, written again
    ],
  },
  // The kinds of the term classes (src/napi/terms.js), 0 for any other value.
  termKind: {
    type: 'uint32_t',
    names: [
      'NONE',
      'ATOM',
      'PID',
      'PORT',
      'REFERENCE',
      'EXPORT_FUN',
      'IMPROPER_LIST',
      'FLOAT',
      'FUN',
      'BIT_BINARY',
    ],
  },
  // The helpers array that src/napi/helpers.js gives the C++.
  helper: {
    type: 'uint32_t',
    names: [
      'BUILD', // (ops, numbers, flags, bigs, leaves) => value
      'BUILD_FROM_ARGS', // (ops, numbers, flags, bigs, ...leaves) => value
      'ARRAY_OF', // (...xs) => xs
      'PUSH_ALL', // (a, ...xs) => a.push(...xs)
      'ENCODE_SHARED', // the walk's shared tape holder
      'MAX_BUFFER_LENGTH', // the largest Buffer, which bounds the output
      'TERMS', // the term classes
      'KEPT_KEYS', // the property keys the decoder keeps between calls (kept_keys.h)
      'OUTPUT_WINDOW', // a Uint8Array the encoder writes a small output into, or null
      'HEAP_ROOM', // () => bytes the JavaScript heap has left (Infinity if unknown)
      'DECODE_OPTION_VALUES', // a Float64Array of the decodeOptionSlot table
      'ENCODE_OPTION_VALUES', // a Float64Array of the encodeOptionSlot table
      'ENTRY_POINTS', // (readTerm, writeSharedTape, writeOwnTape) => { decode, unpack, encode, pack }
      'LENT_VALUES', // the array of the values of a term handed over on the lent tape, lentTape.VALUES places
      'NOTE_FAULT', // (error, code, offset, option) => error: errorInfo's record of an error the C++ throws
      'ERRORS', // { errorInfo, note }, which the package's entry points hand out (lib/errors.js)
      'HAND_OVER', // a Float64Array of the handOverSlot table, the builder's
      'OUTPUT_STATE', // a Float64Array of the outputSlot table
    ],
  },
  // The slots of an encoder tape holder.
  holderSlot: {
    type: 'uint32_t',
    names: ['KINDS', 'INTS', 'FLOATS', 'BIGS', 'SIDE', 'SEGMENTS', 'COUNTS'],
  },
  // The places of a holder's counts (a Float64Array).
  countSlot: {
    type: 'uint32_t',
    names: [
      'KINDS', // entries used in each lane...
      'INTS',
      'FLOATS',
      'BIGS',
      'SIDE',
      'SEGMENTS',
      'GENERATION', // changes when the shared lanes are replaced
      'SIDE_UNITS', // UTF-16 units of the strings in side
      'PIECES', // pieces of this call's tape written before it (writePiece)
    ],
  },
  // What the writer and src/encoder/output.js tell each other about an
  // output made in JavaScript (a Float64Array).
  outputSlot: {
    type: 'uint32_t',
    names: [
      'BYTES', // the writer's: the output's length
      'SLAB_AT', // the writer's: where in the slab it put the output, or -1 for the window
      'SLAB_USED', // output.js's: the bytes of the slab handed out so far
    ],
  },
};

// NAME_OF_THING => kNameOfThing
function cppName(name) {
  return `k${name
    .toLowerCase()
    .split('_')
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1))
    .join('')}`;
}

function valueOf(table, place) {
  return table.flags ? 2 ** place : place;
}

// [name, value] of each entry of a table.
function entriesOf(table) {
  if (table.values !== undefined) return Object.entries(table.values);
  return table.names.map((name, place) => [name, valueOf(table, place)]);
}

// The constants as JavaScript sees them: { op: { LEAF: 0, ..., COUNT: 24 }, ... }.
function constantsOf(all) {
  const out = {};
  for (const [space, table] of Object.entries(all)) {
    const c = {};
    const entries = entriesOf(table);
    for (const [name, value] of entries) c[name] = value;
    c.COUNT = entries.length;
    out[space] = Object.freeze(c);
  }
  return Object.freeze(out);
}

// The same as a C++ header.
function cppHeader(all) {
  const lines = [
    '// Written by src/napi/embed_js.js from src/format/protocol.js; do not edit.',
    '#pragma once',
    '',
    '#include <cstdint>',
    '',
  ];
  for (let [space, table] of Object.entries(all)) {
    const entries = entriesOf(table);
    const names = [...entries.map(([name]) => name), 'COUNT'];
    if (new Set(names).size !== names.length) throw new Error(`protocol: a name repeats in ${space}`);
    space = space.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);
    lines.push(`namespace ${space} {`);
    for (const [name, value] of entries) {
      lines.push(`constexpr ${table.type} ${cppName(name)} = ${value};`);
    }
    lines.push(`constexpr uint32_t kCount = ${entries.length};`);
    lines.push(`}  // namespace ${space}`, '');
  }
  return lines.join('\n');
}

const constants = constantsOf(tables);

module.exports = { tables, constants, cppHeader };
