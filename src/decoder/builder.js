// The decoder's builder: turns the tape that the decoder wrote (tape.h) into
// JavaScript values, in one call per decode.
//
// This file is embedded into the add-on and compiled once per environment.
// Its value is a factory; js_helpers.cc calls it once and keeps what it
// gives. It runs in sloppy mode on purpose: a store that fails (a read-only
// index a program put on Array.prototype) is then silently dropped, exactly
// as Node-API's own element store drops it.
//
// The tape: `ops` (Uint32Array) holds operations, some followed by an
// operand; `nums` (Float64Array) the numbers; `vals` the values the decoder
// made along the way (strings, BigInts, pids, map keys), in order.
//   0 LEAF          the next of `vals`
//   1 NUMBER        the next of `nums`
//   2 TRUE, 3 FALSE, 4 NULL
//   5 ARRAY n       an array of the n values that follow
//   6 NUMBERS n     an array of the next n numbers
//   7 MAP n         an object of the n pairs that follow, each a key then a
//                   value
//   8 KEY i         (only as a map key) the property key vals[i]: made by
//                   the decoder for a map key, the next of `vals` at its first
//                   use, an earlier one when the same key comes again
//   10 LEAVES n     an array of the next n of `vals`
//
// A map pair is stored once its value is made, its key then converted to a
// property key. When Object.prototype has no property of that name the pair
// is assigned, which defines an own data property; otherwise it is defined
// with defineProperty, so that no inherited setter runs and "__proto__" stays
// an ordinary key.
(function makeBuilder() {
  // Taken when the add-on loads: a program that later replaces one of these
  // built-ins changes nothing the builder does.
  const objectPrototype = Object.prototype;
  const defineProperty = Object.defineProperty;
  const NativeString = String;
  const NativeArray = Array;
  const NativeInt32Array = Int32Array;
  const apply = Reflect.apply;
  const push = Array.prototype.push;
  const ownKeys = Reflect.ownKeys;

  const LEAF = 0;
  const NUMBER = 1;
  const TRUE = 2;
  const FALSE = 3;
  const NULL = 4;
  const ARRAY = 5;
  const NUMBERS = 6;
  const MAP = 7;
  const KEY = 8;
  const LEAVES = 10;

  // Stores the i-th pair of a map. Each of a map's first sixteen pairs is
  // stored at a place of its own in the code, so that the engine's inline
  // caches see one key at each place for maps of one shape (rows of a
  // table), instead of every key at one place.
  function put(o, i, k, v) {
    switch (i) {
      case 0: o[k] = v; return;
      case 1: o[k] = v; return;
      case 2: o[k] = v; return;
      case 3: o[k] = v; return;
      case 4: o[k] = v; return;
      case 5: o[k] = v; return;
      case 6: o[k] = v; return;
      case 7: o[k] = v; return;
      case 8: o[k] = v; return;
      case 9: o[k] = v; return;
      case 10: o[k] = v; return;
      case 11: o[k] = v; return;
      case 12: o[k] = v; return;
      case 13: o[k] = v; return;
      case 14: o[k] = v; return;
      case 15: o[k] = v; return;
    }
    o[k] = v;
  }

  // Stores a pair as an own data property without running an inherited
  // setter; `k` is already a property key.
  function storePair(o, i, k, v) {
    if (k in objectPrototype) {
      defineProperty(o, k, {
        __proto__: null,
        value: v,
        writable: true,
        enumerable: true,
        configurable: true,
      });
    } else {
      put(o, i, k, v);
    }
  }

  // JavaScript's own conversion of a value to a property key, as `o[k]`
  // performs it: an object's Symbol.toPrimitive, toString or valueOf runs.
  function toKey(k) {
    if (typeof k === 'string' || typeof k === 'symbol') return k;
    if ((typeof k === 'object' && k !== null) || typeof k === 'function') {
      return ownKeys({ [k]: 0 })[0];
    }
    return NativeString(k);
  }

  // A recursive walk, quicker for terms whose containers nest a few levels
  // only (the decoder says which: deep).
  function buildShallow(ops, nums, vals) {
    let ip = 0;
    let np = 0;
    let vp = 0;
    const node = () => {
      switch (ops[ip++]) {
        case LEAF:
          return vals[vp++];
        case NUMBER:
          return nums[np++];
        case TRUE:
          return true;
        case FALSE:
          return false;
        case NULL:
          return null;
        case ARRAY: {
          const n = ops[ip++];
          const a = new NativeArray(n);
          for (let i = 0; i < n; i++) a[i] = node();
          return a;
        }
        case NUMBERS: {
          const n = ops[ip++];
          const a = new NativeArray(n);
          for (let i = 0; i < n; i++) a[i] = nums[np++];
          return a;
        }
        case MAP: {
          const n = ops[ip++];
          const o = {};
          for (let i = 0; i < n; i++) {
            let k;
            if (ops[ip] === KEY) {
              const x = ops[ip + 1];
              k = vals[x];
              if (x === vp) vp++;
              ip += 2;
            } else {
              k = node();
            }
            const v = node();
            if (typeof k !== 'string') k = toKey(k);
            storePair(o, i, k, v);
          }
          return o;
        }
        case LEAVES: {
          const n = ops[ip++];
          const a = new NativeArray(n);
          for (let i = 0; i < n; i++) a[i] = vals[vp++];
          return a;
        }
      }
    };
    return node();
  }

  // The same walk without recursion, for terms of any depth: it needs no
  // JavaScript stack however deep the term.
  function buildDeep(ops, nums, vals) {
    let ip = 0;
    let np = 0;
    let vp = 0;
    let sp = 0;
    let v;
    let cap = 16;
    // The open containers, innermost at sp: in `frames`, four numbers each
    // (kind: 1 array, 2 map; count; index of the next entry; for a map the
    // phase: 0 key next, 1 cached key read, 2 other key read), and the
    // container and a map's key in `box` and `key`.
    let frames = new NativeInt32Array(cap * 4);
    const box = { __proto__: null };
    const key = { __proto__: null };
    const open = (kind, container, count, phase) => {
      if (++sp === cap) {
        const larger = new NativeInt32Array(cap * 8);
        for (let i = 0; i < cap * 4; i++) larger[i] = frames[i];
        frames = larger;
        cap *= 2;
      }
      const b = sp * 4;
      frames[b] = kind;
      frames[b + 1] = count;
      frames[b + 2] = 0;
      frames[b + 3] = phase;
      box[sp] = container;
    };
    for (;;) {
      if (sp !== 0 && frames[sp * 4 + 3] === 0 && ops[ip] === KEY) {
        const x = ops[ip + 1];
        key[sp] = vals[x];
        // A key made here is the next value; a later use of it refers back.
        if (x === vp) vp++;
        ip += 2;
        frames[sp * 4 + 3] = 1;
        continue;
      }
      switch (ops[ip++]) {
        case LEAF:
          v = vals[vp++];
          break;
        case NUMBER:
          v = nums[np++];
          break;
        case TRUE:
          v = true;
          break;
        case FALSE:
          v = false;
          break;
        case NULL:
          v = null;
          break;
        case ARRAY: {
          const n = ops[ip++];
          const a = new NativeArray(n);
          if (n === 0) {
            v = a;
            break;
          }
          open(1, a, n, -1);
          continue;
        }
        case NUMBERS: {
          const n = ops[ip++];
          const a = new NativeArray(n);
          for (let i = 0; i < n; i++) a[i] = nums[np++];
          v = a;
          break;
        }
        case MAP: {
          const n = ops[ip++];
          const o = {};
          if (n === 0) {
            v = o;
            break;
          }
          open(2, o, n, 0);
          continue;
        }
        case LEAVES: {
          const n = ops[ip++];
          const a = new NativeArray(n);
          for (let i = 0; i < n; i++) a[i] = vals[vp++];
          v = a;
          break;
        }
      }
      // Hand the value to the innermost open container; a full one is
      // itself the value for the one around it.
      for (;;) {
        if (sp === 0) return v;
        const b = sp * 4;
        const i = frames[b + 2];
        if (frames[b] === 1) {
          box[sp][i] = v;
          if (i + 1 < frames[b + 1]) {
            frames[b + 2] = i + 1;
            break;
          }
          v = box[sp];
          sp--;
          continue;
        }
        const phase = frames[b + 3];
        if (phase === 0) {
          key[sp] = v;
          frames[b + 3] = 2;
          break;
        }
        const o = box[sp];
        storePair(o, i, phase === 2 ? toKey(key[sp]) : key[sp], v);
        if (i + 1 < frames[b + 1]) {
          frames[b + 2] = i + 1;
          frames[b + 3] = 0;
          break;
        }
        v = o;
        sp--;
      }
    }
  }

  return {
    // (ops, nums, vals, deep) => value
    build: (ops, nums, vals, deep) =>
      deep ? buildDeep(ops, nums, vals) : buildShallow(ops, nums, vals),
    // (ops, nums, deep, ...vals) => value: the values as arguments, which
    // spares making an array for up to a thousand of them.
    buildFromArgs: (ops, nums, deep, ...vals) =>
      deep ? buildDeep(ops, nums, vals) : buildShallow(ops, nums, vals),
    // Arrays of many values: made from the first chunk of arguments, then
    // the later chunks pushed on.
    arrayOf: (...xs) => xs,
    pushAll: (a, ...xs) => {
      apply(push, a, xs);
    },
  };
});
