'use strict';

// decode and encode as the node uses them: terms go to and come from Erlang
// as deep as decode reads them (1,000 levels), not only the 254 levels
// below the top that encode writes by default.
const binding = require('../binding.js');

const DEEPEST = Object.freeze({ maxDepth: 1000 });

module.exports = {
  decode: binding.decode,
  encode: (value) => binding.encode(value, DEEPEST),
};
