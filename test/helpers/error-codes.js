'use strict';

// The stable code of each of the add-on's error messages, as the README's
// table of errors gives them: the tests check every refusal they provoke
// against it.
const exact = new Map([
  ['invalid_arg', 'ERR_ETF_INVALID_INPUT'],
  ['Buffer is empty', 'ERR_ETF_EMPTY_INPUT'],
  ['WrongFormatVersion', 'ERR_ETF_WRONG_VERSION'],
  ['BufferSizeMismatch', 'ERR_ETF_TRUNCATED'],
  ['BufferSizeMismatch: Items leftover.', 'ERR_ETF_TRAILING_BYTES'],
  ['Unknown tag', 'ERR_ETF_UNKNOWN_TAG'],
  ['Distribution header is not supported', 'ERR_ETF_UNSUPPORTED_TAG'],
  ['Bit binary is not supported', 'ERR_ETF_UNSUPPORTED_TAG'],
  ['Atom cache ref is not supported', 'ERR_ETF_UNSUPPORTED_TAG'],
  ['Invalid tail', 'ERR_ETF_IMPROPER_LIST'],
  ['Atom is too long', 'ERR_ETF_ATOM_TOO_LONG'],
  ['Invalid UTF-8 in atom', 'ERR_ETF_INVALID_ATOM'],
  ['An atom name is at most 255 characters', 'ERR_ETF_ATOM_TOO_LONG'],
  ['WrongTag', 'ERR_ETF_WRONG_TAG'],
  ['SignificantBitError', 'ERR_ETF_FIELD_TOO_WIDE'],
  ['Invalid length for new_reference id', 'ERR_ETF_REFERENCE_TOO_LONG'],
  ['Invalid length for newer_reference id', 'ERR_ETF_REFERENCE_TOO_LONG'],
  ['Failed to parse old float', 'ERR_ETF_BAD_FLOAT_TEXT'],
  ['Invalid bit count of a bit binary', 'ERR_ETF_BAD_BIT_BINARY'],
  ['Failed to uncompress', 'ERR_ETF_BAD_COMPRESSED'],
  ['Nested compressed term is not supported', 'ERR_ETF_NESTED_COMPRESSED'],
  ['Reached nesting limit', 'ERR_ETF_TOO_DEEP'],
  ['Array is too large', 'ERR_ETF_ARRAY_TOO_LARGE'],
  ['Binary is too long for a JavaScript string', 'ERR_ETF_STRING_TOO_LONG'],
  ['Out of memory', 'ERR_ETF_OUT_OF_MEMORY'],
  ['OutOfMemory', 'ERR_ETF_OUT_OF_MEMORY'],
  ['A binary is at most 4294967295 bytes', 'ERR_ETF_BINARY_TOO_LONG'],
  ['A Uint8Array changed length while it was encoded', 'ERR_ETF_CHANGED_WHILE_ENCODED'],
  ['Failed to compress', 'ERR_ETF_COMPRESS_FAILED'],
  ['Symbols are not supported', 'ERR_ETF_UNSUPPORTED_VALUE'],
  ['Functions are not supported', 'ERR_ETF_UNSUPPORTED_VALUE'],
  ['Externals are not supported', 'ERR_ETF_UNSUPPORTED_VALUE'],
  ['boolean_expected', 'ERR_ETF_INVALID_OPTION'],
  ["The binaries option must be 'string' or 'buffer'", 'ERR_ETF_INVALID_OPTION'],
  ['The compressionLevel option must be a whole number from 0 to 9', 'ERR_ETF_INVALID_OPTION'],
  ['The maxDepth option must be a whole number from 0 to 1000', 'ERR_ETF_INVALID_OPTION'],
  ['The minorVersion option must be 0, 1 or 2', 'ERR_ETF_INVALID_OPTION'],
  ['An atom name must be a string', 'ERR_ETF_INVALID_FIELD'],
  ['elements must be an array', 'ERR_ETF_INVALID_FIELD'],
  ['A float must be a number', 'ERR_ETF_INVALID_FIELD'],
]);
const prefixes = [
  ['The compressed term inflates to ', 'ERR_ETF_LIMIT_EXCEEDED'],
  ['A big integer of ', 'ERR_ETF_LIMIT_EXCEEDED'],
  ['The maxInflated option', 'ERR_ETF_INVALID_OPTION'],
  ['The maxBigIntBytes option', 'ERR_ETF_INVALID_OPTION'],
  ['The decoded value would not fit in the JavaScript heap', 'ERR_ETF_HEAP_EXHAUSTED'],
  ['The encoded term would be larger than the largest Buffer', 'ERR_ETF_OUTPUT_TOO_LARGE'],
  ['The term has more values than one encode takes', 'ERR_ETF_OUTPUT_TOO_LARGE'],
  ['zlib is not available', 'ERR_ETF_ZLIB_UNAVAILABLE'],
];
// The sentences about a term class's field: "Pid id must be ...".
const field = /^(Pid|Port|Reference|ExportFun|ImproperList|Fun|BitBinary) \w+( word)? must be /;

function codeOf(message) {
  if (exact.has(message)) return exact.get(message);
  for (const [start, code] of prefixes) if (message.startsWith(start)) return code;
  if (field.test(message)) return 'ERR_ETF_INVALID_FIELD';
  return 'ERR_ETF_INTERNAL';
}

// Asserts that `fn` throws a plain Error of `message` (Error.prototype, no
// code of its own) whose errorInfo record is `info` (by default its code
// alone).
function throwsFault(fn, message, info = { code: codeOf(message) }) {
  const assert = require('node:assert/strict');
  const { errorInfo } = require('../../lib/errors.js');
  let caught;
  assert.throws(fn, (err) => {
    caught = err;
    return true;
  });
  assert.equal(caught.message, message);
  assert.equal(Object.getPrototypeOf(caught), Error.prototype, 'a plain Error');
  assert.equal('code' in caught, false, 'a plain Error has no code');
  assert.deepEqual(errorInfo(caught), info);
}

module.exports = { codeOf, throwsFault };
