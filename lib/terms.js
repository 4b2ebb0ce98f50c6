'use strict';

// The `etf-napi/terms` entry point: classes for the Erlang terms that have no
// JavaScript value of their own, the functions that make them, `format`,
// which prints any value as the Erlang term that `encode` writes for it, and
// `parse`, which reads such text back.
const { terms } = require('./binding.js');

module.exports = {
  atom: terms.atom,
  tuple: terms.tuple,
  float: terms.float,
  Atom: terms.Atom,
  Tuple: terms.Tuple,
  Pid: terms.Pid,
  Port: terms.Port,
  Reference: terms.Reference,
  ExportFun: terms.ExportFun,
  ImproperList: terms.ImproperList,
  Float: terms.Float,
  Fun: terms.Fun,
  BitBinary: terms.BitBinary,
};

// Required after the exports are in place: format.js and parse.js take the
// classes from this file.
module.exports.format = require('./format.js').format;
module.exports.parse = require('./parse.js').parse;
