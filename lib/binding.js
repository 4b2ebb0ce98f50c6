'use strict';

// The compiled add-on: decode, unpack, encode, pack, and `terms`, the term
// classes of this environment. The package's entry points hand out parts of
// it.
const path = require('node:path');

module.exports = require('node-gyp-build')(path.join(__dirname, '..'));
