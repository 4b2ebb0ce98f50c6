'use strict';

// Loads one of the add-on's own JavaScript files (src/**/*.js, embedded into
// the add-on at build time) on its own, as the add-on compiles it: the
// file's value is its factory, called with `protocol` (the constants of
// src/format/protocol.js, as the add-on hands them) first.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const root = path.join(__dirname, '..', '..');

function loadAddonJs(file) {
  const full = path.join(root, file);
  return vm.runInThisContext(fs.readFileSync(full, 'utf8'), { filename: full });
}

const { constants: protocol } = require('../../src/format/protocol.js');

module.exports = { loadAddonJs, protocol };
