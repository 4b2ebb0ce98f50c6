'use strict';

// Strict structural equality used by the untimed checks of the benchmark.
//
// No normalisation at all: a Number and a BigInt differ, 1 and "1" differ,
// null and undefined differ, -0 and 0 differ (Object.is), NaN equals NaN.
// Objects must be plain (prototype Object.prototype or null) and are compared
// by their own enumerable string keys, in any order: maps are unordered in
// every format here, and Erlang hands small map keys back sorted.
//
// deepEqual(actual, expected) returns null when equal, otherwise a short
// description of the first difference found, with its path.

function show(v) {
  if (typeof v === 'bigint') return `${v}n (bigint)`;
  if (typeof v === 'string') {
    return JSON.stringify(v.length > 40 ? v.slice(0, 40) + '...' : v) + ` (string, length ${v.length})`;
  }
  if (Array.isArray(v)) return `array(${v.length})`;
  if (v && typeof v === 'object') return `object{${Object.keys(v).slice(0, 5).join(',')}}`;
  return `${Object.is(v, -0) ? '-0' : String(v)} (${v === null ? 'null' : typeof v})`;
}

function isPlain(o) {
  const p = Object.getPrototypeOf(o);
  return p === Object.prototype || p === null;
}

function deepEqual(actual, expected, path = '$') {
  if (typeof actual !== typeof expected) {
    return `${path}: got ${show(actual)}, expected ${show(expected)}`;
  }
  if (typeof expected === 'string') {
    if (actual === expected) return null;
    let i = 0;
    while (i < actual.length && actual.charCodeAt(i) === expected.charCodeAt(i)) i++;
    return `${path}: strings differ at index ${i}: got ${show(actual)}, expected ${show(expected)}`;
  }
  if (expected === null || typeof expected !== 'object') {
    return Object.is(actual, expected) ? null : `${path}: got ${show(actual)}, expected ${show(expected)}`;
  }
  if (actual === null) return `${path}: got null, expected ${show(expected)}`;
  if (Array.isArray(expected)) {
    if (!Array.isArray(actual)) return `${path}: got ${show(actual)}, expected ${show(expected)}`;
    if (actual.length !== expected.length) {
      return `${path}: got array(${actual.length}), expected array(${expected.length})`;
    }
    for (let i = 0; i < expected.length; i++) {
      const d = deepEqual(actual[i], expected[i], `${path}[${i}]`);
      if (d) return d;
    }
    return null;
  }
  if (Array.isArray(actual) || !isPlain(actual)) {
    return `${path}: got ${show(actual)} (${actual.constructor && actual.constructor.name}), expected a plain object`;
  }
  const ek = Object.keys(expected);
  const ak = Object.keys(actual);
  if (ak.length !== ek.length) {
    return `${path}: got ${ak.length} keys [${ak.join(',')}], expected ${ek.length} [${ek.join(',')}]`;
  }
  for (const k of ek) {
    if (!Object.prototype.hasOwnProperty.call(actual, k)) return `${path}: key "${k}" missing`;
    const d = deepEqual(actual[k], expected[k], `${path}.${k}`);
    if (d) return d;
  }
  return null;
}

module.exports = { deepEqual };
