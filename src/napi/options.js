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
(function makeOptions(protocol) {
  'use strict';

  const NativeError = Error;
  const Float64ArrayCtor = Float64Array;
  const defineProperty = Object.defineProperty;
  const floor = Math.floor;
  const keys = Object.keys;
  const { BIGINTS_AS_STRINGS, TERMS, BUFFERS, NUMBERS_WHEN_SAFE, USED } = protocol.decodeFlag;
  const { FLAGS, MAX_INFLATED, MAX_BIG_INT_BYTES } = protocol.decodeOptionSlot;
  const { COMPRESS, MINOR_VERSION, WALK_FLAGS } = protocol.encodeOptionSlot;
  const { ATOM_KEYS, DETERMINISTIC, COMPRESSED, POOLED } = protocol.walkFlag;
  const BINARIES = "The binaries option must be 'string' or 'buffer'";

  // decode's: [flags, maxInflated, maxBigIntBytes]; a limit of -1 is none.
  const decodeValues = new Float64ArrayCtor(protocol.decodeOptionSlot.COUNT);
  // encode's: [compress, minorVersion, the walk's flags]; compress is -1
  // for none, -2 for true (always, at zlib's default level), else a level.
  const encodeValues = new Float64ArrayCtor(protocol.encodeOptionSlot.COUNT);

  // The error of an option's value: its code and the option's name, as own
  // data properties.
  function optionError(message, option) {
    const error = new NativeError(message);
    const data = { __proto__: null, writable: true, enumerable: true, configurable: true };
    data.value = 'ERR_ETF_INVALID_OPTION';
    defineProperty(error, 'code', data);
    data.value = option;
    defineProperty(error, 'option', data);
    return error;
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

  const COMPRESS_LEVEL = 'The compress option must be a boolean or a level from 0 to 9';
  const MINOR_VERSION_VALUES = 'The minorVersion option must be 0, 1 or 2';

  // A boolean, or a whole number from 0 to 9 (0: no compression).
  function compressOf(v) {
    if (typeof v === 'number') {
      if (!(v >= 0 && v <= 9) || floor(v) !== v) throw optionError(COMPRESS_LEVEL, 'compress');
      return v === 0 ? -1 : v;
    }
    return flag(v, 1, 'compress') === 0 ? -1 : -2;
  }

  // As readDecode, for encode (encode_entry.cc).
  function readEncode(o) {
    if (o === null) keys(o);
    if (o === undefined) {
      encodeValues[COMPRESS] = -1;
      encodeValues[MINOR_VERSION] = 2;
      encodeValues[WALK_FLAGS] = 0;
      return;
    }
    const compress = compressOf(o.compress);
    let flags = compress === -1 ? 0 : COMPRESSED;
    flags |= flag(o.deterministic, DETERMINISTIC, 'deterministic');
    const minor = o.minorVersion;
    if (minor !== undefined && minor !== 0 && minor !== 1 && minor !== 2) {
      throw optionError(MINOR_VERSION_VALUES, 'minorVersion');
    }
    flags |= flag(o.atomKeys, ATOM_KEYS, 'atomKeys');
    flags |= flag(o.pooled, POOLED, 'pooled');
    encodeValues[COMPRESS] = compress;
    encodeValues[MINOR_VERSION] = minor === undefined ? 2 : minor;
    encodeValues[WALK_FLAGS] = flags;
  }

  return { readDecode, decodeValues, readEncode, encodeValues };
});
