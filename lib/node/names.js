'use strict';

// Small helpers over the term classes: the name of an atom however it is
// given, and keys under which pids and references are found in Maps.

const { terms } = require('../binding.js');

const { Atom, Tuple, Pid, Reference, ImproperList, atom, tuple } = terms;

// The name of an atom given as an Atom, a string, or true, false and null
// (the atoms true, false and nil as decode gives them).
function atomName(value) {
  if (value instanceof Atom) return value.name;
  if (typeof value === 'string') return value;
  if (value === true) return 'true';
  if (value === false) return 'false';
  if (value === null) return 'nil';
  return undefined;
}

function isAtom(value, name) {
  return atomName(value) === name && (value instanceof Atom || typeof value === 'boolean' || value === null);
}

function pidKey(pid) {
  return `${atomName(pid.node)}|${pid.id}|${pid.serial}|${pid.creation}`;
}

function refKey(ref) {
  return `${atomName(ref.node)}|${ref.creation}|${ref.id.join('.')}`;
}

// A `[name, node]` pair (a Tuple or an array of two atoms or strings).
function isNamePair(value) {
  return Array.isArray(value) && value.length === 2 && atomName(value[0]) !== undefined && atomName(value[1]) !== undefined;
}

module.exports = { Atom, Tuple, Pid, Reference, ImproperList, atom, tuple, atomName, isAtom, pidKey, refKey, isNamePair };
