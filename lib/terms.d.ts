/// <reference types="node" />

// The CommonJS entry of etf-napi/terms (lib/terms.js): `module.exports` is an
// object of classes and functions, so the declarations are a namespace
// assigned with `export =`. terms.d.mts gives the same declarations to
// `import`. The main entry's declarations take the classes from here.
import etf = require('../index.js');

// Each class has a private field, as the classes of the add-on have a
// private brand (src/napi/terms.js): that makes them nominal, so that a
// function, an array or a plain object of the same fields is not taken for
// an Atom, a Tuple or a Pid. `encode` and `format` tell them apart by the
// brand too; a look-alike is written as a map or a list.
declare namespace terms {
  /**
   * The name of an atom in a field of a pid, port, reference or export fun:
   * a string, an `Atom`, or `true`, `false` and `null` for the atoms true,
   * false and nil, as decode gives them.
   */
  type AtomName = string | Atom | boolean | null;

  /** An atom. Interned: `atom(name)` gives the same frozen object for a name. */
  class Atom {
    #private;
    /** Gives the interned atom of this name (names up to 255 characters). */
    constructor(name: string);
    readonly name: string;
    toString(): string;
  }

  /** A tuple: an array whose elements `encode` writes as a tuple. */
  class Tuple<T = unknown> extends Array<T> {
    #private;
    /** Whether a value is a Tuple (a brand check: no property is read). */
    static isTuple(value: unknown): value is Tuple;
  }

  /** A pid (PID_EXT, NEW_PID_EXT). */
  class Pid {
    #private;
    constructor(node: AtomName, id: number, serial: number, creation: number);
    node: AtomName;
    id: number;
    serial: number;
    creation: number;
  }

  /** A port (PORT_EXT, NEW_PORT_EXT, V4_PORT_EXT); an id beyond 2^53 − 1 is a `bigint`. */
  class Port {
    #private;
    constructor(node: AtomName, id: number | bigint, creation: number);
    node: AtomName;
    id: number | bigint;
    creation: number;
  }

  /** A reference (NEWER_REFERENCE_EXT and the older forms); `id` first word first. */
  class Reference {
    #private;
    constructor(node: AtomName, creation: number, id: number[]);
    node: AtomName;
    creation: number;
    id: number[];
  }

  /** An export fun, `fun Module:Function/Arity`. */
  class ExportFun {
    #private;
    constructor(mod: AtomName, fun: AtomName, arity: number);
    mod: AtomName;
    fun: AtomName;
    arity: number;
  }

  /**
   * A local fun (`fun() -> ... end`) as the node that made it wrote it
   * (NEW_FUN_EXT): Erlang calls it only there, but it can be held, compared,
   * printed and sent back. `decode` gives one in the exact mode.
   */
  class Fun<Free = unknown> {
    #private;
    constructor(
      module: AtomName,
      arity: number,
      uniq: Uint8Array,
      index: number,
      oldIndex: number,
      oldUniq: number,
      pid: Pid,
      free: Free[],
    );
    /** The module's atom name. */
    module: AtomName;
    arity: number;
    /** The 16 bytes of the checksum of the fun's code. */
    uniq: Uint8Array;
    /** The fun's index in its module. */
    index: number;
    /** The old index and old uniq as Erlang keeps them: 32 bits, signed. */
    oldIndex: number;
    oldUniq: number;
    /**
     * The process that made it: a `Pid` as Erlang writes it. Erlang reads
     * any term there, and `decode` gives what it read, so it is typed
     * `unknown`.
     */
    pid: unknown;
    /** The values it closes over. */
    free: Free[];
  }

  /**
   * A bitstring whose length is not a whole number of bytes (BIT_BINARY_EXT):
   * its bytes and the count of bits (1 to 8) of the last byte that count,
   * the most significant ones. `decode` gives one in the exact mode.
   */
  class BitBinary {
    #private;
    constructor(bytes: Uint8Array, bits: number);
    bytes: Uint8Array;
    bits: number;
  }

  /** A list whose last tail is not `[]`: `[1, 2 | tail]`. */
  class ImproperList<T = unknown, Tail = unknown> {
    #private;
    constructor(elements: T[], tail: Tail);
    elements: T[];
    tail: Tail;
  }

  /** A float that stays a float: `encode` writes `new Float(1)` as 1.0. */
  class Float {
    #private;
    constructor(value: number);
    readonly value: number;
    valueOf(): number;
    toString(): string;
  }

  /** The interned atom of this name; throws for names over 255 characters. */
  function atom(name: string): Atom;
  /** A tuple of these elements. */
  function tuple<T extends unknown[]>(...elements: T): Tuple<T[number]>;
  /** A float that stays a float. */
  function float(value: number): Float;

  interface FormatOptions {
    /** The line length, as N in ~Ntp (default 80); Infinity for one line. */
    width?: number | undefined;
    /** As encode's atomKeys: prints the string keys of objects as atoms. */
    atomKeys?: boolean | undefined;
    /** As encode's safeIntegers: prints integral numbers up to 2^53-1 as integers. */
    safeIntegers?: boolean | undefined;
  }

  /**
   * The term that `encode(value)` writes, in Erlang's syntax as
   * `io_lib:format("~tp", [Term])` prints it, lines broken as it breaks them.
   * Throws for what `encode` refuses (symbols, functions).
   */
  function format(value?: etf.Encodable, options?: FormatOptions): string;
  /**
   * As an array method's callback, `values.map(format)`: an options value
   * that is not an object (here the index) is read like an empty one.
   */
  function format(value: etf.Encodable, index: number, values: readonly etf.Encodable[]): string;

  interface ParseOptions {
    /**
     * 'auto' (the default): a binary whose bytes are UTF-8 is a string,
     * any other a Buffer; 'buffer': every binary a Buffer.
     */
    binaries?: 'auto' | 'buffer' | undefined;
  }

  /**
   * An Erlang term written in Erlang's syntax (as the shell and `format`
   * print it) read into the values of the exact decode mode, which `encode`
   * writes back as that term. Pids, ports, references and local funs are
   * refused, as Erlang's own reading refuses their printed forms.
   */
  function parse(text: string, options?: ParseOptions & { binaries?: 'auto' | undefined }): etf.ExactTerm<string | Buffer>;
  function parse(text: string, options: ParseOptions & { binaries: 'buffer' }): etf.ExactTerm<Buffer>;
  function parse(text: string, options?: ParseOptions): etf.ExactTerm<string | Buffer>;
}

export = terms;
