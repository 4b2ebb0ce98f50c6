// What the package knows of the errors it throws, kept beside them rather
// than on them: the errors of decode, unpack, encode and pack are plain
// Errors, with a message and a stack and nothing else of their own, so a
// program tells them apart through errorInfo (the `etf-napi/errors` entry
// point), which gives the stable code of an error this package threw, and
// where it applies the input byte at fault (`offset`) or the option at fault
// (`option`).
//
// The record is made with its error, when the error is thrown (or, for a
// FrameError or NodeError, made), and lives no longer than the error: the
// table holds its errors weakly.
//
// This file is embedded into the add-on and compiled once per environment;
// its value is a factory that helpers.js calls once. The C++ notes its own
// errors through `note` (the NOTE_FAULT helper); the add-on's other
// JavaScript makes its errors with `fault`; lib/ notes the subpaths' errors.
(function makeFaults() {
  'use strict';

  // Taken now: a program that later replaces them changes nothing here.
  const NativeError = Error;
  const WeakMapCtor = WeakMap;
  const weakMapGet = WeakMap.prototype.get;
  const weakMapSet = WeakMap.prototype.set;
  const apply = Reflect.apply;
  const freeze = Object.freeze;

  const records = new WeakMapCtor();

  // Records the code of `error` (an ERR_ETF_... text) and, where they apply,
  // the input byte at fault (offset, a whole number; -1 or undefined for
  // none) and the option at fault (its name). Gives the error.
  // The record is one literal, so that no setter a program put on
  // Object.prototype sees its fields.
  function note(error, code, offset, option) {
    const hasOffset = typeof offset === 'number' && offset >= 0;
    const hasOption = typeof option === 'string';
    let record;
    if (hasOffset && hasOption) record = { code, offset, option };
    else if (hasOffset) record = { code, offset };
    else if (hasOption) record = { code, option };
    else record = { code };
    apply(weakMapSet, records, [error, freeze(record)]);
    return error;
  }

  // A plain Error of `message`, noted under `code`.
  function fault(message, code, offset, option) {
    return note(new NativeError(message), code, offset, option);
  }

  // The frozen record of an error this package threw; undefined for any
  // other value.
  function errorInfo(value) {
    if ((typeof value !== 'object' && typeof value !== 'function') || value === null) return undefined;
    return apply(weakMapGet, records, [value]);
  }

  return { note, fault, errorInfo };
});
