// The rules of the term classes' fields (terms.js): which values each field
// of a Pid, Port, Reference, ExportFun, Fun, BitBinary or ImproperList may
// hold, with their widths from the `termLimit` table of
// src/format/protocol.js, and the error each refusal throws. encode's walk
// (src/encoder/walk.js) checks every term object's fields with them, and
// format (lib/format.js), which prints the term encode writes, checks them
// alike, so that the two refuse the same values with the same messages.
// Each check reads nothing but the value it is given, and gives it back
// (or what the walk needs of it).
//
// This file is embedded into the add-on and compiled once per environment;
// its value is a factory that helpers.js calls once with the term classes.
(function makeTermFields(protocol, intrinsics, terms, faults) {
  'use strict';

  const { isArray, isView, apply, floor, typedArrayTag, typedArrayByteLength } = intrinsics;
  const MAX_SAFE_INTEGER = Number.MAX_SAFE_INTEGER;
  const kindOf = terms.kindOf;
  const failure = faults.fault;

  // Node.js's own check, which no Proxy fools and no trap sees (before
  // 20.16, where it is not at hand, a Proxy of an array counts as one).
  const isProxy = (() => {
    const p = typeof process === 'object' && process !== null ? process : undefined;
    if (p === undefined || typeof p.getBuiltinModule !== 'function') return () => false;
    const util = p.getBuiltinModule('node:util');
    return util === undefined || util.types === undefined ? () => false : util.types.isProxy;
  })();

  const { ATOM: T_ATOM } = protocol.termKind;
  const { ATOM_CHARACTERS, U32_MAX, REFERENCE_WORDS, ARITY, FUN_UNIQ_BYTES } = protocol.termLimit;
  const INVALID = 'ERR_ETF_INVALID_FIELD';

  // A Uint8Array (a Buffer, a subclass), told by its tag, which no Proxy fakes.
  function isUint8Array(v) {
    return isView(v) && apply(typedArrayTag, v, []) === 'Uint8Array';
  }

  // Whether a string of more than ATOM_CHARACTERS units still holds at most
  // that many characters (a surrogate pair is one).
  function atomLengthFits(s) {
    let characters = 0;
    for (let i = 0; i < s.length; i++) {
      const c = s[i];
      if (c >= '\ud800' && c <= '\udbff' && i + 1 < s.length && s[i + 1] >= '\udc00' && s[i + 1] <= '\udfff') i++;
      if (++characters > ATOM_CHARACTERS) return false;
    }
    return true;
  }

  // A field naming a node, module or function: a string or an Atom; gives
  // the name.
  function atomField(v, what) {
    if (typeof v === 'string') {
      if (v.length <= ATOM_CHARACTERS || atomLengthFits(v)) return v;
    } else if (kindOf(v) === T_ATOM) {
      return v.name;
    }
    throw failure(`${what} must be a string or an Atom of at most ${ATOM_CHARACTERS} characters`, INVALID);
  }

  // An id, serial, creation, reference word or fun index: 32 bits unsigned.
  function u32Field(v, what) {
    if (typeof v !== 'number' || !(v >= 0 && v <= U32_MAX) || floor(v) !== v) {
      throw failure(`${what} must be an integer from 0 to ${U32_MAX}`, INVALID);
    }
    return v;
  }

  // A local fun's old index and old uniq, which the format writes as
  // integers of 32 bits.
  function i32Field(v, what) {
    if (typeof v !== 'number' || !(v >= -2147483648 && v <= 2147483647) || floor(v) !== v) {
      throw failure(`${what} must be an integer from -2147483648 to 2147483647`, INVALID);
    }
    return v;
  }

  // A port's id of 64 bits: a number up to 2^53 - 1, or a BigInt up to
  // 2^64 - 1, as a V4 port's id decodes beyond that.
  function portId(v) {
    if (typeof v === 'number' ? v >= 0 && v <= MAX_SAFE_INTEGER && floor(v) === v
      : typeof v === 'bigint' && v >= 0n && v <= 18446744073709551615n) {
      return v;
    }
    throw failure('Port id must be an integer from 0 to 2^53 - 1, or a BigInt up to 2^64 - 1', INVALID);
  }

  // A reference's id: one number (one word), or an array of 0 to
  // REFERENCE_WORDS words (not a Proxy: its length is read, then as many
  // elements, only when it is a real array). Gives the count of words;
  // referenceWord then checks each.
  function referenceWords(id) {
    if (typeof id === 'number') return 1;
    // No words at all is a reference Erlang reads and writes too.
    if (isArray(id) && !isProxy(id) && id.length <= REFERENCE_WORDS) return id.length;
    throw failure(`Reference id must be a number or an array of 0 to ${REFERENCE_WORDS} numbers`, INVALID);
  }
  function referenceWord(id, i) {
    return typeof id === 'number' ? u32Field(id, 'Reference id') : u32Field(id[i], 'Reference id word');
  }

  // The arity of an ExportFun or a Fun.
  function arityField(v, what) {
    if (typeof v !== 'number' || !(v >= 0 && v <= ARITY) || floor(v) !== v) {
      throw failure(`${what} must be an integer from 0 to ${ARITY}`, INVALID);
    }
    return v;
  }

  // A local fun's uniq: a Uint8Array of FUN_UNIQ_BYTES bytes.
  function funUniq(v) {
    if (!isUint8Array(v) || apply(typedArrayByteLength, v, []) !== FUN_UNIQ_BYTES) {
      throw failure(`Fun uniq must be a Uint8Array of ${FUN_UNIQ_BYTES} bytes`, INVALID);
    }
    return v;
  }

  // A local fun's free values: a real array.
  function funFree(v) {
    if (!isArray(v) || isProxy(v)) throw failure('Fun free must be an array', INVALID);
    return v;
  }

  // A BitBinary's bytes (a Uint8Array of one byte or more) and its last
  // byte's bits (1 to 8).
  function bitBinaryBytes(v) {
    if (!isUint8Array(v) || apply(typedArrayByteLength, v, []) === 0) {
      throw failure('BitBinary bytes must be a Uint8Array of at least one byte', INVALID);
    }
    return v;
  }
  function bitBinaryBits(v) {
    if (typeof v !== 'number' || !(v >= 1 && v <= 8) || floor(v) !== v) {
      throw failure('BitBinary bits must be an integer from 1 to 8', INVALID);
    }
    return v;
  }

  // An ImproperList's elements: an array.
  function improperElements(v) {
    if (!isArray(v)) throw failure('ImproperList elements must be an array', INVALID);
    return v;
  }

  return {
    isUint8Array,
    atomLengthFits,
    atomField,
    u32Field,
    i32Field,
    portId,
    referenceWords,
    referenceWord,
    arityField,
    funUniq,
    funFree,
    bitBinaryBytes,
    bitBinaryBits,
    improperElements,
  };
});
