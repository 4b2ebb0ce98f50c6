'use strict';

// The add-on's own exports object: decode, unpack, encode, pack.
module.exports = require('./lib/binding.js');
