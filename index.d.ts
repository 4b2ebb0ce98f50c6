/// <reference types="node" />

// The CommonJS entry: `module.exports` is the add-on's exports object, so the
// declarations are a namespace assigned with `export =`. index.d.mts gives
// the same declarations to `import`. The term classes are declared once, in
// lib/terms.d.ts (the etf-napi/terms entry point), and used from there.
import terms = require('./lib/terms.js');

declare namespace etf {
  /**
   * A pid as plain `decode` gives it (PID_EXT, NEW_PID_EXT): a plain object
   * of its fields. With `terms: true`, `decode` gives a `Pid` of
   * etf-napi/terms instead, which is what `encode` writes as a pid.
   */
  interface PidFields {
    node: string | boolean | null;
    id: number;
    serial: number;
    creation: number;
  }

  /** A port as plain `decode` gives it (PORT_EXT, NEW_PORT_EXT); `terms: true` gives a `Port`. */
  interface PortFields {
    node: string | boolean | null;
    id: number;
    creation: number;
  }

  /**
   * A reference as plain `decode` gives it (REFERENCE_EXT, NEW_REFERENCE_EXT,
   * NEWER_REFERENCE_EXT); `terms: true` gives a `Reference`.
   */
  interface ReferenceFields {
    node: string | boolean | null;
    creation: number;
    id: number[];
  }

  /** An export fun (fun Module:Function/Arity) as plain `decode` gives it; `terms: true` gives an `ExportFun`. */
  interface ExportFunFields {
    mod: string | boolean | null;
    fun: string | boolean | null;
    arity: number;
  }

  /** @deprecated The same as `PidFields`; the class `Pid` is etf-napi/terms'. */
  type Pid = PidFields;
  /** @deprecated The same as `PortFields`; the class `Port` is etf-napi/terms'. */
  type Port = PortFields;
  /** @deprecated The same as `ReferenceFields`; the class `Reference` is etf-napi/terms'. */
  type Reference = ReferenceFields;
  /** @deprecated The same as `ExportFunFields`; the class `ExportFun` is etf-napi/terms'. */
  type ExportFun = ExportFunFields;

  /** How `decode` gives binaries: `string` (the default) or `Buffer` (`binaries: 'buffer'`). */
  type Binary = string | Buffer;

  /**
   * What plain `decode` gives. Atoms are strings (true, false, nil and null
   * become `true`, `false` and `null`), integers numbers, big integers
   * `BigInt`s (or decimal strings under `bigintsAsStrings`), floats numbers,
   * binaries `B` (strings, or `Buffer`s under `binaries: 'buffer'`), tuples
   * and lists arrays, maps objects; pids, ports, references and export funs
   * are plain objects of their fields. `Big` is the type of big integers:
   * `never` under `bigintsAsStrings`, where they are strings.
   */
  type Term<B extends Binary = string, Big = bigint> =
    | null
    | boolean
    | number
    | Big
    | string
    | B
    | Term<B, Big>[]
    | { [key: string]: Term<B, Big> };

  /**
   * What `decode` gives with `terms: true`, which keeps every term apart:
   * true, false and nil are `true`, `false` and `null`, other atoms `Atom`s;
   * integers numbers, big integers `BigInt`s (or decimal strings under
   * `bigintsAsStrings`); floats numbers, but `Float`s for integral floats and
   * -0.0; binaries `B`; tuples `Tuple`s, proper lists arrays, improper lists
   * `ImproperList`s, maps `Map`s (keys decoded the same way); pids, ports,
   * references, export funs, local funs (`Fun`) and bit binaries
   * (`BitBinary`) instances of their classes.
   */
  type ExactTerm<B extends Binary = string, Big = bigint> =
    | null
    | boolean
    | number
    | Big
    | string
    | B
    | terms.Atom
    | terms.Float
    | terms.Pid
    | terms.Port
    | terms.Reference
    | terms.ExportFun
    | terms.Fun<ExactTerm<B, Big>>
    | terms.BitBinary
    | terms.Tuple<ExactTerm<B, Big>>
    | ExactTerm<B, Big>[]
    | terms.ImproperList<ExactTerm<B, Big>, ExactTerm<B, Big>>
    | Map<ExactTerm<B, Big>, ExactTerm<B, Big>>;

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

  /** An option as written in the options type `O`: undefined when absent. */
  type OptionOf<O, K extends string> = K extends keyof O ? O[K] : undefined;
  /** 'yes' for an option that is `true`, 'no' for `false` or absent, else 'maybe'. */
  type FlagOf<O, K extends string> = [OptionOf<O, K>] extends [true]
    ? 'yes'
    : [OptionOf<O, K>] extends [false | undefined]
      ? 'no'
      : 'maybe';
  /** The binaries of the options `O`. */
  type BinaryOf<O> = [OptionOf<O, 'binaries'>] extends ['buffer']
    ? Buffer
    : [OptionOf<O, 'binaries'>] extends ['string' | undefined]
      ? string
      : Binary;
  /** The big integers of the options `O`: none of their own under `bigintsAsStrings`. */
  type BigOf<O> = FlagOf<O, 'bigintsAsStrings'> extends 'yes' ? never : bigint;

