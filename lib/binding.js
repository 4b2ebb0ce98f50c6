'use strict';

// The compiled add-on, loaded once for every entry point of the package:
// decode, unpack, encode, pack, and `terms`, the term classes of this
// environment. The entry points hand out parts of it.
const path = require('node:path');
const { loadAddon } = require('./load-addon.js');

module.exports = loadAddon(path.join(__dirname, '..'));
