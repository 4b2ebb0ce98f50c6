/// <reference types="node" />

/** A pid (PID_EXT, NEW_PID_EXT). */
export interface Pid {
  node: string | boolean | null;
  id: number;
  serial: number;
  creation: number;
}

/** A port (PORT_EXT, NEW_PORT_EXT). */
export interface Port {
  node: string | boolean | null;
  id: number;
  creation: number;
}

/** A reference (REFERENCE_EXT, NEW_REFERENCE_EXT, NEWER_REFERENCE_EXT). */
export interface Reference {
  node: string | boolean | null;
  creation: number;
  id: number[];
}

/** An export fun (fun Module:Function/Arity). */
export interface ExportFun {
  mod: string | boolean | null;
  fun: string | boolean | null;
  arity: number;
}

/**
 * What `decode` gives. Atoms are strings (true, false, nil and null become
 * `true`, `false` and `null`), integers numbers, big integers `BigInt`s (or
 * decimal strings under `bigintsAsStrings`), floats numbers, binaries strings,
 * tuples and lists arrays, maps objects; pids, ports, references and export
 * funs are the plain objects above, which are objects too.
 */
export type Term =
  | null
  | boolean
  | number
  | bigint
  | string
  | Term[]
  | { [key: string]: Term };

export interface DecodeOptions {
  /** Give big integers as decimal strings instead of `BigInt`s. */
  bigintsAsStrings?: boolean;
}

export interface EncodeOptions {
  /** Write the zlib-compressed form of the term (tag 80). */
  compress?: boolean;
}

/** Values that `encode` accepts: anything but symbols and functions, anywhere. */
export type Encodable =
  | undefined
  | null
  | boolean
  | number
  | bigint
  | string
  | readonly Encodable[]
  | { readonly [key: string]: Encodable };

/** Decodes one complete term, version byte 131 first. */
export function decode(buffer: Uint8Array, options?: DecodeOptions): Term;
/** The same function as `decode`. */
export function unpack(buffer: Uint8Array, options?: DecodeOptions): Term;
/** Encodes a value as one term, version byte 131 first. */
export function encode(value?: Encodable, options?: EncodeOptions): Buffer;
/** The same function as `encode`. */
export function pack(value?: Encodable, options?: EncodeOptions): Buffer;

declare const etf: {
  decode: typeof decode;
  unpack: typeof unpack;
  encode: typeof encode;
  pack: typeof pack;
};
export default etf;
