'use strict';

// The `etf-napi/errors` entry point: errorInfo(err) tells the errors of this
// package apart without reading their messages. The errors of decode,
// unpack, encode and pack are plain Errors, with nothing of their own but a
// message and a stack; errorInfo gives the record kept beside each of them
// when it was thrown: a frozen { code, offset?, option? }, `offset` the
// input byte at fault for decode, `option` the option at fault. It answers
// for the subpaths' errors too (format, the term classes, the packet
// streams, the distribution node), and gives undefined for any other value.
const { errors } = require('./binding.js');

module.exports = { errorInfo: errors.errorInfo };
