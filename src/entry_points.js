// The package's four functions: decode and its alias unpack, encode and its
// alias pack. They are JavaScript, so that a call crosses into the add-on
// once: the options are read here (src/napi/options.js), encode's walk runs
// here (src/encoder/walk.js), and then one native call reads the term
// (decode_entry.cc) or writes the walk's tape (encode_entry.cc). A call from
// C++ back into JavaScript costs more than the whole of a small encode, and
// each of those steps was one.
//
// This file is embedded into the add-on and compiled once per environment;
// its value is a factory that helpers.js calls once, and which gives the
// function the add-on's registration calls with its three native functions.
(function makeEntryPoints(protocol, options, encodeWalk, output, builder) {
  'use strict';

  const { COMPRESS, COMPRESSION_LEVEL, MINOR_VERSION, WALK_FLAGS, DEPTH_BUDGET } = protocol.encodeOptionSlot;
  const { readDecode, decodeValues, readEncode, encodeValues, setDefaultEncode, DEFAULT_BUDGET } = options;
  const { handedOver } = builder;
  const { FLAGS } = protocol.decodeOptionSlot;
  const { TERMS } = protocol.decodeFlag;
  const { walk, sharedHolder, takeSharedWalk, releaseShared, setPieceWriter } = encodeWalk;
  const { SIDE, SEGMENTS } = protocol.holderSlot;
  const { slabArgument } = output;
  const madeOutput = output.output;
  const defineProperty = Object.defineProperty;

  // readTerm(input): the term of the bytes, under the options readDecode
  // left in its values; or, where the decoder hands the term over
  // (builder.handedOver), the first value of a term the builder makes here
  // from the tape the add-on lent it. writeSharedTape(segments, side, slab)
  // and writeOwnTape(holder, segments, side, slab): the Buffer of the tape
  // the walk wrote, in the shared holder (whose lanes and counts the add-on
  // keeps) or in a holder of its own, under the options in encode's values;
  // or, for an output of at most SMALL_OUTPUT_BYTES (under the pooled
  // option, below POOLED_OUTPUT_BYTES) where the output window is at hand,
  // undefined, the bytes being left for src/encoder/output.js. writePiece
  // is the walk's, for a tape it hands over in pieces.
  return function entryPoints(readTerm, writeSharedTape, writeOwnTape, writePiece) {
    setPieceWriter(writePiece);
    // decode(bytes, options): the options are read, getters included,
    // before the input is looked at; nothing of the caller's runs between
    // them and the read.
    function decode(input, opts) {
      readDecode(opts);
      const exact = (decodeValues[FLAGS] & TERMS) !== 0;
      return handedOver(exact, readTerm(input));
    }

    // encode(value, options): the options first, then the walk, whose
    // getters may run an encode of their own; that one leaves its options
    // in the shared values, so this call's are put back before the write.
    function encode(value, opts) {
      if (opts === undefined) return encodePlain(value);
      readEncode(opts);
      const compress = encodeValues[COMPRESS];
      const level = encodeValues[COMPRESSION_LEVEL];
      const minor = encodeValues[MINOR_VERSION];
      const flags = encodeValues[WALK_FLAGS];
      const holder = walk(value, flags, encodeValues[DEPTH_BUDGET]);
      encodeValues[COMPRESS] = compress;
      encodeValues[COMPRESSION_LEVEL] = level;
      encodeValues[MINOR_VERSION] = minor;
      encodeValues[WALK_FLAGS] = flags;
      return write(holder);
    }

    // encode(value) with every option at its default, which are put in the
    // shared values after the walk.
    // The defaults go in before the walk too: a tape the walk hands over in
    // pieces is written under the values there at its first piece.
    function encodePlain(value) {
      setDefaultEncode();
      const holder = walk(value, 0, DEFAULT_BUDGET);
      setDefaultEncode();
      return write(holder);
    }

    // The walk's tape to its output. A pooled output may go straight into
    // the current slab, which the writer is handed.
    function write(holder) {
      let out;
      if (takeSharedWalk()) {
        let written = false;
        try {
          out = holder === sharedHolder
            ? writeSharedTape(holder[SEGMENTS], holder[SIDE], slabArgument())
            : writeOwnTape(holder, holder[SEGMENTS], holder[SIDE], slabArgument());
          written = true;
        } finally {
          releaseShared(holder, written);
        }
      } else {
        out = writeOwnTape(holder, holder[SEGMENTS], holder[SIDE], slabArgument());
      }
      return out === undefined ? madeOutput() : out;
    }

    // The exports: four distinct functions with empty names (function
    // expressions that initialise no property or binding get none); stack
    // traces name the frame of decode or encode above, which they call.
    const exports = { decode: undefined, unpack: undefined, encode: undefined, pack: undefined };
    exports.decode = function (input, opts) { return decode(input, opts); };
    exports.unpack = function (input, opts) { return decode(input, opts); };
    exports.encode = function (value, opts) { return encode(value, opts); };
    exports.pack = function (value, opts) { return encode(value, opts); };
    // A length of 0, as a function Node-API makes has.
    for (const name of ['decode', 'unpack', 'encode', 'pack']) defineProperty(exports[name], 'length', { value: 0 });
    return exports;
  };
});
