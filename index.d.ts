/// <reference types="node" />

// The CommonJS entry: `module.exports` is the add-on's exports object, so the
// declarations are a namespace assigned with `export =`. index.d.mts gives
// the same declarations to `import`. The term classes are declared once, in
// lib/terms.d.ts (the etf-napi/terms entry point), and used from there.
import terms = require('./lib/terms.js');

declare namespace etf {
  /**
   * A pid as plain `decode` gives it (PID_EXT, NEW_PID_EXT): a plain object.
   * With `terms: true`, `decode` gives a `Pid` of etf-napi/terms instead,
   * which is what `encode` writes as a pid.
   */
  interface Pid {
    node: string | boolean | null;
    id: number;
    serial: number;
    creation: number;
  }

  /** A port as plain `decode` gives it (PORT_EXT, NEW_PORT_EXT); `terms: true` gives a `Port`. */
  interface Port {
    node: string | boolean | null;
    id: number;
    creation: number;
  }

  /**
   * A reference as plain `decode` gives it (REFERENCE_EXT, NEW_REFERENCE_EXT,
   * NEWER_REFERENCE_EXT); `terms: true` gives a `Reference`.
   */
  interface Reference {
    node: string | boolean | null;
    creation: number;
    id: number[];
  }

  /** An export fun (fun Module:Function/Arity) as plain `decode` gives it; `terms: true` gives an `ExportFun`. */
  interface ExportFun {
    mod: string | boolean | null;
    fun: string | boolean | null;
    arity: number;
  }

  /** How `decode` gives binaries: `string` (the default) or `Buffer` (`binaries: 'buffer'`). */
  type Binary = string | Buffer;

  /**
   * What plain `decode` gives. Atoms are strings (true, false, nil and null
   * become `true`, `false` and `null`), integers numbers, big integers
   * `BigInt`s (or decimal strings under `bigintsAsStrings`), floats numbers,
   * binaries `B` (strings, or `Buffer`s under `binaries: 'buffer'`), tuples
   * and lists arrays, maps objects; pids, ports, references and export funs
   * are plain objects of their fields.
   */
  type Term<B extends Binary = string> =
    | null
    | boolean
    | number
    | bigint
    | string
    | B
    | Term<B>[]
    | { [key: string]: Term<B> };

  /**
   * What `decode` gives with `terms: true`, which keeps every term apart:
   * true, false and nil are `true`, `false` and `null`, other atoms `Atom`s;
   * integers numbers, big integers `BigInt`s (or decimal strings under
   * `bigintsAsStrings`); floats numbers, but `Float`s for integral floats and
   * -0.0; binaries `B`; tuples `Tuple`s, proper lists arrays, improper lists
   * `ImproperList`s, maps `Map`s (keys decoded the same way); pids, ports,
   * references and export funs instances of their classes.
   */
  type ExactTerm<B extends Binary = string> =
    | null
    | boolean
    | number
    | bigint
    | string
    | B
    | terms.Atom
    | terms.Float
    | terms.Pid
    | terms.Port
    | terms.Reference
    | terms.ExportFun
    | terms.Tuple<ExactTerm<B>>
    | ExactTerm<B>[]
    | terms.ImproperList<ExactTerm<B>, ExactTerm<B>>
    | Map<ExactTerm<B>, ExactTerm<B>>;

  interface DecodeOptions {
    /** Give big integers as decimal strings instead of `BigInt`s. */
    bigintsAsStrings?: boolean | undefined;
    /** Keep every term apart: atoms, tuples, maps, ... as the classes of etf-napi/terms. */
    terms?: boolean | undefined;
    /** Give binaries as strings (the bytes as UTF-8, the default) or as `Buffer`s. */
    binaries?: 'string' | 'buffer' | undefined;
    /** The most bytes a compressed term may inflate to (none by default). */
    maxInflated?: number | undefined;
    /** The most magnitude bytes of a big integer (none by default). */
    maxBigIntBytes?: number | undefined;
    /** Give big integers whose value is a safe integer as numbers. */
    numbersWhenSafe?: boolean | undefined;
    /** Return `{ value, used }`, the bytes after the term allowed (`binary_to_term(B, [used])`). */
    used?: boolean | undefined;
  }

  /**
   * `decode` and `unpack`: one complete term, version byte 131 first. The
   * result's type follows the options when they are written out; options
   * known only as `boolean` or `'string' | 'buffer'` give the union of the
   * possible results.
   */
  interface Decode {
    (buffer: Uint8Array, options: DecodeOptions & { terms: true; binaries: 'buffer' }): ExactTerm<Buffer>;
    (buffer: Uint8Array, options: DecodeOptions & { terms: true; binaries?: 'string' | undefined }): ExactTerm;
    (buffer: Uint8Array, options: DecodeOptions & { terms?: false | undefined; binaries: 'buffer' }): Term<Buffer>;
    (buffer: Uint8Array, options?: DecodeOptions & { terms?: false | undefined; binaries?: 'string' | undefined }): Term;
    (buffer: Uint8Array, options?: DecodeOptions): Term<Binary> | ExactTerm<Binary>;
  }

  /** A zlib compression level, as Erlang's `{compressed, Level}`. */
  type CompressionLevel = 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9;

  interface EncodeOptions {
    /**
     * `true`: write the zlib-compressed form of the term (tag 80) whatever
     * its size. A level: as `{compressed, Level}`, the plain form where
     * compressing does not make it smaller.
     */
    compress?: boolean | CompressionLevel | undefined;
    /** Map pairs in Erlang's term order of their keys: equal values, equal bytes. */
    deterministic?: boolean | undefined;
    /** Erlang's `minor_version`: 0 floats as text, 0 and 1 Latin-1 atoms; 2, the default. */
    minorVersion?: 0 | 1 | 2 | undefined;
    /** Write the string keys of objects as atoms (Elixir's `%{name: ...}` and structs). */
    atomKeys?: boolean | undefined;
  }

  /**
   * Any object but a function: `encode` writes its own string-keyed
   * properties as a map. Functions are the objects that carry
   * `Symbol.hasInstance`; interfaces and classes do not, so they fit.
   */
  type EncodableObject = object & { readonly [Symbol.hasInstance]?: never };

  /**
   * Values that `encode` accepts; a symbol or a function is refused. A
   * `Uint8Array` (a `Buffer`) is written as a binary, a `Map` as a map of its
   * entries, and the classes of etf-napi/terms as their terms. The contents
   * of an object literal are checked too. Those of arrays, tuples, Maps and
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
    | Uint8Array
    | ReadonlyMap<Encodable, Encodable>
    | terms.Atom
    | terms.Tuple<Encodable>
    | terms.Pid
    | terms.Port
    | terms.Reference
    | terms.ExportFun
    | terms.ImproperList<Encodable, Encodable>
    | terms.Float
    | { readonly [key: string]: Encodable }
    | EncodableObject;

  /** Decodes one complete term, version byte 131 first. */
  const decode: Decode;
  /** The same function as `decode`. */
  const unpack: Decode;
  /** Encodes a value as one term, version byte 131 first. */
  function encode(value?: Encodable, options?: EncodeOptions): Buffer;
  /** The same function as `encode`. */
  function pack(value?: Encodable, options?: EncodeOptions): Buffer;
}

export = etf;
