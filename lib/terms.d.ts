/// <reference types="node" />

/**
 * The name of an atom in a field of a pid, port, reference or export fun:
 * a string, an `Atom`, or `true`, `false` and `null` for the atoms true,
 * false and nil, as decode gives them.
 */
export type AtomName = string | Atom | boolean | null;

/** An atom. Interned: `atom(name)` gives the same frozen object for a name. */
export class Atom {
  /** Gives the interned atom of this name (names up to 255 characters). */
  constructor(name: string);
  readonly name: string;
  toString(): string;
}

/** A tuple: an array whose elements `encode` writes as a tuple. */
export class Tuple<T = unknown> extends Array<T> {
  /** Whether a value is a Tuple (a brand check: no property is read). */
  static isTuple(value: unknown): value is Tuple;
}

/** A pid (PID_EXT, NEW_PID_EXT). */
export class Pid {
  constructor(node: AtomName, id: number, serial: number, creation: number);
  node: AtomName;
  id: number;
  serial: number;
  creation: number;
}

/** A port (PORT_EXT, NEW_PORT_EXT). */
export class Port {
  constructor(node: AtomName, id: number, creation: number);
  node: AtomName;
  id: number;
  creation: number;
}

/** A reference (NEWER_REFERENCE_EXT and the older forms); `id` first word first. */
export class Reference {
  constructor(node: AtomName, creation: number, id: number[]);
  node: AtomName;
  creation: number;
  id: number[];
}

/** An export fun, `fun Module:Function/Arity`. */
export class ExportFun {
  constructor(mod: AtomName, fun: AtomName, arity: number);
  mod: AtomName;
  fun: AtomName;
  arity: number;
}

/** A list whose last tail is not `[]`: `[1, 2 | tail]`. */
export class ImproperList<T = unknown, Tail = unknown> {
  constructor(elements: T[], tail: Tail);
  elements: T[];
  tail: Tail;
}

/** A float that stays a float: `encode` writes `new Float(1)` as 1.0. */
export class Float {
  constructor(value: number);
  readonly value: number;
  valueOf(): number;
  toString(): string;
}

/** The interned atom of this name; throws for names over 255 characters. */
export function atom(name: string): Atom;
/** A tuple of these elements. */
export function tuple<T extends unknown[]>(...elements: T): Tuple<T[number]>;
/** A float that stays a float. */
export function float(value: number): Float;
export interface FormatOptions {
  /** The line length, as N in ~Ntp (default 80); Infinity for one line. */
  width?: number;
}

/**
 * The term that `encode(value)` writes, in Erlang's syntax as
 * `io_lib:format("~tp", [Term])` prints it, lines broken as it breaks them.
 * Throws for what `encode` refuses (symbols, functions).
 */
export function format(value: unknown, options?: FormatOptions): string;

declare const terms: {
  atom: typeof atom;
  tuple: typeof tuple;
  float: typeof float;
  format: typeof format;
  Atom: typeof Atom;
  Tuple: typeof Tuple;
  Pid: typeof Pid;
  Port: typeof Port;
  Reference: typeof Reference;
  ExportFun: typeof ExportFun;
  ImproperList: typeof ImproperList;
  Float: typeof Float;
};
export default terms;
