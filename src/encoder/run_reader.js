// The encoder's run reader (run_reader.h): reads a run of an object's keys
// and values, or of an array's elements, into typed arrays, so that plain
// values cost the encoder no Node-API call each.
//
// This file is embedded into the add-on and compiled once per environment;
// its value is a factory that js_helpers.cc calls once.
//
// The holder `b` is [kinds (Uint8Array), numbers (Float64Array), lengths
// (Uint32Array), io (Uint32Array), held value]. io[0] and io[1] are the
// first entry and the end of the run, set by the encoder; the reader sets
// io[2] to the count of kinds written and io[3] to the UTF-16 length of the
// text it returns: the run's strings joined.
(function makeRunReader() {
  'use strict';

  // Kinds, as run_reader.h numbers them.
  const NIL = 0;
  const FALSE = 1;
  const TRUE = 2;
  const NUMBER = 3;
  const STRING = 4;
  const HELD_VALUE = 5;
  const HELD_KEY = 7;

  // Strings longer than this stop the run, so that the joined text stays
  // well within what the engine allows.
  const LONGEST_JOINED = 65536;

  // A string that ends with a lone high surrogate would merge with a low
  // surrogate at the start of the next piece of the joined text.
  const endsWithHighSurrogate = (s, e) =>
    e !== 0 && s[e - 1] >= '\ud800' && s[e - 1] <= '\udbff';

  // Reads entries io[0] to io[1] of `source`: its elements when `names` is
  // undefined, else the properties of those names. Stops right after the
  // first value whose encoding could run JavaScript or fail, leaving it in
  // the holder for the encoder.
  function readRun(source, names, b) {
    const kinds = b[0];
    const nums = b[1];
    const lens = b[2];
    const io = b[3];
    let text = '';
    let k = 0;
    let n = 0;
    let l = 0;
    let i = io[0];
    const to = io[1];
    for (; i < to; i++) {
      let v;
      if (names !== undefined) {
        const key = names[i];
        if (typeof key === 'number') {
          kinds[k++] = NUMBER;
          nums[n++] = key;
        } else {
          const e = key.length;
          if (e > LONGEST_JOINED || endsWithHighSurrogate(key, e)) {
            kinds[k++] = HELD_KEY;
            b[4] = key;
            break;
          }
          kinds[k++] = STRING;
          lens[l++] = e;
          text += key;
        }
        v = source[key];
      } else {
        v = source[i];
      }
      switch (typeof v) {
        case 'number':
          kinds[k++] = NUMBER;
          nums[n++] = v;
          continue;
        case 'string': {
          const e = v.length;
          if (e > LONGEST_JOINED || endsWithHighSurrogate(v, e)) break;
          kinds[k++] = STRING;
          lens[l++] = e;
          text += v;
          continue;
        }
        case 'boolean':
          kinds[k++] = v ? TRUE : FALSE;
          continue;
        case 'undefined':
          kinds[k++] = NIL;
          continue;
        case 'object':
          if (v === null) {
            kinds[k++] = NIL;
            continue;
          }
      }
      kinds[k++] = HELD_VALUE;
      b[4] = v;
      break;
    }
    io[2] = k;
    io[3] = text.length;
    return text;
  }

  return {
    readRun,
    // The holder is an array literal: every slot its own, none a hole that
    // an assignment would look up on Array.prototype.
    makeHolder: (kinds, numbers, lengths, io) => [kinds, numbers, lengths, io, undefined],
  };
});
