// Reads decode's options in one call: a Node-API call per option costs more
// than a whole small decode, while JavaScript reads them at the speed of
// ordinary property reads. Each option is read once, getters included, in
// the order of the README's table, before the input is looked at; the
// values go to `out` (decode_options.cc reads them there) once all are
// read, so that a decode started from a getter cannot overwrite them.
//
// This file is embedded into the add-on and compiled once per environment;
// its value is a factory that helpers.js calls once.
(function makeDecodeOptions(protocol) {
  'use strict';

  const NativeError = Error;
  const Float64ArrayCtor = Float64Array;
  const defineProperty = Object.defineProperty;
  const floor = Math.floor;
  const { BIGINTS_AS_STRINGS, TERMS, BUFFERS, NUMBERS_WHEN_SAFE, USED } = protocol.decodeFlag;
  const { FLAGS, MAX_INFLATED, MAX_BIG_INT_BYTES } = protocol.decodeOptionSlot;
  const BINARIES = "The binaries option must be 'string' or 'buffer'";

  // [flags, maxInflated, maxBigIntBytes]; a limit of -1 is none.
  const out = new Float64ArrayCtor(protocol.decodeOptionSlot.COUNT);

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

  // `o` is anything but undefined and null (decode_options.cc takes those).
  function read(o) {
    let flags = flag(o.bigintsAsStrings, BIGINTS_AS_STRINGS, 'bigintsAsStrings');
    flags |= flag(o.terms, TERMS, 'terms');
    const binaries = o.binaries;
    if (binaries === 'buffer') flags |= BUFFERS;
    else if (binaries !== undefined && binaries !== 'string') throw optionError(BINARIES, 'binaries');
    const maxInflated = limit(o.maxInflated, 'maxInflated');
    const maxBigIntBytes = limit(o.maxBigIntBytes, 'maxBigIntBytes');
    flags |= flag(o.numbersWhenSafe, NUMBERS_WHEN_SAFE, 'numbersWhenSafe');
    flags |= flag(o.used, USED, 'used');
    out[FLAGS] = flags;
    out[MAX_INFLATED] = maxInflated;
    out[MAX_BIG_INT_BYTES] = maxBigIntBytes;
  }

  return { read, out };
});
