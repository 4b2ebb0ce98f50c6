'use strict';

// decode and encode as the node uses them: terms go to and come from Erlang
// as deep as decode reads them (1,000 levels), not only the 254 levels
// below the top that encode writes by default. What `encode` gives goes to
// a socket at once, so it is pooled (a slice of a slab shared with other
// outputs, as Buffer.allocUnsafe gives); `encodeKept` is for bytes that are
// kept (the cached heads of sends), which must not hold a slab alive.
const binding = require('../binding.js');

const SENT = Object.freeze({ maxDepth: 1000, pooled: true });
const KEPT = Object.freeze({ maxDepth: 1000 });

module.exports = {
  decode: binding.decode,
  encode: (value) => binding.encode(value, SENT),
  encodeKept: (value) => binding.encode(value, KEPT),
};
