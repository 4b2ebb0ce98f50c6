'use strict';

// The package's main entry: exactly the four functions decode, unpack,
// encode and pack. The term classes are the `etf-napi/terms` entry point.
const binding = require('./lib/binding.js');

module.exports = {
  decode: binding.decode,
  unpack: binding.unpack,
  encode: binding.encode,
  pack: binding.pack,
};
