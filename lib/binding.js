'use strict';

// The add-on's own exports object (decode, unpack, encode, pack), loaded once
// for every entry point of the package.
const path = require('node:path');
const { loadAddon } = require('./load-addon.js');

module.exports = loadAddon(path.join(__dirname, '..'));
