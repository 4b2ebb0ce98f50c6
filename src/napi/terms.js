// The term classes: Erlang terms that have no JavaScript value of their own.
// `encode` writes each as its own term, `decode(bytes, { terms: true })`
// gives them, and the package's `etf-napi/terms` entry point hands them to
// programs.
//
// This file is embedded into the add-on and compiled once per environment;
// its value is a factory that js_helpers.cc calls once, so each environment
// (the main thread, every worker) has classes of its own.
//
// The add-on tells these objects apart with private brands (`#kind in v`),
// which read no property and run no Proxy trap: a Proxy of a term is not a
// term. Tuples are arrays (a subclass of Array), so that indexing,
// destructuring and `length` work on them as on the arrays that plain
// `decode` gives.
(function makeTerms(protocol, faults) {
  'use strict';

  const freeze = Object.freeze;
  const isArray = Array.isArray;
  const NativeArray = Array;
  const NativeMap = Map;
  const NativeWeakRef = WeakRef;
  const NativeFinalizationRegistry = FinalizationRegistry;
  const NativeTypeError = TypeError;
  const NativeRangeError = RangeError;
  const NativeString = String;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const weakRefDeref = WeakRef.prototype.deref;
  const registryRegister = FinalizationRegistry.prototype.register;
  const apply = Reflect.apply;
  const codePointAt = String.prototype.codePointAt;

  // Kinds, numbered by the `termKind` table of src/format/protocol.js.
  const { ATOM, PID, PORT, REFERENCE, EXPORT_FUN, IMPROPER_LIST, FLOAT, FUN, BIT_BINARY } = protocol.termKind;

  // An error of the classes' own, with its stable code as an own data
  // property (the README's table of errors), which errorInfo gives too.
  const defineProperty = Object.defineProperty;
  const noteFault = faults.note;
  function withCode(error, code) {
    defineProperty(error, 'code', { __proto__: null, value: code, writable: true, enumerable: true, configurable: true });
    return noteFault(error, code);
  }

  // An atom's name is at most this many characters (code points).
  const LONGEST_ATOM = 255;

  // The base of every term class but Tuple: it carries the brand.
  class Term {
    #kind;
    constructor(kind) {
      this.#kind = kind;
    }
    // The kind of a term object, 0 for anything else.
    static kindOf(v) {
      return typeof v === 'object' && v !== null && #kind in v ? v.#kind : 0;
    }
  }

  // Atoms are interned: one object for each name while any program holds
  // it. The table holds them weakly, so names arriving from the network do
  // not fill memory for ever.
  const atoms = new NativeMap();
  const forget = new NativeFinalizationRegistry((name) => {
    const ref = apply(mapGet, atoms, [name]);
    if (ref !== undefined && apply(weakRefDeref, ref, []) === undefined) {
      apply(mapDelete, atoms, [name]);
    }
  });

  // Checks an atom's name: a string of at most 255 characters.
  function checkAtomName(name) {
    if (typeof name !== 'string') throw withCode(new NativeTypeError('An atom name must be a string'), 'ERR_ETF_INVALID_FIELD');
    // Short names cannot be too long whatever they hold.
    if (name.length <= LONGEST_ATOM) return;
    let characters = 0;
    for (let i = 0; i < name.length; i++) {
      const c = apply(codePointAt, name, [i]);
      if (c > 0xffff) i++;
      if (++characters > LONGEST_ATOM) {
        throw withCode(new NativeRangeError('An atom name is at most 255 characters'), 'ERR_ETF_ATOM_TOO_LONG');
      }
    }
  }

  class Atom extends Term {
    // `new Atom(name)` and `atom(name)` give the same object for a name.
    constructor(name) {
      const ref = apply(mapGet, atoms, [name]);
      const known = ref === undefined ? undefined : apply(weakRefDeref, ref, []);
      if (known !== undefined) return known;
      checkAtomName(name);
      super(ATOM);
      this.name = name;
      freeze(this);
      apply(mapSet, atoms, [name, new NativeWeakRef(this)]);
      apply(registryRegister, forget, [this, name]);
    }
    toString() {
      return this.name;
    }
  }
  freeze(Atom.prototype);

  // A tuple: an array whose elements are written as a tuple.
  class Tuple extends NativeArray {
    #tuple = true;
    static isTuple(v) {
      return typeof v === 'object' && v !== null && #tuple in v;
    }
    // Array methods that make new arrays (map, filter, slice) make plain
    // arrays, not tuples.
    static get [Symbol.species]() {
      return NativeArray;
    }
  }

  // Fields as plain `decode` gives them: node is the node's atom name.
  class Pid extends Term {
    constructor(node, id, serial, creation) {
      super(PID);
      this.node = node;
      this.id = id;
      this.serial = serial;
      this.creation = creation;
    }
  }

  // id: a number, or a BigInt beyond 2^53 - 1 (a V4 port's id has 64 bits).
  class Port extends Term {
    constructor(node, id, creation) {
      super(PORT);
      this.node = node;
      this.id = id;
      this.creation = creation;
    }
  }

  // id: the reference's words, first word first.
  class Reference extends Term {
    constructor(node, creation, id) {
      super(REFERENCE);
      this.node = node;
      this.creation = creation;
      this.id = id;
    }
  }

  // fun Module:Function/Arity
  class ExportFun extends Term {
    constructor(mod, fun, arity) {
      super(EXPORT_FUN);
      this.mod = mod;
      this.fun = fun;
      this.arity = arity;
    }
  }

  // A local fun (fun() -> ... end), as the node that made it wrote it:
  // Erlang can call it only there, but a program can hold it, compare it,
  // print it and send it back. `module` is the module's atom name, `arity`
  // its arity, `uniq` the 16 bytes of its code's checksum, `index` its
  // index in the module, `oldIndex` and `oldUniq` the older pair of those
  // (integers), `pid` the process that made it, `free` the values it
  // closes over.
  class Fun extends Term {
    constructor(module, arity, uniq, index, oldIndex, oldUniq, pid, free) {
      super(FUN);
      this.module = module;
      this.arity = arity;
      this.uniq = uniq;
      this.index = index;
      this.oldIndex = oldIndex;
      this.oldUniq = oldUniq;
      this.pid = pid;
      this.free = free;
    }
  }

  // A bitstring whose length is not a whole number of bytes: `bytes` (a
  // Uint8Array) and `bits`, 1 to 8, the bits of its last byte that count
  // (the most significant ones): <<1, 2, 3:4>> is bytes [1, 2, 0x30], bits 4.
  class BitBinary extends Term {
    constructor(bytes, bits) {
      super(BIT_BINARY);
      this.bytes = bytes;
      this.bits = bits;
    }
  }

  // A list whose last tail is not []: [1, 2 | tail].
  class ImproperList extends Term {
    constructor(elements, tail) {
      if (!isArray(elements)) throw withCode(new NativeTypeError('elements must be an array'), 'ERR_ETF_INVALID_FIELD');
      super(IMPROPER_LIST);
      this.elements = elements;
      this.tail = tail;
    }
  }

  // A float that stays a float: Erlang tells 1.0 from 1, JavaScript does
  // not, and `encode` writes an integral number as an integer. A Float is
  // always written as a float; the exact decode mode gives one for each
  // float that a plain number would not bring back as a float (integral
  // values that encode as integers, and -0.0).
  class Float extends Term {
    constructor(value) {
      if (typeof value !== 'number') throw withCode(new NativeTypeError('A float must be a number'), 'ERR_ETF_INVALID_FIELD');
      super(FLOAT);
      this.value = value;
      freeze(this);
    }
    valueOf() {
      return this.value;
    }
    toString() {
      return NativeString(this.value);
    }
  }
  freeze(Float.prototype);

  const atom = (name) => new Atom(name);
  const float = (value) => new Float(value);

  function tuple(...elements) {
    const t = new Tuple(elements.length);
    for (let i = 0; i < elements.length; i++) t[i] = elements[i];
    return t;
  }

  return {
    Atom,
    Tuple,
    Pid,
    Port,
    Reference,
    ExportFun,
    ImproperList,
    Float,
    Fun,
    BitBinary,
    atom,
    tuple,
    float,
    kindOf: Term.kindOf,
    isTuple: Tuple.isTuple,
  };
});
