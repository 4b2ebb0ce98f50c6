/// <reference types="node" />

// The CommonJS entry: `module.exports` is the add-on's exports object, so the
// declarations are a namespace assigned with `export =`. index.d.mts gives
// the same declarations to `import`.

declare namespace etf {
  /** A pid (PID_EXT, NEW_PID_EXT). */
  interface Pid {
    node: string | boolean | null;
    id: number;
    serial: number;
    creation: number;
  }

  /** A port (PORT_EXT, NEW_PORT_EXT). */
  interface Port {
    node: string | boolean | null;
    id: number;
    creation: number;
  }

  /** A reference (REFERENCE_EXT, NEW_REFERENCE_EXT, NEWER_REFERENCE_EXT). */
  interface Reference {
    node: string | boolean | null;
    creation: number;
    id: number[];
  }

  /** An export fun (fun Module:Function/Arity). */
  interface ExportFun {
    mod: string | boolean | null;
    fun: string | boolean | null;
    arity: number;
  }

  /**
   * What `decode` gives. Atoms are strings (true, false, nil and null become
   * `true`, `false` and `null`), integers numbers, big integers `BigInt`s (or
   * decimal strings under `bigintsAsStrings`), floats numbers, binaries
   * strings, tuples and lists arrays, maps objects; pids, ports, references
   * and export funs are the plain objects above, which are objects too.
   */
  type Term =
    | null
    | boolean
    | number
    | bigint
    | string
    | Term[]
    | { [key: string]: Term };

  interface DecodeOptions {
    /** Give big integers as decimal strings instead of `BigInt`s. */
    bigintsAsStrings?: boolean | undefined;
  }

  interface EncodeOptions {
    /** Write the zlib-compressed form of the term (tag 80). */
    compress?: boolean | undefined;
  }

  /**
   * Any object but a function: `encode` writes its own string-keyed
   * properties as a map. Functions are the objects that carry
   * `Symbol.hasInstance`; interfaces and classes do not, so they fit.
   */
  type EncodableObject = object & { readonly [Symbol.hasInstance]?: never };

  /**
   * Values that `encode` accepts; a symbol or a function is refused. The
   * contents of an object literal are checked too. Those of arrays and of
   * values typed by interfaces or classes are not: the types cannot tell a
   * method, which lives on the prototype and is left out, from a function
   * stored in the object itself, which `encode` throws on when it meets it.
   */
  type Encodable =
    | undefined
    | null
    | boolean
    | number
    | bigint
    | string
    | { readonly [key: string]: Encodable }
    | EncodableObject;

  /** Decodes one complete term, version byte 131 first. */
  function decode(buffer: Uint8Array, options?: DecodeOptions): Term;
  /** The same function as `decode`. */
  function unpack(buffer: Uint8Array, options?: DecodeOptions): Term;
  /** Encodes a value as one term, version byte 131 first. */
  function encode(value?: Encodable, options?: EncodeOptions): Buffer;
  /** The same function as `encode`. */
  function pack(value?: Encodable, options?: EncodeOptions): Buffer;
}

export = etf;
