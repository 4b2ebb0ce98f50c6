// The decoder's builder: turns the tape that the decoder wrote (decode_tape.h) into
// JavaScript values, in one call per decode.
//
// This file is embedded into the add-on and compiled once per environment.
// Its value is a factory, called with the term classes (src/napi/terms.js);
// helpers.js calls it once and keeps what it gives. It runs in sloppy mode
// on purpose: a store that fails (a read-only index a program put on
// Array.prototype) is then silently dropped, exactly as Node-API's own
// element store drops it.
//
// The tape: `ops` (Uint32Array) holds operations, some followed by an
// operand; `numbers` (Float64Array) the numbers, and the bytes of short
// binaries that become Buffers; `bigs` (BigInt64Array) the big integers that
// fit 64 bits; `leaves` the values the decoder made along the way (strings,
// BigInts, pids, map keys), in order. A lane that the decoder did not use is
// undefined. The operations (numbered by the `op` table of
// src/format/protocol.js):
//   LEAF            the next of `leaves`
//   NUMBER          the next of `numbers`
//   TRUE, FALSE, NULL
//   ARRAY n         an array of the n values that follow
//   NUMBERS n       an array of the next n numbers
//   MAP n           an object of the n pairs that follow, each a key then a
//                   value
//   KEPT i          the property key keptKeys[i], which the environment
//                   keeps from one call to the next
//   KEY i           the string leaves[i]: made by the decoder for a map key or
//                   a short atom, the next of `leaves` at its first use, an
//                   earlier one when the same text comes again
//   LEAVES n        an array of the next n of `leaves`
//   BIG            the next of `bigs`; BIG_TEXT, the same as a decimal
//                   string
//   MIXED n k i1..ik  an array of the next n numbers, but for the k
//                   places i1..ik (ascending), which hold the next k of
//                   `bigs`; MIXED_TEXT, the same with the big integers as
//                   decimal strings
// In the exact mode (`terms`), and with binaries as Buffers:
//   ATOM i          the atom named leaves[i] (made at its first use, as KEY)
//   KEPT_ATOM i     the atom named keptKeys[i], made at its first use and
//                   kept from one call to the next
//   TUPLE           the array (ARRAY, NUMBERS, LEAVES, MIXED) that follows,
//                   made a Tuple
//   JS_MAP n       a Map of the n pairs that follow
//   FLOAT           a Float of the next number
//   PID             node (the next of `leaves`), id, serial, creation (numbers)
//   PORT b          node, id, creation; the id is the next of `bigs` (its
//                   64 bits unsigned) when b is 1, else a number
//   REFERENCE n     node, creation, then the n words of its id
//   EXPORT          module and function (two of `leaves`), arity (a number)
//   IMPROPER       an ImproperList of the array and the tail that follow
//   BYTES n         a Buffer of its own holding a copy of n bytes, which
//                   the decoder packed into the next (n + 7) / 8 of `numbers`
//                   (their memory read as bytes, from the first one's first)
//   FUN             a Fun: module (of `leaves`), arity and index (numbers),
//                   16 bytes of uniq (two of `numbers`, as BYTES); then the
//                   array of its old index, old uniq, pid and free values
//   BIT_BINARY      a BitBinary of a Buffer (of `leaves`) and its bits (a number)
//
// A map pair is stored once its value is made, its key then converted to a
// property key. When Object.prototype has no property of that name the pair
// is assigned, which defines an own data property; otherwise it is defined
// with defineProperty, so that no inherited setter runs and "__proto__" stays
// an ordinary key.
(function makeBuilder(protocol, terms) {
  // Taken when the add-on loads: a program that later replaces one of these
  // built-ins changes nothing the builder does.
  const objectPrototype = Object.prototype;
  const defineProperty = Object.defineProperty;
  const NativeString = String;
  const NativeArray = Array;
  const Float64ArrayCtor = Float64Array;
  const BigIntAsUintN = BigInt.asUintN;
  const NativeMap = Map;
  const NativeInt32Array = Int32Array;
  const NativeUint8Array = Uint8Array;
  const apply = Reflect.apply;
  const push = Array.prototype.push;
  const mapSet = Map.prototype.set;
  // mapSet called as a function, (m, k, v): no array made per pair, as
  // apply needs. Bound at load, to the built-ins of then.
  const setEntry = Function.prototype.call.bind(mapSet);
  const ownKeys = Reflect.ownKeys;
  const setPrototypeOf = Object.setPrototypeOf;
  const assign = Object.assign;
  const NativeFunction = Function;
  const NativeEvalError = EvalError;
  const fromCharCode = String.fromCharCode;
  const getEntry = Function.prototype.call.bind(Map.prototype.get);
  const typedSet = Uint8Array.prototype.set;
  const typedSubarray = Uint8Array.prototype.subarray;
  const typedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
  const getter = (name) => Object.getOwnPropertyDescriptor(typedArrayPrototype, name).get;
  const memoryOf = getter('buffer');
  const byteOffsetOf = getter('byteOffset');
  const byteLengthOf = getter('byteLength');
  // Buffers are Node.js's; a builder loaded elsewhere makes none.
  const allocUnsafe = typeof Buffer === 'function' ? Buffer.allocUnsafe : undefined;
  const { Tuple, Float, Pid, Port, Reference, ExportFun, ImproperList, Fun, BitBinary, atom } = terms;

  // The tape's operations and the flags, numbered by src/format/protocol.js.
  const { KEPT, LEAF, NUMBER, TRUE, FALSE, NULL, ARRAY, NUMBERS, MAP, KEY, LEAVES, BIG, BIG_TEXT,
    MIXED, MIXED_TEXT, ATOM, TUPLE, JS_MAP, FLOAT, PID, PORT, REFERENCE, EXPORT, IMPROPER,
    BYTES, FUN, BIT_BINARY, KEPT_ATOM } = protocol.op;

  // The flags of a tape: its containers nest deeper than the recursive walk
  // goes; it holds terms of the exact mode.
  const { DEEP, EXACT, LENT } = protocol.buildFlag;
  const { ID_FIRST: REFERENCE_ID_FIRST, WORDS_MASK: REFERENCE_WORDS_MASK } = protocol.referenceForm;

  // Binaries up to this long are copied byte by byte, longer ones with set.
  const SHORT_COPY = 32;

  // Defines a pair as an own data property, for a key that Object.prototype
  // has: no inherited setter runs, and "__proto__" stays an ordinary key.
  function define(o, k, v) {
    defineProperty(o, k, {
      __proto__: null,
      value: v,
      writable: true,
      enumerable: true,
      configurable: true,
    });
  }

  // Stores a pair of a map as an own data property; `k` is already a
  // property key. A key that Object.prototype lacks is assigned, which
  // defines the property, others are defined. The lookup and the store take
  // place at one of 32 places in the code, chosen by `site`: for a key that
  // the decoder made once (KEY), from the key itself. Each place then meets
  // few keys and few object shapes (the shape before a key is mostly the
  // same for the maps of one kind), so the engine's inline caches stay
  // monomorphic instead of every key and shape meeting at one place.
  // bench/store-pair.js builds the corpus with 32 sites and with one: 32
  // build the small frames about 1.6 to 2 times as fast, the gateway event
  // 1.3 times; rows and nesting, whose maps are made whole (shapedMap),
  // alike.
  function storePair(o, site, k, v) {
    switch (site & 31) {
      case 0:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 1:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 2:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 3:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 4:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 5:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 6:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 7:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 8:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 9:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 10:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 11:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 12:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 13:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 14:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 15:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 16:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 17:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 18:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 19:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 20:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 21:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 22:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 23:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 24:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 25:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 26:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 27:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 28:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 29:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 30:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
      case 31:
        if (k in objectPrototype) define(o, k, v);
        else o[k] = v;
        return;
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

  // The tape being built: the lanes the decoder lent to this build, and the
  // next entry to read of each. One tape at module level, so that the walks
  // below are made (and optimised) once, not per call; its fields are all
  // made here, in one order, so that it keeps one shape. A program's code
  // that the builder runs (a key's toString, a setter a program put on
  // Array.prototype) may decode again: build then puts a copy of the tape
  // aside and gives it back afterwards.
  class BuildTape {
    constructor() {
      this.ops = undefined; // Uint32Array
      this.numbers = undefined; // Float64Array
      this.leaves = undefined; // the values the decoder made along the way
      this.bigs = undefined; // BigInt64Array or undefined
      this.opAt = 0;
      this.numberAt = 0;
      this.leafAt = 0;
      this.bigAt = 0;
      // The tape's terms are of the exact mode (EXACT).
      this.exactTerms = false;
      // Whether a build has the tape now.
      this.building = false;
      // The memory of `numbers` as bytes, for BYTES: made at the first use,
      // and kept for the next call while it views the environment's tape,
      // which the builder holds anyway (LENT).
      this.numBytes = undefined; // Uint8Array, or undefined
      this.numBytesOf = undefined; // the Float64Array it views
    }
  }
  const tape = new BuildTape();

  // The next entry of each lane, the cursor moved past it. Small, so that
  // the engine always compiles them into the walks, which then stay within
  // the size it inlines.
  function nextOp() {
    return tape.ops[tape.opAt++];
  }
  function nextNumber() {
    return tape.numbers[tape.numberAt++];
  }
  function nextLeaf() {
    return tape.leaves[tape.leafAt++];
  }
  function nextBig() {
    return tape.bigs[tape.bigAt++];
  }
  // The next operation and the one after it (its operand), the cursor
  // left where it is.
  function peekOp() {
    return tape.ops[tape.opAt];
  }
  function peekOperand() {
    return tape.ops[tape.opAt + 1];
  }

  // The next n numbers, or n of `leaves`, into the array `a` from its
  // start: the cursor is read once and moved on once, not per entry.
  function numbersInto(a, n) {
    const from = tape.numberAt;
    const numbers = tape.numbers;
    tape.numberAt = from + n;
    for (let i = 0; i < n; i++) a[i] = numbers[from + i];
  }
  function leavesInto(a, n) {
    const from = tape.leafAt;
    const leaves = tape.leaves;
    tape.leafAt = from + n;
    for (let i = 0; i < n; i++) a[i] = leaves[from + i];
  }

  function bytesOfNums() {
    const numbers = tape.numbers;
    if (tape.numBytesOf !== numbers) {
      tape.numBytes = new NativeUint8Array(apply(memoryOf, numbers, []), apply(byteOffsetOf, numbers, []),
        apply(byteLengthOf, numbers, []));
      tape.numBytesOf = numbers;
    }
    return tape.numBytes;
  }

  // A Buffer of its own holding a copy of the n bytes packed at the next
  // numbers.
  function bufferAtNums(n) {
    const bytes = bytesOfNums();
    const at = tape.numberAt * 8;
    tape.numberAt += (n + 7) >>> 3;
    const b = allocUnsafe(n);
    if (n <= SHORT_COPY) {
      for (let i = 0; i < n; i++) b[i] = bytes[at + i];
    } else {
      apply(typedSet, b, [apply(typedSubarray, bytes, [at, at + n])]);
    }
    return b;
  }

  // The property keys the decoder keeps between calls (kept_keys.h), which
  // KEPT refers to; the decoder stores each new one. No prototype: a store
  // past the end runs no setter a program put on Array.prototype.
  const keptKeys = [];
  setPrototypeOf(keptKeys, null);
  // The atoms of the kept names that KEPT_ATOM refers to, each made at its
  // first use; as many at most as there are kept keys.
  const keptAtoms = [];
  setPrototypeOf(keptAtoms, null);
  function keptAtom(i) {
    const known = keptAtoms[i];
    return known !== undefined ? known : (keptAtoms[i] = atom(keptKeys[i]));
  }

  // The leaves that both recursive walks meet most, from the operation just
  // read (`code`, one of LEAF, NUMBER, TRUE, FALSE and NULL). Small enough for
  // the optimiser to inline into each walk, so sharing it costs no call.
  function leaf(code) {
    switch (code) {
      case LEAF:
        return nextLeaf();
      case NUMBER:
        return nextNumber();
      case TRUE:
        return true;
      case FALSE:
        return false;
    }
    return null;
  }

  // A text of `leaves` (KEY x): a name read once and met again later refers
  // to the same place, so the cursor moves on only at its first use.
  function text(x) {
    if (x === tape.leafAt) tape.leafAt++;
    return tape.leaves[x];
  }

  // An atom (ATOM x): the name is made into the atom at its first use, and
  // later uses take the atom.
  function atomAt(x) {
    if (x === tape.leafAt) {
      tape.leaves[x] = atom(tape.leaves[x]);
      tape.leafAt++;
    }
    return tape.leaves[x];
  }

  // The values that contain no others, from the operation just read
  // (`code`); undefined for an operation that does not make one.
  function term(code) {
    switch (code) {
      case KEPT:
        return keptKeys[nextOp()];
      case KEY:
        return text(nextOp());
      case ATOM:
        return atomAt(nextOp());
      case KEPT_ATOM:
        return keptAtom(nextOp());
      case BIG:
        return nextBig();
      case BIG_TEXT:
        return NativeString(nextBig());
      case FLOAT:
        return new Float(nextNumber());
      // Pids, ports, references and export funs: the term classes in the
      // exact mode, plain objects of their fields otherwise (own data
      // properties, as a literal defines them: no setter runs).
      case PID: {
        const node = nextLeaf();
        const id = nextNumber();
        const serial = nextNumber();
        const creation = nextNumber();
        return tape.exactTerms ? new Pid(node, id, serial, creation) : { node, id, serial, creation };
      }
      case PORT: {
        const node = nextLeaf();
        // A V4 port's id beyond 2^53 - 1 is the next of `bigs`, unsigned.
        const id = nextOp() === 0 ? nextNumber() : BigIntAsUintN(64, nextBig());
        const creation = nextNumber();
        return tape.exactTerms ? new Port(node, id, creation) : { node, id, creation };
      }
      case REFERENCE: {
        const form = nextOp();
        const n = form & REFERENCE_WORDS_MASK;
        const node = nextLeaf();
        const creation = nextNumber();
        const id = referenceWords(n);
        if (tape.exactTerms) return new Reference(node, creation, id);
        return (form & REFERENCE_ID_FIRST) !== 0 ? { node, id, creation } : { node, creation, id };
      }
      case EXPORT: {
        const mod = nextLeaf();
        const fun = nextLeaf();
        const arity = nextNumber();
        return tape.exactTerms ? new ExportFun(mod, fun, arity) : { mod, fun, arity };
      }
      case BYTES:
        return bufferAtNums(nextOp());
      case BIT_BINARY:
        return new BitBinary(nextLeaf(), nextNumber());
    }
    return undefined;
  }

  // The next n numbers, a reference's id words, as an array literal makes
  // it: no setter a program put on Array.prototype runs.
  function referenceWords(n) {
    const numbers = tape.numbers;
    const at = tape.numberAt;
    tape.numberAt += n;
    switch (n) {
      case 0:
        return [];
      case 1:
        return [numbers[at]];
      case 2:
        return [numbers[at], numbers[at + 1]];
      case 3:
        return [numbers[at], numbers[at + 1], numbers[at + 2]];
      case 4:
        return [numbers[at], numbers[at + 1], numbers[at + 2], numbers[at + 3]];
    }
    return [numbers[at], numbers[at + 1], numbers[at + 2], numbers[at + 3], numbers[at + 4]];
  }

  // A local fun's own fields (FUN), before the array of the terms it holds.
  function funFields() {
    const module = nextLeaf();
    const arity = nextNumber();
    const index = nextNumber();
    const uniq = bufferAtNums(16);
    return { __proto__: null, module, arity, index, uniq };
  }
  // The Fun of those fields and that array: old index, old uniq, pid, then
  // the free values.
  function makeFun(fields, parts) {
    const free = new NativeArray(parts.length - 3);
    for (let i = 3; i < parts.length; i++) free[i - 3] = parts[i];
    return new Fun(fields.module, fields.arity, fields.uniq, fields.index, parts[0], parts[1],
      parts[2], free);
  }

  // Fills `a` from a run of numbers (NUMBERS, MIXED, MIXED_TEXT) or of
  // values (LEAVES).
  function fillRun(a, code, n) {
    switch (code) {
      case NUMBERS:
        numbersInto(a, n);
        break;
      case LEAVES:
        leavesInto(a, n);
        break;
      case MIXED:
      case MIXED_TEXT: {
        // The numbers, then the big integers at their places. The first big
        // integer is stored first too: the array then holds any value from
        // the start, instead of being copied as its kind of elements
        // changes (small integers, doubles, then any value).
        if (peekOp() !== 0) {
          const first = tape.bigs[tape.bigAt];
          a[peekOperand()] = code === MIXED ? first : NativeString(first);
        }
        numbersInto(a, n);
        const k = nextOp();
        for (let j = 0; j < k; j++) {
          const big = nextBig();
          a[nextOp()] = code === MIXED ? big : NativeString(big);
        }
        break;
      }
    }
    return a;
  }

  // A recursive walk, quicker for terms whose containers nest a few levels
  // only (the decoder says which: the flag DEEP).
  function node() {
    const code = nextOp();
    switch (code) {
      case LEAF:
      case NUMBER:
      case TRUE:
      case FALSE:
      case NULL:
        return leaf(code);
      case ARRAY: {
        const n = nextOp();
        const a = new NativeArray(n);
        for (let i = 0; i < n; i++) a[i] = node();
        return a;
      }
      case NUMBERS: {
        const n = nextOp();
        const a = new NativeArray(n);
        numbersInto(a, n);
        return a;
      }
      case MAP: {
        const n = nextOp();
        if (n > ROOMY_PAIRS && n <= SHAPED_PAIRS && peekOp() === KEPT) return shapedMap(n);
        return pairsInto({}, 0, n);
      }
      case LEAVES: {
        const n = nextOp();
        const a = new NativeArray(n);
        leavesInto(a, n);
        return a;
      }
    }
    return other(code, node);
  }

  // The pairs `from` to n of a map, stored into `o` one by one.
  function pairsInto(o, from, n) {
    for (let i = from; i < n; i++) {
      let k;
      let site = i;
      const keyCode = peekOp();
      if (keyCode === KEPT) {
        site = peekOperand();
        k = keptKeys[site];
        tape.opAt += 2;
      } else if (keyCode === KEY) {
        const x = peekOperand();
        k = tape.leaves[x];
        if (x === tape.leafAt) tape.leafAt++;
        tape.opAt += 2;
        site = x;
      } else {
        k = node();
      }
      const v = node();
      if (typeof k !== 'string') k = toKey(k);
      storePair(o, site, k, v);
    }
    return o;
  }

  // Maps of more than four pairs whose keys are all kept keys are made
  // whole, by a function of their key set that returns an object literal of
  // those keys, once their values are built: the engine then makes each
  // object of one key set with its final shape at once, instead of growing
  // it a key at a time, and no object waits, promoted, for its last values.
  // A map's key set is first checked against the last one of its size, then
  // looked up by its kept numbers; up to MAX_SHAPES key sets get a function.
  // The literal's keys are escaped by the builder itself (literalOf), so
  // that no key can break out of them; a key set with "__proto__" (which a
  // literal would take for the prototype), one met once the table is full,
  // or any where code cannot be made from text (a host that forbids it) is
  // stored pair by pair, as the other maps are.
  // The values wait on a stack of the builder's own (pairs.values, their kept
  // numbers in pairs.keys), every place of which is an own element, so that
  // no setter a program put on Array.prototype runs; its places are let go
  // of after the build. A map of up to four pairs fits the room an empty
  // object has for properties of its own, and is stored pair by pair as
  // fast (measured on the small frames).
  const ROOMY_PAIRS = 4;
  const SHAPED_PAIRS = 32;
  const MAX_SHAPES = 2048;
  class PairStack {
    constructor(room) {
      this.values = ownFilled(room);
      this.keys = new NativeInt32Array(room);
      // The first free place: the maps being made hold the places below.
      this.nextFree = 0;
      // The most places held at once in this build: those are let go of
      // after it.
      this.placesUsed = 0;
    }
  }
  const pairs = new PairStack(256);
  // The functions of the key sets met so far, by their kept numbers as
  // a string (see shapeOf), and the last one of each size.
  class ShapeTable {
    constructor() {
      this.byName = new NativeMap();
      this.count = 0;
      this.lastOfSize = ownFilled(SHAPED_PAIRS + 1);
      // Cleared once the host refuses to make code from text.
      this.codeAllowed = true;
    }
  }
  const shapes = new ShapeTable();
  function ownFilled(n) {
    const a = new NativeArray(n);
    setPrototypeOf(a, null);
    for (let i = 0; i < n; i++) a[i] = undefined;
    return a;
  }
  function growPairs(needed) {
    let n = pairs.values.length * 2;
    while (n < needed) n *= 2;
    const values = ownFilled(n);
    const keys = new NativeInt32Array(n);
    for (let i = 0; i < pairs.nextFree; i++) {
      values[i] = pairs.values[i];
      keys[i] = pairs.keys[i];
    }
    pairs.values = values;
    pairs.keys = keys;
  }
  function shapedMap(n) {
    const base = pairs.nextFree;
    pairs.nextFree = base + n;
    if (pairs.nextFree > pairs.values.length) growPairs(pairs.nextFree);
    if (pairs.nextFree > pairs.placesUsed) pairs.placesUsed = pairs.nextFree;
    let shape = shapes.lastOfSize[n];
    for (let i = 0; i < n; i++) {
      if (peekOp() !== KEPT) return unshaped(base, i, n);
      const index = peekOperand();
      tape.opAt += 2;
      pairs.keys[base + i] = index;
      if (shape !== undefined && shape.keys[i] !== index) shape = undefined;
      // The value first: building it may grow the stack, replacing the array.
      const value = node();
      pairs.values[base + i] = value;
    }
    if (shape === undefined) shape = shapeOf(base, n);
    pairs.nextFree = base;
    const make = shape.make;
    return make !== null ? make(pairs.values, base) : storedPairs({}, base, n);
  }
  // The first `done` pairs, already built, stored one by one.
  function storedPairs(o, base, done) {
    for (let i = 0; i < done; i++) {
      const site = pairs.keys[base + i];
      storePair(o, site, keptKeys[site], pairs.values[base + i]);
    }
    return o;
  }
  // A map whose key at `at` is not a kept key: the pairs before it are
  // stored, then the rest read as any map's.
  function unshaped(base, at, n) {
    pairs.nextFree = base;
    return pairsInto(storedPairs({}, base, at), at, n);
  }
  function shapeOf(base, n) {
    // Kept numbers are below 4,096: one UTF-16 unit each.
    let name = '';
    for (let i = 0; i < n; i++) name += fromCharCode(pairs.keys[base + i]);
    let shape = getEntry(shapes.byName, name);
    if (shape === undefined) {
      shape = makeShape(base, n);
      if (shapes.count < MAX_SHAPES) {
        setEntry(shapes.byName, name, shape);
        shapes.count++;
      }
    }
    shapes.lastOfSize[n] = shape;
    return shape;
  }
  // A key as a string literal, escaped by the builder itself, so that no
  // key can end the literal whatever a program did to the built-ins: the
  // quote, the backslash and the line terminators are the only characters
  // a double-quoted literal cannot hold as they are.
  function literalOf(key) {
    let text = '"';
    for (let i = 0; i < key.length; i++) {
      const c = key[i];
      if (c === '"') text += '\\"';
      else if (c === '\\') text += '\\\\';
      else if (c === '\n') text += '\\n';
      else if (c === '\r') text += '\\r';
      else if (c === '\u2028') text += '\\u2028';
      else if (c === '\u2029') text += '\\u2029';
      else text += c;
    }
    return `${text}"`;
  }
  function makeShape(base, n) {
    const keys = new NativeInt32Array(n);
    let body = "'use strict'; return {";
    for (let i = 0; i < n; i++) {
      const index = pairs.keys[base + i];
      keys[i] = index;
      const key = keptKeys[index];
      if (key === '__proto__') body = null;
      if (body !== null) body += `${literalOf(key)}: v[i + ${i}],`;
    }
    let make = null;
    if (body !== null && shapes.codeAllowed && shapes.count < MAX_SHAPES) {
      try {
        make = new NativeFunction('v', 'i', `${body}};`);
      } catch (error) {
        // A host that forbids code from text says so with an EvalError;
        // anything else (the stack's end) leaves only this key set without.
        if (error instanceof NativeEvalError) shapes.codeAllowed = false;
      }
    }
    return { keys, make };
  }

  // The recursive walk of the exact mode. The operations of its common
  // terms are at hand here, a Map's keys read in its own loop; the rarer
  // ones go through other().
  function nodeExact() {
    const code = nextOp();
    switch (code) {
      case LEAF:
      case NUMBER:
      case TRUE:
      case FALSE:
      case NULL:
        return leaf(code);
      case KEPT:
        return keptKeys[nextOp()];
      case KEPT_ATOM:
        return keptAtom(nextOp());
      case KEY:
        return text(nextOp());
      case ATOM:
        return atomAt(nextOp());
      case BYTES:
        return bufferAtNums(nextOp());
      case FLOAT:
        return new Float(nextNumber());
      case ARRAY: {
        const n = nextOp();
        const a = new NativeArray(n);
        for (let i = 0; i < n; i++) a[i] = nodeExact();
        return a;
      }
      case NUMBERS: {
        const n = nextOp();
        const a = new NativeArray(n);
        numbersInto(a, n);
        return a;
      }
      case LEAVES: {
        const n = nextOp();
        const a = new NativeArray(n);
        leavesInto(a, n);
        return a;
      }
      case JS_MAP: {
        const n = nextOp();
        const m = new NativeMap();
        for (let i = 0; i < n; i++) {
          // The key, then its value, in the order they were read.
          let k;
          const keyCode = peekOp();
          if (keyCode === KEPT) {
            k = keptKeys[peekOperand()];
            tape.opAt += 2;
          } else if (keyCode === KEPT_ATOM) {
            k = keptAtom(peekOperand());
            tape.opAt += 2;
          } else if (keyCode === BYTES) {
            tape.opAt += 2;
            k = bufferAtNums(tape.ops[tape.opAt - 1]);
          } else {
            k = nodeExact();
          }
          // The commonest values at hand too.
          const valueCode = peekOp();
          let v;
          if (valueCode === NUMBER) {
            tape.opAt++;
            v = nextNumber();
          } else if (valueCode === LEAF) {
            tape.opAt++;
            v = nextLeaf();
          } else {
            v = nodeExact();
          }
          setEntry(m, k, v);
        }
        return m;
      }
    }
    return other(code, nodeExact);
  }

  // The operations that the plain mapping seldom or never writes, apart
  // from node() so that its own code stays small; `child` builds the
  // values inside them (node, or nodeExact in the exact mode).
  function other(code, child) {
    switch (code) {
      case MIXED:
      case MIXED_TEXT: {
        const n = nextOp();
        return fillRun(new NativeArray(n), code, n);
      }
      case TUPLE: {
        const inner = nextOp();
        const n = nextOp();
        const t = new Tuple(n);
        if (inner !== ARRAY) return fillRun(t, inner, n);
        for (let i = 0; i < n; i++) t[i] = child();
        return t;
      }
      case JS_MAP: {
        const n = nextOp();
        const m = new NativeMap();
        for (let i = 0; i < n; i++) {
          const k = child();
          setEntry(m, k, child());
        }
        return m;
      }
      case IMPROPER: {
        const elements = child();
        return new ImproperList(elements, child());
      }
      case FUN: {
        const fields = funFields();
        return makeFun(fields, child());
      }
    }
    return term(code);
  }

  // The same walk without recursion, for terms of any depth: it needs no
  // JavaScript stack however deep the term.
  function walkDeep() {
    let depth = 0;
    let v;
    let cap = 16;
    // The next array is made a Tuple.
    let tupleNext = false;
    // The open containers, innermost at depth: in `frames`, four numbers each
    // (kind: 1 array, 2 object, 3 improper list, 4 Map, 5 local fun; count; index of the
    // next entry; for a map the phase: 0 key next, 1 cached key read, 2
    // other key read), and the container and a map's key in `box` and
    // `key`. An improper list gathers its elements and tail in a holder, a
    // local fun its fields and the array of its terms.
    let frames = new NativeInt32Array(cap * 4);
    const box = { __proto__: null };
    const key = { __proto__: null };
    function open(kind, container, count, phase) {
      if (++depth === cap) {
        const larger = new NativeInt32Array(cap * 8);
        for (let i = 0; i < cap * 4; i++) larger[i] = frames[i];
        frames = larger;
        cap *= 2;
      }
      const b = depth * 4;
      frames[b] = kind;
      frames[b + 1] = count;
      frames[b + 2] = 0;
      frames[b + 3] = phase;
      box[depth] = container;
    }
    function newArray(n) {
      if (!tupleNext) return new NativeArray(n);
      tupleNext = false;
      return new Tuple(n);
    }
    for (;;) {
      if (depth !== 0 && frames[depth * 4 + 3] === 0 && peekOp() === KEPT) {
        key[depth] = keptKeys[peekOperand()];
        tape.opAt += 2;
        frames[depth * 4 + 3] = 1;
        continue;
      }
      if (depth !== 0 && frames[depth * 4 + 3] === 0 && peekOp() === KEY) {
        const x = peekOperand();
        key[depth] = tape.leaves[x];
        // A key made here is the next value; a later use of it refers back.
        if (x === tape.leafAt) tape.leafAt++;
        tape.opAt += 2;
        frames[depth * 4 + 3] = 1;
        continue;
      }
      const code = nextOp();
      switch (code) {
        case LEAF:
          v = nextLeaf();
          break;
        case NUMBER:
          v = nextNumber();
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
          const n = nextOp();
          const a = newArray(n);
          if (n === 0) {
            v = a;
            break;
          }
          open(1, a, n, -1);
          continue;
        }
        case NUMBERS:
        case LEAVES:
        case MIXED:
        case MIXED_TEXT: {
          const n = nextOp();
          v = fillRun(newArray(n), code, n);
          break;
        }
        case MAP: {
          const n = nextOp();
          const o = {};
          if (n === 0) {
            v = o;
            break;
          }
          open(2, o, n, 0);
          continue;
        }
        case JS_MAP: {
          const n = nextOp();
          const m = new NativeMap();
          if (n === 0) {
            v = m;
            break;
          }
          open(4, m, n, 0);
          continue;
        }
        case TUPLE:
          tupleNext = true;
          continue;
        case IMPROPER:
          open(3, { __proto__: null }, 2, -1);
          continue;
        case FUN:
          open(5, { __proto__: null, fields: funFields() }, 1, -1);
          continue;
        default:
          v = term(code);
      }
      // Hand the value to the innermost open container; a full one is
      // itself the value for the one around it.
      for (;;) {
        if (depth === 0) return v;
        const b = depth * 4;
        const i = frames[b + 2];
        const kind = frames[b];
        if (kind === 1 || kind === 3 || kind === 5) {
          box[depth][i] = v;
          if (i + 1 < frames[b + 1]) {
            frames[b + 2] = i + 1;
            break;
          }
          const held = box[depth];
          v = kind === 1 ? held : kind === 3 ? new ImproperList(held[0], held[1]) : makeFun(held.fields, held[0]);
          depth--;
          continue;
        }
        const phase = frames[b + 3];
        if (phase === 0) {
          key[depth] = v;
          frames[b + 3] = 2;
          break;
        }
        const o = box[depth];
        if (kind === 2) {
          storePair(o, i, phase === 2 ? toKey(key[depth]) : key[depth], v);
        } else {
          setEntry(o, key[depth], v);
        }
        if (i + 1 < frames[b + 1]) {
          frames[b + 2] = i + 1;
          frames[b + 3] = 0;
          break;
        }
        v = o;
        depth--;
      }
    }
  }

  function walk(flags) {
    return (flags & DEEP) !== 0 ? walkDeep() : (flags & EXACT) !== 0 ? nodeExact() : node();
  }

  // The environment's tape as the decoder last lent it to a build (LENT):
  // a shallow term read into it with few values made along the way (its
  // keys kept ones, its strings no more than lentTape.VALUES) is built
  // straight after the read, by decode's JavaScript, which spares the call
  // from C++ that a build otherwise takes. The decoder hands such a term
  // over (HANDED_OVER) only while the tape is the one last lent here, its
  // first value as its call's result, the others in `lentValues`.
  class LentTape {
    constructor() {
      this.ops = undefined;
      this.numbers = undefined;
    }
  }
  const lent = new LentTape();
  const LENT_VALUES = protocol.lentTape.VALUES;
  const lentValues = new NativeArray(LENT_VALUES).fill(undefined);
  const { HANDED_OVER, TAPE_BUSY } = protocol.handOverSlot;
  const handOver = new Float64ArrayCtor(protocol.handOverSlot.COUNT);
  function buildLent(exact, first) {
    lentValues[0] = first;
    try {
      return build(lent.ops, lent.numbers, exact ? EXACT : 0, undefined, lentValues);
    } finally {
      // The values are the caller's now: none is kept.
      for (let i = 0; i < LENT_VALUES; i++) lentValues[i] = undefined;
    }
  }
  // What a decode's read gave: the value itself, or, where the decoder
  // handed a term over, that term built here (small, so that the common
  // case inlines into decode).
  function handedOver(exact, value) {
    return handOver[HANDED_OVER] === 0 ? value : buildHandedOver(exact, value);
  }
  // A setter the build runs may start a decode, which then reads into a
  // tape of its own.
  function buildHandedOver(exact, value) {
    handOver[HANDED_OVER] = 0;
    handOver[TAPE_BUSY] = 1;
    try {
      return buildLent(exact, value);
    } finally {
      handOver[TAPE_BUSY] = 0;
    }
  }

  // One build of a tape.
  function build(o, n, flags, g, v) {
    if ((flags & LENT) !== 0) {
      lent.ops = o;
      lent.numbers = n;
    }
    const saved = tape.building ? assign(new BuildTape(), tape) : null;
    tape.building = true;
    tape.ops = o;
    tape.numbers = n;
    tape.bigs = g;
    tape.leaves = v;
    tape.opAt = 0;
    tape.numberAt = 0;
    tape.leafAt = 0;
    tape.bigAt = 0;
    tape.exactTerms = (flags & EXACT) !== 0;
    const pairsAt = pairs.nextFree;
    try {
      return walk(flags);
    } finally {
      pairs.nextFree = pairsAt;
      if (saved !== null) {
        assign(tape, saved);
      } else {
        for (let i = 0; i < pairs.placesUsed; i++) pairs.values[i] = undefined;
        pairs.placesUsed = 0;
        // The values built are the caller's now: none is kept.
        tape.building = false;
        tape.ops = undefined;
        tape.numbers = undefined;
        tape.leaves = undefined;
        tape.bigs = undefined;
        if (tape.numBytesOf !== lent.numbers) {
          tape.numBytes = undefined;
          tape.numBytesOf = undefined;
        }
      }
    }
  }

  return {
    // (ops, numbers, flags, bigs, leaves) => value
    build,
    // (ops, numbers, flags, bigs, ...leaves) => value: the leaves as arguments,
    // which spares making an array for up to a thousand of them.
    keptKeys,
    buildFromArgs: (ops, numbers, flags, bigs, ...leaves) => build(ops, numbers, flags, bigs, leaves),
    // (exact, what the read gave) => the value of the decode.
    handedOver,
    lentValues,
    handOver,
    // Arrays of many values: made from the first chunk of arguments, then
    // the later chunks pushed on.
    arrayOf: (...xs) => xs,
    pushAll: (a, ...xs) => {
      apply(push, a, xs);
    },
  };
});
