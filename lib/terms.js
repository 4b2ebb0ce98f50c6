'use strict';

// The `etf-napi/terms` entry point: classes for the Erlang terms that have no
// JavaScript value of their own, and the functions that make them.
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
};