  /**
   * The term `decode` gives under the options `O` (an options type, as
   * written): `Term` or `ExactTerm`, with `Buffer`s for binaries under
   * `binaries: 'buffer'`, without `bigint` under `bigintsAsStrings: true`.
   * An option known only as `boolean` gives the union of the results.
   */
  type Decoded<O = {}> = {
    yes: ExactTerm<BinaryOf<O>, BigOf<O>>;
    no: Term<BinaryOf<O>, BigOf<O>>;
    maybe: Term<BinaryOf<O>, BigOf<O>> | ExactTerm<BinaryOf<O>, BigOf<O>>;
  }[FlagOf<O, 'terms'>];

  /** What `decode` gives with `used: true`: the term and the count of bytes it took. */
  interface DecodedWithUsed<T> {
    value: T;
    used: number;
  }

  /** What `decode` returns under the options `O` for terms of type `T`. */
  type DecodeResult<O = {}, T = Decoded<O>> = {
    yes: DecodedWithUsed<T>;
    no: T;
    maybe: T | DecodedWithUsed<T>;
  }[FlagOf<O, 'used'>];

  /**
   * The term type of a call: `T` as the caller gives it, or, when the call
   * gives none (T is the default, `Term`), what the options make.
   */
  type TermOf<T, O> = 0 extends 1 & T
    ? T
    : [T] extends [Term]
      ? [Term] extends [T]
        ? Decoded<O>
        : T
      : T;

  /**
   * `decode` and `unpack`: one complete term, version byte 131 first. The
   * result's type follows the options when they are written out (see
   * `Decoded`), or is the type argument: `decode<User>(bytes)` is a `User`,
   * `decode<User>(bytes, { used: true })` a `{ value: User; used: number }`.
   */
  interface Decode {
    <T = Term, O extends DecodeOptions & { used: true } = DecodeOptions & { used: true }>(
      buffer: Uint8Array,
      options: O & NoOtherKeys<O, DecodeOptions>,
    ): DecodedWithUsed<TermOf<T, O>>;
    <T = Term, O extends DecodeOptions = {}>(
      buffer: Uint8Array,
      options?: O & NoOtherKeys<O, DecodeOptions>,
    ): DecodeResult<O, TermOf<T, O>>;
  }

  /** The keys of `O` that `Known` lacks, each refused (`never`). */
  type NoOtherKeys<O, Known> = { [K in Exclude<keyof O, keyof Known>]: never };

  /** A zlib compression level, as Erlang's `{compressed, Level}`. */
  type CompressionLevel = 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9;

  interface EncodeOptions {
    /**
     * `true`: write the zlib-compressed form of the term (tag 80) whatever
     * its size, at `compressionLevel` where it is given, else at zlib's
     * default level. `false`: the plain form, whatever `compressionLevel`.
     */
    compress?: boolean | undefined;
    /**
     * Without `compress`: compress as Erlang's `{compressed, Level}` does,
     * keeping the plain form where compressing does not make it smaller
     * (0: plain). With `compress: true`: the level to compress at.
     */
    compressionLevel?: CompressionLevel | undefined;
    /** Map pairs in Erlang's term order of their keys: equal values, equal bytes. */
    deterministic?: boolean | undefined;
    /** Erlang's `minor_version`: 0 floats as text, 0 and 1 Latin-1 atoms; 2, the default. */
    minorVersion?: 0 | 1 | 2 | undefined;
    /** Write the string keys of objects as atoms (Elixir's `%{name: ...}` and structs). */
    atomKeys?: boolean | undefined;
    /**
     * The most levels a value may nest below the top-level value, 0 to
     * 1000 (254 by default). 1000 is as deep as `decode` reads, so
     * `encode(decode(b, { terms: true }), { maxDepth: 1000 })` writes back
     * every term it reads; compressed, 999, since `decode` counts the
     * compressed term as a level.
     */
    maxDepth?: number | undefined;
    /**
     * An output of 65 to 4,095 bytes is a slice of a slab shared with other
     * pooled outputs (marked untransferable), as `Buffer.allocUnsafe` gives:
     * its bytes are the caller's, `buf.buffer` is shared.
     */
    pooled?: boolean | undefined;
    /**
     * Write an integral number beyond 32 bits, up to 2^53 - 1 either way
     * (a `Date.now()`, a file size), as the integer it is, as Erlang holds
     * it, instead of as a float (the default).
     */
    safeIntegers?: boolean | undefined;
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
    | terms.Fun<Encodable>
    | terms.BitBinary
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
