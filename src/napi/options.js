// Reads decode's and encode's options for the public functions
// (src/entry_points.js): a Node-API call per option would cost more than a
// whole small decode, while JavaScript reads them at the speed of ordinary
// property reads. Each option is read once, getters included, in the order
// of the README's tables, before the input or the value is looked at; the
// values go to a Float64Array (decode_options.cc and encode_entry.cc read
// them there) once all are read, so that a call started from a getter
// cannot overwrite them.
//
// This file is embedded into the add-on and compiled once per environment;
// its value is a factory that helpers.js calls once.
(function makeOptions(protocol, faults) {
  'use strict';

  const Float64ArrayCtor = Float64Array;
  const fault = faults.fault;
  const floor = Math.floor;
  const keys = Object.keys;
  const { BIGINTS_AS_STRINGS, TERMS, BUFFERS, NUMBERS_WHEN_SAFE, USED } = protocol.decodeFlag;
  const { FLAGS, MAX_INFLATED, MAX_BIG_INT_BYTES } = protocol.decodeOptionSlot;
  const { COMPRESS, COMPRESSION_LEVEL, MINOR_VERSION, WALK_FLAGS, DEPTH_BUDGET } = protocol.encodeOptionSlot;
  const { NONE, ALWAYS, WHEN_SMALLER } = protocol.compression;
  const { ATOM_KEYS, DETERMINISTIC, POOLED, SAFE_INTEGERS } = protocol.walkFlag;
  const BINARIES = "The binaries option must be 'string' or 'buffer'";

  // decode's: [flags, maxInflated, maxBigIntBytes]; a limit of -1 is none.
  const decodeValues = new Float64ArrayCtor(protocol.decodeOptionSlot.COUNT);
  // encode's: [compression, level, minorVersion, the walk's flags, the
  // nesting budget] (protocol.encodeOptionSlot).
  const encodeValues = new Float64ArrayCtor(protocol.encodeOptionSlot.COUNT);

  // The error of an option's value: a plain Error, whose code
  // (ERR_ETF_INVALID_OPTION) and option errorInfo gives.
  function optionError(message, option) {
    return fault(message, 'ERR_ETF_INVALID_OPTION', -1, option);
  }

  // undefined and false: 0; true: the flag; anything else is refused.
  function flag(v, bit, name) {
    if (v === undefined || v === false) return 0;
    if (v === true) return bit;
    throw optionError('boolean_expected', name);
  }

  // A limit in bytes: undefined or Infinity for none (-1), else a whole
  // number from 0 to 2^53 - 1.
  function limit(v, name) {
    if (v === undefined || v === Infinity) return -1;
    if (typeof v !== 'number' || !(v >= 0) || v > 9007199254740991 || floor(v) !== v) {
      throw optionError(`The ${name} option must be a whole number of bytes`, name);
    }
    return v;
  }

  // undefined: every option takes its default. null throws the engine's own
  // TypeError for an object that is none ("Cannot convert undefined or null
  // to object").
  function readDecode(o) {
    if (o === null) keys(o);
    if (o === undefined) {
      decodeValues[FLAGS] = 0;
      decodeValues[MAX_INFLATED] = -1;
      decodeValues[MAX_BIG_INT_BYTES] = -1;
      return;
    }
    let flags = flag(o.bigintsAsStrings, BIGINTS_AS_STRINGS, 'bigintsAsStrings');
    flags |= flag(o.terms, TERMS, 'terms');
    const binaries = o.binaries;
    if (binaries === 'buffer') flags |= BUFFERS;
    else if (binaries !== undefined && binaries !== 'string') throw optionError(BINARIES, 'binaries');
    const maxInflated = limit(o.maxInflated, 'maxInflated');
    const maxBigIntBytes = limit(o.maxBigIntBytes, 'maxBigIntBytes');
    flags |= flag(o.numbersWhenSafe, NUMBERS_WHEN_SAFE, 'numbersWhenSafe');
    flags |= flag(o.used, USED, 'used');
    decodeValues[FLAGS] = flags;
    decodeValues[MAX_INFLATED] = maxInflated;
    decodeValues[MAX_BIG_INT_BYTES] = maxBigIntBytes;
  }

  const COMPRESSION_LEVEL_VALUES = 'The compressionLevel option must be a whole number from 0 to 9';
  const MINOR_VERSION_VALUES = 'The minorVersion option must be 0, 1 or 2';
  const MAX_DEPTH_VALUES = 'The maxDepth option must be a whole number from 0 to 1000';

  // Encode's nesting limits, in levels below the top-level value: the
  // default, and the most maxDepth may ask for, which is as deep as decode
  // reads. Decode counts a compressed term as a level of its own, so a
  // compressed output holds one level less.
  const DEFAULT_DEPTH = 254;
  const DEEPEST = 1000;

  // A whole number from `lowest` to `highest`, or undefined.
  function wholeIn(v, lowest, highest, message, name) {
    if (v === undefined) return undefined;
    if (typeof v !== 'number' || !(v >= lowest && v <= highest) || floor(v) !== v) {
      throw optionError(message, name);
    }
    return v;
  }

  // Every encode option at its default.
  const DEFAULT_BUDGET = DEFAULT_DEPTH + 1;
  function setDefaultEncode() {
    encodeValues[COMPRESS] = NONE;
    encodeValues[COMPRESSION_LEVEL] = -1;
    encodeValues[MINOR_VERSION] = 2;
    encodeValues[WALK_FLAGS] = 0;
    encodeValues[DEPTH_BUDGET] = DEFAULT_BUDGET;
  }

  // As readDecode, for encode (encode_entry.cc). compress: true compresses
  // whatever the size, at compressionLevel where it is given and else at
  // zlib's default level; compressionLevel alone compresses as Erlang's
  // {compressed, Level} does, only where that makes the output smaller
  // (level 0: plain); compress: false writes the plain form.
  function readEncode(o) {
    if (o === null) keys(o);
    if (o === undefined) {
      setDefaultEncode();
      return;
    }
    const compressValue = o.compress;
    const compress = flag(compressValue, 1, 'compress');
    const level = wholeIn(o.compressionLevel, 0, 9, COMPRESSION_LEVEL_VALUES, 'compressionLevel');
    let compression = NONE;
    if (compress !== 0) compression = ALWAYS;
    else if (compressValue === undefined && level !== undefined && level !== 0) compression = WHEN_SMALLER;
    let flags = flag(o.deterministic, DETERMINISTIC, 'deterministic');
    const minor = o.minorVersion;
    if (minor !== undefined && minor !== 0 && minor !== 1 && minor !== 2) {
      throw optionError(MINOR_VERSION_VALUES, 'minorVersion');
    }
    flags |= flag(o.atomKeys, ATOM_KEYS, 'atomKeys');
    let depth = wholeIn(o.maxDepth, 0, DEEPEST, MAX_DEPTH_VALUES, 'maxDepth');
    if (depth === undefined) depth = DEFAULT_DEPTH;
    else if (compression !== NONE && depth === DEEPEST) depth = DEEPEST - 1;
    flags |= flag(o.pooled, POOLED, 'pooled');
    flags |= flag(o.safeIntegers, SAFE_INTEGERS, 'safeIntegers');
    encodeValues[COMPRESS] = compression;
    encodeValues[COMPRESSION_LEVEL] = level === undefined ? -1 : level;
    encodeValues[MINOR_VERSION] = minor === undefined ? 2 : minor;
    encodeValues[WALK_FLAGS] = flags;
    encodeValues[DEPTH_BUDGET] = depth + 1;
  }

  return { readDecode, decodeValues, readEncode, encodeValues, setDefaultEncode, DEFAULT_BUDGET };
});
